// Where the Ogg splitter resumes reading to play from a given time: an
// interpolation search over the file's byte range, between (0, time 0) and
// (file length, duration), that reads 4 KiB chunks around each guess until
// the window around the target is at most 8 KiB wide. The result is a byte
// position whose next page ends before the target (or 0), so reading from it
// meets every packet from the target on.
//
// Works on bytes read through a callback (the splitter's IAsyncReader, or
// memory in the tests and the benchmark) and a page clock that gives the time
// at which a page's last finished packet ends (-1 for a page that tells none:
// no finished packet, or a stream of unknown timing).
#pragma once

#include "filters/OggFileLayout.h"

#include <cstdint>
#include <functional>
#include <ogg/ogg.h>

using OggPageClock = std::function<int64_t(const ogg_page& page)>;

struct OggSeekResult {
    int64_t offset = 0; // where to resume reading
    int64_t bytesRead = 0; // read by the search
    int reads = 0;
};

inline constexpr long kOggSeekChunk = 4096;
inline constexpr int64_t kOggSeekWindow = 8192;

// `target` and `duration` in 100 ns; a target at or below 0 gives 0, one at
// or past the duration the file length.
OggSeekResult FindOggSeekOffset(int64_t fileLength, int64_t duration, int64_t target,
    const OggByteReader& read, const OggPageClock& pageClock);
