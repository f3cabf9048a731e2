/*
 * Recognises the plain PCM the codec filters accept: 8- or 16-bit samples, 1 to 8 channels, a rate
 * up to 384000 Hz, and a block alignment equal to a whole interleaved frame.
 */
#include "platform/codecs/PcmInput.h"

#include "platform/dshow/MediaGuids.h"

namespace kestra::codecs {

namespace {

constexpr WORD kMaxChannels = 8;
constexpr DWORD kMaxRate = 384000;

} // namespace

bool isPlainPcm(const WAVEFORMATEX& format)
{
    return format.wFormatTag == WAVE_FORMAT_PCM && (format.wBitsPerSample == 8 || format.wBitsPerSample == 16)
        && format.nChannels >= 1 && format.nChannels <= kMaxChannels && format.nSamplesPerSec >= 1
        && format.nSamplesPerSec <= kMaxRate && format.nBlockAlign == format.nChannels * format.wBitsPerSample / 8;
}

const WAVEFORMATEX* pcmInputFormat(const AM_MEDIA_TYPE& type)
{
    // Size and pointer are checked before the format block is read as a WAVEFORMATEX.
    if (type.majortype != MEDIATYPE_Audio || type.formattype != FORMAT_WaveFormatEx
        || type.cbFormat < sizeof(WAVEFORMATEX) || !type.pbFormat)
        return nullptr;
    const auto* format = reinterpret_cast<const WAVEFORMATEX*>(type.pbFormat);
    return isPlainPcm(*format) ? format : nullptr;
}

} // namespace kestra::codecs
