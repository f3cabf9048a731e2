// Runs the real kestra-cli binary: the encode command end to end, through the
// recorder's chains and the File Writer, with settings in a private folder.
#include "tests/filters/DecodeAudio.h"
#include "tests/filters/Mp3Frames.h"
#include "tests/filters/TestAudio.h"
#include "tests/support/ChildProcess.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kestra {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// A plain 44-byte-header PCM WAV file, as other programs write them.
Bytes pcmWav(const std::vector<int16_t>& samples, uint16_t channels, uint32_t rate, uint16_t tag = 1)
{
    // Only the first 16 bytes of the WAVEFORMATEX are copied, which leaves out cbSize and keeps
    // the plain 16-byte fmt chunk.
    const WAVEFORMATEX f = test::pcmFormat(channels, rate, 16, tag);
    const auto dataBytes = static_cast<uint32_t>(samples.size() * 2);
    Bytes file(44 + dataBytes);
    std::memcpy(file.data(), "RIFF", 4);
    // The RIFF size counts everything after its own 8-byte header. For 176400 data bytes that
    // gives 36 + 176400 = 176436.
    const uint32_t riff = 36 + dataBytes;
    std::memcpy(file.data() + 4, &riff, 4);
    std::memcpy(file.data() + 8, "WAVEfmt ", 8);
    const uint32_t fmtSize = 16;
    std::memcpy(file.data() + 16, &fmtSize, 4);
    std::memcpy(file.data() + 20, &f, 16);
    std::memcpy(file.data() + 36, "data", 4);
    std::memcpy(file.data() + 40, &dataBytes, 4);
    // No copy is made for an empty sample list, so memcpy never gets the data() of an empty
    // vector.
    if (dataBytes)
        std::memcpy(file.data() + 44, samples.data(), dataBytes);
    return file;
}

