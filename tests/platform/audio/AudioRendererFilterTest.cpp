// The audio renderer on the private sound server: it plays in real time to
// the null sink (whose monitor hears it), completes once after the last sample,
// pauses without losing audio, and its volume is the stream's on the server.
#include "platform/audio/AudioRendererFilter.h"
#include "platform/audio/AudioCaptureFilter.h"
#include "platform/audio/AudioFormat.h"
#include "platform/audio/AudioServices.h"
#include "platform/dshow/ClassRegistry.h"
#include "tests/platform/audio/TestFilters.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace std::chrono_literals;
using namespace kestra::audio;

namespace {

using Clock = std::chrono::steady_clock;

std::string run(const std::string& command)
{
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[512];
        while (size_t n = fread(buffer, 1, sizeof buffer, pipe))
            output.append(buffer, n);
        pclose(pipe);
    }
    return output;
}

// The null sink mixes in blocks, so what its monitor hears is exact to a few
// hundredths of a second, and to a tenth on a busy machine.
constexpr double kHeardTolerance = 0.1;

constexpr WAVEFORMATEX kStereo = { WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0 };

// A capture of the null sink's monitor. It also keeps the null sink's
// latency low: left alone, the null sink mixes in blocks of two seconds.
class MonitoredTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(CreateAudioCaptureFilter("null.monitor", monitor_.GetAddressOf()), S_OK);
        ASSERT_EQ(monitorGraph_->AddFilter(monitor_.Get(), L"Monitor"), S_OK);
        ASSERT_EQ(monitorGraph_->AddFilter(heard_.Get(), L"Heard"), S_OK);
        ComPtr<IPin> capture;
        ASSERT_EQ(monitor_->FindPin(L"Capture", capture.GetAddressOf()), S_OK);
        ASSERT_EQ(suggestSampleBytes(capture.Get(), 8820), S_OK); // 50 ms
        ASSERT_EQ(capture->Connect(heard_->input(), nullptr), S_OK);
        ASSERT_EQ(heard_->Run(0), S_OK);
        ASSERT_EQ(monitor_->Run(0), S_OK);
        // The null sink hands its monitor nothing until its current block ends.
        ASSERT_TRUE(heard_->waitForBytes(1, 3s));
    }

    void TearDown() override { dismantle({ monitor_.Get(), heard_.Get() }); }

    ComPtr<TestGraph> monitorGraph_ { new TestGraph };
    ComPtr<IBaseFilter> monitor_;
    ComPtr<CollectingSink> heard_ { new CollectingSink };
};

// A tone source into the renderer, heard through the monitor.
class RendererTest : public MonitoredTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(MonitoredTest::SetUp());
        ASSERT_EQ(CreateAudioRenderer(renderer_.GetAddressOf()), S_OK);
        ASSERT_EQ(graph_->AddFilter(source_.Get(), L"Source"), S_OK);
        ASSERT_EQ(graph_->AddFilter(renderer_.Get(), L"Renderer"), S_OK);
        ComPtr<IPin> input;
        ASSERT_EQ(renderer_->FindPin(L"Audio Input pin (rendered)", input.GetAddressOf()), S_OK);
        ASSERT_EQ(source_->output()->Connect(input.Get(), nullptr), S_OK);
    }

    void TearDown() override
    {
        dismantle({ renderer_.Get(), source_.Get() });
        MonitoredTest::TearDown();
    }

    void start()
    {
        ASSERT_EQ(renderer_->Pause(), S_OK);
        ASSERT_EQ(source_->Pause(), S_OK);
        ASSERT_EQ(renderer_->Run(0), S_OK);
        ASSERT_EQ(source_->Run(0), S_OK);
    }

    // A sine of amplitude 12000 is above 1000 for 94.7 % of the time: the
    // frames of the monitor's capture that carry sound, as seconds of tone.
    double secondsHeard()
    {
        const std::vector<uint8_t> pcm = heard_->data();
        size_t loud = 0;
        for (size_t i = 0; i + 4 <= pcm.size(); i += 4) {
            int16_t left;
            std::memcpy(&left, &pcm[i], 2);
            loud += std::abs(left) > 1000;
        }
        return static_cast<double>(loud) / (0.947 * 44100);
    }

    CAMEvent due_; // outlives the renderer, whose clock may still be setting it
    ComPtr<TestGraph> graph_ { new TestGraph };
    ComPtr<ToneSource> source_ { new ToneSource(kStereo, 2.0) };
    ComPtr<IBaseFilter> renderer_;
};

