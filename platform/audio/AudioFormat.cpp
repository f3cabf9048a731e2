/*
 * Builds and inspects the wave formats that the sound server's filters exchange. makeWaveFormat
 * fills in the derived block size and byte rate, and makeAudioType wraps a format in a media type
 * with fixed-size samples. waveFormatOf checks that a media type's format block really holds the
 * WAVEFORMATEX and its extra bytes before handing out a pointer into it. sampleSpecOf maps a
 * format to the server's sample spec, using effectiveTag to look inside WAVE_FORMAT_EXTENSIBLE.
 * The two time helpers convert between frame counts and stream time at a given rate.
 */
#include "platform/audio/AudioFormat.h"

#include "platform/dshow/MediaGuids.h"

#include <cstring>

namespace kestra::audio {

WAVEFORMATEX makeWaveFormat(WORD formatTag, DWORD sampleRate, WORD channels, WORD bitsPerSample)
{
    WAVEFORMATEX format {};
    format.wFormatTag = formatTag;
    format.nChannels = channels;
    format.nSamplesPerSec = sampleRate;
    format.wBitsPerSample = bitsPerSample;
    // One block holds one sample of every channel: 2 channels of 16 bits give 4 bytes, which at
    // 44100 Hz is 176400 bytes per second.
    format.nBlockAlign = static_cast<WORD>(channels * bitsPerSample / 8);
    format.nAvgBytesPerSec = sampleRate * format.nBlockAlign;
    format.cbSize = 0;
    return format;
}

CMediaType makeAudioType(const WAVEFORMATEX& format)
{
    CMediaType type(&MEDIATYPE_Audio);
    const GUID subtype = MediaSubtypeFromWaveTag(format.wFormatTag);
    type.SetSubtype(&subtype);
    type.SetFormatType(&FORMAT_WaveFormatEx);
    type.SetSampleSize(format.nBlockAlign);
    type.SetTemporalCompression(FALSE);
    type.SetFormat(reinterpret_cast<const BYTE*>(&format), sizeof(WAVEFORMATEX) + format.cbSize);
    return type;
}

const WAVEFORMATEX* waveFormatOf(const AM_MEDIA_TYPE& type)
{
    if (type.majortype != MEDIATYPE_Audio || type.formattype != FORMAT_WaveFormatEx || !type.pbFormat
        || type.cbFormat < sizeof(WAVEFORMATEX))
        return nullptr;
    const auto* format = reinterpret_cast<const WAVEFORMATEX*>(type.pbFormat);
    // cbSize counts extra bytes that follow the struct, so a block shorter than the struct plus
    // those bytes is refused and no reader runs past it.
    if (sizeof(WAVEFORMATEX) + format->cbSize > type.cbFormat)
        return nullptr;
    return format;
}

WORD effectiveTag(const WAVEFORMATEX& format)
{
    // The struct is copied only when its extra bytes are large enough to hold the extensible
    // fields; a shorter copy would read past the format.
    if (format.wFormatTag != WAVE_FORMAT_EXTENSIBLE
        || format.cbSize < sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX))
        return format.wFormatTag;
    WAVEFORMATEXTENSIBLE extensible;
    std::memcpy(&extensible, &format, sizeof extensible);
    if (extensible.SubFormat == KSDATAFORMAT_SUBTYPE_PCM)
        return WAVE_FORMAT_PCM;
    if (extensible.SubFormat == KSDATAFORMAT_SUBTYPE_IEEE_FLOAT)
        return WAVE_FORMAT_IEEE_FLOAT;
    return format.wFormatTag;
}

pa_sample_spec sampleSpecOf(const WAVEFORMATEX& format)
{
    pa_sample_spec spec {};
    spec.format = PA_SAMPLE_INVALID;
    spec.rate = format.nSamplesPerSec;
    spec.channels = static_cast<uint8_t>(format.nChannels);
    const WORD tag = effectiveTag(format);
    if (tag == WAVE_FORMAT_PCM && format.wBitsPerSample == 8)
        spec.format = PA_SAMPLE_U8;
    else if (tag == WAVE_FORMAT_PCM && format.wBitsPerSample == 16)
        spec.format = PA_SAMPLE_S16LE;
    else if (tag == WAVE_FORMAT_IEEE_FLOAT && format.wBitsPerSample == 32)
        spec.format = PA_SAMPLE_FLOAT32LE;
    // A known tag is not enough: the block size must also agree with channels and bits, so 2
    // channels of 16 bits need nBlockAlign 4.
    if (format.nChannels == 0 || format.nChannels > PA_CHANNELS_MAX
        || format.nBlockAlign != format.nChannels * format.wBitsPerSample / 8)
        spec.format = PA_SAMPLE_INVALID;
    return spec;
}

LONGLONG framesToTime(LONGLONG frames, DWORD sampleRate)
{
    // Half the rate is added before dividing so the result rounds to the nearest unit: 1 frame at
    // 44100 Hz gives (10000000 + 22050) / 44100 = 227.
    return (frames * UNITS + sampleRate / 2) / sampleRate;
}

LONGLONG timeToFrames(LONGLONG time, DWORD sampleRate)
{
    // Rounds the same way: 227 units at 44100 Hz gives (10010700 + 5000000) / 10000000 = 1 frame.
    return (time * sampleRate + UNITS / 2) / UNITS;
}

} // namespace kestra::audio
