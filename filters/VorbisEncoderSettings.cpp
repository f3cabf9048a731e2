/*
 * Reads the Vorbis encoder's current output type through IAMStreamConfig, overwrites its format
 * block with the recording's channels, rate, bitrates and quality, and sets it back. The type
 * returned by GetFormat is freed on every path once it has been read.
 */
#include "filters/VorbisEncoderSettings.h"

#include "filters/VorbisFormatBlock.h"
#include "platform/com/ComPtr.h"
#include "platform/dshow/MediaType.h"

#include <cstring>

namespace kestra {

HRESULT applyOggSettings(IBaseFilter* encoder, const OggSettings& settings, int channels, DWORD sampleRate)
{
    if (encoder == nullptr)
        return E_POINTER;
    ComPtr<IPin> output;
    // The pin is found by the name CVorbisEncOutputPin gives its output pin.
    RETURN_IF_FAILED(encoder->FindPin(L"Ogg Vorbis Packets", output.GetAddressOf()));
    ComPtr<IAMStreamConfig> config;
    RETURN_IF_FAILED(output.As(&config));
    AM_MEDIA_TYPE* type = nullptr;
    RETURN_IF_FAILED(config->GetFormat(&type));
    const auto block = VorbisFormatBlock::Read(type->pbFormat, type->cbFormat);
    if (!block) {
        DeleteMediaType(type);
        return VFW_E_INVALIDMEDIATYPE;
    }
    // Starting from a copy keeps every field not set below, such as padding, as the encoder
    // reported it.
    VorbisFormatBlock format = *block;
    format.nChannels = static_cast<uint16_t>(channels);
    format.nSamplesPerSec = sampleRate;
    // Stored settings are kilobits per second; the block takes bits per second, so 128 becomes
    // 128000.
    format.MinBitrate = settings.minBitrate * 1000;
    format.AvgBitrate = settings.nominalBitrate * 1000;
    format.MaxBitrate = settings.maxBitrate * 1000;
    // Level 50 gives 50 × 0.011 − 0.1 = 0.45; levels 0 and 100 give −0.1 and 1.0, both inside
    // quality mode, while −1.0 selects managed bitrate.
    format.Quality = settings.useQuality ? static_cast<float>(settings.quality * 0.011 - 0.1) : -1.0f;
    // Written back in place; Read has already shown that cbFormat holds at least the 24-byte
    // block.
    std::memcpy(type->pbFormat, &format, sizeof format);
    const HRESULT hr = config->SetFormat(type);
    DeleteMediaType(type);
    return hr;
}

} // namespace kestra
