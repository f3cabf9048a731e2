// The peak monitor on the private sound server: it measures each channel of a
// tone of known level within 1 dB, says in words why it cannot meter an
// unknown device, and a recording from the same source runs beside it
// without a gap or a change of level.
#include "platform/audio/AudioCaptureFilter.h"
#include "platform/audio/AudioFormat.h"
#include "platform/audio/PeakMonitor.h"
#include "tests/platform/audio/TestFilters.h"
#include "tests/platform/audio/TonePlayer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>

using namespace std::chrono_literals;
using namespace kestra::audio;

namespace {

double toDb(float peak)
{
    return 20.0 * std::log10(static_cast<double>(peak));
}

// The monitor's readings over `span` after the level has settled: one a
// tenth of a second, each with every channel's peak in dBFS.
std::vector<std::vector<double>> readings(PeakMonitor& monitor, std::chrono::milliseconds span)
{
    std::this_thread::sleep_for(500ms); // the tone reaches the monitor
    monitor.read();
    std::vector<std::vector<double>> all;
    for (auto waited = 0ms; waited < span; waited += 100ms) {
        std::this_thread::sleep_for(100ms);
        const PeakMonitor::Peaks peaks = monitor.read();
        EXPECT_FALSE(peaks.lost);
        if (!peaks.fresh)
            continue;
        std::vector<double> levels;
        for (const float peak : peaks.channels)
            levels.push_back(toDb(peak));
        all.push_back(levels);
    }
    return all;
}

// The first reading with a measurement in it. The server's idle null sink and
// its sine source hand out their audio in blocks of two seconds: it can take
// that long.
PeakMonitor::Peaks firstMeasurement(PeakMonitor& monitor)
{
    PeakMonitor::Peaks peaks;
    for (auto waited = 0ms; !peaks.fresh && waited < 5s; waited += 100ms) {
        std::this_thread::sleep_for(100ms);
        peaks = monitor.read();
    }
    return peaks;
}

TEST(PeakMonitorTest, MeasuresEachChannelOfAKnownToneWithinOneDecibel)
{
    struct Case {
        double left;
        double right;
    };
    const Case cases[] = { { -6.0, -20.0 }, { -20.0, -6.0 }, { -40.0, -1.0 } };
    const std::string device = deviceNameOfSource("null.monitor");
    ASSERT_FALSE(device.empty());
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "left " << c.left << " dBFS, right " << c.right << " dBFS");
        TonePlayer tone("null", { c.left, c.right });
        ASSERT_TRUE(tone.ok());
        PeakMonitor monitor;
        std::string error;
        ASSERT_TRUE(monitor.start(device, error)) << error;
        const auto all = readings(monitor, 1000ms);
        // Twenty-five peaks a second, read ten times a second: every reading has news.
        EXPECT_GE(all.size(), 8U);
        for (const auto& levels : all) {
            ASSERT_EQ(levels.size(), 2U);
            EXPECT_NEAR(levels[0], c.left, 1.0);
            EXPECT_NEAR(levels[1], c.right, 1.0);
        }
    }
}

TEST(PeakMonitorTest, SilenceReadsAsNoPeakAndStoppingEndsTheReadings)
{
    const std::string device = deviceNameOfSource("null.monitor");
    PeakMonitor monitor;
    std::string error;
    ASSERT_TRUE(monitor.start(device, error)) << error;
    EXPECT_TRUE(monitor.running());
    const PeakMonitor::Peaks peaks = firstMeasurement(monitor);
    EXPECT_TRUE(peaks.fresh);
    EXPECT_EQ(peaks.channels, std::vector<float>(2, 0.0F));
    monitor.stop();
    EXPECT_FALSE(monitor.running());
    EXPECT_TRUE(monitor.read().channels.empty());
}

TEST(PeakMonitorTest, MetersTheSourcesOwnChannels)
{
    // The server's sine source is mono.
    PeakMonitor monitor;
    std::string error;
    ASSERT_TRUE(monitor.start(deviceNameOfSource("sine"), error)) << error;
    const PeakMonitor::Peaks peaks = firstMeasurement(monitor);
    ASSERT_TRUE(peaks.fresh);
    ASSERT_EQ(peaks.channels.size(), 1U);
    EXPECT_GT(peaks.channels[0], 0.1F);
}

