// The recording graphs Recorder builds from the stored settings, recording
// from the private sound server: each format gives a file the reference
// tools accept and that lasts what was recorded; a pause leaves one file with
// both stretches; the preview plays to the default sink except for a monitor
// source; a full disk ends the recording, keeps what was written and tells
// the owner.
#include "graph/CaptureDeviceList.h"
#include "graph/CompressorList.h"
#include "graph/Recorder.h"
#include "platform/audio/AudioServices.h"
#include "platform/codecs/EncoderServices.h"
#include "settings/SettingsStore.h"
#include "tests/support/AudioFileCheck.h"
#include "tests/support/LiveTone.h"
#include "tests/support/ScratchHome.h"
#include "tests/support/Shell.h"

#include <gtest/gtest.h>

#include <sys/mount.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

using namespace std::chrono_literals;
using kestra::test::LiveTone;
using kestra::test::ScratchHome;

namespace {

using kestra::test::probe;
using kestra::test::shell;

using Clock = std::chrono::steady_clock;

constexpr double kRecordSeconds = 3.0;
// One latency period of the default device settings (500 ms).
constexpr double kLatency = 0.5;
constexpr UINT kRecorderEvent = 0x660;
constexpr char kSine[] = "Sine source at 440 Hz"; // a capture line (not a monitor)
constexpr char kToneMonitor[] = "Monitor of Tone Output";


double probedSeconds(const std::string& path)
{
    const double seconds = kestra::test::probedSeconds(path);
    if (seconds < 0)
        ADD_FAILURE() << "ffprobe on " << path << ": " << kestra::test::probe(path, "format=duration");
    return seconds;
}

// The owner's window: the posted messages, in order.
class MessageQueue final : public MessageTarget {
public:
    bool Post(UINT message, WPARAM, LPARAM) override
    {
        std::lock_guard lock(lock_);
        messages_.push_back(message);
        arrived_.notify_all();
        return true;
    }
    bool waitFor(UINT message, std::chrono::milliseconds timeout)
    {
        std::unique_lock lock(lock_);
        return arrived_.wait_for(lock, timeout,
            [&] { return std::find(messages_.begin(), messages_.end(), message) != messages_.end(); });
    }

private:
    std::mutex lock_;
    std::condition_variable arrived_;
    std::deque<UINT> messages_; // with lock_
};

class RecorderTest : public testing::Test {
protected:
    void SetUp() override
    {
        kestra::audio::RegisterAudioServices();
        kestra::codecs::RegisterEncoderServices();
        useDevice(kToneMonitor);
        ASSERT_TRUE(tone_.live());
    }

    void useDevice(const std::string& name)
    {
        CaptureDeviceList devices;
        devices.ListNames();
        const std::vector<std::string> names = devices.Names();
        const auto found = std::find(names.begin(), names.end(), name);
        ASSERT_NE(found, names.end()) << name;
        ASSERT_TRUE(SettingsStore().writeCurrentDevice(static_cast<DWORD>(found - names.begin())));
    }

    std::string output(const std::string& name) const { return (home_.tmp() / name).string(); }

    // Builds for the format, runs for the given stretches (paused for
    // pauseFor between them) and stops; the seconds it ran.
    double record(Recorder& recorder, FormatCode format, const std::string& path,
        std::initializer_list<double> stretches, std::chrono::milliseconds pauseFor = 0ms)
    {
        recorder.format = static_cast<int>(format);
        recorder.SetOutput(path, recorderWindow(), kRecorderEvent);
        const HRESULT built = recorder.Build();
        EXPECT_TRUE(SUCCEEDED(built)) << std::hex << built;
        if (FAILED(built))
            return 0;
        double ran = 0;
        bool first = true;
        for (const double seconds : stretches) {
            if (!first) {
                EXPECT_TRUE(SUCCEEDED(recorder.Pause()));
                std::this_thread::sleep_for(pauseFor);
            }
            first = false;
            const auto started = Clock::now();
            EXPECT_TRUE(SUCCEEDED(recorder.Run()));
            std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
            ran += std::chrono::duration<double>(Clock::now() - started).count();
        }
        // The drained end reaches the writers well before Stop's time-out.
        const auto stopping = Clock::now();
        EXPECT_EQ(recorder.Stop(), S_OK);
        EXPECT_LT(Clock::now() - stopping, 2s);
        return ran;
    }

