/*
 * Checks the fixed-size byte block that buildMpeg1Format builds from a parameter block. Its fields
 * are read back as little-endian 16- and 32-bit values at fixed offsets, and the test covers
 * sample rate, byte rate, bitrate, channel count, head mode and head flags.
 */
#include "filters/Mp3ParameterBlock.h"

#include <gtest/gtest.h>

namespace kestra {
namespace {

// Reads a little-endian 16-bit value, with b[i] as the low byte; at32 joins two of these, with the
// higher one shifted by 16.
uint32_t at16(const std::array<uint8_t, kMpeg1FormatSize>& b, size_t i)
{
    return b[i] | (b[i + 1] << 8);
}

uint32_t at32(const std::array<uint8_t, kMpeg1FormatSize>& b, size_t i)
{
    return at16(b, i) | (at16(b, i + 2) << 16);
}

TEST(Mpeg1Format, DescribesTheDefaultStereoStream)
{
    Mp3ParameterBlock p {};
    p.outSampleRate = 44100;
    p.bitrate = 128;
    const auto b = buildMpeg1Format(p, 16);

    EXPECT_EQ(at16(b, 0), 0x50u); // MPEG
    EXPECT_EQ(at16(b, 2), 2u);
    EXPECT_EQ(at32(b, 4), 44100u);
    // Bytes per second: 128000 bits per second / 8 = 16000.
    EXPECT_EQ(at32(b, 8), 16000u);
    EXPECT_EQ(at16(b, 12), 1u);
    EXPECT_EQ(at16(b, 14), 16u);
    EXPECT_EQ(at16(b, 16), 22u);
    EXPECT_EQ(at16(b, 18), 4u); // Layer III
    EXPECT_EQ(at32(b, 20), 128000u);
    EXPECT_EQ(at16(b, 24), 1u);
    EXPECT_EQ(at16(b, 26), 0u);
    EXPECT_EQ(at16(b, 28), 0u);
    EXPECT_EQ(at16(b, 30), 0x10u);
    EXPECT_EQ(at32(b, 32), 0u);
    EXPECT_EQ(at32(b, 36), 0u);
}

TEST(Mpeg1Format, FollowsChannelModeAndHeaderFlags)
{
    struct Case {
        int32_t channelMode, crc, original, copyright;
        uint32_t channels, headMode, headFlags;
    };
    for (const Case c : {
             Case { 3, 0, 0, 0, 1, 8, 0x10 },
             Case { 1, 1, 0, 0, 2, 2, 0x18 },
             Case { 2, 0, 1, 0, 2, 4, 0x14 },
             Case { 0, 1, 1, 1, 2, 1, 0x1E },
         }) {
        SCOPED_TRACE(testing::Message() << "mode " << c.channelMode);
        Mp3ParameterBlock p {};
        p.outSampleRate = 22050;
        p.bitrate = 64;
        p.channelMode = c.channelMode;
        p.crc = c.crc;
        p.originalFlag = c.original;
        p.copyrightFlag = c.copyright;
        const auto b = buildMpeg1Format(p, 16);
        EXPECT_EQ(at16(b, 2), c.channels);
        EXPECT_EQ(at32(b, 4), 22050u);
        // 64000 bits per second / 8 = 8000 bytes per second.
        EXPECT_EQ(at32(b, 8), 8000u);
        EXPECT_EQ(at32(b, 20), 64000u);
        EXPECT_EQ(at16(b, 24), c.headMode);
        EXPECT_EQ(at16(b, 30), c.headFlags);
    }
}

} // namespace
} // namespace kestra
