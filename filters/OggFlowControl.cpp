/*
 * Blocks one multiplexer input's streaming thread on a mutex and condition variable: Signal and
 * SetInactive set a flag under the lock and wake it, and Wait consumes the signal on return. Start
 * clears the flags left from the previous run and must come before a new run.
 */
#include "filters/OggFlowControl.h"

#include "platform/com/Trace.h"

void OggFlowControl::Start()
{
    std::lock_guard lock(m_lock);
    m_signalled = false;
    m_inactive = false;
    m_waiting = false;
    m_waitEnabled = true;
}

void OggFlowControl::SetInactive()
{
    {
        std::lock_guard lock(m_lock);
        m_inactive = true;
        m_signalled = true;
    }
    m_wake.notify_all();
}

void OggFlowControl::Signal()
{
    {
        std::lock_guard lock(m_lock);
        m_signalled = true;
    }
    m_wake.notify_all();
}

void OggFlowControl::Wait(std::chrono::milliseconds period)
{
    std::unique_lock lock(m_lock);
    for (;;) {
        m_waiting = true;
        if (m_wake.wait_for(lock, period, [this] { return m_signalled || m_inactive.load(); })) {
            m_signalled = false;
            return;
        }
        // Still set after a whole period means no NoteProgress came in meanwhile, so waiting is
        // switched off; otherwise the loop waits another period.
        if (m_waiting) {
            KESTRA_TRACE("ogg", "no stream produced a page for %lld ms: this input stops waiting",
                static_cast<long long>(period.count()));
            m_waitEnabled = false;
            return;
        }
    }
}
