/*
 * Tests VorbisFrameFeeder and ReadVorbisInputLayout. The feeder turns interleaved 16-bit or float
 * WAVE frames into per-channel float passes in Vorbis channel order, fills timeline gaps with
 * silence and drops frames already submitted. ReadVorbisInputLayout decides which wave formats are
 * taken. FakeAnalysis plays the analysis buffer: the feeder asks it for channel pointers, fills a
 * pass, reports its length, and FakeAnalysis appends that many frames per channel to its timeline.
 */
#include "filters/VorbisFrameFeeder.h"
#include "filters/VorbisInputFormat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// Stands in for libvorbis's analysis buffer: records every pass and keeps the
// whole submitted timeline per Vorbis channel.
struct FakeAnalysis {
    // Each pass buffer starts as NaN and is never resized, so the pointers taken once stay valid.
    explicit FakeAnalysis(int channels)
        : pass(channels, std::vector<float>(kVorbisPassFrames, NAN))
        , timeline(channels)
    {
        for (int c = 0; c < channels; ++c)
            pointers.push_back(pass[c].data());
    }

    void Feed(const VorbisFrameFeeder& feeder, int64_t startFrame, const std::vector<uint8_t>& bytes)
    {
        // Integer division ignores any trailing partial frame.
        const int64_t frames = static_cast<int64_t>(bytes.size()) / feeder.FrameBytes();
        // The feeder advances `submitted`, the count of frames already handed to the analysis.
        feeder.Feed(
            submitted, startFrame, bytes.data(), frames,
            [this](int room) {
                // Every pass asks for the full kVorbisPassFrames of room.
                EXPECT_EQ(room, kVorbisPassFrames);
                return pointers.data();
            },
            [this](int n) {
                // Records the pass length and appends the first `n` frames of every channel.
                passes.push_back(n);
                for (size_t c = 0; c < pass.size(); ++c)
                    timeline[c].insert(timeline[c].end(), pass[c].begin(), pass[c].begin() + n);
            });
    }

    std::vector<std::vector<float>> pass;
    std::vector<float*> pointers;
    std::vector<std::vector<float>> timeline;
    std::vector<int> passes;
    int64_t submitted = 0;
};

std::vector<uint8_t> Pcm16(const std::vector<int16_t>& samples)
{
    std::vector<uint8_t> bytes(samples.size() * 2);
    std::memcpy(bytes.data(), samples.data(), bytes.size());
    return bytes;
}

// Mono 16-bit frames whose values count up from `first`.
std::vector<uint8_t> Ramp(int frames, int first = 1)
{
    std::vector<int16_t> s(frames);
    for (int i = 0; i < frames; ++i)
        s[i] = static_cast<int16_t>((first + i) % 30000);
    return Pcm16(s);
}

VorbisFrameFeeder Mono16()
{
    VorbisFrameFeeder feeder;
    // One channel of two-byte samples.
    feeder.SetLayout(1, 2);
    return feeder;
}

} // namespace

TEST(VorbisFrameFeeder, FeedsLongSamplesInPassesOf16384Frames)
{
    FakeAnalysis analysis(1);
    analysis.Feed(Mono16(), 0, Ramp(40000));
    // 40000 frames split as 16384 + 16384 + 7232.
    EXPECT_EQ(analysis.passes, (std::vector<int> { 16384, 16384, 7232 }));
    EXPECT_EQ(analysis.submitted, 40000);
    // Frame 39999 holds 40000 % 30000 = 10000, scaled by 1/32768.
    EXPECT_FLOAT_EQ(analysis.timeline[0][39999], 40000 % 30000 / 32768.0f);
}

