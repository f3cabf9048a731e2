// The top-level window opens with the application's title and closes cleanly.
#include "ui/MainWindow.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTest>
#include <gtest/gtest.h>

namespace {

TEST(MainWindowTest, OpensWithTitleAndClosesCleanly)
{
    auto* window = new MainWindow;
    window->setAttribute(Qt::WA_DeleteOnClose);
    // The QPointer turns null once the window is destroyed, which is how the final check sees that
    // closing deleted it.
    QPointer<MainWindow> alive(window);

    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Dravik Audio Recorder"));
    EXPECT_TRUE(window->isVisible());

    EXPECT_TRUE(window->close());
    QTest::qWait(0);
    // With WA_DeleteOnClose, close() only posts a deferred delete, so it is dispatched here before
    // the pointer is checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(alive.isNull());
}

}  // namespace
