// The values a user can choose for the settings records: the lists the
// settings dialogs offer and the ranges of their sliders. kestra-cli config
// sets record fields within the same choices. A record may still hold other
// values (written as raw bytes, or by an older version); readers cope, the
// dialogs show them as no selection and keep them.
#pragma once

#include <cstdint>
#include <vector>

namespace SettingsChoices {

// MP3: the constant bitrate and the variable-bitrate bounds, kbit/s.
inline const std::vector<int32_t> kMp3Bitrates = { 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320 };
inline const std::vector<int32_t> kMp3SampleRates = { 32000, 44100, 48000 };
// The variable-bitrate quality and the encoding quality (algorithm): 0 best to 9.
inline const std::vector<int32_t> kMp3Qualities = { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9 };

// Ogg Vorbis: the minimum, average and maximum bitrates, kbit/s.
inline const std::vector<int32_t> kOggBitrates = { 64, 80, 96, 112, 128, 160, 224, 256, 320, 500 };
// The quality level, a whole number.
inline constexpr int32_t kOggQualityMin = 0;
inline constexpr int32_t kOggQualityMax = 100;

// Capture latency, milliseconds, in the order offered.
inline const std::vector<int32_t> kLatencies = { 500, 250, 100, 80, 60, 40, 30 };

} // namespace SettingsChoices
