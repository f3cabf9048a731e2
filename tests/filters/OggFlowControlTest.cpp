#include "filters/OggFlowControl.h"

#include <gtest/gtest.h>

#include <thread>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(OggFlowControl, AStalledStreamIsWaitedForOneWholePeriodThenNoMore)
{
    OggFlowControl flow;
    flow.Start();
    const auto start = Clock::now();
    flow.Wait();
    const auto waited = Clock::now() - start;
    EXPECT_GE(waited, 2000ms);
    EXPECT_LT(waited, 3000ms);
    EXPECT_FALSE(flow.IsWaitEnabled());
    // A new run waits again.
    flow.Start();
    EXPECT_TRUE(flow.IsWaitEnabled());
}

TEST(OggFlowControl, ProgressElsewhereKeepsWaitingUntilTheQueueEmpties)
{
    OggFlowControl flow;
    flow.Start();
    std::thread other([&] {
        // Another stream produces pages for a while (each clears the waiting
        // flag), then its writing empties our queue.
        for (int i = 0; i < 40; ++i) {
            std::this_thread::sleep_for(10ms);
            flow.NoteProgress();
        }
        flow.Signal();
    });
    const auto start = Clock::now();
    flow.Wait(150ms);
    const auto waited = Clock::now() - start;
    other.join();
    EXPECT_GE(waited, 300ms);
    EXPECT_TRUE(flow.IsWaitEnabled());
}

TEST(OggFlowControl, SignalAndInactiveEndTheWait)
{
    OggFlowControl flow;
    flow.Start();
    flow.Signal(); // the auto-reset event stays set until one wait takes it
    auto start = Clock::now();
    flow.Wait();
    EXPECT_LT(Clock::now() - start, 500ms);

    std::thread stopper([&] {
        std::this_thread::sleep_for(50ms);
        flow.SetInactive();
    });
    start = Clock::now();
    flow.Wait();
    stopper.join();
    EXPECT_LT(Clock::now() - start, 1500ms);
    EXPECT_TRUE(flow.IsInactive());
    EXPECT_TRUE(flow.IsWaitEnabled());
}
