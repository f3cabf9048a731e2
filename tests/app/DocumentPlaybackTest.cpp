// Playback through the document, heard on the private sound server's null
// sink: each peer file type opens and plays whole; WAV, MP3 and WMA files
// play a selection at the start, in the middle, at the end and one shorter
// than a decoder's packet, each for its length ± 5 %, completion handled
// once; Pause and Play resume where playback paused; the volume reaches the
// stream; Play is refused while recording.
#include "settings/SettingsStore.h"
#include "tests/app/DocumentAudioTest.h"
#include "tests/support/Shell.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using kestra::test::Clock;
using kestra::test::DocumentAudioTest;
using kestra::test::DocumentSession;
using kestra::test::Seconds;

namespace {

constexpr int kRate = 44100;
// The files hold a 3 kHz tone at half of full scale for 3 s.
constexpr double kFileSeconds = 3.0;
constexpr int kTonePeak = 16384;
// A sample this loud is the tone (a 3 kHz tone passes it all but a fraction
// of a millisecond around each zero crossing).
constexpr int kHeard = 1000;

// What the default sink (the null sink) plays while it lives, as mono 16-bit
// samples from its monitor, in real time.
class SinkRecording {
public:
    SinkRecording()
    {
        pipe_ = popen("sh -c 'echo $$; exec parec --latency-msec=20 -d null.monitor --format=s16le --channels=1 "
                      "--rate=44100 --raw' 2>/dev/null",
            "r");
        if (!pipe_ || std::fscanf(pipe_, "%d", &pid_) != 1)
            return;
        std::fgetc(pipe_); // the line feed after the number
        int16_t first[32];
        live_ = std::fread(first, sizeof first[0], 32, pipe_) == 32;
        reader_ = std::thread([this] {
            int16_t block[1024];
            while (const size_t n = std::fread(block, sizeof block[0], 1024, pipe_)) {
                std::lock_guard lock(lock_);
                samples_.insert(samples_.end(), block, block + n);
            }
        });
    }
    ~SinkRecording() { Stop(); }
    SinkRecording(const SinkRecording&) = delete;
    SinkRecording& operator=(const SinkRecording&) = delete;

    bool live() const { return live_; }

    // Ends the recording; what the sink played until then.
    std::vector<int16_t> Stop()
    {
        if (pid_ > 0)
            ::kill(pid_, SIGTERM);
        pid_ = -1;
        if (reader_.joinable())
            reader_.join();
        if (pipe_)
            pclose(pipe_);
        pipe_ = nullptr;
        std::lock_guard lock(lock_);
        return samples_;
    }

private:
    FILE* pipe_ = nullptr;
    int pid_ = -1;
    bool live_ = false;
    std::thread reader_;
    std::mutex lock_;
    std::vector<int16_t> samples_; // with lock_
};

// The seconds from the first to the last sample of the tone heard.
double HeardSpan(const std::vector<int16_t>& samples)
{
    const auto loud = [](int16_t v) { return std::abs(static_cast<int>(v)) > kHeard; };
    const auto first = std::find_if(samples.begin(), samples.end(), loud);
    if (first == samples.end())
        return 0;
    const auto last = std::find_if(samples.rbegin(), samples.rend(), loud);
    return static_cast<double>(samples.rend() - last - (first - samples.begin())) / kRate;
}

// The seconds of 10 ms blocks in which the tone is heard, and the longest
// run of silent blocks between the first and the last heard one.
struct Heard {
    double seconds = 0;
    double longestGap = 0;
};
Heard HeardBlocks(const std::vector<int16_t>& samples)
{
    constexpr size_t kBlock = kRate / 100;
    Heard heard;
    double gap = 0;
    bool started = false;
    for (size_t at = 0; at + kBlock <= samples.size(); at += kBlock) {
        const bool loud = std::any_of(samples.begin() + static_cast<long>(at),
            samples.begin() + static_cast<long>(at + kBlock), [](int16_t v) { return std::abs(static_cast<int>(v)) > kHeard; });
        if (loud) {
            heard.seconds += 0.01;
            heard.longestGap = std::max(heard.longestGap, gap);
            gap = 0;
            started = true;
        } else if (started) {
            gap += 0.01;
        }
    }
    return heard;
}

int Peak(const std::vector<int16_t>& samples)
{
    int peak = 0;
    for (const int16_t v : samples)
        peak = std::max(peak, std::abs(static_cast<int>(v)));
    return peak;
}

// The span of the tone in `file` from `from` to `to` seconds as ffmpeg
// decodes it: what a player of that range should play (a lossy file begins
// with its encoder's quiet priming).
double ReferenceSpan(const std::string& file, double from, double to)
{
    char range[64];
    std::snprintf(range, sizeof range, "-ss %.6f -to %.6f", from, to);
    const std::string raw = kestra::test::shell(
        "ffmpeg -v error -i '" + file + "' " + range + " -ac 1 -ar 44100 -f s16le -", nullptr, false);
    std::vector<int16_t> samples(raw.size() / 2);
    std::memcpy(samples.data(), raw.data(), samples.size() * 2);
    return HeardSpan(samples);
}

// The sink's monitor misses the first moments of a stream that starts on an
// idle sink (10 to 20 ms with paplay itself), and the renderer's stream
// start adds its own: a heard span may fall short of the played one by this.
constexpr double kStartAllowance = 0.05;

// The test files, made once by ffmpeg in a folder of their own.
class ToneFiles {
public:
    ToneFiles()
    {
        char pattern[] = "/tmp/kestra-tones-XXXXXX";
        folder_ = ::mkdtemp(pattern);
        const char* tone = "aevalsrc=0.5*sin(2*PI*3000*t)|0.5*sin(2*PI*3000*t):s=44100:d=3";
        for (const auto& [name, codec] : std::initializer_list<std::pair<const char*, const char*>> {
                 { "tone.wav", "pcm_s16le" }, { "tone.mp3", "libmp3lame -b:a 192k" },
                 { "tone.wma", "wmav2 -b:a 128k" }, { "tone.ogg", "libvorbis -q:a 5" } }) {
            int status = -1;
            const std::string report = kestra::test::shell("ffmpeg -v error -f lavfi -i '" + std::string(tone)
                    + "' -c:a " + codec + " '" + Path(name) + "'",
                &status);
            EXPECT_EQ(status, 0) << report;
        }
    }
    ~ToneFiles()
    {
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }
    std::string Path(const std::string& name) const { return (folder_ / name).string(); }

private:
    std::filesystem::path folder_;
};

class DocumentPlaybackTest : public DocumentAudioTest {
protected:
    static void SetUpTestSuite() { files_ = new ToneFiles; }
    static void TearDownTestSuite()
    {
        delete files_;
        files_ = nullptr;
    }

