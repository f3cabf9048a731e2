// The capture source on the private sound server: real-time audio of the
// right length and pitch, time stamps across Pause and Run, buffer sizes, and
// what happens when the server goes away.
#include "platform/audio/AudioCaptureFilter.h"
#include "platform/audio/AudioFormat.h"
#include "platform/dshow/ClassRegistry.h"
#include "tests/platform/audio/TestFilters.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace kestra::audio;

namespace {

class CaptureTest : public testing::Test {
protected:
    void TearDown() override { dismantle({ capture_.Get(), sink_.Get() }); }

    // source → sink, capturing format in samples of sampleBytes (0: the default).
    void build(const std::string& source, const WAVEFORMATEX& format, LONG sampleBytes)
    {
        ASSERT_EQ(CreateAudioCaptureFilter(source, capture_.GetAddressOf()), S_OK);
        ASSERT_EQ(graph_->AddFilter(capture_.Get(), L"Audio Source"), S_OK);
        ASSERT_EQ(graph_->AddFilter(sink_.Get(), L"Sink"), S_OK);
        ASSERT_EQ(capture_->FindPin(L"Capture", pin_.GetAddressOf()), S_OK);
        ComPtr<IAMStreamConfig> config;
        ASSERT_EQ(pin_.As(&config), S_OK);
        CMediaType type = makeAudioType(format);
        ASSERT_EQ(config->SetFormat(&type), S_OK);
        if (sampleBytes > 0) {
            ASSERT_EQ(suggestSampleBytes(pin_.Get(), sampleBytes), S_OK);
        }
        ASSERT_EQ(pin_->Connect(sink_->input(), nullptr), S_OK);
    }

    void run()
    {
        ASSERT_EQ(sink_->Run(0), S_OK);
        ASSERT_EQ(capture_->Run(0), S_OK);
    }

    ComPtr<TestGraph> graph_ { new TestGraph };
    ComPtr<CollectingSink> sink_ { new CollectingSink };
    ComPtr<IBaseFilter> capture_;
    ComPtr<IPin> pin_;
};

constexpr WAVEFORMATEX kMono = { WAVE_FORMAT_PCM, 1, 44100, 88200, 2, 16, 0 };

TEST_F(CaptureTest, CapturesAudioInRealTimeAtItsPitch)
{
    ASSERT_NO_FATAL_FAILURE(build("tone.monitor", kMono, 882)); // 10 ms samples
    ASSERT_NO_FATAL_FAILURE(run());
    ASSERT_TRUE(sink_->waitForBytes(1, 5s));
    const auto start = std::chrono::steady_clock::now();
    const size_t first = sink_->data().size();
    const size_t threeSeconds = 3 * kMono.nAvgBytesPerSec;
    ASSERT_TRUE(sink_->waitForBytes(first + threeSeconds, 6s));
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The tone comes in real time; the 10 ms samples reach the sink within a
    // scheduling delay, which a loaded machine stretches to tens of ms.
    EXPECT_NEAR(elapsed, 3.0, 0.1);
    EXPECT_NEAR(dominantFrequency(sink_->data(), 1, 44100), 440.0, 2.0);
}

TEST_F(CaptureTest, SineSourceGivesItsToneAsPcm)
{
    const WAVEFORMATEX stereo = makeWaveFormat(WAVE_FORMAT_PCM, 22050, 2, 16);
    ASSERT_NO_FATAL_FAILURE(build("sine", stereo, 0));
    ASSERT_NO_FATAL_FAILURE(run());
    ASSERT_TRUE(sink_->waitForBytes(stereo.nAvgBytesPerSec, 5s));
    EXPECT_NEAR(dominantFrequency(sink_->data(), 2, 22050), 440.0, 2.0);
    // The default sample is half a second.
    EXPECT_EQ(sink_->samples().front().bytes, stereo.nAvgBytesPerSec / 2);
}

TEST_F(CaptureTest, TimeStampsCountFramesAcrossPauseAndRun)
{
    ASSERT_NO_FATAL_FAILURE(build("tone.monitor", kMono, 4410)); // 50 ms samples
    ASSERT_NO_FATAL_FAILURE(run());
    ASSERT_TRUE(sink_->waitForBytes(kMono.nAvgBytesPerSec / 2, 5s));
    ASSERT_EQ(capture_->Pause(), S_OK);
    FILTER_STATE state;
    EXPECT_EQ(capture_->GetState(0, &state), VFW_S_CANT_CUE);
    std::this_thread::sleep_for(1s);
    const size_t beforeRun = sink_->data().size();
    ASSERT_EQ(capture_->Run(0), S_OK);
    ASSERT_TRUE(sink_->waitForBytes(beforeRun + kMono.nAvgBytesPerSec / 2, 5s));
    ASSERT_EQ(capture_->Stop(), S_OK);

    const std::vector<ReceivedSample> samples = sink_->samples();
    REFERENCE_TIME expected = 0;
    size_t frames = 0;
    for (const ReceivedSample& s : samples) {
        EXPECT_EQ(s.start, expected);
        EXPECT_FALSE(s.discontinuity);
        frames += s.bytes / kMono.nBlockAlign;
        expected = framesToTime(static_cast<LONGLONG>(frames), kMono.nSamplesPerSec);
        EXPECT_EQ(s.stop, expected);
    }
    // The paused second was not recorded: about one second in all, not two.
    EXPECT_LT(frames, 1.5 * kMono.nSamplesPerSec);
}

} // namespace

namespace {

// A recording graph runs and stops again and again; stopping (downstream
// filters first) is no error.
TEST(CaptureInGraphTest, RunsAndStopsRepeatedlyWithoutError)
{
    ComPtr<IGraphBuilder> graph;
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_ALL, IID_IGraphBuilder,
                  reinterpret_cast<void**>(graph.GetAddressOf())),
        S_OK);
    ComPtr<IBaseFilter> capture;
    ASSERT_EQ(CreateAudioCaptureFilter("tone.monitor", capture.GetAddressOf()), S_OK);
    ComPtr<CollectingSink> sink(new CollectingSink);
    ASSERT_EQ(graph->AddFilter(capture.Get(), L"Audio Source"), S_OK);
    ASSERT_EQ(graph->AddFilter(sink.Get(), L"Sink"), S_OK);
    ComPtr<IPin> pin;
    ASSERT_EQ(capture->FindPin(L"Capture", pin.GetAddressOf()), S_OK);
    ASSERT_EQ(suggestSampleBytes(pin.Get(), 1764), S_OK); // 10 ms
    ASSERT_EQ(graph->ConnectDirect(pin.Get(), sink->input(), nullptr), S_OK);
    ASSERT_EQ(graph.As<IMediaFilter>()->SetSyncSource(nullptr), S_OK);

    const auto control = graph.As<IMediaControl>();
    const auto events = graph.As<IMediaEventEx>();
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(SUCCEEDED(control->Run()));
        ASSERT_TRUE(sink->waitForBytes(sink->data().size() + 17640, 5s)); // 100 ms more
        ASSERT_TRUE(SUCCEEDED(control->Stop()));
    }
    LONG code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    while (events->GetEvent(&code, &p1, &p2, 0) == S_OK) {
        EXPECT_NE(code, EC_ERRORABORT);
        events->FreeEventParams(code, p1, p2);
    }
}

} // namespace
