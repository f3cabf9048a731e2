/*
 * Drives VorbisEncoderState without a filter graph. Open takes a VorbisFormatBlock and chooses
 * quality or managed mode, Headers yields the three header packets, Buffer and Wrote submit
 * frames, and NextPacket drains the encoded packets. The identification header parsed from the
 * first header packet shows which mode Open chose.
 */
#include "filters/VorbisEncoderState.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace {

struct IdentificationHeader {
    int channels;
    uint32_t rate;
    int32_t maximum, nominal, minimum;
};

// Reads the identification header: type byte 1, then "vorbis", the channel count at byte 11, the
// rate at 12 and the three bitrates at 16, 20 and 24.
IdentificationHeader ParseIdentification(const ogg_packet& p)
{
    EXPECT_GE(p.bytes, 30);
    EXPECT_EQ(p.packet[0], 1);
    EXPECT_EQ(std::memcmp(p.packet + 1, "vorbis", 6), 0);
    IdentificationHeader h {};
    h.channels = p.packet[11];
    std::memcpy(&h.rate, p.packet + 12, 4);
    std::memcpy(&h.maximum, p.packet + 16, 4);
    std::memcpy(&h.nominal, p.packet + 20, 4);
    std::memcpy(&h.minimum, p.packet + 24, 4);
    return h;
}

// The bitrates default to 0, which the quality-mode cases leave alone.
VorbisFormatBlock Format(
    int channels, uint32_t rate, float quality, int32_t min = 0, int32_t avg = 0, int32_t max = 0)
{
    VorbisFormatBlock f;
    f.nChannels = static_cast<uint16_t>(channels);
    f.nSamplesPerSec = rate;
    f.MinBitrate = min;
    f.AvgBitrate = avg;
    f.MaxBitrate = max;
    f.Quality = quality;
    return f;
}

} // namespace

TEST(VorbisEncoderState, QualityRangeEndsSelectQualityMode)
{
    // Both ends of the quality range are included, so the range is closed.
    for (float q : { -0.1f, 0.0f, 0.5f, 1.0f }) {
        VorbisEncoderState encoder;
        // Bitrates that managed mode would refuse: only quality mode can open.
        ASSERT_TRUE(encoder.Open(Format(2, 44100, q, -5, -5, -5))) << q;
        ogg_packet id, comment, setup;
        encoder.Headers(id, comment, setup);
        const IdentificationHeader h = ParseIdentification(id);
        EXPECT_EQ(h.channels, 2);
        EXPECT_EQ(h.rate, 44100u);
        EXPECT_LE(h.maximum, 0) << q; // no hard limits in quality mode
        EXPECT_LE(h.minimum, 0) << q;
        EXPECT_GT(h.nominal, 0) << q;
    }
}

TEST(VorbisEncoderState, OutsideTheQualityRangeUsesTheThreeBitratesInTheirRoles)
{
    // −0.11 and 1.01 lie just outside the range and already switch to managed mode.
    for (float q : { -1.0f, -0.11f, 1.01f }) {
        VorbisEncoderState encoder;
        ASSERT_TRUE(encoder.Open(Format(2, 44100, q, 64000, 128000, 192000))) << q;
        ogg_packet id, comment, setup;
        encoder.Headers(id, comment, setup);
        const IdentificationHeader h = ParseIdentification(id);
        EXPECT_EQ(h.maximum, 192000);
        EXPECT_EQ(h.nominal, 128000);
        EXPECT_EQ(h.minimum, 64000);
    }
}

TEST(VorbisEncoderState, RefusesParametersTheLibraryHasNoModeFor)
{
    VorbisEncoderState encoder;
    // A zero rate and a zero channel count are both refused.
    EXPECT_FALSE(encoder.Open(Format(2, 0, 0.5f)));
    EXPECT_FALSE(encoder.Open(Format(0, 44100, 0.5f)));
    // NaN is no quality: managed mode, here without any bitrate.
    EXPECT_FALSE(encoder.Open(Format(2, 44100, std::numeric_limits<float>::quiet_NaN(), -1, -1, -1)));
    EXPECT_FALSE(encoder.IsOpen());
}

TEST(VorbisEncoderState, EncodesAllFramesAndEndsAtTheirGranule)
{
    VorbisEncoderState encoder;
    ASSERT_TRUE(encoder.Open(Format(1, 48000, 0.3f)));
    ogg_packet id, comment, setup;
    encoder.Headers(id, comment, setup);
    const int frames = 30000;
    // Buffer returns one pointer per channel, each with room for `frames` frames; here there is
    // one channel.
    float** buffer = encoder.Buffer(frames);
    for (int i = 0; i < frames; ++i)
        buffer[0][i] = 0.5f * std::sin(i * 0.05f);
    encoder.Wrote(frames);
    // Wrote(0) marks the end of the input, so the final packet carries the end-of-stream flag.
    encoder.Wrote(0);
    ogg_packet packet;
    int64_t last = -1;
    bool sawEnd = false;
    // Granule positions never decrease, and the last equals the 30000 frames written, as does
    // Granule().
    while (encoder.NextPacket(packet)) {
        EXPECT_GE(packet.granulepos, last);
        last = packet.granulepos;
        sawEnd = packet.e_o_s != 0;
    }
    EXPECT_TRUE(sawEnd);
    EXPECT_EQ(last, frames);
    EXPECT_EQ(encoder.Granule(), frames);
}
