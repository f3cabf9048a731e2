// Runs the real kestra-cli binary on inputs other programs wrote (sox, lame,
// oggenc) into every format, and reads what it wrote with ffprobe: any file
// the recorder can open goes through its decoder and the format's chain.
#include "tests/platform/codecs/CodecGraph.h"
#include "tests/support/ChildProcess.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <unistd.h>

namespace kestra {
namespace {

namespace fs = std::filesystem;

class EncodeInterop : public testing::Test {
protected:
    void SetUp() override
    {
        m_dir = fs::temp_directory_path() / ("kestra-encode-interop-" + std::to_string(::getpid()));
        fs::create_directories(m_dir / "config");
    }
    void TearDown() override { fs::remove_all(m_dir); }

    fs::path path(const std::string& name) const { return m_dir / name; }

    // Runs a shell command line; its exit status, stderr in m_stderr.
    int shell(const std::string& command)
    {
        const test::ProcessResult r = test::runProcess({ "/bin/sh", "-c",
            "XDG_CONFIG_HOME='" + path("config").string() + "' " + command });
        m_stderr = r.err;
        return r.status;
    }
    int cli(const std::string& args) { return shell("'" KESTRA_CLI "' " + args); }
    int encode(const std::string& format, const fs::path& in, const fs::path& out)
    {
        return cli("encode --format " + format + " '" + in.string() + "' '" + out.string() + "'");
    }

    // `seconds` of a tone in `bits`-bit PCM, written by sox.
    fs::path soxWav(const std::string& name, int channels, int rate, int bits, double seconds = 2)
    {
        const fs::path file = path(name);
        EXPECT_EQ(shell("sox -n -r " + std::to_string(rate) + " -c " + std::to_string(channels) + " -b "
                      + std::to_string(bits) + " '" + file.string() + "' synth " + std::to_string(seconds)
                      + " sine 440 vol 0.5"),
            0)
            << m_stderr;
        return file;
    }

    fs::path m_dir;
    std::string m_stderr;
};

// Every format from every kind of input: the decoded audio keeps its rate,
// channels and length (within a codec frame or two, and the encoders' delay).
TEST_F(EncodeInterop, AnyInputEncodesToEveryFormat)
{
    const fs::path wav16 = soxWav("s16.wav", 2, 44100, 16);
    const fs::path wav24 = soxWav("s24.wav", 2, 44100, 24);
    ASSERT_EQ(shell("lame --quiet -b 128 '" + wav16.string() + "' '" + path("in.mp3").string() + "'"), 0)
        << m_stderr;
    ASSERT_EQ(shell("oggenc -Q -q 4 -o '" + path("in.ogg").string() + "' '" + wav16.string() + "'"), 0)
        << m_stderr;
    const struct {
        const char* format;
        const char* codec;
    } formats[] = { { "wav", "pcm_s16le" }, { "mp3", "mp3" }, { "ogg", "vorbis" }, { "wma", "wmav2" } };
    for (const fs::path& in : { wav16, wav24, path("in.mp3"), path("in.ogg") }) {
        for (const auto& f : formats) {
            SCOPED_TRACE(in.filename().string() + " to " + f.format);
            const fs::path out = path(std::string("out.") + f.format);
            ASSERT_EQ(encode(f.format, in, out), 0) << m_stderr;
            const test::ProbedAudio probed = test::ffprobe(out);
            EXPECT_EQ(probed.codec, f.codec);
            EXPECT_EQ(probed.sampleRate, 44100);
            EXPECT_EQ(probed.channels, 2);
            EXPECT_NEAR(probed.decodedSeconds, 2.0, 0.1);
            fs::remove(out);
        }
    }
}

// The stored WMA settings (by default "Windows Media Audio 9", 128 kbps, 44 kHz,
// stereo CBR) reach the ASF writer, and the file says so.
TEST_F(EncodeInterop, WmaIsReadBackAsWindowsMediaAudio9)
{
    const fs::path in = soxWav("in.wav", 2, 44100, 16, 3.5);
    ASSERT_EQ(encode("wma", in, path("out.wma")), 0) << m_stderr;
    const test::ProbedAudio probed = test::ffprobe(path("out.wma"));
    EXPECT_EQ(probed.codec, "wmav2");
    EXPECT_EQ(probed.sampleRate, 44100);
    EXPECT_EQ(probed.channels, 2);
    EXPECT_NEAR(probed.duration, 3.5, 0.1);
    EXPECT_NEAR(probed.decodedSeconds, 3.5, 0.1);
    EXPECT_GT(probed.bitRate, 100000) << "128 kbit/s by default";

    // WMA cannot go to standard output: the ASF header is completed at the end.
    EXPECT_EQ(cli("encode --format wma '" + in.string() + "' - >/dev/null"), 2);
    EXPECT_NE(m_stderr.find("cannot be written to standard output"), std::string::npos) << m_stderr;
}

// --format wav with a compressor stored in the WAV settings: the file carries
// that compressor's format, whichever position it has in the list.
TEST_F(EncodeInterop, WavUsesTheStoredCompressor)
{
    const fs::path in = soxWav("in.wav", 1, 8000, 16);
    std::set<std::string> codecs;
    for (int index = 0; index < 5; ++index) {
        SCOPED_TRACE(index);
        char record[17];
        std::snprintf(record, sizeof record, "%02x000000%02x000000", index, index);
        ASSERT_EQ(cli(std::string("config 'WAV Configuration' ") + record), 0) << m_stderr;
        ASSERT_EQ(encode("wav", in, path("out.wav")), 0) << m_stderr;
        const test::ProbedAudio probed = test::ffprobe(path("out.wav"));
        codecs.insert(probed.codec);
        if (probed.codec == "gsm_ms") {
            // Audio the compressor does not take: it is named in the refusal.
            const fs::path six = soxWav("six.wav", 6, 44100, 16, 0.5);
            EXPECT_EQ(encode("wav", six, path("refused.wav")), 1);
            EXPECT_NE(m_stderr.find("the compressor \"GSM 6.10\" does not take 6 channels at 44100 Hz"),
                std::string::npos)
                << m_stderr;
            EXPECT_FALSE(fs::exists(path("refused.wav")));
        }
        EXPECT_EQ(probed.sampleRate, 8000);
        EXPECT_EQ(probed.channels, 1);
        EXPECT_NEAR(probed.decodedSeconds, 2.0, 0.1);
        fs::remove(path("out.wav"));
    }
    EXPECT_EQ(codecs, (std::set<std::string> { "adpcm_ima_wav", "adpcm_ms", "pcm_alaw", "pcm_mulaw", "gsm_ms" }));

    // A compressor that is no longer installed is named, and nothing is written.
    ASSERT_EQ(cli("config 'WAV Configuration' 6300000063000000"), 0) << m_stderr;
    EXPECT_EQ(encode("wav", in, path("out.wav")), 1);
    EXPECT_NE(m_stderr.find("the stored WAV settings name compressor 99, which is not installed"), std::string::npos)
        << m_stderr;
    EXPECT_FALSE(fs::exists(path("out.wav")));
}

} // namespace
} // namespace kestra
