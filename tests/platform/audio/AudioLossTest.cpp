// Losing the sound server or the device while the graph streams: the filters
// abort the graph once (EC_ERRORABORT), keep what was delivered, and stop
// without hanging. Each test runs its own server, which it takes away.
#include "platform/audio/AudioCaptureFilter.h"
#include "platform/audio/AudioFormat.h"
#include "platform/audio/AudioRendererFilter.h"
#include "tests/platform/audio/TestFilters.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

using namespace std::chrono_literals;
using namespace kestra::audio;

namespace {

class AudioLossTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(server("start"), 0);
        setenv("PULSE_SERVER", ("unix:" + (directory_ / "native").string()).c_str(), 1);
    }
    void TearDown() override
    {
        dismantle({ upstream_.Get(), downstream_.Get() });
        server("stop");
    }

    int server(const std::string& command)
    {
        return std::system(("bash " KESTRA_SOURCE_DIR "/scripts/sound-server.sh " + command + " "
            + directory_.string() + " >/dev/null")
                               .c_str());
    }

    // Connects upstream to downstream and runs them.
    void stream(IPin* output, IPin* input)
    {
        ASSERT_EQ(graph_->AddFilter(upstream_.Get(), L"Upstream"), S_OK);
        ASSERT_EQ(graph_->AddFilter(downstream_.Get(), L"Downstream"), S_OK);
        ASSERT_EQ(output->Connect(input, nullptr), S_OK);
        ASSERT_EQ(downstream_->Run(0), S_OK);
        ASSERT_EQ(upstream_->Run(0), S_OK);
    }

    // Captures the tone into sink until audio arrives.
    void capture(CollectingSink* sink)
    {
        ASSERT_EQ(CreateAudioCaptureFilter("tone.monitor", upstream_.GetAddressOf()), S_OK);
        downstream_ = sink;
        ComPtr<IPin> pin;
        ASSERT_EQ(upstream_->FindPin(L"Capture", pin.GetAddressOf()), S_OK);
        ASSERT_NO_FATAL_FAILURE(stream(pin.Get(), sink->input()));
        ASSERT_TRUE(sink->waitForBytes(1, 5s));
    }

    // After the loss: one abort, and a stop that does not hang.
    void expectAborted(IBaseFilter* lost)
    {
        EXPECT_TRUE(graph_->waitForEvent(EC_ERRORABORT, 3s));
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(lost->Stop(), S_OK);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
        EXPECT_EQ(graph_->count(EC_ERRORABORT), 1);
    }

    const std::filesystem::path directory_
        = std::filesystem::temp_directory_path() / ("kestra-loss-" + std::to_string(getpid()));
    ComPtr<TestGraph> graph_ { new TestGraph };
    ComPtr<IBaseFilter> upstream_;
    ComPtr<IBaseFilter> downstream_;
};

TEST_F(AudioLossTest, CaptureKeepsWhatItDeliveredWhenTheServerGoes)
{
    ComPtr<CollectingSink> sink(new CollectingSink);
    ASSERT_NO_FATAL_FAILURE(capture(sink.Get()));

    ASSERT_EQ(server("stop"), 0);
    EXPECT_TRUE(graph_->waitForEvent(EC_ERRORABORT, 3s));
    const size_t delivered = sink->data().size();
    expectAborted(upstream_.Get());
    EXPECT_EQ(sink->data().size(), delivered);
}

TEST_F(AudioLossTest, CaptureAbortsWhenItsDeviceIsRemoved)
{
    ComPtr<CollectingSink> sink(new CollectingSink);
    ASSERT_NO_FATAL_FAILURE(capture(sink.Get()));

    // The tone's sink goes, and its monitor with it.
    ASSERT_EQ(
        std::system("pactl unload-module $(pactl list short modules | awk '/sink_name=tone/ { print $1 }')"),
        0);
    expectAborted(upstream_.Get());
}

TEST_F(AudioLossTest, RendererAbortsWhenTheServerGoes)
{
    const WAVEFORMATEX format = makeWaveFormat(WAVE_FORMAT_PCM, 44100, 2, 16);
    ComPtr<ToneSource> source(new ToneSource(format, 5.0));
    upstream_ = source.Get();
    ASSERT_EQ(CreateAudioRenderer(downstream_.GetAddressOf()), S_OK);
    ComPtr<IPin> input;
    ASSERT_EQ(downstream_->FindPin(L"Audio Input pin (rendered)", input.GetAddressOf()), S_OK);
    ASSERT_NO_FATAL_FAILURE(stream(source->output(), input.Get()));
    std::this_thread::sleep_for(500ms);

    ASSERT_EQ(server("stop"), 0);
    expectAborted(downstream_.Get());
    EXPECT_EQ(graph_->count(EC_COMPLETE), 0);
}

} // namespace
