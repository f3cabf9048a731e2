// kestra-cli encode --format ogg end to end: a WAV file through the Vorbis
// encoder, the Ogg multiplexer and the File Writer, with the stored Ogg
// settings; the file checked with oggz-validate and libvorbisfile.
#include "tests/filters/VorbisFileReader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

class EncodeOgg : public testing::Test {
protected:
    void SetUp() override
    {
        m_dir = fs::temp_directory_path() / ("kestra-encode-ogg-" + std::to_string(::getpid()));
        fs::create_directories(m_dir / "config");
    }
    void TearDown() override { fs::remove_all(m_dir); }

    fs::path path(const std::string& name) const { return m_dir / name; }

    // A 44-byte-header 16-bit PCM WAV file of a tone.
    void writeInput(int channels, int rate, int frames) const
    {
        std::vector<int16_t> pcm(static_cast<size_t>(frames) * channels);
        for (int i = 0; i < frames; ++i)
            for (int c = 0; c < channels; ++c)
                pcm[static_cast<size_t>(i) * channels + c]
                    = static_cast<int16_t>(9000 * std::sin(2 * M_PI * 330.0 * (c + 1) * i / rate));
        const uint32_t dataBytes = static_cast<uint32_t>(pcm.size() * 2);
        const uint32_t riff = 36 + dataBytes, fmtSize = 16, byteRate = rate * channels * 2;
        const uint16_t tag = 1, ch = static_cast<uint16_t>(channels),
                       align = static_cast<uint16_t>(channels * 2), bits = 16;
        const uint32_t sampleRate = static_cast<uint32_t>(rate);
        std::ofstream out(path("in.wav"), std::ios::binary);
        auto put
            = [&](const void* p, size_t n) { out.write(static_cast<const char*>(p), std::streamsize(n)); };
        put("RIFF", 4), put(&riff, 4), put("WAVEfmt ", 8), put(&fmtSize, 4), put(&tag, 2), put(&ch, 2);
        put(&sampleRate, 4), put(&byteRate, 4), put(&align, 2), put(&bits, 2), put("data", 4),
            put(&dataBytes, 4);
        put(pcm.data(), dataBytes);
    }

    int cli(const std::string& args)
    {
        const std::string command = "XDG_CONFIG_HOME='" + path("config").string() + "' '" KESTRA_CLI "' "
            + args + " 2>'" + path("stderr").string() + "'";
        const int status = std::system(command.c_str());
        std::ifstream err(path("stderr"));
        m_stderr.assign(std::istreambuf_iterator<char>(err), {});
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    int encode()
    {
        return cli(
            "encode --format ogg '" + path("in.wav").string() + "' '" + path("out.ogg").string() + "'");
    }

    bool oggzValid()
    {
        return std::system(("oggz-validate '" + path("out.ogg").string() + "' >/dev/null").c_str()) == 0;
    }

    fs::path m_dir;
    std::string m_stderr;
};

TEST_F(EncodeOgg, WritesAValidFileOfExactlyTheInputFrames)
{
    writeInput(2, 44100, 3 * 44100 + 17);
    ASSERT_EQ(encode(), 0) << m_stderr;
    EXPECT_TRUE(oggzValid());
    const VorbisFileInfo d = ReadWithVorbisFile(path("out.ogg"));
    EXPECT_EQ(d.channels, 2);
    EXPECT_EQ(d.rate, 44100);
    EXPECT_EQ(d.pcmTotal, 3 * 44100 + 17);
    EXPECT_EQ(d.framesRead, 3 * 44100 + 17);
    EXPECT_LE(d.bitrateUpper, 0) << "quality mode by default";
}

TEST_F(EncodeOgg, UsesTheStoredBitratesInBitrateMode)
{
    // min 96, max 160, nominal 128 kbit/s; bitrate mode; quality 50.0.
    ASSERT_EQ(cli("config 'OGG Configuration' 60000000a000000080000000000000000000000000004940"), 0)
        << m_stderr;
    writeInput(1, 48000, 48000);
    ASSERT_EQ(encode(), 0) << m_stderr;
    EXPECT_TRUE(oggzValid());
    const VorbisFileInfo d = ReadWithVorbisFile(path("out.ogg"));
    EXPECT_EQ(d.channels, 1);
    EXPECT_EQ(d.framesRead, 48000);
    EXPECT_EQ(d.bitrateUpper, 160000);
    EXPECT_EQ(d.bitrateNominal, 128000);
    EXPECT_EQ(d.bitrateLower, 96000);
}

// An Ogg Vorbis file as input is decoded the way the recorder plays it: back
// to WAV it keeps exactly its frames, and nothing else is left.
TEST_F(EncodeOgg, TakesOggVorbisInputToo)
{
    writeInput(2, 44100, 2 * 44100 + 5);
    ASSERT_EQ(encode(), 0) << m_stderr;
    ASSERT_EQ(cli("encode --format wav '" + path("out.ogg").string() + "' '" + path("back.wav").string() + "'"), 0)
        << m_stderr;
    // The WAV writer's 46-byte header (an 18-byte WAVEFORMATEX), then the 16-bit frames.
    EXPECT_EQ(fs::file_size(path("back.wav")), 46u + (2 * 44100 + 5) * 4u);
    size_t files = 0;
    for (const auto& entry : fs::directory_iterator(m_dir))
        files += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 4u) << "in.wav, out.ogg, back.wav, stderr";

    // A file that starts like Ogg but holds no Vorbis stream fails and writes nothing.
    std::ofstream(path("bad.ogg"), std::ios::binary) << "OggS" << std::string(3000, 'x');
    EXPECT_EQ(cli("encode --format wav '" + path("bad.ogg").string() + "' '" + path("bad.wav").string() + "'"), 1);
    EXPECT_NE(m_stderr.find("holds no audio this system can decode"), std::string::npos) << m_stderr;
    EXPECT_FALSE(fs::exists(path("bad.wav")));
}

} // namespace
