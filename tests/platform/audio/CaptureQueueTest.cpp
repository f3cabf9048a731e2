// The hand-off between the server's record callback and the streaming thread.
#include "platform/audio/CaptureQueue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <numeric>
#include <thread>
#include <vector>

using kestra::audio::CaptureQueue;

namespace {

std::vector<uint8_t> bytes(uint8_t first, size_t count)
{
    std::vector<uint8_t> v(count);
    std::iota(v.begin(), v.end(), first);
    return v;
}

// Reads up to n bytes; gives what was read and the discontinuity flag.
std::pair<std::vector<uint8_t>, bool> take(CaptureQueue& queue, size_t n)
{
    std::vector<uint8_t> out(n);
    bool discontinuity = false;
    out.resize(queue.read(out.data(), n, discontinuity));
    return { out, discontinuity };
}

TEST(CaptureQueueTest, DeliversWholeSamplesInOrderAcrossTheRingsEnd)
{
    CaptureQueue queue(12, 2);
    for (uint8_t round = 0; round < 5; ++round) {
        const auto chunk = bytes(static_cast<uint8_t>(round * 8), 8);
        queue.push(chunk.data(), 4);
        queue.push(chunk.data() + 4, 4);
        const auto [out, discontinuity] = take(queue, 8);
        EXPECT_EQ(out, chunk) << int(round);
        EXPECT_FALSE(discontinuity);
    }
    EXPECT_EQ(queue.size(), 0u);
}

TEST(CaptureQueueTest, ReaderWaitsForAFullSample)
{
    CaptureQueue queue(64, 4);
    const auto data = bytes(1, 16);
    queue.push(data.data(), 8);
    std::thread producer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        queue.push(data.data() + 8, 8);
    });
    const auto start = std::chrono::steady_clock::now();
    const auto [out, discontinuity] = take(queue, 16);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(40));
    EXPECT_EQ(out, data);
    producer.join();
}

TEST(CaptureQueueTest, OverflowDropsWholeFramesAndFlagsTheSampleAfterTheGap)
{
    CaptureQueue queue(12, 4); // three frames
    const auto first = bytes(0, 16);
    queue.push(first.data(), 16); // the fourth frame does not fit
    EXPECT_EQ(queue.size(), 12u);
    const auto later = bytes(100, 8);
    {
        const auto [out, discontinuity] = take(queue, 8);
        EXPECT_EQ(out, bytes(0, 8));
        EXPECT_FALSE(discontinuity);
    }
    queue.push(later.data(), 8);
    {
        // The frame before the gap comes alone: a sample never spans lost audio.
        const auto [out, discontinuity] = take(queue, 8);
        EXPECT_EQ(out, bytes(8, 4));
        EXPECT_FALSE(discontinuity);
    }
    {
        const auto [out, discontinuity] = take(queue, 8);
        EXPECT_EQ(out, later);
        EXPECT_TRUE(discontinuity);
    }
    queue.push(later.data(), 8);
    EXPECT_FALSE(take(queue, 8).second);
}

TEST(CaptureQueueTest, SilenceFillsWhereTheServerLostAudio)
{
    CaptureQueue queue(16, 2);
    queue.pushSilence(4, 0x80);
    EXPECT_EQ(take(queue, 4).first, std::vector<uint8_t>(4, 0x80));
}

TEST(CaptureQueueTest, FinishHandsOverTheRestThenEnds)
{
    CaptureQueue queue(16, 2);
    const auto data = bytes(7, 6);
    queue.push(data.data(), 6);
    queue.finish();
    EXPECT_EQ(take(queue, 8).first, data);
    EXPECT_TRUE(take(queue, 8).first.empty());
}

TEST(CaptureQueueTest, CloseWakesAWaitingReader)
{
    CaptureQueue queue(16, 2);
    const auto data = bytes(0, 4);
    queue.push(data.data(), 4);
    std::thread closer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        queue.close();
    });
    EXPECT_TRUE(take(queue, 8).first.empty());
    closer.join();
    queue.reopen();
    queue.clear();
    queue.push(data.data(), 4);
    EXPECT_EQ(take(queue, 4).first, data);
}

TEST(CaptureQueueTest, ASampleLargerThanTheRingTakesWhatAFullRingHolds)
{
    // A full ring can never grow to the sample's size: the reader must take
    // it as it is rather than wait while every later push is dropped.
    CaptureQueue queue(16, 4);
    const auto data = bytes(0, 24);
    queue.push(data.data(), 24);
    std::thread closer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        queue.close(); // ends a reader that would otherwise wait for ever
    });
    const auto [out, discontinuity] = take(queue, 32);
    closer.join();
    EXPECT_EQ(out, std::vector<uint8_t>(data.begin(), data.begin() + 16));
    EXPECT_FALSE(discontinuity);
}

} // namespace
