/*
 * Serialises the RIFF/WAVE header with little-endian sizes and computes the file offset of each
 * run of audio bytes behind it.
 */
#include "filters/WavHeader.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace kestra {

namespace {

void putTag(uint8_t* at, const char (&tag)[5])
{
    std::memcpy(at, tag, 4);
}

void putLe32(uint8_t* at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<uint8_t>(v >> (8 * i));
}

} // namespace

std::vector<uint8_t> buildWavHeader(std::span<const uint8_t> formatBlock, uint32_t dataSize)
{
    const auto formatSize = static_cast<uint32_t>(formatBlock.size());
    const uint32_t headerSize = formatSize + kWavHeaderOverhead;
    std::vector<uint8_t> header(headerSize);
    uint8_t* p = header.data();
    putTag(p, "RIFF");
    // The RIFF size counts everything after its own first 8 bytes. For an 18-byte format block and
    // 1000 data bytes, that is 46 + 1000 − 8 = 1038.
    putLe32(p + 4, headerSize + dataSize - 8);
    putTag(p + 8, "WAVE");
    putTag(p + 12, "fmt ");
    putLe32(p + 16, formatSize);
    std::copy(formatBlock.begin(), formatBlock.end(), p + 20);
    putTag(p + 20 + formatSize, "data");
    putLe32(p + 24 + formatSize, dataSize);
    return header;
}

std::optional<uint32_t> wavDataPosition(uint32_t headerSize, uint32_t dataSize, uint32_t length)
{
    const uint64_t start = uint64_t { headerSize } + dataSize;
    // The sum is taken in 64 bits so the test itself cannot wrap. For example, a 46-byte header
    // with 4294967200 data bytes has no room for 100 more.
    if (start + length > std::numeric_limits<uint32_t>::max())
        return std::nullopt;
    return static_cast<uint32_t>(start);
}

} // namespace kestra