    virtual HWND recorderWindow() { return nullptr; }

    ScratchHome home_;
    LiveTone tone_;
};

struct FormatCase {
    const char* name;
    FormatCode format;
    const char* compressor; // WAV only: the compressor's name, empty for PCM
    const char* codec; // as ffprobe names the stream's codec
};

void PrintTo(const FormatCase& c, std::ostream* out)
{
    *out << c.name;
}

class RecorderFormatTest : public RecorderTest, public testing::WithParamInterface<FormatCase> { };

TEST_P(RecorderFormatTest, RecordsAValidFileOfTheRecordedLength)
{
    const FormatCase& c = GetParam();
    if (*c.compressor) {
        CompressorList compressors;
        ASSERT_TRUE(SUCCEEDED(compressors.ListNames()));
        const std::vector<std::wstring> names = compressors.Names();
        const std::string narrow(c.compressor);
        const auto found = std::find(names.begin(), names.end(), std::wstring(narrow.begin(), narrow.end()));
        ASSERT_NE(found, names.end()) << c.compressor;
        WavSettings settings;
        settings.compressorIndex = static_cast<int32_t>(found - names.begin());
        ASSERT_TRUE(SettingsStore().writeWavSettings(settings));
    }
    const std::string path = output("capture.tmp");
    double ran = 0;
    {
        Recorder recorder;
        ran = record(recorder, c.format, path, { kRecordSeconds });
    }
    ASSERT_TRUE(std::filesystem::exists(path));
    EXPECT_NEAR(probedSeconds(path), ran, kLatency);
    EXPECT_EQ(probe(path, "stream=codec_name"), c.codec);

    int status = -1;
    if (c.format == FormatCode::Ogg) {
        const std::string report = shell("oggz-validate '" + path + "'", &status);
        EXPECT_EQ(status, 0) << report;
    } else if (c.format == FormatCode::Mp3) {
        // The MPEG frames sit in a RIFF file without tags: all mp3val may warn about.
        const std::string report = shell("mp3val '" + path + "'", &status);
        EXPECT_EQ(status, 0) << report;
        EXPECT_NE(report.find("MPEG frames (MPEG 1 Layer III)"), std::string::npos) << report;
        std::istringstream lines(report);
        for (std::string line; std::getline(lines, line);) {
            EXPECT_FALSE(line.starts_with("ERROR")) << line;
            if (line.starts_with("WARNING")) {
                EXPECT_TRUE(line.ends_with("This is a RIFF file, not MPEG stream")
                    || line.ends_with("No supported tags in the file"))
                    << line;
            }
        }
    } else {
        // ffmpeg decodes the whole file without an error.
        const std::string report = shell("ffmpeg -v error -i '" + path + "' -f null -", &status);
        EXPECT_EQ(status, 0) << report;
        EXPECT_EQ(report, "");
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, RecorderFormatTest,
    testing::Values(FormatCase { "Wma", FormatCode::Wma, "", "wmav2" },
        FormatCase { "Mp3", FormatCode::Mp3, "", "mp3" },
        FormatCase { "Ogg", FormatCode::Ogg, "", "vorbis" },
        FormatCase { "WavPcm", FormatCode::Wav, "", "pcm_s16le" },
        FormatCase { "WavImaAdpcm", FormatCode::Wav, "IMA ADPCM", "adpcm_ima_wav" },
        FormatCase { "WavMuLaw", FormatCode::Wav, "CCITT u-Law", "pcm_mulaw" }),
    [](const testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.name); });

// Paused in the middle: one file holding both stretches and nothing of the pause.
TEST_F(RecorderTest, PauseAndRunGiveOneFileWithBothStretches)
{
    const std::string path = output("paused.tmp");
    double ran = 0;
    {
        Recorder recorder;
        ran = record(recorder, FormatCode::Ogg, path, { 1.5, 1.5 }, 1500ms);
    }
    int status = -1;
    const std::string report = shell("oggz-validate '" + path + "'", &status);
    EXPECT_EQ(status, 0) << report;
    EXPECT_NEAR(probedSeconds(path), ran, kLatency);
}

// Record 2 s, pause, record 1 s, stop, with the live tone: the file holds the
// 3 s recorded, all of it and nothing of the pause, whether the pause is
// shorter or longer than the blocks the server hands over.
class RecorderPauseTest : public RecorderTest, public testing::WithParamInterface<std::chrono::milliseconds> { };

TEST_P(RecorderPauseTest, KeepsEveryRecordedSecondAndNothingOfThePause)
{
    const std::string path = output("paused.tmp");
    double ran = 0;
    {
        Recorder recorder;
        ran = record(recorder, FormatCode::Wav, path, { 2.0, 1.0 }, GetParam());
    }
    EXPECT_NEAR(probedSeconds(path), ran, kLatency);
    EXPECT_NEAR(probedSeconds(path), 3.0, kLatency);
}

INSTANTIATE_TEST_SUITE_P(Pauses, RecorderPauseTest, testing::Values(1100ms, 4000ms),
    [](const testing::TestParamInfo<std::chrono::milliseconds>& info) {
        return std::to_string(info.param.count()) + "ms";
    });

// The loudest sample the default sink plays in the next 2.5 seconds: its
// monitor hands over the first block once the block ends (up to two seconds).
int defaultSinkPeak()
{
    const std::string raw = shell("timeout 2.5 parec --latency-msec=20 -d null.monitor --format=s16le "
                                  "--channels=1 --rate=44100 --raw",
        nullptr, false);
    int peak = 0;
    for (size_t i = 0; i + 1 < raw.size(); i += 2) {
        const auto sample = static_cast<int16_t>(
            static_cast<uint8_t>(raw[i]) | static_cast<uint8_t>(raw[i + 1]) << 8);
        peak = std::max(peak, std::abs(static_cast<int>(sample)));
    }
    return peak;
}

struct PreviewCase {
    const char* name;
    const char* device;
    DWORD preview; // the stored "Preview Audio"
    bool heard; // the recording plays on the default sink
};

void PrintTo(const PreviewCase& c, std::ostream* out)
{
    *out << c.name;
}

class RecorderPreviewTest : public RecorderTest, public testing::WithParamInterface<PreviewCase> { };

TEST_P(RecorderPreviewTest, PlaysToTheDefaultSinkOnlyWhenWantedAndNotAMonitor)
{
    const PreviewCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(useDevice(c.device));
    ASSERT_TRUE(SettingsStore().writePreviewAudio(c.preview));
    const std::string path = output("preview.tmp");
    Recorder recorder;
    recorder.format = static_cast<int>(FormatCode::Ogg);
    recorder.SetOutput(path, nullptr, 0);
    ASSERT_TRUE(SUCCEEDED(recorder.Build()));
    const auto started = Clock::now();
    ASSERT_TRUE(SUCCEEDED(recorder.Run()));
    const int peak = defaultSinkPeak();
    const auto stopping = Clock::now();
    EXPECT_EQ(recorder.Stop(), S_OK);
    // Stop waits for the file's chain only: what the server holds for the
    // capture comes in real time (about 1.5 s here), but the sink playing
    // out the preview it holds (a null sink's block of up to two seconds
    // more) is not waited for.
    EXPECT_LT(Clock::now() - stopping, 2500ms);
    if (c.heard)
        EXPECT_GT(peak, 1000); // the sine source is at about a third of full scale
    else
        EXPECT_EQ(peak, 0);
    // The file's chain was drained all the same: the Ogg stream has its end
    // and all that was recorded (the sine source may hand out up to a block
    // of two seconds more).
    int status = -1;
    const std::string report = shell("oggz-validate '" + path + "'", &status);
    EXPECT_EQ(status, 0) << report;
    EXPECT_GT(probedSeconds(path), std::chrono::duration<double>(stopping - started).count() - kLatency);
}

INSTANTIATE_TEST_SUITE_P(Settings, RecorderPreviewTest,
    testing::Values(PreviewCase { "Wanted", kSine, 3, true },
        PreviewCase { "LineCannotBeMonitored", kSine, 2, false },
        PreviewCase { "NotWanted", kSine, 1, false },
        PreviewCase { "MonitorSource", kToneMonitor, 3, false }),
    [](const testing::TestParamInfo<PreviewCase>& info) { return std::string(info.param.name); });

// A tmpfs of a few pages, mounted for the test's life.
class TinyFilesystem {
public:
    explicit TinyFilesystem(const std::filesystem::path& where)
        : path_(where)
    {
        std::filesystem::create_directories(path_);
        mounted_ = ::mount("kestra-tiny", path_.c_str(), "tmpfs", 0, "size=64k") == 0;
    }
    ~TinyFilesystem()
    {
        if (mounted_)
            ::umount2(path_.c_str(), MNT_DETACH);
    }
    TinyFilesystem(const TinyFilesystem&) = delete;
    TinyFilesystem& operator=(const TinyFilesystem&) = delete;