    // Opens the file through the open dialog, as the user does.
    static void Open(DocumentSession& s, const std::string& name)
    {
        s.ui.chosenFile = files_->Path(name);
        ASSERT_TRUE(s.doc.LoadAudioFile(true));
        ASSERT_TRUE(s.PumpUntilMessage(UM_WAVEFORM_LOADED));
        ASSERT_TRUE(s.doc.player().HasGraph());
        EXPECT_EQ(s.doc.currentFile(), files_->Path(name));
        EXPECT_NEAR(s.doc.duration(), kFileSeconds, 0.1);
        EXPECT_EQ(s.ui.openDialogs.back()[0], CKestraDoc::kOpenDialogTitle);
    }

    // Presses Play and waits for the playback to complete; what the sink heard
    // and the seconds until completion.
    static std::vector<int16_t> PlayToEnd(DocumentSession& s, double* elapsed = nullptr)
    {
        SinkRecording sink;
        EXPECT_TRUE(sink.live());
        const int stopped = s.Count(UM_PLAYBACK_STOPPED);
        const auto started = Clock::now();
        s.doc.OnPlay();
        EXPECT_EQ(s.ui.Flags().substr(0, 4), "rpAS");
        EXPECT_TRUE(s.PumpUntil([&](const auto&) { return s.Count(UM_PLAYBACK_STOPPED) > stopped; }, 10s));
        if (elapsed)
            *elapsed = Seconds(Clock::now() - started);
        s.PumpFor(300ms); // the sink's last block, and no second completion
        EXPECT_EQ(s.Count(UM_PLAYBACK_STOPPED), stopped + 1);
        EXPECT_EQ(s.ui.Flags().substr(0, 4), "RPas");
        return sink.Stop();
    }

