/*
 * Checks which stream's queued page ChooseNextOggStream writes next, using a table of stream
 * states built by three helpers. Each case gives every stream's head time, ended flag and last
 * written time, and the expected index or none. The table shows that the earliest head wins and
 * ties go to the lower index. A running stream with no queued page holds everything back when its
 * last time lies behind that head, or when it has written nothing yet; an ended stream never does.
 */
#include "filters/OggInterleave.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Used as the last written time, it marks a stream that has written nothing yet.
constexpr int64_t kNone = std::numeric_limits<int64_t>::min();

OggStreamHead Queued(int64_t headTime, int64_t last = kNone)
{
    return { headTime, false, last };
}

OggStreamHead Idle(int64_t last)
{
    return { std::nullopt, false, last };
}

OggStreamHead Ended()
{
    // An ended stream with nothing queued, whose last time of 5000 is later than every head in the
    // table.
    return { std::nullopt, true, 5000 };
}

} // namespace

TEST(ChooseNextOggStream, WritesTheEarliestPageWithTiesToTheLowerStream)
{
    struct Case {
        const char* what;
        std::vector<OggStreamHead> streams;
        std::optional<size_t> expected;
    };
    const Case cases[] = {
        { "one stream with a page", { Queued(-3) }, 0 },
        { "one stream without a page", { Idle(kNone) }, std::nullopt },
        { "stream 1 earlier", { Queued(2000), Queued(1000) }, 1 },
        { "equal times go to stream 0", { Queued(1000), Queued(1000) }, 0 },
        { "equal times among three", { Queued(3000), Queued(1000), Queued(1000) }, 1 },
        { "a running stream that is behind holds everything", { Idle(500), Queued(1000) }, std::nullopt },
        { "an idle stream ahead does not hold back", { Idle(1500), Queued(1000) }, 1 },
        { "a fresh stream with nothing yet holds everything", { Queued(-3), Idle(kNone) }, std::nullopt },
        { "an ended stream never holds back", { Ended(), Queued(1000) }, 1 },
        { "all ended and drained", { Ended(), Ended() }, std::nullopt },
        { "headers before audio", { Queued(0), Queued(-1) }, 1 },
        { "no streams", {}, std::nullopt },
    };
    for (const Case& c : cases)
        EXPECT_EQ(ChooseNextOggStream(c.streams), c.expected) << c.what;
}
