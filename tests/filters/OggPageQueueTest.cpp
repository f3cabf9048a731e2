/*
 * Tests COggPageQueue, which copies an ogg_page's header and body into nodes tagged with a page
 * time. TakeHead hands nodes out in the order they were appended, and GiveBack returns them to a
 * pool of spares for reuse. FakePage builds ogg_pages whose bytes are a tag value, so copied pages
 * can be identified after the source is gone. The tests check order and times, node reuse,
 * stepwise growth of capacities that frees the spares, and that Clear moves queued nodes into the
 * pool.
 */
#include "filters/OggPageQueue.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// A page with the given lengths; bytes carry `tag` so pages can be told apart.
struct FakePage {
    // The ogg_page points into this object's own vectors, so it is valid only while the FakePage
    // lives. The tests append the page of a temporary, and node->header[0] is still read correctly
    // afterwards, so Append must copy the bytes.
    FakePage(size_t headerLength, size_t bodyLength, unsigned char tag)
        : header(headerLength, tag)
        , body(bodyLength, tag)
    {
        page.header = header.data();
        page.header_len = static_cast<long>(header.size());
        page.body = body.data();
        page.body_len = static_cast<long>(body.size());
    }
    std::vector<unsigned char> header, body;
    ogg_page page {};
};

} // namespace

TEST(COggPageQueue, KeepsPagesInOrderWithTheirTimes)
{
    COggPageQueue queue;
    // An empty queue reports no head time.
    EXPECT_FALSE(queue.HeadTime());
    for (int i = 0; i < 3; ++i)
        queue.Append(FakePage(27 + i, 100 * i, static_cast<unsigned char>(i)).page, -3 + i);
    EXPECT_EQ(queue.Count(), 3u);
    EXPECT_EQ(queue.HeadTime(), -3);
    for (int i = 0; i < 3; ++i) {
        bool empty = true;
        auto node = queue.TakeHead(empty);
        ASSERT_TRUE(node);
        // `empty` turns true exactly when the last queued node is taken.
        EXPECT_EQ(empty, i == 2);
        EXPECT_EQ(node->pageTime, -3 + i);
        EXPECT_EQ(node->headerLength, 27u + i);
        EXPECT_EQ(node->bodyLength, 100u * i);
        EXPECT_EQ(node->header[0], i);
        queue.GiveBack(std::move(node));
    }
    bool empty = false;
    // Taking from an empty queue returns null and sets `empty`.
    EXPECT_FALSE(queue.TakeHead(empty));
    EXPECT_TRUE(empty);
}

TEST(COggPageQueue, ReusesNodesAndGrowsCapacitiesInSteps)
{
    COggPageQueue queue;
    bool empty;
    queue.Append(FakePage(27, 4000, 1).page, 0);
    auto first = queue.TakeHead(empty);
    const OggPageNode* reused = first.get();
    queue.GiveBack(std::move(first));
    queue.Append(FakePage(40, 5120, 2).page, 1);
    auto second = queue.TakeHead(empty);
    // The node given back is the one handed out for the next page.
    EXPECT_EQ(second.get(), reused) << "steady state reuses the spare node";
    queue.GiveBack(std::move(second));
    EXPECT_EQ(queue.SpareCount(), 1u);

    // A larger page grows the capacity to the next step and frees the spares.
    queue.Append(FakePage(300, 5121, 3).page, 2);
    // Lengths round up to the next step: header 300 becomes 384 (3 × 128) and body 5121 becomes
    // 6144 (6 × 1024).
    EXPECT_EQ(queue.HeaderCapacity(), 384u);
    EXPECT_EQ(queue.BodyCapacity(), 6144u);
    // Spares with the old, smaller capacities are dropped on growth.
    EXPECT_EQ(queue.SpareCount(), 0u);
    auto big = queue.TakeHead(empty);
    EXPECT_EQ(big->headerCapacity, 384u);
    EXPECT_EQ(big->bodyCapacity, 6144u);
    EXPECT_EQ(big->body[5120], 3);
    queue.GiveBack(std::move(big));
    EXPECT_EQ(queue.SpareCount(), 1u);

    // A length on a step boundary still grows by a whole step.
    COggPageQueue other;
    other.Append(FakePage(27, 6144, 4).page, 0);
    // 6144 is exactly 6 × 1024 but still grows to 7168, so the capacity always ends up above the
    // length.
    EXPECT_EQ(other.BodyCapacity(), 7168u);
}

TEST(COggPageQueue, ClearDropsQueuedPagesIntoThePool)
{
    COggPageQueue queue;
    for (int i = 0; i < 4; ++i)
        queue.Append(FakePage(27, 10, 0).page, i);
    queue.Clear();
    EXPECT_EQ(queue.Count(), 0u);
    EXPECT_FALSE(queue.HeadTime());
    // All four queued nodes go to the spare pool rather than being freed.
    EXPECT_EQ(queue.SpareCount(), 4u);
}
