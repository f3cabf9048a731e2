// The order in which the multiplexer writes the pages of its streams.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <span>

// What the writer knows of one connected input when choosing the next page.
struct OggStreamHead {
    std::optional<int64_t> headTime; // page time of its oldest queued page
    bool ended = false; // received end of stream
    int64_t lastPageTime = std::numeric_limits<int64_t>::min(); // of the page it last had written
};

// Index of the stream whose head page is written next, or none. Each stream's
// next time is its head page time, else the largest time once ended, else the
// time of its last written page; the smallest wins, ties to the lower index.
// When the winner has no page queued nothing may be written yet: the
// slowest stream must produce a page first.
inline std::optional<size_t> ChooseNextOggStream(std::span<const OggStreamHead> streams)
{
    std::optional<size_t> best;
    int64_t bestTime = 0;
    for (size_t i = streams.size(); i-- > 0;) {
        const OggStreamHead& s = streams[i];
        const int64_t next = s.headTime ? *s.headTime
            : s.ended                   ? std::numeric_limits<int64_t>::max()
                                        : s.lastPageTime;
        if (!best || next <= bestTime) {
            best = i;
            bestTime = next;
        }
    }
    if (best && !streams[*best].headTime)
        return std::nullopt;
    return best;
}