TEST_F(RendererTest, PlaysInRealTimeAndCompletesOnceAfterTheLastSample)
{
    const auto begin = Clock::now();
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(graph_->waitForEvent(EC_COMPLETE, 5s));
    const double elapsed = std::chrono::duration<double>(Clock::now() - begin).count();
    EXPECT_NEAR(elapsed, 2.0, 0.2);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(graph_->count(EC_COMPLETE), 1);

    // The monitor heard the tone, all of it.
    EXPECT_NEAR(secondsHeard(), 2.0, kHeardTolerance);
    const std::vector<uint8_t> heard = heard_->data();
    EXPECT_NEAR(dominantFrequency(heard, 2, 44100), 440.0, 5.0);
}

TEST_F(RendererTest, PauseAndRunLoseNoAudio)
{
    const auto begin = Clock::now();
    ASSERT_NO_FATAL_FAILURE(start());
    std::this_thread::sleep_for(700ms);
    ASSERT_EQ(renderer_->Pause(), S_OK);
    // The sleep may last longer on a loaded machine: compare with the time
    // that passed, less the server's start-up (a fraction of its buffer).
    const double ran = std::chrono::duration<double>(Clock::now() - begin).count();
    ComPtr<IMediaSeeking> seeking;
    ASSERT_EQ(renderer_.As(&seeking), S_OK);
    LONGLONG paused = 0;
    ASSERT_EQ(seeking->GetCurrentPosition(&paused), S_OK);
    EXPECT_NEAR(paused / 1e7, ran, 0.15);
    std::this_thread::sleep_for(500ms);
    LONGLONG stillPaused = 0;
    ASSERT_EQ(seeking->GetCurrentPosition(&stillPaused), S_OK);
    EXPECT_EQ(stillPaused, paused);
    const auto resumed = Clock::now();
    ASSERT_EQ(renderer_->Run(0), S_OK);
    ASSERT_TRUE(graph_->waitForEvent(EC_COMPLETE, 5s));
    EXPECT_NEAR(std::chrono::duration<double>(Clock::now() - resumed).count(), 2.0 - paused / 1e7, 0.2);
    EXPECT_EQ(graph_->count(EC_COMPLETE), 1);
    std::this_thread::sleep_for(300ms);
    // The server alone would drop a tenth of a second at every pause.
    EXPECT_NEAR(secondsHeard(), 2.0, kHeardTolerance);
}

TEST_F(RendererTest, VolumeIsTheStreamsOnTheServer)
{
    ASSERT_EQ(source_->Pause(), S_OK);
    ASSERT_EQ(renderer_->Pause(), S_OK);
    ComPtr<IBasicAudio> audio;
    ASSERT_EQ(renderer_.As(&audio), S_OK);
    for (LONG volume : { -600, -2000, 0 }) {
        ASSERT_EQ(audio->put_Volume(volume), S_OK);
        LONG read = 1;
        ASSERT_EQ(audio->get_Volume(&read), S_OK);
        EXPECT_EQ(read, volume);
        char expected[32];
        std::snprintf(expected, sizeof expected, "%.2f dB", volume / 100.0);
        const std::string inputs = run("pactl list sink-inputs");
        EXPECT_NE(inputs.find(expected), std::string::npos) << inputs;
    }
    EXPECT_EQ(audio->put_Volume(1), E_INVALIDARG);
    EXPECT_EQ(audio->put_Volume(-10001), E_INVALIDARG);
}

