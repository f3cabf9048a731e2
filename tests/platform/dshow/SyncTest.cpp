#include "platform/dshow/Sync.h"
#include "platform/dshow/AMThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace {

using namespace std::chrono;

TEST(Sync, CriticalSectionIsRecursiveAndKnowsItsOwner)
{
    CCritSec lock;
    EXPECT_FALSE(CritCheckIn(&lock));
    {
        CAutoLock outer(&lock);
        CAutoLock inner(&lock);
        EXPECT_TRUE(CritCheckIn(&lock));
        bool otherThreadOwns = true;
        std::thread([&] { otherThreadOwns = CritCheckIn(&lock); }).join();
        EXPECT_FALSE(otherThreadOwns);
    }
    EXPECT_FALSE(CritCheckIn(&lock));
}

TEST(Sync, EventsResetAsConfigured)
{
    CAMEvent autoReset;
    EXPECT_FALSE(autoReset.Check());
    autoReset.Set();
    EXPECT_TRUE(autoReset.Check());
    EXPECT_FALSE(autoReset.Check());

    CAMEvent manual(TRUE);
    manual.Set();
    EXPECT_TRUE(manual.Check());
    EXPECT_TRUE(manual.Wait(0));
    manual.Reset();
    const auto start = steady_clock::now();
    EXPECT_FALSE(manual.Wait(30));
    EXPECT_GE(steady_clock::now() - start, milliseconds(25));

    std::thread setter([&] {
        std::this_thread::sleep_for(milliseconds(10));
        autoReset.Set();
    });
    EXPECT_TRUE(autoReset.Wait());
    setter.join();
}

// The waiter owns the event and destroys it as soon as its wait returns, as a
// caller waiting for a one-shot completion does; Set must not touch the event
// after the waiter can have seen it set (ThreadSanitizer reports a use after
// free otherwise).
TEST(Sync, EventMayBeDestroyedAsSoonAsTheWaitReturns)
{
    for (int round = 0; round < 200; ++round) {
        auto event = std::make_unique<CAMEvent>(round % 2 == 0 ? TRUE : FALSE);
        CAMEvent* setterView = event.get();
        std::thread setter([setterView] { setterView->Set(); });
        ASSERT_TRUE(event->Wait(5000));
        event.reset();
        setter.join();
    }
}

// A worker that answers each request with its square and, while "streaming",
// polls for the next request.
class SquareWorker : public CAMThread {
public:
    enum : DWORD { CMD_STREAM = 1000, CMD_STOP = 1001, CMD_EXIT = 1002 };
    std::atomic<int> ticks { 0 };

protected:
    DWORD ThreadProc() override
    {
        for (;;) {
            const DWORD request = GetRequest();
            if (request == CMD_EXIT) {
                Reply(0);
                return 0;
            }
            if (request == CMD_STREAM) {
                Reply(S_OK);
                DWORD next = 0;
                while (!CheckRequest(&next)) {
                    ++ticks;
                    std::this_thread::sleep_for(milliseconds(1));
                }
                continue; // the pending request (CMD_STOP) is answered by the loop
            }
            Reply(request == CMD_STOP ? S_OK : request * request);
        }
    }
};

TEST(AMThread, AnswersRequestsPollsWhileStreamingAndCloses)
{
    SquareWorker worker;
    EXPECT_EQ(worker.CallWorker(3), static_cast<DWORD>(E_FAIL)); // no thread yet
    ASSERT_TRUE(worker.Create());
    EXPECT_FALSE(worker.Create());
    EXPECT_TRUE(worker.ThreadExists());
    EXPECT_EQ(worker.CallWorker(3), 9u);
    EXPECT_EQ(worker.CallWorker(12), 144u);

    EXPECT_EQ(worker.CallWorker(SquareWorker::CMD_STREAM), static_cast<DWORD>(S_OK));
    std::this_thread::sleep_for(milliseconds(20));
    EXPECT_EQ(worker.CallWorker(SquareWorker::CMD_STOP), static_cast<DWORD>(S_OK));
    EXPECT_GT(worker.ticks.load(), 0);
    const int ticksAfterStop = worker.ticks;
    EXPECT_EQ(worker.CallWorker(5), 25u);
    EXPECT_EQ(worker.ticks.load(), ticksAfterStop);

    EXPECT_EQ(worker.CallWorker(SquareWorker::CMD_EXIT), 0u);
    worker.Close();
    EXPECT_FALSE(worker.ThreadExists());
    // A closed worker can be started again.
    ASSERT_TRUE(worker.Create());
    EXPECT_EQ(worker.CallWorker(4), 16u);
    worker.CallWorker(SquareWorker::CMD_EXIT);
    worker.Close();
}

} // namespace

namespace {

// A worker whose ThreadProc returns on its first request: without replying
// (exitSilently), or after replying.
class ShortLivedWorker : public CAMThread {
public:
    explicit ShortLivedWorker(bool exitSilently)
        : exitSilently_(exitSilently)
    { }
    ~ShortLivedWorker() override { Close(); }

protected:
    DWORD ThreadProc() override
    {
        GetRequest();
        if (!exitSilently_)
            Reply(7);
        return 0;
    }

private:
    const bool exitSilently_;
};

TEST(AMThread, CallsAfterTheWorkerReturnedFailAtOnce)
{
    for (const bool exitSilently : { false, true }) {
        SCOPED_TRACE(exitSilently ? "worker returns without replying" : "worker replies, then returns");
        ShortLivedWorker worker(exitSilently);
        ASSERT_TRUE(worker.Create());
        EXPECT_EQ(worker.CallWorker(1), exitSilently ? static_cast<DWORD>(E_FAIL) : 7u);
        // The thread has returned (or is returning): every later call fails
        // without waiting for a reply that can never come.
        const auto before = std::chrono::steady_clock::now();
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(worker.CallWorker(2), static_cast<DWORD>(E_FAIL));
        EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
        EXPECT_TRUE(worker.ThreadExists()); // until Close
        worker.Close();
        EXPECT_FALSE(worker.ThreadExists());
    }
}

} // namespace
