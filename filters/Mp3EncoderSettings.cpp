/*
 * Copies the stored Mp3Settings into a filter through its IMP3AudioEncProperties setters, one call
 * per setting.
 */
#include "filters/Mp3EncoderSettings.h"

#include "filters/Mp3ParameterBlock.h"

namespace kestra {

HRESULT applyMp3Settings(IMP3AudioEncProperties* encoder, const Mp3Settings& settings)
{
    HRESULT hr = encoder->SetBitrate(settings.bitrate);
    // A failing HRESULT has its top bit set, so the OR-ed result fails when any single call fails.
    hr |= encoder->SetCopyright(settings.copyrightFlag);
    hr |= encoder->SetCrc(settings.crc);
    hr |= encoder->SetOriginal(settings.originalFlag);
    hr |= encoder->SetQuality(settings.quality);
    hr |= encoder->SetOutputSampleRate(settings.sampleRate);
    hr |= encoder->SetVbrEnabled(!settings.constantBitrate);
    hr |= encoder->SetVbrMaxBitrate(settings.vbrMaxBitrate);
    hr |= encoder->SetVbrMinBitrate(settings.vbrMinBitrate);
    hr |= encoder->SetVbrQuality(settings.vbrQuality);
    hr |= encoder->SetChannelMode(settings.channelMode == 1 ? kMp3ChannelModeMono : 0);
    return hr;
}

} // namespace kestra
