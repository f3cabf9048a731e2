// The waveform dump and reader: the reader graph the document runs for every
// file (file source → decoder → dump), the data file it writes, and how the
// document reads that file back into its waveform.
#include "graph/WaveformReader.h"

#include "filters/OggPlaybackFilters.h"
#include "platform/codecs/DecoderServices.h"
#include "platform/com/TaskMemory.h"
#include "platform/dshow/MediaGuids.h"
#include "platform/dshow/filters/FileSystem.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/mount.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Each test gets a fresh directory named after the process id, so test processes running at the
// same time never share files. Decoder services and the Ogg filters are registered before every
// test, which the reader graph needs. A tmpfs that a test mounted is detached before the directory
// is removed.
class Waveforms : public testing::Test {
protected:
    void SetUp() override
    {
        kestra::codecs::RegisterDecoderServices();
        RegisterOggPlaybackFilters();
        dir_ = fs::temp_directory_path() / ("kestra-waveform-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override
    {
        if (mounted_)
            ::umount2(mounted_->c_str(), MNT_DETACH);
        fs::remove_all(dir_);
    }

    fs::path path(const std::string& name) const { return dir_ / name; }

    void write(const std::string& name, const std::string& text) const
    {
        // Binary mode writes the text byte for byte, so the "\r\n" line ends of data files stay
        // exactly as given.
        std::ofstream(path(name), std::ios::binary) << text;
    }

    // A canonical PCM WAV file: `frame` repeated `frames` times.
    void writeWav(const std::string& name, int channels, int rate, int bits, const std::string& frame, int frames) const
    {
        // The data chunk is the frame bytes times the frame count, and the RIFF size is 36 plus
        // that. For example, a 16-bit stereo frame of 4 bytes repeated 44100 times gives data
        // 176400, RIFF size 176436, byte rate 44100*2*16/8 = 176400 and block align 4.
        const uint32_t data = static_cast<uint32_t>(frame.size()) * static_cast<uint32_t>(frames);
        std::string file = "RIFF" + le32(36 + data) + "WAVEfmt " + le32(16) + le16(1) + le16(channels) + le32(rate)
            + le32(rate * channels * bits / 8) + le16(channels * bits / 8) + le16(bits) + "data" + le32(data);
        // Callers may also pass a whole prepared sample stream as one "frame" with frames = 1, as
        // the ramp test does.
        for (int i = 0; i < frames; ++i)
            file += frame;
        write(name, file);
    }

    // Each value is written little-endian, low byte first. le32 writes the low 16 bits and then
    // the high 16 bits.
    static std::string le16(int v) { return std::string { char(v & 0xff), char((v >> 8) & 0xff) }; }
    static std::string le32(uint32_t v) { return le16(int(v & 0xffff)) + le16(int(v >> 16)); }
    static std::string frame16(std::initializer_list<int16_t> samples)
    {
        std::string f;
        for (const int16_t s : samples)
            f += le16(static_cast<uint16_t>(s));
        return f;
    }

    // Runs the reader graph to its end: S_OK on completion, else the
    // failure that aborted the graph (or Start's).
    HRESULT read(WaveformReader& reader, const std::string& source, const std::string& data)
    {
        reader.SetFiles(path(source).string(), data, nullptr);
        const HRESULT started = reader.Start();
        if (FAILED(started))
            return started;
        ComPtr<IMediaEvent> events;
        EXPECT_EQ(S_OK, reader.Graph()->QueryInterface(IID_PPV_ARGS(events.GetAddressOf())));
        // The loop waits at most 300 times for 100 ms each, about 30 s in all. A wait that times
        // out (not S_OK) just loops again, and events other than completion or abort are ignored.
        // If neither arrives in time, the result is E_ABORT.
        for (int waited = 0; waited < 30000; waited += 100) {
            LONG code = 0;
            LONG_PTR first = 0;
            LONG_PTR second = 0;
            if (events->GetEvent(&code, &first, &second, 100) != S_OK)
                continue;
            if (code == EC_COMPLETE)
                return S_OK;
            if (code == EC_ERRORABORT)
                return static_cast<HRESULT>(first);
        }
        return E_ABORT;
    }

    static std::vector<std::string> lines(const fs::path& file)
    {
        std::ifstream in(file, std::ios::binary);
        std::vector<std::string> all;
        // getline splits only on '\n', so each dump line keeps its trailing '\r'. That is why the
        // expectations below append "\r".
        for (std::string line; std::getline(in, line);)
            all.push_back(line);
        return all;
    }

    fs::path dir_;
    std::optional<fs::path> mounted_;
};

struct DumpCase {
    const char* what;
    int channels;
    int rate;
    int bits;
    std::string frame;
    int frames;
    const char* header; // the data file's first line, without its "\r\n"
    size_t points;
    const char* point; // every point
};

TEST_F(Waveforms, TheReaderGraphDumpsEvenlySpacedPointsBehindTheHeader)
{
    // Header fields, as these cases show: channels, rate, bytes per sample, duration with six
    // decimals, high peak, low peak. The peaks start from 0. A point appears to average the
    // channels of a frame, truncated toward zero: {1000, -3000} gives -1000, and {-7, 0} gives -3
    // from -3.5. 8-bit bytes are shifted by -128, so 0 gives -128 and 255 gives 127. The point
    // count is the data bytes divided by (step + frame), rounded up. In the last case, 40 bytes at
    // 88200 bytes per second gives 0.000454 s.
    const DumpCase cases[] = {
        // 224 bytes a point (step 220 + one frame): 176400 / 224 = 787.5.
        { "16-bit stereo, one second", 2, 44100, 16, frame16({ 1000, -3000 }), 44100,
            "2\t44100\t2\t1.000000\t0\t-1000", 788, "-1000" },
        // 2240 bytes: exactly 10 points.
        { "16-bit stereo, 2240 bytes", 2, 44100, 16, frame16({ 400, 200 }), 560, "2\t44100\t2\t0.012698\t300\t0",
            10, "300" },
        { "silent 16-bit mono at 48 kHz", 1, 48000, 16, frame16({ 0 }), 48000, "1\t48000\t2\t1.000000\t0\t0",
            // step 160 + 2 bytes a point: 96000 / 162.
            593, "0" },
        { "8-bit mono byte 0", 1, 8000, 8, std::string(1, '\0'), 8000, "1\t8000\t1\t1.000000\t0\t-128",
            // step 200 + 1 byte a point: 8000 / 201.
            40, "-128" },
        { "8-bit mono byte 255", 1, 8000, 8, std::string(1, '\xff'), 8000, "1\t8000\t1\t1.000000\t127\t0", 40,
            "127" },
        // Shorter than one step: one point, and the duration counts every byte.
        { "16-bit stereo, 10 frames", 2, 22050, 16, frame16({ -7, 0 }), 10, "2\t22050\t2\t0.000454\t0\t-3", 1,
            "-3" },
    };
    for (const DumpCase& c : cases) {
        SCOPED_TRACE(c.what);
        writeWav("in.wav", c.channels, c.rate, c.bits, c.frame, c.frames);
        WaveformReader reader;
        ASSERT_EQ(S_OK, read(reader, "in.wav", path("points.txt").string()));
        // The graph is torn down before the data file is read back, and a new reader is used for
        // each case.
        reader.Teardown();
        const std::vector<std::string> all = lines(path("points.txt"));
        ASSERT_FALSE(all.empty());
        EXPECT_EQ(std::string(c.header) + "\r", all[0]);
        // The header line is excluded from the point count.
        EXPECT_EQ(c.points, all.size() - 1);
        for (size_t i = 1; i < all.size(); ++i)
            ASSERT_EQ(std::string(c.point) + "\r", all[i]) << "line " << i;
    }
}

TEST_F(Waveforms, PointsFollowTheAudioInTimeOrderWhateverTheBufferSizes)
{
    // A ramp over 3 s at 44100 Hz mono: 100 points a second...
    std::string pcm;
    const int frames = 3 * 44100;
    for (int i = 0; i < frames; ++i)
        pcm += frame16({ static_cast<int16_t>(i / 5 - 13000) });
    // The ramp gives every point a distinct value, so a point delivered out of order, or taken
    // from the wrong frame, fails the comparison.
    writeWav("ramp.wav", 1, 44100, 16, pcm, 1);
    WaveformReader reader;
    ASSERT_EQ(S_OK, read(reader, "ramp.wav", path("ramp.txt").string()));
    reader.Teardown();
    const std::vector<std::string> all = lines(path("ramp.txt"));
    // ... taken every 440 + 2 bytes (the step in whole frames), from the
    // first frame of each span.
    ASSERT_EQ(all.size() - 1, size_t((frames + 220) / 221));
    for (size_t i = 1; i < all.size(); ++i) {
        const size_t frame = (i - 1) * 221;
        ASSERT_EQ(std::to_string(static_cast<int>(frame / 5) - 13000) + "\r", all[i]) << "line " << i;
    }
}

TEST_F(Waveforms, OggFilesAreRecognisedByTheirFirstBytes)
{
    write("a.wav", "OggS and more");
    write("b.ogg", "RIFF....WAVE");
    write("c", "xoGg");
    write("short", "Og");
    // The decision comes from the content and not from the name: a .wav holding "OggS" is Ogg, and
    // a .ogg holding a RIFF header is not. A file starting "xoGg" counts too. A two-byte file and
    // a missing file do not.
    EXPECT_TRUE(IsOggFile(path("a.wav").string()));
    EXPECT_FALSE(IsOggFile(path("b.ogg").string()));
    EXPECT_TRUE(IsOggFile(path("c").string()));
    EXPECT_FALSE(IsOggFile(path("short").string()));
    EXPECT_FALSE(IsOggFile(path("missing").string()));
}

TEST_F(Waveforms, TheDataFileNameIsChecked)
{
    auto dump = MakeCom<CDKWaveformDumpFilter>();
    const std::wstring first = WidePath(path("first.txt").string());
    // Setting the name already creates the data file.
    EXPECT_EQ(S_OK, dump->SetFileName(first.c_str(), nullptr));
    EXPECT_TRUE(fs::exists(path("first.txt")));
    // A 5000-character name is refused with Win32 code 206, and the earlier name stays current, as
    // GetCurFile shows.
    EXPECT_EQ(HRESULT_FROM_WIN32(206), dump->SetFileName(std::wstring(5000, L'a').c_str(), nullptr));
    LPOLESTR name = nullptr;
    ASSERT_EQ(S_OK, dump->GetCurFile(&name, nullptr));
    EXPECT_EQ(first, name);
    // GetCurFile hands back task memory, which the caller frees.
    CoTaskMemFree(name);
    // A link is never written through.
    fs::create_symlink(path("target"), path("link.txt"));
    EXPECT_TRUE(FAILED(dump->SetFileName(WidePath(path("link.txt").string()).c_str(), nullptr)));
    EXPECT_FALSE(fs::exists(path("target")));
    EXPECT_EQ(E_POINTER, dump->SetFileName(nullptr, nullptr));
}

TEST_F(Waveforms, AFileThatCannotBeDecodedFailsTheStart)
{
    // 4000 bytes of 'x' carry neither a RIFF header nor an Ogg signature.
    write("noise.wav", std::string(4000, 'x'));
    WaveformReader reader;
    EXPECT_TRUE(FAILED(read(reader, "noise.wav", path("noise.txt").string())));
}

TEST_F(Waveforms, AFullDiskStopsTheDumpWithItsMessage)
{
    // The test skips itself rather than failing where it has no root or no tmpfs. mounted_ is set
    // only once the mount succeeded, so TearDown detaches only a real mount.
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a tiny tmpfs for the data file needs root";
    fs::create_directories(path("tiny"));
    if (::mount("tmpfs", path("tiny").c_str(), "tmpfs", 0, "size=8k") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    mounted_ = path("tiny");
    // 10 s at 48 kHz stereo: about 23000 points, far more than 8 KiB.
    writeWav("long.wav", 2, 48000, 16, frame16({ 1234, -1234 }), 480000);
    WaveformReader reader;
    // The data file on the 8 KiB tmpfs fills up, and the graph aborts with Win32 code 112,
    // reported through EC_ERRORABORT.
    EXPECT_EQ(HRESULT_FROM_WIN32(112), read(reader, "long.wav", (path("tiny") / "points.txt").string()));
    EXPECT_TRUE(reader.StoppedByFullDisk());
    reader.Teardown();
    Waveform waveform;
    // The cut-off data file is not accepted as a waveform.
    EXPECT_FALSE(ReadWaveformFile((path("tiny") / "points.txt").string(), waveform));
    EXPECT_NE(std::string(kDumpFullDiskMessage).find("run out of space"), std::string::npos);

    // The same reader runs again once there is room.
    ::umount2(path("tiny").c_str(), MNT_DETACH);
    // After the lazy unmount, "tiny" is an ordinary empty directory again. Resetting mounted_
    // keeps TearDown from unmounting it a second time.
    mounted_.reset();
    // The same reader object, already torn down, is started again and this time completes.
    EXPECT_EQ(S_OK, read(reader, "long.wav", (path("tiny") / "points.txt").string()));
    EXPECT_FALSE(reader.StoppedByFullDisk());
}

struct ScaleCase {
    const char* what;
    const char* header;
    std::vector<const char*> points;
    std::vector<float> samples;
};

TEST_F(Waveforms, TheDocumentScalesPointsToPlusMinusOne)
{
    // Each point is divided by the peak of its own sign. For example, 8000 / 16000 gives 0.5, and
    // -4000 / -8000 gives -0.5. A peak smaller than a tenth of full scale is replaced by that
    // tenth: 3276.7 and 3276.8 for 16-bit, 12.7 and 12.8 for 8-bit. In the mixed case, 20000 stays
    // the high divisor while -100 is scaled by 3276.8. Unparsable lines give 0, and points beyond
    // a peak are clamped to ±1. A duration written "3.0" is accepted.
    const ScaleCase cases[] = {
        { "loud 16-bit: each peak maps to 1", "2\t44100\t2\t3.0\t16000\t-8000", { "8000", "-4000", "16000", "-8000", "0" },
            { 0.5f, -0.5f, 1.0f, -1.0f, 0.0f } },
        { "loud 8-bit", "1\t8000\t1\t1.0\t100\t-50", { "50", "-25" }, { 0.5f, -0.5f } },
        { "quiet 16-bit: a tenth of full scale fills the view", "1\t44100\t2\t1.0\t1000\t-500", { "1000", "-500" },
            { 1000.0f / 3276.7f, -500.0f / 3276.8f } },
        { "quiet 8-bit", "1\t8000\t1\t1.0\t6\t-3", { "6", "-3" }, { 6.0f / 12.7f, -3.0f / 12.8f } },
        { "one loud side, one quiet", "1\t44100\t2\t1.0\t20000\t-100", { "20000", "-100" },
            { 1.0f, -100.0f / 3276.8f } },
        { "silence", "1\t44100\t2\t1.0\t0\t0", { "0", "0" }, { 0.0f, 0.0f } },
        { "lines that are not numbers count 0", "1\t44100\t2\t1.0\t16000\t-16000", { "abc", "", "8000", "-x" },
            { 0.0f, 0.0f, 0.5f, 0.0f } },
        { "a point beyond the peaks stays within -1..1", "1\t44100\t2\t1.0\t16000\t-16000", { "32000", "-32000" },
            { 1.0f, -1.0f } },
    };
    for (const ScaleCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::string text = std::string(c.header) + "\r\n";
        for (const char* p : c.points)
            text += std::string(p) + "\r\n";
        write("data.txt", text);
        Waveform waveform;
        ASSERT_TRUE(ReadWaveformFile(path("data.txt").string(), waveform));
        ASSERT_EQ(c.samples.size(), waveform.samples.size());
        for (size_t i = 0; i < c.samples.size(); ++i)
            EXPECT_FLOAT_EQ(c.samples[i], waveform.samples[i]) << "point " << i;
    }
}

TEST_F(Waveforms, DataFilesThatAreNotTheDumpsAreRejected)
{
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        { "duration 0", "2\t44100\t2\t0.000000\t100\t-100\r\n5\r\n" },
        { "a header longer than 68 characters",
            "2\t44100\t2\t3.000000\t16000\t-16000\t" + std::string(40, '9') + "\r\n5\r\n" },
        { "too few fields", "2\t44100\t2\t3.000000\r\n5\r\n" },
        { "24-bit points", "2\t44100\t3\t3.000000\t100\t-100\r\n5\r\n" },
        { "empty", "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write("data.txt", c.text);
        Waveform waveform;
        // Each of these fails: a zero duration, a header over 68 characters, fewer than six
        // fields, 3 bytes per sample, an empty file, and, below, a missing file.
        EXPECT_FALSE(ReadWaveformFile(path("data.txt").string(), waveform));
    }
    Waveform waveform;
    EXPECT_FALSE(ReadWaveformFile(path("missing.txt").string(), waveform));
    // 68 characters exactly are still a header.
    std::string header = "2\t44100\t2\t3.000000\t16000\t-16000\t";
    // The header is padded with a seventh field of zeros to exactly 68 characters, which also
    // shows that extra fields are allowed. Its single point is 8000 / 16000 = 0.5.
    header += std::string(68 - header.size(), '0');
    write("data.txt", header + "\r\n8000\r\n");
    ASSERT_TRUE(ReadWaveformFile(path("data.txt").string(), waveform));
    EXPECT_EQ(std::vector<float> { 0.5f }, waveform.samples);
}

TEST_F(Waveforms, DataFilesArePrivateAndNeverShared)
{
    ::setenv("XDG_CACHE_HOME", path("cache").c_str(), 1);
    const std::string a = CreateWaveformDataFile();
    const std::string b = CreateWaveformDataFile();
    ::unsetenv("XDG_CACHE_HOME");
    ASSERT_FALSE(a.empty());
    EXPECT_NE(a, b);
    EXPECT_EQ(path("cache") / "kestra", fs::path(a).parent_path());
    // The kestra directory under XDG_CACHE_HOME is owner-only (owner_all and nothing else), and
    // each call names a different file in it.
    EXPECT_EQ(fs::perms::owner_all, fs::status(path("cache") / "kestra").permissions() & fs::perms::all);
}

} // namespace
