/*
 * Runs a request-and-reply worker thread. Create starts WorkerMain, which runs the subclass's
 * ThreadProc and then marks the worker as exited. CallWorker stores a parameter, sets the
 * manual-reset send event and waits on the condition variable until Reply or the exit flag
 * releases it. m_callLock serialises the controlling side, and m_stateLock guards the parameter,
 * the reply and the flags shared with the worker.
 */
#include "platform/dshow/AMThread.h"

CAMThread::CAMThread(HRESULT*)
{ }

CAMThread::~CAMThread()
{
    Close();
}

BOOL CAMThread::Create()
{
    std::lock_guard call(m_callLock);
    if (m_thread.joinable())
        return FALSE;
    {
        std::lock_guard state(m_stateLock);
        m_bExited = false;
        m_bReplied = false;
    }
    // Cleared so that the new worker's first GetRequest waits for a fresh request.
    m_EventSend.Reset();
    try {
        m_thread = std::thread([this] { WorkerMain(); });
    } catch (const std::system_error&) {
        // When the thread cannot start, the exit flag is raised again, so a later CallWorker fails
        // at once instead of waiting forever.
        std::lock_guard state(m_stateLock);
        m_bExited = true;
        return FALSE;
    }
    m_bExists = true;
    return TRUE;
}

void CAMThread::WorkerMain()
{
    ThreadProc();
    // Notified under the lock: Close joins this thread before the object goes away.
    std::lock_guard state(m_stateLock);
    m_bExited = true;
    m_stateChanged.notify_all();
}

DWORD CAMThread::CallWorker(DWORD dwParam)
{
    std::lock_guard call(m_callLock);
    if (!m_thread.joinable())
        return static_cast<DWORD>(E_FAIL);
    std::unique_lock state(m_stateLock);
    if (m_bExited)
        return static_cast<DWORD>(E_FAIL);
    m_dwParam = dwParam;
    m_bReplied = false;
    m_EventSend.Set();
    // The predicate guards against spurious wakeups and also ends the wait when the worker returns
    // from ThreadProc while this request is pending.
    m_stateChanged.wait(state, [this] { return m_bReplied || m_bExited; });
    if (!m_bReplied) {
        // The worker ended without taking the request.
        m_EventSend.Reset();
        return static_cast<DWORD>(E_FAIL);
    }
    return m_dwReturnVal;
}

void CAMThread::Close()
{
    std::lock_guard call(m_callLock);
    if (m_thread.joinable())
        m_thread.join();
    m_bExists = false;
}

BOOL CAMThread::ThreadExists() const
{
    return m_bExists ? TRUE : FALSE;
}

DWORD CAMThread::GetRequest()
{
    m_EventSend.Wait();
    return GetRequestParam();
}

BOOL CAMThread::CheckRequest(DWORD* pParam)
{
    if (!m_EventSend.Check())
        return FALSE;
    if (pParam)
        *pParam = GetRequestParam();
    return TRUE;
}

DWORD CAMThread::GetRequestParam() const
{
    std::lock_guard state(m_stateLock);
    return m_dwParam;
}

void CAMThread::Reply(DWORD dw)
{
    std::lock_guard state(m_stateLock);
    m_dwReturnVal = dw;
    m_bReplied = true;
    // Reset before completing, so the worker's next GetRequest waits for a new request.
    m_EventSend.Reset();
    m_stateChanged.notify_all();
}