TEST(PeakMonitorTest, AnUnknownDeviceIsRefusedInWords)
{
    PeakMonitor monitor;
    std::string error;
    EXPECT_FALSE(monitor.start("No Such Microphone", error));
    EXPECT_EQ(error, "There is no sound device named \"No Such Microphone\".");
    EXPECT_FALSE(monitor.running());
}

// 16-bit stereo PCM: the peak of channel 0 of every `frames` frames, in dBFS.
std::vector<double> blockPeaks(const std::vector<uint8_t>& pcm, size_t frames)
{
    std::vector<double> peaks;
    const size_t count = pcm.size() / 4;
    for (size_t start = 0; start + frames <= count; start += frames) {
        int peak = 0;
        for (size_t i = start; i < start + frames; ++i) {
            int16_t sample = 0;
            std::memcpy(&sample, pcm.data() + i * 4, 2);
            peak = std::max(peak, std::abs(static_cast<int>(sample)));
        }
        peaks.push_back(20.0 * std::log10(std::max(peak, 1) / 32768.0));
    }
    return peaks;
}

TEST(PeakMonitorTest, ARecordingFromTheSameSourceRunsUndisturbed)
{
    const std::string device = deviceNameOfSource("null.monitor");
    TonePlayer tone("null", { -6.0, -6.0 });
    ASSERT_TRUE(tone.ok());
    std::this_thread::sleep_for(300ms);

    ComPtr<TestGraph> graph(new TestGraph);
    ComPtr<CollectingSink> sink(new CollectingSink);
    ComPtr<IBaseFilter> capture;
    ASSERT_EQ(CreateAudioCaptureFilter("null.monitor", capture.GetAddressOf()), S_OK);
    ASSERT_EQ(graph->AddFilter(capture.Get(), L"Audio Source"), S_OK);
    ASSERT_EQ(graph->AddFilter(sink.Get(), L"Sink"), S_OK);
    ComPtr<IPin> pin;
    ASSERT_EQ(capture->FindPin(L"Capture", pin.GetAddressOf()), S_OK);
    constexpr WAVEFORMATEX stereo = { WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0 };
    ComPtr<IAMStreamConfig> config;
    ASSERT_EQ(pin.As(&config), S_OK);
    CMediaType type = makeAudioType(stereo);
    ASSERT_EQ(config->SetFormat(&type), S_OK);
    ASSERT_EQ(suggestSampleBytes(pin.Get(), 17640), S_OK); // 100 ms, as the recorder asks
    ASSERT_EQ(pin->Connect(sink->input(), nullptr), S_OK);
    ASSERT_EQ(sink->Run(0), S_OK);
    ASSERT_EQ(capture->Run(0), S_OK);
    ASSERT_TRUE(sink->waitForBytes(1, 5s));
    const auto start = std::chrono::steady_clock::now();
    const size_t first = sink->data().size();

    // The meter comes and goes while the recording runs.
    std::this_thread::sleep_for(500ms);
    {
        PeakMonitor monitor;
        std::string error;
        ASSERT_TRUE(monitor.start(device, error)) << error;
        std::this_thread::sleep_for(1000ms);
        EXPECT_TRUE(monitor.read().fresh);
    }
    std::this_thread::sleep_for(500ms);
    ASSERT_TRUE(sink->waitForBytes(first + 2 * stereo.nAvgBytesPerSec, 3s));
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::vector<ReceivedSample> samples = sink->samples();
    const std::vector<uint8_t> data = sink->data();
    dismantle({ capture.Get(), sink.Get() });

    EXPECT_TRUE(std::none_of(samples.begin(), samples.end(), [](const ReceivedSample& s) { return s.discontinuity; }));
    // Real time, without a lost or doubled stretch (within a sample of scheduling).
    EXPECT_NEAR(static_cast<double>(data.size() - first) / stereo.nAvgBytesPerSec, elapsed, 0.15);
    // The level stays the tone's, every 50 ms block of it.
    const std::vector<double> peaks = blockPeaks(data, 2205);
    ASSERT_GE(peaks.size(), 40U);
    for (size_t i = 0; i < peaks.size(); ++i)
        ASSERT_NEAR(peaks[i], -6.0, 0.1) << "block " << i;
}

} // namespace
