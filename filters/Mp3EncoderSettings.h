// Hands the user's stored MP3 settings to an MP3 encoder filter before it is
// connected. Entries the settings do not cover keep the filter's defaults.
#pragma once

#include "filters/IMP3AudioEncProperties.h"
#include "settings/SettingsRecords.h"

namespace kestra {

// Sets bitrate, copyright, CRC, original, quality, output rate, variable
// bitrate (on unless constantBitrate), its maximum, minimum and quality, and
// the channel mode (LAME's mono for channelMode 1, else stereo), in this
// order. Returns the results of all the calls OR-ed together.
HRESULT applyMp3Settings(IMP3AudioEncProperties* encoder, const Mp3Settings& settings);

} // namespace kestra