    bool mounted() const { return mounted_; }

private:
    std::filesystem::path path_;
    bool mounted_ = false;
};

class RecorderFailureTest : public RecorderTest {
protected:
    HWND recorderWindow() override { return &window_; }
    MessageQueue window_;
};

// The disk fills during a WAV recording: the owner is told, the recording
// ends, and the file holds what fitted, with a header that says so.
TEST_F(RecorderFailureTest, FullDiskEndsTheRecordingKeepsTheFileAndTellsTheOwner)
{
    TinyFilesystem tiny(home_.root() / "tiny");
    if (!tiny.mounted())
        GTEST_SKIP() << "mounting a tmpfs needs root";
    const std::string path = (home_.root() / "tiny" / "full.tmp").string();
    Recorder recorder;
    recorder.format = static_cast<int>(FormatCode::Wav);
    recorder.SetOutput(path, &window_, kRecorderEvent);
    ASSERT_TRUE(SUCCEEDED(recorder.Build()));
    ASSERT_TRUE(SUCCEEDED(recorder.Run()));
    // 64 KiB of 44.1 kHz stereo PCM is well under a second.
    ASSERT_TRUE(window_.waitFor(kRecorderEvent, 5s));
    // The writer failed, so completion cannot come: the recording stops at
    // once instead of waiting out the drain's time-out.
    const auto handling = Clock::now();
    const HRESULT failure = recorder.HandleEvents();
    EXPECT_LT(Clock::now() - handling, 1s);
    EXPECT_EQ(failure, HRESULT_FROM_WIN32(112)) << std::hex << failure; // the disk is full
    // Stopped: a second stop finds nothing to do and no more events come.
    EXPECT_EQ(recorder.Stop(), S_OK);
    EXPECT_EQ(recorder.HandleEvents(), S_OK);

    const auto size = std::filesystem::file_size(path);
    EXPECT_GT(size, 32u * 1024);
    const double seconds = probedSeconds(path);
    EXPECT_GT(seconds, 0.1);
    EXPECT_LE(seconds, static_cast<double>(size) / 176400);
    int status = -1;
    const std::string report = shell("ffmpeg -v error -i '" + path + "' -f null -", &status);
    EXPECT_EQ(status, 0) << report;
}

} // namespace
