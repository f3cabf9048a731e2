// MessageQueue: a main window without a window system. Messages posted from
// any thread, and requests handed over to run on the owning thread, wait in
// one queue until the owner takes them (kestra-cli's record and play, the
// document's tests).
#pragma once

#include "platform/com/MessageTarget.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

class MessageQueue final : public MessageTarget {
public:
    struct Message {
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
    };

    bool Post(UINT message, WPARAM wParam, LPARAM lParam) override;
    // Queues a request to run on the owner's thread (in Next). Any thread.
    void PostRequest(std::function<void()> request);

    // Owner's thread: waits up to `timeout` for the next entry; runs the
    // requests it meets and returns the first message, or nothing when the
    // time ran out.
    std::optional<Message> Next(std::chrono::milliseconds timeout);

private:
    struct Entry {
        Message message;
        std::function<void()> request; // set for a request
    };
    std::mutex lock_;
    std::condition_variable arrived_;
    std::deque<Entry> entries_; // with lock_
};
