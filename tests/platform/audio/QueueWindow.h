// A window for tests: a message target that queues what is posted to it.
#pragma once

#include "platform/com/MessageTarget.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

struct PostedMessage {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

class QueueWindow final : public MessageTarget {
public:
    bool Post(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        std::lock_guard lock(mutex_);
        messages_.push_back({ message, wParam, lParam });
        posted_.notify_all();
        return true;
    }

    // Takes the first message matching message and lParam, waiting up to timeout.
    std::optional<PostedMessage> waitFor(UINT message, LPARAM lParam, std::chrono::milliseconds timeout)
    {
        std::unique_lock lock(mutex_);
        std::optional<PostedMessage> found;
        posted_.wait_for(lock, timeout, [&] {
            for (auto it = messages_.begin(); it != messages_.end(); ++it)
                if (it->message == message && it->lParam == lParam) {
                    found = *it;
                    messages_.erase(it);
                    return true;
                }
            return false;
        });
        return found;
    }

    void clear()
    {
        std::lock_guard lock(mutex_);
        messages_.clear();
    }

private:
    std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<PostedMessage> messages_; // with mutex_
};
