// What the audio renderer takes: 8 and 16-bit PCM and 32-bit float, mono to
// 8 channels, plain or extensible; nothing else.
#include "platform/audio/AudioFormat.h"
#include "platform/audio/AudioRendererFilter.h"
#include "platform/dshow/MediaGuids.h"

#include <gtest/gtest.h>

using namespace kestra::audio;

namespace {

// Builds an audio media type whose format is a WAVEFORMATEXTENSIBLE at 48000 Hz, where the sample
// format is carried by the SubFormat GUID rather than by the format tag.
CMediaType extensible(const GUID& subFormat, WORD channels, WORD bits)
{
    WAVEFORMATEXTENSIBLE format {};
    format.Format = makeWaveFormat(WAVE_FORMAT_EXTENSIBLE, 48000, channels, bits);
    // cbSize counts only the bytes that follow the WAVEFORMATEX header, which here are the
    // extensible fields.
    format.Format.cbSize = sizeof format - sizeof(WAVEFORMATEX);
    // All bits of each sample container are valid, so the valid bits equal the container's bits.
    format.Samples.wValidBitsPerSample = bits;
    format.SubFormat = subFormat;
    CMediaType type(&MEDIATYPE_Audio);
    // The media subtype is set to the same GUID as SubFormat, so the two agree.
    type.SetSubtype(&subFormat);
    type.SetFormatType(&FORMAT_WaveFormatEx);
    // The whole extensible structure is given as the format block, not just its WAVEFORMATEX
    // header.
    type.SetFormat(reinterpret_cast<const BYTE*>(&format), sizeof format);
    return type;
}

TEST(RendererFormatTest, TakesPcmAndFloatUpToEightChannels)
{
    ComPtr<IBaseFilter> renderer;
    ASSERT_EQ(CreateAudioRenderer(renderer.GetAddressOf()), S_OK);
    ComPtr<IPin> input;
    ASSERT_EQ(renderer->FindPin(L"Audio Input pin (rendered)", input.GetAddressOf()), S_OK);
    struct Case {
        const char* what;
        CMediaType type;
        bool accepted;
    };
    // The rows mark the limits: 8 channels are taken but 9 are refused, 32-bit float is taken but
    // 64-bit float is refused, and 24-bit PCM and compressed MP3 are refused.
    const Case cases[] = {
        { "8-bit mono", makeAudioType(makeWaveFormat(WAVE_FORMAT_PCM, 8000, 1, 8)), true },
        { "16-bit stereo", makeAudioType(makeWaveFormat(WAVE_FORMAT_PCM, 44100, 2, 16)), true },
        { "float 5.1", makeAudioType(makeWaveFormat(WAVE_FORMAT_IEEE_FLOAT, 48000, 6, 32)), true },
        { "16-bit 8 channels", makeAudioType(makeWaveFormat(WAVE_FORMAT_PCM, 48000, 8, 16)), true },
        { "extensible float", extensible(KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, 2, 32), true },
        { "extensible 16-bit", extensible(KSDATAFORMAT_SUBTYPE_PCM, 4, 16), true },
        { "24-bit", makeAudioType(makeWaveFormat(WAVE_FORMAT_PCM, 44100, 2, 24)), false },
        { "9 channels", makeAudioType(makeWaveFormat(WAVE_FORMAT_PCM, 44100, 9, 16)), false },
        { "64-bit float", makeAudioType(makeWaveFormat(WAVE_FORMAT_IEEE_FLOAT, 44100, 2, 64)), false },
        { "MP3", makeAudioType(makeWaveFormat(WAVE_FORMAT_MPEGLAYER3, 44100, 2, 0)), false },
    };
    // A format that is refused gives S_FALSE, not an error code; the label of the row names a
    // failing case.
    for (const Case& c : cases)
        EXPECT_EQ(input->QueryAccept(&c.type), c.accepted ? S_OK : S_FALSE) << c.what;
}

} // namespace
