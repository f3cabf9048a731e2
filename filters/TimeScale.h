// Exact conversions between sample times (100 ns units) and frame or granule
// positions. Used by the Vorbis encoder, the Ogg multiplexer and the Ogg
// splitter so that a position written by one end reads back identically.
#pragma once

#include <cstdint>

// Sample times are counted in 100 ns units.
inline constexpr int64_t kUnitsPerSecond = 10'000'000;

// value × mul ÷ div with the product kept exact, rounded to the nearest
// integer; an exact half rounds down (towards minus infinity). A divisor that
// is not positive yields 0 rather than a division fault, and a result beyond
// 64 bits is held at the nearest 64-bit value rather than wrapped: rates and
// units come from media types and files that a peer filled in.
constexpr int64_t MulDivRound(int64_t value, int64_t mul, int64_t div)
{
    if (div <= 0)
        return 0;
    const __int128 product = static_cast<__int128>(value) * mul;
    __int128 quotient = product / div;
    __int128 remainder = product % div;
    if (remainder < 0) { // floor division
        remainder += div;
        --quotient;
    }
    if (remainder * 2 > div)
        ++quotient;
    if (quotient > INT64_MAX)
        return INT64_MAX;
    if (quotient < INT64_MIN)
        return INT64_MIN;
    return static_cast<int64_t>(quotient);
}

// Frame (or granule) position of a sample time at `rate` frames per second.
constexpr int64_t TimeToFrames(int64_t time, int64_t rate)
{
    return MulDivRound(time, rate, kUnitsPerSecond);
}

// Sample time of a frame (or granule) position at `rate` frames per second.
constexpr int64_t FramesToTime(int64_t frames, int64_t rate)
{
    return MulDivRound(frames, kUnitsPerSecond, rate);
}
