/*
 * Keeps one mutex-guarded FIFO of posted window messages and queued requests that any thread may
 * add to. Next waits on the condition variable until an entry arrives or the deadline passes, runs
 * requests on the calling thread and returns the first plain message.
 */
#include "app/MessageQueue.h"

bool MessageQueue::Post(UINT message, WPARAM wParam, LPARAM lParam)
{
    {
        std::lock_guard lock(lock_);
        entries_.push_back({ { message, wParam, lParam }, nullptr });
    }
    arrived_.notify_all();
    return true;
}

void MessageQueue::PostRequest(std::function<void()> request)
{
    {
        std::lock_guard lock(lock_);
        entries_.push_back({ {}, std::move(request) });
    }
    arrived_.notify_all();
}

std::optional<MessageQueue::Message> MessageQueue::Next(std::chrono::milliseconds timeout)
{
    // One deadline covers the whole call, so time spent running requests counts against the
    // timeout.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        Entry entry;
        {
            std::unique_lock lock(lock_);
            if (!arrived_.wait_until(lock, deadline, [&] { return !entries_.empty(); }))
                return std::nullopt;
            entry = std::move(entries_.front());
            entries_.pop_front();
        }
        if (!entry.request)
            return entry.message;
        // The request runs after the lock is released, so a request that posts does not deadlock.
        entry.request(); // outside the lock: it may post
    }
}