TEST(VorbisFrameFeeder, FillsGapsWithExactlyTheMissingSilentFrames)
{
    struct Case {
        int64_t gap;
        std::vector<int> passes;
    };
    // A 1000-frame gap shares one pass with the 500 new frames; 16384 fills a whole pass; of
    // 40000, the last 7232 silent frames share a pass with the audio.
    const Case cases[] = {
        { 1000, { 1000 + 500 } },
        { 16384, { 16384, 500 } },
        { 40000, { 16384, 16384, 7232 + 500 } },
    };
    for (const Case& c : cases) {
        FakeAnalysis analysis(1);
        analysis.Feed(Mono16(), 0, Ramp(100));
        analysis.passes.clear();
        // The first feed ended at frame 100, so starting at 100 + gap leaves exactly `gap` frames
        // missing.
        analysis.Feed(Mono16(), 100 + c.gap, Ramp(500, 101));
        EXPECT_EQ(analysis.passes, c.passes) << c.gap;
        const std::vector<float>& t = analysis.timeline[0];
        ASSERT_EQ(t.size(), static_cast<size_t>(600 + c.gap));
        EXPECT_FLOAT_EQ(t[99], 100 / 32768.0f);
        for (int64_t i = 100; i < 100 + c.gap; ++i)
            ASSERT_EQ(t[i], 0.0f) << "frame " << i;
        EXPECT_FLOAT_EQ(t[100 + c.gap], 101 / 32768.0f);
    }
}

TEST(VorbisFrameFeeder, DropsFramesBeforeWhatWasAlreadySubmitted)
{
    FakeAnalysis analysis(1);
    analysis.Feed(Mono16(), 0, Ramp(1000));
    // Overlaps the last 300 submitted frames: only its 200 later frames go in.
    analysis.Feed(Mono16(), 700, Ramp(500, 5001));
    // 1000 earlier frames plus the 200 new ones make 1200.
    EXPECT_EQ(analysis.submitted, 1200);
    EXPECT_EQ(analysis.passes.back(), 200);
    // Frame 1000 gets the second ramp's 301st value, 5001 + 300 = 5301.
    EXPECT_FLOAT_EQ(analysis.timeline[0][1000], 5301 / 32768.0f);
    // Wholly earlier, and empty: nothing at all.
    analysis.passes.clear();
    // Frames 100 to 600 all lie before 1200, so none is taken.
    analysis.Feed(Mono16(), 100, Ramp(500));
    analysis.Feed(Mono16(), 1200, {});
    EXPECT_TRUE(analysis.passes.empty());
    EXPECT_EQ(analysis.submitted, 1200);
}

TEST(VorbisFrameFeeder, MapsWaveChannelsToVorbisOrder)
{
    // Entry w is the Vorbis channel that wave channel w goes to; counts 1, 2 and 4 keep wave
    // order.
    EXPECT_EQ(VorbisChannelMap(6), (std::vector<int32_t> { 0, 2, 1, 5, 3, 4 }));
    EXPECT_EQ(VorbisChannelMap(1), (std::vector<int32_t> { 0 }));
    EXPECT_EQ(VorbisChannelMap(2), (std::vector<int32_t> { 0, 1 }));
    EXPECT_EQ(VorbisChannelMap(4), (std::vector<int32_t> { 0, 1, 2, 3 }));

    // WAVE 5.1 frame FL FR C LFE BL BR = 1..6 lands as FL C FR BL BR LFE.
    VorbisFrameFeeder feeder;
    feeder.SetLayout(6, 2);
    FakeAnalysis analysis(6);
    analysis.Feed(feeder, 0, Pcm16({ 1, 2, 3, 4, 5, 6 }));
    // Through the map, wave 1 lands on Vorbis 0, 3 on 1, 2 on 2, 5 on 3, 6 on 4 and 4 on 5.
    const float expected[] = { 1, 3, 2, 5, 6, 4 };
    for (int c = 0; c < 6; ++c)
        EXPECT_FLOAT_EQ(analysis.timeline[c][0] * 32768.0f, expected[c]) << "vorbis channel " << c;
}

