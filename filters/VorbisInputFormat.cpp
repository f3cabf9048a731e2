/*
 * Reads channels, rate, format tag and bit depth from a WAVEFORMATEX byte buffer and decides
 * whether the encoder can take it. Extensible blocks are resolved to their plain tag first, and
 * only 16-bit integer or 32-bit float layouts with nonzero channels and rate produce a layout.
 */
#include "filters/VorbisInputFormat.h"

#include <cstring>

namespace {

constexpr uint16_t kTagPcm = 1;
constexpr uint16_t kTagFloat = 3;
constexpr uint16_t kTagExtensible = 0xFFFE;

// Reading through memcpy avoids misaligned access, since the format buffer carries no alignment
// guarantee.
template <class T> T Field(const unsigned char* bytes, size_t offset)
{
    T value;
    std::memcpy(&value, bytes + offset, sizeof value);
    return value;
}

} // namespace

std::optional<VorbisInputLayout> ReadVorbisInputLayout(const void* format, size_t length)
{
    // The 16 bytes every wave format starts with; wBitsPerSample is the last.
    if (format == nullptr || length < 16)
        return std::nullopt;
    const auto* bytes = static_cast<const unsigned char*>(format);
    uint16_t tag = Field<uint16_t>(bytes, 0);
    const uint16_t bits = Field<uint16_t>(bytes, 14);
    if (tag == kTagExtensible) {
        // WAVEFORMATEXTENSIBLE: the sub-format GUID at byte 24 starts with the plain tag.
        if (length < 40)
            return std::nullopt;
        // The PCM and IEEE float sub-format GUIDs begin with their plain tags, 1 and 3, as a
        // 32-bit value, so the low 16 bits select the same cases as a plain block.
        tag = static_cast<uint16_t>(Field<uint32_t>(bytes, 24));
    }
    VorbisInputLayout layout;
    // WAVEFORMATEX keeps nChannels at byte 2 and nSamplesPerSec at byte 4.
    layout.channels = Field<uint16_t>(bytes, 2);
    layout.rate = Field<uint32_t>(bytes, 4);
    // The tag and depth must match as a pair: PCM at 24 bits or float at 64 bits is refused.
    if (tag == kTagPcm && bits == 16)
        layout.bytesPerSample = 2;
    else if (tag == kTagFloat && bits == 32)
        layout.bytesPerSample = 4;
    else
        return std::nullopt;
    if (layout.channels == 0 || layout.rate == 0)
        return std::nullopt;
    return layout;
}
