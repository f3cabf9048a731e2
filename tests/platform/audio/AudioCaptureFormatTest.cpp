// The capture source's formats and buffer sizes, before any server is asked.
#include "platform/audio/AudioCaptureFilter.h"
#include "platform/audio/AudioFormat.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>

using namespace kestra::audio;

namespace {

// An interface of a new capture source's pin.
template <class Interface> ComPtr<Interface> capturePin()
{
    // Either failure, creating the filter or finding its pin, gives nullptr, so callers check the
    // result with ASSERT_TRUE before using it.
    ComPtr<IBaseFilter> capture;
    ComPtr<IPin> pin;
    if (FAILED(CreateAudioCaptureFilter("any", capture.GetAddressOf()))
        || FAILED(capture->FindPin(L"Capture", pin.GetAddressOf())))
        return nullptr;
    return pin.As<Interface>();
}

TEST(CaptureFormatTest, OffersTheUsualFormatsAndTakesOnlyPcm)
{
    const ComPtr<IAMStreamConfig> config = capturePin<IAMStreamConfig>();
    ASSERT_TRUE(config);

    int count = 0, size = 0;
    // GetStreamCaps writes its capabilities into an AUDIO_STREAM_CONFIG_CAPS below, so the size
    // reported must be exactly that structure's.
    ASSERT_EQ(config->GetNumberOfCapabilities(&count, &size), S_OK);
    EXPECT_EQ(size, static_cast<int>(sizeof(AUDIO_STREAM_CONFIG_CAPS)));
    // The distinct rates, channel counts and bit depths over all capabilities are compared with
    // exact sets, so the pin must offer every listed value and nothing else.
    std::set<DWORD> rates;
    std::set<WORD> channels, bits;
    for (int i = 0; i < count; ++i) {
        AM_MEDIA_TYPE* type = nullptr;
        AUDIO_STREAM_CONFIG_CAPS caps {};
        ASSERT_EQ(config->GetStreamCaps(i, &type, reinterpret_cast<BYTE*>(&caps)), S_OK);
        const WAVEFORMATEX* format = waveFormatOf(*type);
        ASSERT_NE(format, nullptr);
        rates.insert(format->nSamplesPerSec);
        channels.insert(format->nChannels);
        bits.insert(format->wBitsPerSample);
        // Each capability stands for one rate: its minimum frequency is the rate of the media type
        // it comes with.
        EXPECT_EQ(caps.MinimumSampleFrequency, format->nSamplesPerSec);
        // The media type was allocated by GetStreamCaps and is freed here.
        DeleteMediaType(type);
    }
    EXPECT_EQ(rates, (std::set<DWORD> { 8000, 11025, 16000, 22050, 32000, 44100, 48000, 88200, 96000 }));
    EXPECT_EQ(channels, (std::set<WORD> { 1, 2 }));
    EXPECT_EQ(bits, (std::set<WORD> { 8, 16 }));
    // An index equal to the count is one past the last capability, so S_FALSE is expected rather
    // than a type.
    AM_MEDIA_TYPE* none = reinterpret_cast<AM_MEDIA_TYPE*>(1);
    EXPECT_EQ(config->GetStreamCaps(count, &none, nullptr), S_FALSE);

    struct Case {
        WAVEFORMATEX format;
        bool accepted;
    };
    // Only 8- or 16-bit PCM, mono or stereo, at an offered rate is taken; 24 bits, 6 channels,
    // 4000 Hz and float are each refused.
    const Case cases[] = {
        { makeWaveFormat(WAVE_FORMAT_PCM, 8000, 1, 8), true },
        { makeWaveFormat(WAVE_FORMAT_PCM, 96000, 2, 16), true },
        { makeWaveFormat(WAVE_FORMAT_PCM, 44100, 2, 24), false },
        { makeWaveFormat(WAVE_FORMAT_PCM, 44100, 6, 16), false },
        { makeWaveFormat(WAVE_FORMAT_PCM, 4000, 1, 16), false },
        { makeWaveFormat(WAVE_FORMAT_IEEE_FLOAT, 44100, 2, 32), false },
    };
    for (const Case& c : cases) {
        CMediaType type = makeAudioType(c.format);
        // The rate is streamed into the failure message so that the failing row can be told apart.
        EXPECT_EQ(SUCCEEDED(config->SetFormat(&type)), c.accepted) << c.format.nSamplesPerSec;
        AM_MEDIA_TYPE* current = nullptr;
        ASSERT_EQ(config->GetFormat(&current), S_OK);
        if (c.accepted) {
            // After an accepted SetFormat, GetFormat returns the format byte for byte; after a
            // refused one, only the success of GetFormat is checked.
            EXPECT_EQ(std::memcmp(waveFormatOf(*current), &c.format, sizeof(WAVEFORMATEX)), 0);
        }
        DeleteMediaType(current);
    }
}

TEST(CaptureFormatTest, SuggestedBufferScalesWithLatency)
{
    const ComPtr<IAMBufferNegotiation> negotiation = capturePin<IAMBufferNegotiation>();
    ASSERT_TRUE(negotiation);
    ALLOCATOR_PROPERTIES properties {};
    ASSERT_EQ(negotiation->GetAllocatorProperties(&properties), S_OK);
    // Half a second of the default 44100 Hz stereo 16 bits: the latency
    // setting L ms turns it into L ms through cbBuffer × 2 × L / 1000.
    EXPECT_EQ(properties.cbBuffer, 88200);
    // 88200 × 2 = 176400 bytes is one second of the default format, and × 40 / 1000 gives 7056
    // bytes, which is 40 ms.
    properties.cbBuffer = properties.cbBuffer * 2 * 40 / 1000;
    // Reading the properties back shows that the suggested size is kept and is what
    // GetAllocatorProperties reports from then on.
    ASSERT_EQ(negotiation->SuggestAllocatorProperties(&properties), S_OK);
    ALLOCATOR_PROPERTIES now {};
    ASSERT_EQ(negotiation->GetAllocatorProperties(&now), S_OK);
    EXPECT_EQ(now.cbBuffer, 7056); // 40 ms
}

} // namespace
