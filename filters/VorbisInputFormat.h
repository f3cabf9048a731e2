// The PCM layouts the Vorbis encoder converts: 16-bit integer and 32-bit
// float samples in a WAVEFORMATEX (plain, IEEE float or extensible) block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

struct VorbisInputLayout {
    int channels = 0;
    uint32_t rate = 0;
    int bytesPerSample = 0; // 2: signed 16-bit integer, 4: 32-bit IEEE float
};

// The layout of a WAVEFORMATEX block of `length` bytes, or none when the
// encoder cannot take it: a format tag other than PCM (1), IEEE float (3) or
// extensible (0xFFFE), another sample depth, no channels or no rate.
std::optional<VorbisInputLayout> ReadVorbisInputLayout(const void* format, size_t length);
