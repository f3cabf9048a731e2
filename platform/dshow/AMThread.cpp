#include "platform/dshow/AMThread.h"

CAMThread::CAMThread(HRESULT*)
{ }

CAMThread::~CAMThread()
{
    Close();
}

BOOL CAMThread::Create()
{
    CAutoLock lock(&m_AccessLock);
    if (m_thread.joinable())
        return FALSE;
    try {
        m_thread = std::thread([this] { ThreadProc(); });
    } catch (const std::system_error&) {
        return FALSE;
    }
    return TRUE;
}

DWORD CAMThread::CallWorker(DWORD dwParam)
{
    CAutoLock lock(&m_AccessLock);
    if (!m_thread.joinable())
        return static_cast<DWORD>(E_FAIL);
    m_dwParam = dwParam;
    m_EventSend.Set();
    m_EventComplete.Wait();
    return m_dwReturnVal;
}

void CAMThread::Close()
{
    CAutoLock lock(&m_AccessLock);
    if (m_thread.joinable())
        m_thread.join();
}

BOOL CAMThread::ThreadExists() const
{
    return m_thread.joinable() ? TRUE : FALSE;
}

DWORD CAMThread::GetRequest()
{
    m_EventSend.Wait();
    return m_dwParam;
}

BOOL CAMThread::CheckRequest(DWORD* pParam)
{
    if (!m_EventSend.Check())
        return FALSE;
    if (pParam)
        *pParam = m_dwParam;
    return TRUE;
}

void CAMThread::Reply(DWORD dw)
{
    m_dwReturnVal = dw;
    // Reset before completing, so the worker's next GetRequest waits for a new request.
    m_EventSend.Reset();
    m_EventComplete.Set();
}
