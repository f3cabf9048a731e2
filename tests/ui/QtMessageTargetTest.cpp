// The engine's window handle on the Qt side: messages posted from other
// threads reach the handler on the GUI thread, in order and with their values
// whole; messages still queued when the target goes are never delivered.
#include "ui/QtMessageTarget.h"

#include <QCoreApplication>
#include <QTest>
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <thread>
#include <vector>

namespace {

struct Delivered {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    bool onGuiThread;
    bool operator==(const Delivered&) const = default;
};

TEST(QtMessageTargetTest, PostsFromAnotherThreadArriveInOrderOnTheGuiThread)
{
    std::vector<Delivered> delivered;
    QtMessageTarget target([&](UINT message, WPARAM wParam, LPARAM lParam) {
        delivered.push_back({message, wParam, lParam,
            QThread::currentThread() == QCoreApplication::instance()->thread()});
    });

    // The mixer's notifications lie below 1000; WM_USER messages above; the
    // extremes of both parameters travel unchanged.
    const std::vector<Delivered> posted = {
        {0x3D0, 0, 17, true},                      // a mixer control change
        {0x3D1, 1, 0, true},                       // a mixer line change
        {0, 0, 0, true},
        {WM_USER + 5, std::numeric_limits<WPARAM>::max(), -1, true},
        {WM_USER + 6, 42, std::numeric_limits<LPARAM>::min(), true},
        {0xFFFFFFFFu, 7, std::numeric_limits<LPARAM>::max(), true},
    };
    constexpr int rounds = 200;
    bool allQueued = true;
    std::thread poster([&] {
        for (int round = 0; round < rounds; ++round)
            for (const auto& m : posted)
                allQueued = target.Post(m.message, m.wParam, m.lParam) && allQueued;
    });
    poster.join();
    EXPECT_TRUE(allQueued);
    EXPECT_TRUE(delivered.empty()); // nothing runs before the event loop does

    QTRY_COMPARE_WITH_TIMEOUT(delivered.size(), posted.size() * rounds, 5000);
    for (int round = 0; round < rounds; ++round)
        for (size_t i = 0; i < posted.size(); ++i)
            ASSERT_EQ(delivered[round * posted.size() + i], posted[i]) << "round " << round << " message " << i;
}

TEST(QtMessageTargetTest, MessagesQueuedForADestroyedTargetAreDiscarded)
{
    int handled = 0;
    auto target = std::make_unique<QtMessageTarget>([&](UINT, WPARAM, LPARAM) { ++handled; });
    HWND window = target->handle();
    std::thread poster([&] {
        for (int i = 0; i < 100; ++i)
            PostMessage(window, WM_USER + 1, i, 0);
    });
    poster.join();

    target.reset(); // the dialog closes before the event loop ran
    QCoreApplication::processEvents();
    QTest::qWait(20);
    EXPECT_EQ(handled, 0);
}

TEST(QtMessageTargetTest, ATargetDestroyedWithItsParentTakesItsQueueAlong)
{
    int handled = 0;
    auto parent = std::make_unique<QObject>();
    auto* target = new QtMessageTarget([&](UINT, WPARAM, LPARAM) { ++handled; }, parent.get());
    std::thread poster([&] { target->Post(WM_USER, 0, 0); });
    poster.join();
    parent.reset();
    QCoreApplication::processEvents();
    EXPECT_EQ(handled, 0);
}

}  // namespace
