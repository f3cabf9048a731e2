#include "filters/OggSeekSearch.h"

#include <algorithm>

namespace {

struct Point {
    int64_t offset;
    int64_t time;
};

// The first page with a time that starts at or after `from` and before
// `limit`, read in 4 KiB chunks. False when there is none (or a read fails).
bool FirstTimedPage(int64_t from, int64_t limit, int64_t fileLength, const OggByteReader& read,
    const OggPageClock& pageClock, OggSeekResult& stats, Point& found)
{
    ogg_sync_state sync;
    ogg_sync_init(&sync);
    int64_t readTo = from; // bytes [from, readTo) are in the sync buffer
    int64_t pageStart = from; // file offset of the byte the sync state looks at next
    bool ok = false;
    ogg_page page;
    for (;;) {
        const long result = ogg_sync_pageseek(&sync, &page);
        if (result < 0) {
            pageStart += -result; // bytes skipped to the next capture pattern
            continue;
        }
        if (result > 0) {
            if (pageStart >= limit)
                break;
            const int64_t time = pageClock(page);
            if (time >= 0) {
                found = { pageStart, time };
                ok = true;
                break;
            }
            pageStart += result;
            continue;
        }
        if (readTo >= fileLength || pageStart >= limit)
            break;
        const long chunk = static_cast<long>(std::min<int64_t>(kOggSeekChunk, fileLength - readTo));
        char* buffer = ogg_sync_buffer(&sync, chunk);
        if (buffer == nullptr || !read(readTo, chunk, reinterpret_cast<unsigned char*>(buffer)))
            break;
        ++stats.reads;
        stats.bytesRead += chunk;
        ogg_sync_wrote(&sync, chunk);
        readTo += chunk;
    }
    ogg_sync_clear(&sync);
    return ok;
}

} // namespace

OggSeekResult FindOggSeekOffset(int64_t fileLength, int64_t duration, int64_t target,
    const OggByteReader& read, const OggPageClock& pageClock)
{
    OggSeekResult result;
    if (target <= 0 || fileLength <= 0 || duration <= 0)
        return result;
    if (target >= duration) {
        result.offset = fileLength;
        return result;
    }
    Point low { 0, 0 };
    Point high { fileLength, duration };
    while (high.offset - low.offset > kOggSeekWindow) {
        // The time span may be 0 when pages share a position: then halve.
        const double fraction = high.time > low.time
            ? static_cast<double>(target - low.time) / static_cast<double>(high.time - low.time)
            : 0.5;
        int64_t guess = low.offset
            + static_cast<int64_t>(static_cast<double>(high.offset - low.offset) * std::clamp(fraction, 0.0, 1.0));
        if (guess > high.offset - kOggSeekChunk)
            guess = std::max<int64_t>(high.offset - kOggSeekChunk, 0);
        else if (guess < low.offset + kOggSeekChunk)
            guess = low.offset + kOggSeekChunk;
        Point page {};
        if (!FirstTimedPage(guess, high.offset, fileLength, read, pageClock, result, page)) {
            // No timed page between the guess and high: high's time holds from the guess on.
            high.offset = guess;
            continue;
        }
        if (page.time < target)
            low = page;
        else
            high = { guess, page.time };
    }
    result.offset = low.offset;
    return result;
}
