#include "platform/dshow/Sync.h"

#include <chrono>

void CCritSec::Lock()
{
    m_mutex.lock();
    if (m_depth++ == 0)
        m_owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
}

void CCritSec::Unlock()
{
    if (--m_depth == 0)
        m_owner.store(std::thread::id(), std::memory_order_relaxed);
    m_mutex.unlock();
}

bool CCritSec::OwnedByCurrentThread() const
{
    return m_owner.load(std::memory_order_relaxed) == std::this_thread::get_id();
}

CAMEvent::CAMEvent(BOOL fManualReset)
    : m_manualReset(fManualReset != FALSE)
{ }

// Notifies while still holding the lock: a waiter that returns may destroy the
// event at once, so the condition variable must not be touched after unlocking.
void CAMEvent::Set()
{
    std::lock_guard lock(m_mutex);
    m_signalled = true;
    if (m_manualReset)
        m_cond.notify_all();
    else
        m_cond.notify_one();
}

void CAMEvent::Reset()
{
    std::lock_guard lock(m_mutex);
    m_signalled = false;
}

BOOL CAMEvent::Wait(DWORD dwTimeout)
{
    std::unique_lock lock(m_mutex);
    if (dwTimeout == 0) {
        // A poll (a streaming thread checks for requests once per sample):
        // no timed wait, which costs system calls even when it cannot block.
        if (!m_signalled)
            return FALSE;
    } else if (dwTimeout == INFINITE) {
        m_cond.wait(lock, [this] { return m_signalled; });
    } else if (!m_cond.wait_for(lock, std::chrono::milliseconds(dwTimeout), [this] { return m_signalled; })) {
        return FALSE;
    }
    if (!m_manualReset)
        m_signalled = false;
    return TRUE;
}
