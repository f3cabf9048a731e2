// The MP3 encoder's settings as one 80-byte block of twenty 32-bit integers.
// The block is also the byte layout that IMP3AudioEncProperties reads and
// writes as a whole, so its layout must not change.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace kestra {

struct Mp3ParameterBlock {
    int32_t outSampleRate; // Hz
    int32_t bitrate; // kbit/s
    int32_t vbrMode; // 0 off, 2 variable bitrate
    int32_t vbrMinBitrate; // kbit/s
    int32_t vbrMaxBitrate; // kbit/s
    int32_t quality; // 0 best ... 9 fastest
    int32_t vbrQuality; // 0 best ... 9
    int32_t unused7;
    int32_t channelMode; // 0 stereo, 1 joint stereo, 2 dual channel, 3 mono
    int32_t forceMs;
    int32_t crc;
    int32_t copyrightFlag;
    int32_t originalFlag;
    int32_t vbrHardMin;
    int32_t lowBandwidth; // low-pass at 12 kHz and at most 160 kbit/s in VBR
    int32_t noFilters; // neither low-pass nor high-pass
    int32_t strictIso;
    int32_t unused17;
    int32_t extraValue1; // stored and returned only
    int32_t extraValue2; // stored and returned only
};

inline constexpr size_t kMp3ParameterBlockSize = 80;
static_assert(sizeof(Mp3ParameterBlock) == kMp3ParameterBlockSize);
static_assert(offsetof(Mp3ParameterBlock, channelMode) == 8 * 4);
static_assert(offsetof(Mp3ParameterBlock, extraValue2) == 19 * 4);

inline constexpr int32_t kMp3ChannelModeMono = 3;

// The 40-byte MPEG-1 audio format block (MPEG1WAVEFORMAT) the encoder puts on
// its output type: the format tag is MPEG, the layer III.
inline constexpr size_t kMpeg1FormatSize = 40;
std::array<uint8_t, kMpeg1FormatSize> buildMpeg1Format(
    const Mp3ParameterBlock& params, uint16_t inputBitsPerSample);

} // namespace kestra
