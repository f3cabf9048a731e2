// The 24-byte format block of the Vorbis packet media type, shared by the
// Vorbis encoder, the Ogg multiplexer, the Ogg splitter and the Vorbis decoder.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

static_assert(
    std::endian::native == std::endian::little, "the format block is read in place as little-endian");

struct VorbisFormatBlock {
    uint16_t nChannels = 0;
    uint16_t padding = 0;
    uint32_t nSamplesPerSec = 0;
    int32_t MinBitrate = 0; // bits per second
    int32_t AvgBitrate = 0; // nominal
    int32_t MaxBitrate = 0;
    float Quality = 0.0f; // −0.1 … 1.0 selects quality mode, anything else managed bitrate

    // Whether Quality selects quality mode (both ends included; NaN does not).
    bool IsQualityMode() const { return Quality >= -0.1f && Quality <= 1.0f; }

    // The block in a media type's format buffer, if it is large enough.
    static std::optional<VorbisFormatBlock> Read(const void* format, size_t length)
    {
        if (format == nullptr || length < sizeof(VorbisFormatBlock))
            return std::nullopt;
        VorbisFormatBlock block;
        std::memcpy(&block, format, sizeof block);
        return block;
    }
};
static_assert(sizeof(VorbisFormatBlock) == 24);
static_assert(offsetof(VorbisFormatBlock, nSamplesPerSec) == 4);
static_assert(offsetof(VorbisFormatBlock, MinBitrate) == 8);
static_assert(offsetof(VorbisFormatBlock, AvgBitrate) == 12);
static_assert(offsetof(VorbisFormatBlock, MaxBitrate) == 16);
static_assert(offsetof(VorbisFormatBlock, Quality) == 20);
