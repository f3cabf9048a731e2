// Locks and events of the engine.
//
// CCritSec: a recursive mutex (a thread may take it again while holding it,
// which the filters rely on: EndOfStream runs under the receive lock that
// Receive's caller already holds). CAutoLock holds one for a scope.
// CAMEvent: a manual- or auto-reset event; Wait returns true once the event is
// set (an auto-reset event is reset again by the wait that saw it).
//
// All members may be called from any thread.
#pragma once

#include "platform/com/Types.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

class CCritSec {
public:
    CCritSec() = default;
    CCritSec(const CCritSec&) = delete;
    CCritSec& operator=(const CCritSec&) = delete;

    void Lock();
    void Unlock();

    // For std::lock_guard / std::unique_lock / condition_variable_any.
    void lock() { Lock(); }
    void unlock() { Unlock(); }

    // True when the calling thread holds the lock (for assertions).
    bool OwnedByCurrentThread() const;

private:
    std::recursive_mutex m_mutex;
    std::atomic<std::thread::id> m_owner {};
    int m_depth = 0; // guarded by m_mutex
};

// True when the calling thread holds pcCrit (the platform's name for the check).
inline bool CritCheckIn(const CCritSec* pcCrit)
{
    return pcCrit->OwnedByCurrentThread();
}

class CAutoLock {
public:
    explicit CAutoLock(CCritSec* plock)
        : m_pLock(plock)
    {
        m_pLock->Lock();
    }
    ~CAutoLock() { m_pLock->Unlock(); }
    CAutoLock(const CAutoLock&) = delete;
    CAutoLock& operator=(const CAutoLock&) = delete;

private:
    CCritSec* m_pLock;
};

class CAMEvent {
public:
    explicit CAMEvent(BOOL fManualReset = FALSE);
    CAMEvent(const CAMEvent&) = delete;
    CAMEvent& operator=(const CAMEvent&) = delete;

    void Set();
    void Reset();
    // Waits up to dwTimeout ms (INFINITE: forever); true when the event was set.
    BOOL Wait(DWORD dwTimeout = INFINITE);
    // Wait(0).
    BOOL Check() { return Wait(0); }

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    const bool m_manualReset;
    bool m_signalled = false; // guarded by m_mutex
};
