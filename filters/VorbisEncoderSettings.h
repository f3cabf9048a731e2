// Configures a connected Vorbis encoder filter from the user's stored Ogg
// settings, as a recording does: through IAMStreamConfig on its output pin,
// with the recording's channel count and sample rate.
#pragma once

#include "platform/dshow/Interfaces.h"
#include "settings/SettingsRecords.h"

namespace kestra {

// `encoder` is a CVorbisEnc; its output pin ("Ogg Vorbis Packets") is configured.
// The encoder's Vorbis format block gets the bitrates × 1000 (bits per
// second) and, in quality mode, the quality level L (0 … 100) as the Vorbis
// quality L × 0.011 − 0.1, else −1.0 (managed bitrate). Requires the
// encoder's input to be connected; returns SetFormat's result.
HRESULT applyOggSettings(IBaseFilter* encoder, const OggSettings& settings, int channels, DWORD sampleRate);

} // namespace kestra