    static ToneFiles* files_;
};

ToneFiles* DocumentPlaybackTest::files_ = nullptr;

struct Selection {
    const char* name;
    double from; // fractions of the file's length; both 0: no selection
    double to;
};

// One session per file type: the whole file, then each selection.
class DocumentSelectionTest : public DocumentPlaybackTest, public testing::WithParamInterface<const char*> { };

TEST_P(DocumentSelectionTest, PlaysTheWholeFileAndEachSelectionForItsLength)
{
    DocumentSession s;
    ASSERT_NO_FATAL_FAILURE(Open(s, GetParam()));
    const double length = s.doc.duration();
    const Selection selections[] = {
        { "whole file", 0, 0 },
        { "start", 0, 1 / 3.0 },
        { "middle", 1 / 3.0, 2 / 3.0 },
        { "end", 2 / 3.0, 1.2 }, // an end beyond the file is clamped to it
        { "shorter than a packet", 0.5, 0.5 + 0.05 / kFileSeconds },
    };
    for (const Selection& selection : selections) {
        SCOPED_TRACE(selection.name);
        s.doc.SetSelection(selection.from, selection.to);
        const double from = selection.from * length;
        const double to = selection.to == 0 ? length : std::min(selection.to, 1.0) * length;
        EXPECT_NEAR(s.doc.selectionLength(), selection.to == 0 ? 0 : to - from, 1e-9);
        const double expected = ReferenceSpan(files_->Path(GetParam()), from, to);
        double elapsed = 0;
        const double heard = HeardSpan(PlayToEnd(s, &elapsed));
        EXPECT_LE(heard, expected * 1.05); // nothing beyond the selection
        EXPECT_GE(heard, expected * 0.95 - kStartAllowance);
        EXPECT_GE(elapsed, expected * 0.95); // completion comes once it was played
    }
    EXPECT_TRUE(s.ui.messages.empty());
}

INSTANTIATE_TEST_SUITE_P(Files, DocumentSelectionTest, testing::Values("tone.wav", "tone.mp3", "tone.wma", "tone.ogg"),
    [](const testing::TestParamInfo<const char*>& info) {
        return std::string(info.param).substr(5);
    });

TEST_F(DocumentPlaybackTest, PauseAndPlayResumeWherePlaybackPaused)
{
    DocumentSession s;
    ASSERT_NO_FATAL_FAILURE(Open(s, "tone.wav"));
    SinkRecording sink;
    ASSERT_TRUE(sink.live());
    s.doc.OnPlay();
    s.PumpFor(1000ms);
    s.doc.OnPause();
    ASSERT_TRUE(s.PumpUntilMessage(UM_PLAYBACK_PAUSED, 1s));
    EXPECT_EQ(s.ui.Flags().substr(0, 4), "rPaS");
    s.PumpFor(1000ms);
    s.doc.OnPlay();
    EXPECT_EQ(s.ui.Flags().substr(0, 4), "rpAS");
    ASSERT_TRUE(s.PumpUntilMessage(UM_PLAYBACK_STOPPED, 10s));
    s.PumpFor(300ms);
    const Heard heard = HeardBlocks(sink.Stop());
    // The file once, not its first second twice; the pause in between.
    EXPECT_LE(heard.seconds, kFileSeconds * 1.05);
    EXPECT_GE(heard.seconds, kFileSeconds * 0.95 - 2 * kStartAllowance); // two stream starts
    EXPECT_NEAR(heard.longestGap, 1.0, 0.2);
    EXPECT_EQ(s.WParams(UM_PLAYBACK_STARTED).size(), 2u);
}

TEST_F(DocumentPlaybackTest, TheVolumeReachesTheStream)
{
    DocumentSession s;
    s.doc.SetPlaybackVolume(70); // -10 dB, set before a file is open
    ASSERT_NO_FATAL_FAILURE(Open(s, "tone.wav"));
    s.doc.SetSelection(1 / 3.0, 2 / 3.0);
    EXPECT_NEAR(Peak(PlayToEnd(s)), kTonePeak * std::pow(10.0, -10 / 20.0), kTonePeak * 0.03);
    s.doc.SetPlaybackVolume(100); // 0 dB
    EXPECT_NEAR(Peak(PlayToEnd(s)), kTonePeak, kTonePeak * 0.03);
}

TEST_F(DocumentPlaybackTest, PlayIsRefusedWhileRecording)
{
    ASSERT_TRUE(SettingsStore().writeFormat(FormatCode::Wav));
    DocumentSession s;
    ASSERT_NO_FATAL_FAILURE(Open(s, "tone.wav"));
    s.doc.OnRecord();
    ASSERT_TRUE(s.doc.recording());
    EXPECT_FALSE(s.doc.player().HasGraph()); // Record closed the player
    s.doc.OnPlay();
    EXPECT_EQ(s.Count(UM_PLAYBACK_STARTED), 0);
    EXPECT_TRUE(s.doc.recording());
    EXPECT_FALSE(s.doc.playbackMode());
    EXPECT_EQ(s.ui.Flags(), "rpASe");
    s.PumpFor(500ms);
    s.doc.OnStop();
    ASSERT_TRUE(s.PumpUntilMessage(UM_WAVEFORM_LOADED));
    EXPECT_NE(s.doc.currentFile(), files_->Path("tone.wav"));
    EXPECT_TRUE(s.ui.messages.empty());
}

} // namespace
