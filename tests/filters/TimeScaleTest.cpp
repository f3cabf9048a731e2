#include "filters/TimeScale.h"

#include <gtest/gtest.h>

TEST(TimeScale, RoundsToNearestWithExactHalfDown)
{
    struct Case {
        int64_t value, mul, div, expected;
    };
    const Case cases[] = {
        { 1, 1, 2, 0 }, // 0.5 → 0
        { 3, 1, 2, 1 }, // 1.5 → 1
        { 5, 1, 2, 2 }, // 2.5 → 2
        { -1, 1, 2, -1 }, // −0.5 → −1
        { -3, 1, 2, -2 }, // −1.5 → −2
        { 1, 1, 3, 0 }, { 2, 1, 3, 1 }, { -2, 1, 3, -1 }, { 7, 1, 1, 7 },
        // 1 frame at 44.1 kHz is 226.757… units; 1 unit at 48 kHz is 0.0048 frames.
        { 1, kUnitsPerSecond, 44100, 227 }, { 1, 48000, kUnitsPerSecond, 0 },
        // 100 units at 44.1 kHz = 0.441 frames; 20 000 000 units = exactly 88 200 frames.
        { 100, 44100, kUnitsPerSecond, 0 }, { 20'000'000, 44100, kUnitsPerSecond, 88200 },
        // Products far beyond 64 bits stay exact: a day of samples at 192 kHz in units and back.
        { int64_t(192000) * 86400 * 1000, kUnitsPerSecond, 192000, int64_t(86400) * 1000 * kUnitsPerSecond },
        { 5, 10, 0, 0 }, // a zero rate never divides
    };
    for (const Case& c : cases)
        EXPECT_EQ(MulDivRound(c.value, c.mul, c.div), c.expected)
            << c.value << " x " << c.mul << " / " << c.div;
}

TEST(TimeScale, FramePositionsSurviveTheRoundTripThroughTimes)
{
    for (int64_t rate : { 8000, 11025, 22050, 44100, 48000, 96000 })
        for (int64_t frames : { int64_t(0), int64_t(1), int64_t(1023), int64_t(44100), int64_t(123456789) })
            EXPECT_EQ(TimeToFrames(FramesToTime(frames, rate), rate), frames) << rate << " " << frames;
}
