// The RIFF/WAVE header the WAV writer places in front of the audio bytes once
// streaming has stopped and the sizes are known.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kestra {

// Bytes of the header that are not the format block: "RIFF", its size,
// "WAVE", "fmt ", the format size, "data" and the data size.
inline constexpr uint32_t kWavHeaderOverhead = 28;

// Builds the header: RIFF chunk, "fmt " chunk holding `formatBlock` byte for
// byte, and the "data" chunk's header announcing `dataSize` bytes. Its length
// is formatBlock.size() + kWavHeaderOverhead. There is no other chunk and no
// pad byte, so the audio follows the header directly.
std::vector<uint8_t> buildWavHeader(std::span<const uint8_t> formatBlock, uint32_t dataSize);

// File position of the next `length` audio bytes when `dataSize` bytes already
// follow a header of `headerSize` bytes: the start offset, or nothing when the
// end would not fit the 32-bit sizes of a RIFF file.
std::optional<uint32_t> wavDataPosition(uint32_t headerSize, uint32_t dataSize, uint32_t length);

} // namespace kestra