TEST_F(RendererTest, ClockFollowsThePlayedAudio)
{
    ComPtr<IReferenceClock> clock;
    ASSERT_EQ(renderer_.As(&clock), S_OK);
    ASSERT_NO_FATAL_FAILURE(start());
    REFERENCE_TIME first = 0, last = 0;
    ASSERT_EQ(clock->GetTime(&first), S_OK);
    const auto begin = Clock::now();
    DWORD_PTR cookie = 0;
    ASSERT_EQ(clock->AdviseTime(first, 5000000, &due_, &cookie), S_OK); // half a second
    EXPECT_TRUE(due_.Wait(2000));
    // Never early; late by as much as a loaded machine delays a wake-up.
    const double waited = std::chrono::duration<double>(Clock::now() - begin).count();
    EXPECT_GT(waited, 0.45);
    EXPECT_LT(waited, 0.75);
    for (int i = 0; i < 50; ++i) {
        REFERENCE_TIME now = 0;
        ASSERT_EQ(clock->GetTime(&now), S_OK);
        EXPECT_GE(now, last);
        last = now;
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_NEAR((last - first) / 1e7, std::chrono::duration<double>(Clock::now() - begin).count(), 0.1);
}

// Pausing while the streaming thread waits to write more: the unplayed audio
// given to the server again and the audio written after it play in order,
// each frame once (the renderer writes nothing while it re-sends).
TEST_F(MonitoredTest, PausesNeitherRepeatNorReorderAudio)
{
    ComPtr<IBaseFilter> renderer;
    ASSERT_EQ(CreateAudioRenderer(renderer.GetAddressOf()), S_OK);
    ComPtr<ToneSource> source(new ToneSource(kStereo, 3.0, ToneSource::Wave::Counter));
    ComPtr<TestGraph> graph(new TestGraph);
    ASSERT_EQ(graph->AddFilter(source.Get(), L"Source"), S_OK);
    ASSERT_EQ(graph->AddFilter(renderer.Get(), L"Renderer"), S_OK);
    ComPtr<IPin> input;
    ASSERT_EQ(renderer->FindPin(L"Audio Input pin (rendered)", input.GetAddressOf()), S_OK);
    ASSERT_EQ(source->output()->Connect(input.Get(), nullptr), S_OK);
    ASSERT_EQ(renderer->Pause(), S_OK);
    ASSERT_EQ(source->Pause(), S_OK);
    ASSERT_EQ(renderer->Run(0), S_OK);
    ASSERT_EQ(source->Run(0), S_OK);
    for (int pause = 0; pause < 6; ++pause) {
        std::this_thread::sleep_for(250ms);
        ASSERT_EQ(renderer->Pause(), S_OK);
        std::this_thread::sleep_for(50ms);
        ASSERT_EQ(renderer->Run(0), S_OK);
    }
    EXPECT_TRUE(graph->waitForEvent(EC_COMPLETE, 10s));
    std::this_thread::sleep_for(300ms); // the monitor's last block
    dismantle({ renderer.Get(), source.Get() });

    // The left channel of what was heard, silence left out: 1, 2, 3, ...
    const std::vector<uint8_t> pcm = heard_->data();
    std::vector<int> heard;
    for (size_t i = 0; i + 4 <= pcm.size(); i += 4) {
        int16_t left;
        std::memcpy(&left, &pcm[i], 2);
        if (left != 0)
            heard.push_back(left);
    }
    ASSERT_GT(heard.size(), 44100u);
    // The position the server reports as played at a pause is exact to a few
    // hundredths of a second, so a pause may skip or repeat that much; audio
    // written during the re-send landed tenths of a second out of place.
    constexpr int kPositionTolerance = 4410; // 100 ms
    int outOfPlace = 0;
    for (size_t i = 1; i < heard.size(); ++i) {
        const int expected = heard[i - 1] % ToneSource::kCounterPeriod + 1;
        const int ahead = (heard[i] - expected + ToneSource::kCounterPeriod) % ToneSource::kCounterPeriod;
        const int distance = std::min(ahead, ToneSource::kCounterPeriod - ahead);
        if (distance > kPositionTolerance) {
            ++outOfPlace;
            ADD_FAILURE() << "frame " << i << ": " << heard[i - 1] << " then " << heard[i];
        }
    }
    EXPECT_EQ(outOfPlace, 0);
    EXPECT_NEAR(heard.size() / 44100.0, 3.0, 6 * kPositionTolerance / 44100.0);
}

// Rendering PCM in a graph picks the renderer, which becomes the graph's
// clock and completes the graph once.
TEST_F(MonitoredTest, RenderingPcmInAGraphPlaysThroughTheRenderer)
{
    RegisterAudioServices();
    ComPtr<IGraphBuilder> graph;
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_ALL, IID_IGraphBuilder,
                  reinterpret_cast<void**>(graph.GetAddressOf())),
        S_OK);
    ComPtr<ToneSource> source(new ToneSource(kStereo, 2.0));
    ASSERT_EQ(graph->AddFilter(source.Get(), L"Source"), S_OK);
    ASSERT_EQ(graph->Render(source->output()), S_OK);
    ComPtr<IBaseFilter> renderer;
    ASSERT_EQ(graph->FindFilterByName(L"Default DirectSound Device", renderer.GetAddressOf()), S_OK);

    const auto control = graph.As<IMediaControl>();
    const auto events = graph.As<IMediaEventEx>();
    ASSERT_TRUE(control && events);
    const auto begin = Clock::now();
    ASSERT_TRUE(SUCCEEDED(control->Run()));
    LONG code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    int completions = 0;
    while (completions == 0 && events->GetEvent(&code, &p1, &p2, 5000) == S_OK) {
        completions += code == EC_COMPLETE;
        events->FreeEventParams(code, p1, p2);
    }
    ASSERT_EQ(completions, 1);
    EXPECT_NEAR(std::chrono::duration<double>(Clock::now() - begin).count(), 2.0, 0.2);

    ComPtr<IReferenceClock> clock;
    ASSERT_EQ(graph.As<IMediaFilter>()->GetSyncSource(clock.GetAddressOf()), S_OK);
    EXPECT_EQ(clock.As<IUnknown>().Get(), renderer.As<IUnknown>().Get());

    std::this_thread::sleep_for(200ms);
    while (events->GetEvent(&code, &p1, &p2, 0) == S_OK) {
        completions += code == EC_COMPLETE;
        events->FreeEventParams(code, p1, p2);
    }
    EXPECT_EQ(completions, 1);
    control->Stop();
}

} // namespace