// Writes v little-endian, the low byte first, as RIFF fields are stored.
void put16(Bytes& b, uint16_t v)
{
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

void put32(Bytes& b, uint32_t v)
{
    put16(b, static_cast<uint16_t>(v));
    put16(b, static_cast<uint16_t>(v >> 16));
}

// The announced size is written as given, so a header can claim more or less than the body holds.
// An odd body gets one pad byte that the size does not count, which keeps the next chunk at an
// even offset.
void putChunk(Bytes& b, const char* id, const Bytes& body, uint32_t announced)
{
    b.insert(b.end(), id, id + 4);
    put32(b, announced);
    b.insert(b.end(), body.begin(), body.end());
    if (body.size() % 2)
        b.push_back(0);
}

// The average byte rate and block alignment come from rate, channels and bits. For 2 channels,
// 44100 Hz and 16 bits they are 176400 and 4.
Bytes fmtChunk(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, bool extensible = false)
{
    Bytes f;
    // 0xFFFE marks WAVE_FORMAT_EXTENSIBLE; the real tag moves into the sub-format GUID.
    put16(f, extensible ? 0xFFFE : tag);
    put16(f, channels);
    put32(f, rate);
    put32(f, rate * channels * bits / 8);
    put16(f, static_cast<uint16_t>(channels * bits / 8));
    put16(f, bits);
    if (extensible) {
        // 22 extra bytes follow: valid bits, channel mask 3 (front left and front right), and the
        // 16-byte GUID.
        put16(f, 22);
        put16(f, bits);
        put32(f, 3);
        // The sub-format GUID: the tag, then the rest of KSDATAFORMAT_SUBTYPE_PCM's.
        put16(f, tag);
        for (const uint8_t b : { 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71 })
            f.push_back(b);
    }
    return f;
}

// A WAV file of chunks as other programs write them; the data chunk announces
// `announcedData` bytes whatever it holds.
Bytes wavFile(const Bytes& fmt, const Bytes& data, uint32_t announcedData, bool listChunk = false)
{
    // The 5-byte INFO body of the LIST chunk is odd, so the chunk also carries a pad byte that a
    // reader must skip before reaching fmt.
    Bytes body = { 'W', 'A', 'V', 'E' };
    if (listChunk)
        putChunk(body, "LIST", { 'I', 'N', 'F', 'O', 'x' }, 5);
    putChunk(body, "fmt ", fmt, static_cast<uint32_t>(fmt.size()));
    putChunk(body, "data", data, announcedData);
    Bytes file = { 'R', 'I', 'F', 'F' };
    // The RIFF size is the body, including "WAVE", which is the file size minus 8.
    put32(file, static_cast<uint32_t>(body.size()));
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

// 60 bytes whose format chunk announces 0xFFFFFFF0 bytes.
Bytes formatPastTheEnd()
{
    // The RIFF size of 52 fits the 60-byte file, but the fmt chunk claims 0xFFFFFFF0 bytes.
    Bytes file = { 'R', 'I', 'F', 'F' };
    put32(file, 52);
    file.insert(file.end(), { 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ' });
    put32(file, 0xFFFFFFF0);
    const Bytes format = fmtChunk(1, 2, 44100, 16);
    file.insert(file.end(), format.begin(), format.end());
    file.insert(file.end(), { 'd', 'a', 't', 'a' });
    put32(file, 16);
    // 4 + 4 + 8 + 4 + 16 + 4 + 4 = 44 bytes are written; resizing to 60 adds 16 zero bytes as the
    // announced data.
    file.resize(60, 0);
    return file;
}

// Called on a WAV with empty data, dropping 8 bytes removes the data chunk's id and size, so no
// data chunk is left.
Bytes withoutLast(Bytes b, size_t n)
{
    b.resize(b.size() - n);
    return b;
}

// The added bytes are 0x55, not 0, so they differ from silence.
Bytes withExtra(Bytes b, size_t n)
{
    b.resize(b.size() + n, 0x55);
    return b;
}

// A missing file gives an empty vector.
Bytes readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

class EncodeCommand : public testing::Test {
protected:
    void SetUp() override
    {
        // Each test process gets its own folder; its config subfolder is given as XDG_CONFIG_HOME,
        // so stored settings never touch the user's own.
        m_dir = fs::temp_directory_path() / ("kestra-encode-" + std::to_string(::getpid()));
        fs::create_directories(m_dir / "config");
    }
    void TearDown() override { fs::remove_all(m_dir); }

    fs::path path(const std::string& name) const { return m_dir / name; }

    void writeInput(const Bytes& bytes) const
    {
        std::ofstream(path("in.wav"), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    // Runs kestra-cli with `args`; returns its exit status, stderr in m_stderr.
    int cli(const std::string& args)
    {
        // Paths are wrapped in single quotes for the shell. stderr goes to a file that is read
        // back after the run.
        const std::string command = "XDG_CONFIG_HOME='" + path("config").string() + "' '" KESTRA_CLI "' "
            + args + " 2>'" + path("stderr").string() + "'";
        const int status = std::system(command.c_str());
        const Bytes err = readFile(path("stderr"));
        m_stderr.assign(err.begin(), err.end());
        // A run ended by a signal reports -1, which matches no exit code the tests expect.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    int encode(const char* format)
    {
        return cli(std::string("encode --format ") + format + " '" + path("in.wav").string() + "' '"
            + path("out").string() + "'");
    }

    fs::path m_dir;
    std::string m_stderr;
};

TEST_F(EncodeCommand, WavCopiesThePcmBehindAnExactHeader)
{
    const std::vector<int16_t> samples = test::tone(44100, 2, 44100, 440);
    const Bytes input = pcmWav(samples, 2, 44100);
    writeInput(input);
    ASSERT_EQ(encode("wav"), 0) << m_stderr;

    const Bytes out = readFile(path("out"));
    // 44100 stereo 16-bit frames make 176400 bytes; the output adds a 46-byte header with an
    // 18-byte fmt chunk, so 176446.
    ASSERT_EQ(out.size(), 176446u);
    uint32_t riff = 0;
    uint32_t fmtSize = 0;
    uint32_t data = 0;
    std::memcpy(&riff, out.data() + 4, 4);
    std::memcpy(&fmtSize, out.data() + 16, 4);
    // 12 bytes of RIFF header, 8 of fmt chunk header and 18 of fmt body put "data" at offset 38
    // and its size at 42.
    std::memcpy(&data, out.data() + 42, 4);
    EXPECT_EQ(riff, 176438u);
    EXPECT_EQ(fmtSize, 18u);
    // The 16 format fields written match the input's exactly; only the cbSize added after them is
    // new.
    EXPECT_EQ(std::memcmp(out.data() + 20, input.data() + 20, 16), 0);
    EXPECT_EQ(data, 176400u);
    // The samples start 2 bytes later than in the input because the fmt chunk grew by the 2-byte
    // cbSize.
    EXPECT_TRUE(std::equal(out.begin() + 46, out.end(), input.begin() + 44));
}

TEST_F(EncodeCommand, NoSamplesGiveAHeaderOnly)
{
    writeInput(pcmWav({}, 2, 44100));
    ASSERT_EQ(encode("wav"), 0) << m_stderr;
    const Bytes out = readFile(path("out"));
    // With no samples, the output is the 46-byte header only, and its RIFF size is 46 - 8 = 38.
    ASSERT_EQ(out.size(), 46u);
    uint32_t riff = 0;
    uint32_t data = 0;
    std::memcpy(&riff, out.data() + 4, 4);
    std::memcpy(&data, out.data() + 42, 4);
    EXPECT_EQ(riff, 38u);
    EXPECT_EQ(data, 0u);
}

TEST_F(EncodeCommand, Mp3GivesThePlainStreamOfTheWholeInput)
{
    // 88977 frames are not a whole number of 1152-sample MP3 frames, so the input ends part way
    // into a frame.
    const size_t frames = 44100 * 2 + 777;
    writeInput(pcmWav(test::tone(frames, 2, 44100, 1000), 2, 44100));
    ASSERT_EQ(encode("mp3"), 0) << m_stderr;

    const Bytes out = readFile(path("out"));
    ASSERT_FALSE(out.empty());
    const auto mp3Frames = test::parseMp3Frames(out);
    ASSERT_FALSE(mp3Frames.empty());
    // The last MP3 frame ends at the last byte of the file, so nothing follows the frames.
    EXPECT_EQ(mp3Frames.back().offset + mp3Frames.back().length, out.size());
    // The stored defaults: 128 kbit/s, 44100 Hz, stereo.
    EXPECT_EQ(mp3Frames[0].bitrateKbps, 128);
    EXPECT_EQ(mp3Frames[0].sampleRate, 44100);
    EXPECT_EQ(mp3Frames[0].mode, 0);

    const test::DecodedAudio decoded = test::decodeAudioFile(path("out"));
    ASSERT_TRUE(decoded.error.empty()) << decoded.error;
    EXPECT_TRUE(test::isLameLengthOf(decoded.frames(), frames)) << decoded.frames() << " for " << frames;
    EXPECT_NEAR(test::toneFrequency(decoded.samples[0], decoded.sampleRate), 1000, 2);
    // Only OUT is left.
    EXPECT_EQ(std::distance(fs::directory_iterator(m_dir), {}), 4); // config, in.wav, out, stderr
}

TEST_F(EncodeCommand, Mp3UsesTheStoredSettings)
{
    // 64 kbit/s mono, the rest as the defaults.
    ASSERT_EQ(cli("config 'MP3 Configuration' "
                  "4000000040000000800000000400000044ac0000050000000100000000000001"),
        0)
        << m_stderr;
    writeInput(pcmWav(test::tone(44100, 2, 44100, 1000), 2, 44100));
    ASSERT_EQ(encode("mp3"), 0) << m_stderr;
    const auto mp3Frames = test::parseMp3Frames(readFile(path("out")));
    ASSERT_FALSE(mp3Frames.empty());
    // Mode 3 in the MPEG header is single channel, where the default's 0 is stereo.
    EXPECT_EQ(mp3Frames[0].bitrateKbps, 64);
    EXPECT_EQ(mp3Frames[0].mode, 3);
}

TEST_F(EncodeCommand, RefusesInputItCannotEncodeAndWritesNothing)
{
    const struct {
        const char* name;
        Bytes input;
        const char* format;
        const char* message;
    } cases[] = {
        { "garbage", Bytes(300, 'x'), "wav", "holds no audio this system can decode" },
        { "empty", Bytes {}, "mp3", "holds no audio this system can decode" },
        // PCM the MP3 encoder does not take.
        { "16 kHz", pcmWav(test::tone(16000, 2, 16000, 440), 2, 16000), "mp3", "does not take 2 channels at 16000 Hz" },
        { "6 channels", pcmWav(test::tone(4410, 6, 44100, 440), 6, 44100), "mp3", "MP3 takes 1 or 2 channels" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeInput(c.input);
        // Exit code 1 means a refused input, which is different from the usage errors' 2.
        EXPECT_EQ(encode(c.format), 1);
        EXPECT_NE(m_stderr.find(c.message), std::string::npos) << m_stderr;
        EXPECT_FALSE(fs::exists(path("out")));
        // Neither the output nor a file named after it with this suffix may be left after a
        // refusal.
        EXPECT_FALSE(fs::exists(path("out.kestra-container")));
    }
    // Without an input file, the refusal is "cannot open" rather than the decode message.
    fs::remove(path("in.wav"));
    EXPECT_EQ(encode("wav"), 1);
    EXPECT_NE(m_stderr.find("cannot open"), std::string::npos) << m_stderr;
    EXPECT_FALSE(fs::exists(path("out")));
}

// WAV headers as other programs leave them: the decoder reads what is there.
TEST_F(EncodeCommand, WavHeadersOtherProgramsWriteAreReadToTheEnd)
{
    Bytes data(4000);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 7);
    const struct {
        const char* name;
        Bytes file;
    } cases[] = {
        { "stereo", wavFile(fmtChunk(1, 2, 44100, 16), data, 4000) },
        { "mono after a LIST chunk", wavFile(fmtChunk(1, 1, 22050, 16), data, 4000, true) },
        { "extensible", wavFile(fmtChunk(1, 2, 48000, 16, true), data, 4000) },
        // A header that was never finished announces more than there is, or
        // nothing: the established tools read to the end of the file.
        { "data size beyond the end", wavFile(fmtChunk(1, 2, 44100, 16), data, 0xFFFFFFFF) },
        { "data size 0", wavFile(fmtChunk(1, 2, 44100, 16), data, 0) },
        // A trailing partial frame is not audio.
        { "partial frame", wavFile(fmtChunk(1, 2, 44100, 16), withExtra(data, 2), 4002) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeInput(c.file);
        ASSERT_EQ(encode("wav"), 0) << m_stderr;
        const Bytes out = readFile(path("out"));
        // Every case gives the same 4000 data bytes. In the partial-frame case, 4002 bytes of
        // 4-byte stereo frames leave 2 bytes that are dropped.
        ASSERT_EQ(out.size(), 46u + data.size());
        EXPECT_TRUE(std::equal(out.begin() + 46, out.end(), data.begin()));
        // Removing the output makes each case write its own file instead of finding the last
        // one's.
        fs::remove(path("out"));
    }
}

// Headers that cannot be true, or files that are no WAV at all, are refused
// without trusting their sizes: no header field drives an allocation.
TEST_F(EncodeCommand, ImpossibleWavHeadersAreRefused)
{
    // 400 zero bytes: only the header differs from case to case.
    const Bytes data(400);
    const struct {
        const char* name;
        Bytes file;
    } cases[] = {
        { "not RIFF", Bytes(100, 'x') },
        { "no channels", wavFile(fmtChunk(1, 0, 44100, 16), data, 400) },
        { "no data chunk", withoutLast(wavFile(fmtChunk(1, 2, 44100, 16), {}, 0), 8) },
        { "65535 channels", wavFile(fmtChunk(1, 65535, 44100, 16), data, 400) },
        // Twice 32768 overflows a 16-bit block alignment to 0.
        { "32768 channels", wavFile(fmtChunk(1, 32768, 44100, 16), data, 400) },
        { "no sample rate", wavFile(fmtChunk(1, 2, 0, 16), data, 400) },
        { "format chunk past the end", formatPastTheEnd() },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeInput(c.file);
        EXPECT_EQ(encode("wav"), 1);
        EXPECT_NE(m_stderr.find("'" + path("in.wav").string() + "' holds no audio this system can decode"),
            std::string::npos)
            << m_stderr;
        EXPECT_FALSE(fs::exists(path("out")));
    }
    // The largest of the runs stayed small (a format chunk of 0xFFFFFFF0
    // bytes once allocated 4 GiB before the file was refused).
    rusage children {};
    // RUSAGE_CHILDREN covers every waited-for child of this test process so far, including the
    // shells run by std::system and their children. On Linux ru_maxrss is in kilobytes, so the
    // limit is 256 MiB.
    getrusage(RUSAGE_CHILDREN, &children);
    EXPECT_LT(children.ru_maxrss, 256 * 1024) << "kB";
}

TEST_F(EncodeCommand, InvalidStoredOggSettingsAreNamed)
{
    // Bitrate mode with every bitrate 0.
    ASSERT_EQ(cli("config 'OGG Configuration' 000000000000000000000000000000000000000000000000"), 0) << m_stderr;
    writeInput(pcmWav(test::tone(4410, 2, 44100, 440), 2, 44100));
    EXPECT_EQ(encode("ogg"), 1);
    EXPECT_NE(m_stderr.find("the stored OGG settings are invalid: bitrate mode"), std::string::npos) << m_stderr;
    EXPECT_FALSE(fs::exists(path("out")));
}

// Ctrl-C or SIGTERM in the middle of an encode: OUT is as it was and no
// temporary file is left, whatever the format.
TEST_F(EncodeCommand, AnInterruptedEncodeLeavesOutAsItWas)
{
    // 120 seconds of stereo tone takes long enough to encode that the signal arrives during the
    // encode.
    writeInput(pcmWav(test::tone(44100 * 120, 2, 44100, 440), 2, 44100));
    for (const char* format : { "mp3", "ogg", "wma" }) {
        for (const int signal : { SIGINT, SIGTERM }) {
            SCOPED_TRACE(std::string(format) + " " + strsignal(signal));
            // Each pass starts with a known output file whose content must survive the interrupted
            // run.
            std::ofstream(path("out"), std::ios::binary) << "the user's file";
            const auto entries = std::distance(fs::directory_iterator(m_dir), {});
            test::ChildProcess run({ KESTRA_CLI, "encode", "--format", format, path("in.wav").string(),
                path("out").string() });
            // Once the run writes its temporary file, it is encoding.
            for (int i = 0; i < 1000 && std::distance(fs::directory_iterator(m_dir), {}) == entries; ++i)
                usleep(5000);
            run.kill(signal);
            const test::ProcessResult r = run.wait();
            // The expected status is 128 plus the signal number, for example 130 for SIGINT.
            EXPECT_EQ(r.status, 128 + signal) << r.err;
            EXPECT_NE(r.err.find("interrupted; '" + path("out").string() + "' was left as it was"),
                std::string::npos)
                << r.err;
            const Bytes out = readFile(path("out"));
            EXPECT_EQ(std::string(out.begin(), out.end()), "the user's file");
            // The folder holds the same entries as before the run, so the temporary file was
            // removed.
            EXPECT_EQ(std::distance(fs::directory_iterator(m_dir), {}), entries);
        }
    }
}

TEST_F(EncodeCommand, UsageErrors)
{
    writeInput(pcmWav(test::tone(100, 2, 44100, 440), 2, 44100));
    // In order: no operands, an unknown format, a missing OUT, and --format placed after the
    // operands. Each must exit 2 and print the usage line.
    for (const char* args : { "encode", "encode --format flac in.wav out", "encode --format mp3 in.wav",
             "encode in.wav out --format mp3" }) {
        SCOPED_TRACE(args);
        EXPECT_EQ(cli(args), 2);
        EXPECT_NE(m_stderr.find("usage: kestra-cli encode --format mp3|wav|ogg|wma IN OUT"), std::string::npos)
            << m_stderr;
    }
}

} // namespace
} // namespace kestra
