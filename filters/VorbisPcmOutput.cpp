/*
 * Builds the PCM media type the Vorbis decoder offers and fills a sample buffer with interleaved
 * frames from libvorbis's per-channel float arrays. MakeVorbisPcmType and VorbisPcmLayout agree on
 * frame size: the type's block align is channels × 4 bytes for float or × 2 for 16-bit, the same
 * as FrameBytes, so a buffer sized for one type fits what WriteVorbisPcm writes. The layout's
 * channel map gives each Vorbis channel its slot within an output frame.
 */
#include "filters/VorbisPcmOutput.h"

#include "platform/dshow/MediaGuids.h"
#include "platform/dshow/WaveFormat.h"

#include <algorithm>
#include <cstring>

HRESULT MakeVorbisPcmType(int channels, uint32_t rate, bool asFloat, CMediaType* type)
{
    if (type == nullptr)
        return E_POINTER;
    // For example, 6 float channels give a block align of 6 × 32 / 8 = 24 and, at 48000 Hz,
    // 1152000 bytes per second.
    const WORD bits = asFloat ? 32 : 16;
    WAVEFORMATEXTENSIBLE format {};
    WAVEFORMATEX& wave = format.Format;
    wave.nChannels = static_cast<WORD>(channels);
    wave.nSamplesPerSec = rate;
    wave.wBitsPerSample = bits;
    wave.nBlockAlign = static_cast<WORD>(channels * bits / 8);
    wave.nAvgBytesPerSec = wave.nBlockAlign * rate;
    size_t length = sizeof(WAVEFORMATEX);
    // Up to two channels, the plain format tag names the sample type and cbSize stays 0. Beyond
    // that, the extensible form names it in SubFormat and adds 22 bytes behind the WAVEFORMATEX.
    if (channels <= 2) {
        wave.wFormatTag = asFloat ? WAVE_FORMAT_IEEE_FLOAT : WAVE_FORMAT_PCM;
    } else {
        wave.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
        wave.cbSize = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
        format.Samples.wValidBitsPerSample = bits;
        // No speaker positions are declared.
        format.dwChannelMask = 0;
        format.SubFormat = asFloat ? KSDATAFORMAT_SUBTYPE_IEEE_FLOAT : KSDATAFORMAT_SUBTYPE_PCM;
        length = sizeof(WAVEFORMATEXTENSIBLE);
    }
    type->InitMediaType();
    type->SetType(&MEDIATYPE_Audio);
    type->SetSubtype(&MEDIASUBTYPE_PCM);
    type->SetFormatType(&FORMAT_WaveFormatEx);
    type->SetTemporalCompression(FALSE);
    type->SetSampleSize(wave.nBlockAlign);
    // Only `length` bytes are copied, so the one- and two-channel type carries just the
    // WAVEFORMATEX.
    if (!type->SetFormat(reinterpret_cast<const BYTE*>(&format), static_cast<ULONG>(length)))
        return E_OUTOFMEMORY;
    return S_OK;
}

void WriteVorbisPcm(const VorbisPcmLayout& layout, float* const* pcm, int frames, unsigned char* out)
{
    const int channels = layout.channels;
    // Each channel is written as a column: its frame i lands at index i × channels plus its map
    // offset. So with 2 channels and map {1, 0}, Vorbis channel 0 fills the odd slots. The gain
    // test is made once per channel, not per frame.
    if (layout.asFloat) {
        auto* dst = reinterpret_cast<float*>(out);
        for (int c = 0; c < channels; ++c) {
            const float* src = pcm[c];
            float* column = dst + layout.channelMap[static_cast<size_t>(c)];
            if (layout.gain) {
                const float gain = *layout.gain;
                for (int i = 0; i < frames; ++i)
                    column[static_cast<size_t>(i) * channels] = src[i] * gain;
            } else {
                for (int i = 0; i < frames; ++i)
                    column[static_cast<size_t>(i) * channels] = src[i];
            }
        }
        return;
    }
    // 16-bit: a block of each channel is converted into a contiguous run (a
    // loop of fixed length, which the compiler vectorises) and then
    // interleaved; the frames beyond the last whole block one by one.
    auto* dst = reinterpret_cast<int16_t*>(out);
    const float gain = layout.gain.value_or(1.0f);
    // With gain 1: 0.5 gives 16383.5, truncated to 16383; −1.0 gives −32767; 1.2 is clipped to
    // 32767.
    const auto toPcm16 = [gain](float value) {
        float scaled = value * gain * 32767.0f;
        // NaN becomes 0 rather than an undefined conversion; the cast truncates toward zero.
        scaled = scaled == scaled ? scaled : 0.0f;
        scaled = std::min(std::max(scaled, -32768.0f), 32767.0f);
        return static_cast<int16_t>(static_cast<int>(scaled));
    };
    constexpr int kBlock = 256;
    int16_t run[kBlock];
    int done = 0;
    // The map decides which Vorbis channel comes first in each frame. This loop leaves `done` past
    // the last whole block, so the general block loop below does nothing for stereo and only the
    // tail loop remains.
    if (channels == 2) {
        // Stereo, the common case: both channels at once, straight into place.
        const float* first = pcm[layout.channelMap[0] == 0 ? 0 : 1];
        const float* second = pcm[layout.channelMap[0] == 0 ? 1 : 0];
        for (; done + kBlock <= frames; done += kBlock) {
            int16_t* pair = dst + static_cast<size_t>(done) * 2;
            for (int i = 0; i < kBlock; ++i) {
                pair[2 * i] = toPcm16(first[done + i]);
                pair[2 * i + 1] = toPcm16(second[done + i]);
            }
        }
    }
    // For other channel counts, 600 frames give two blocks of 256 here and leave 88 frames to the
    // tail loop.
    for (; done + kBlock <= frames; done += kBlock) {
        for (int c = 0; c < channels; ++c) {
            const float* src = pcm[c] + done;
            for (int i = 0; i < kBlock; ++i)
                run[i] = toPcm16(src[i]);
            int16_t* column = dst + static_cast<size_t>(done) * channels + layout.channelMap[static_cast<size_t>(c)];
            for (int i = 0; i < kBlock; ++i)
                column[static_cast<size_t>(i) * channels] = run[i];
        }
    }
    // The frames after the last whole block are converted and placed one at a time, for every
    // channel count.
    for (int c = 0; c < channels; ++c) {
        int16_t* column = dst + layout.channelMap[static_cast<size_t>(c)];
        for (int i = done; i < frames; ++i)
            column[static_cast<size_t>(i) * channels] = toPcm16(pcm[c][i]);
    }
}