TEST(VorbisFrameFeeder, ConvertsSixteenBitAndPassesFloatThrough)
{
    FakeAnalysis analysis(2);
    VorbisFrameFeeder feeder;
    feeder.SetLayout(2, 2);
    analysis.Feed(feeder, 0, Pcm16({ -32768, 32767, 0, 1 }));
    // Samples are divided by 32768: −32768 gives −1, 32767 gives 0.999969…, 1 gives 2^−15.
    EXPECT_EQ(analysis.timeline[0][0], -1.0f);
    EXPECT_EQ(analysis.timeline[1][0], 0.999969482421875f);
    EXPECT_EQ(analysis.timeline[0][1], 0.0f);
    EXPECT_EQ(analysis.timeline[1][1], 3.0517578125e-05f);

    FakeAnalysis floats(2);
    // Float samples pass unchanged, even outside −1 … 1.
    feeder.SetLayout(2, 4);
    const float input[] = { 0.25f, -1.5f, 3.0f, -0.125f };
    std::vector<uint8_t> bytes(sizeof input);
    std::memcpy(bytes.data(), input, sizeof input);
    floats.Feed(feeder, 0, bytes);
    // The frames (0.25, −1.5) and (3.0, −0.125) are split per channel.
    EXPECT_EQ(floats.timeline[0], (std::vector<float> { 0.25f, 3.0f }));
    EXPECT_EQ(floats.timeline[1], (std::vector<float> { -1.5f, -0.125f }));
}

TEST(ReadVorbisInputLayout, TakesSixteenBitIntegerAndThirtyTwoBitFloatOnly)
{
    // WAVEFORMATEXTENSIBLE-sized block: tag, channels, rate, avg, align, bits, cbSize, valid bits, mask,
    // subformat.
    auto block = [](uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, uint32_t subformat = 0) {
        std::vector<uint8_t> b(40, 0);
        std::memcpy(&b[0], &tag, 2);
        std::memcpy(&b[2], &channels, 2);
        std::memcpy(&b[4], &rate, 4);
        std::memcpy(&b[14], &bits, 2);
        // Offset 24 holds the leading 32 bits of the sub-format GUID, which for PCM and IEEE float
        // equal their tags, 1 and 3.
        std::memcpy(&b[24], &subformat, 4);
        return b;
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> format;
        size_t length;
        int bytesPerSample; // 0: refused
    };
    // A 16-byte block without cbSize is still taken, while an extensible block needs all 40 bytes.
    const Case cases[] = {
        { "16-bit PCM", block(1, 2, 44100, 16), 18, 2 },
        { "16-bit PCM in the 16-byte wave format", block(1, 2, 44100, 16), 16, 2 },
        { "32-bit float", block(3, 1, 48000, 32), 18, 4 },
        { "extensible 16-bit PCM", block(0xFFFE, 6, 48000, 16, 1), 40, 2 },
        { "extensible float", block(0xFFFE, 2, 48000, 32, 3), 40, 4 },
        { "extensible cut short", block(0xFFFE, 2, 48000, 16, 1), 39, 0 },
        { "8-bit PCM", block(1, 1, 8000, 8), 18, 0 },
        { "24-bit PCM", block(1, 2, 44100, 24), 18, 0 },
        { "32-bit integer PCM", block(1, 2, 44100, 32), 18, 0 },
        { "MP3", block(0x55, 2, 44100, 16), 18, 0 },
        { "no channels", block(1, 0, 44100, 16), 18, 0 },
        { "no rate", block(1, 2, 0, 16), 18, 0 },
        { "too short", block(1, 2, 44100, 16), 14, 0 },
    };
    for (const Case& c : cases) {
        const auto layout = ReadVorbisInputLayout(c.format.data(), c.length);
        // A refused block yields no layout, counted as 0.
        EXPECT_EQ(layout ? layout->bytesPerSample : 0, c.bytesPerSample) << c.what;
    }
    // An extensible block also reports its channel count and rate.
    const auto layout = ReadVorbisInputLayout(block(0xFFFE, 6, 48000, 16, 1).data(), 40);
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->channels, 6);
    EXPECT_EQ(layout->rate, 48000u);
}
