// Flow control of one multiplexer input. A stream whose pages are queued
// behind a slower stream waits until its queue has been written, so that no
// stream runs far ahead in time; a stream that stops producing pages cannot
// hold the others for long: after a whole wait period in which no stream
// produced a page, waiting is switched off for the rest of the run.
//
// Threads: Wait runs on the input's streaming thread; the other operations
// may be called from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

class OggFlowControl {
public:
    static constexpr std::chrono::milliseconds kWaitPeriod { 2000 };

    // A new run: inactive off, waiting enabled, no stale signal.
    void Start();
    // The input went inactive or is flushing: a waiting Receive returns.
    void SetInactive();
    void ClearInactive() { m_inactive = false; }
    bool IsInactive() const { return m_inactive; }
    bool IsWaitEnabled() const { return m_waitEnabled; }

    // The input's queue became empty (auto-reset event).
    void Signal();
    // Some stream produced a page: a timed-out wait waits once more.
    void NoteProgress() { m_waiting = false; }

    // Waits for Signal or SetInactive, in periods of `period`, as long as
    // pages are produced somewhere (NoteProgress) during each period.
    void Wait(std::chrono::milliseconds period = kWaitPeriod);

private:
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_signalled = false; // with m_lock
    std::atomic<bool> m_inactive { false };
    std::atomic<bool> m_waiting { false }; // cleared by any stream's page production
    std::atomic<bool> m_waitEnabled { true };
};
