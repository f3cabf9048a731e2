// QtMessageTarget: a window handle (HWND) for the engine, delivered on the GUI
// thread.
//
// Engine code (the mixer's change notifications, the graphs' completion
// messages) posts (message, wParam, lParam) from whatever thread it runs on.
// This object turns each Post into one QEvent of a single custom type, queued
// to itself, and calls the handler with the three values when the GUI thread's
// event loop delivers it. Messages arrive in the order they were posted, and
// every message number is carried as it is (the mixer's notifications lie
// below 1000, where Qt's own event numbers cannot go).
//
// Threads: Post may be called from any thread and never waits for the GUI
// thread. The handler is set at construction and runs on the thread this
// object lives on (the GUI thread); construct and destroy it there.
//
// Lifetime: the handler never runs after this object is destroyed. Messages
// still queued at destruction are discarded with it (a notification that
// reached the queue just before a dialog closed does not reach the closed
// dialog). A Post that races with the destructor returns false or queues an
// event the destructor discards. The handle itself is a plain pointer, so the
// owner withdraws it from the engine before destroying this object (closes the
// mixer, clears a graph's notify window), exactly as it stops the engine
// object from calling into its other members; a QtMessageTarget declared
// before the engine object in the same owner is destroyed after it.
#pragma once

#include "platform/com/MessageTarget.h"

#include <QObject>

#include <functional>
#include <mutex>

class QtMessageTarget : public QObject, public MessageTarget {
    Q_OBJECT
public:
    using Handler = std::function<void(UINT message, WPARAM wParam, LPARAM lParam)>;

    explicit QtMessageTarget(Handler handler, QObject* parent = nullptr);
    ~QtMessageTarget() override;

    // The engine's handle for this target.
    HWND handle() { return this; }

    // Any thread. False once destruction has begun.
    bool Post(UINT message, WPARAM wParam, LPARAM lParam) override;

protected:
    bool event(QEvent* event) override;

private:
    Handler handler_;
    std::mutex closeLock_;
    bool closed_ = false; // with closeLock_
};
