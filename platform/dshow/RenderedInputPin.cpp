#include "platform/dshow/RenderedInputPin.h"

#include "platform/dshow/BaseFilter.h"

CRenderedInputPin::CRenderedInputPin(
    const wchar_t* pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName)
    : CBaseInputPin(pObjectName, pFilter, pLock, phr, pName)
{ }

HRESULT CRenderedInputPin::EndOfStream()
{
    const HRESULT hr = CheckStreaming();
    if (hr != S_OK)
        return hr;
    {
        CAutoLock lock(&m_completionLock);
        if (m_bAtEndOfStream)
            return S_OK;
        m_bAtEndOfStream = true;
    }
    // While paused, Run completes instead. The filter enters the running state
    // before it calls the pins' Run, so an end of stream that arrives during
    // the transition is seen by one of the two (and reported once).
    FILTER_STATE state = State_Stopped;
    m_pFilter->GetState(0, &state);
    if (state == State_Running)
        DoCompleteHandling();
    return S_OK;
}

HRESULT CRenderedInputPin::EndFlush()
{
    {
        CAutoLock lock(&m_completionLock);
        m_bAtEndOfStream = false;
        m_bCompleteNotified = false;
    }
    return CBaseInputPin::EndFlush();
}

HRESULT CRenderedInputPin::Active()
{
    {
        CAutoLock lock(&m_completionLock);
        m_bAtEndOfStream = false;
        m_bCompleteNotified = false;
    }
    return CBaseInputPin::Active();
}

HRESULT CRenderedInputPin::Run(REFERENCE_TIME tStart)
{
    bool atEndOfStream;
    {
        CAutoLock lock(&m_completionLock);
        atEndOfStream = m_bAtEndOfStream;
    }
    if (atEndOfStream)
        DoCompleteHandling();
    return CBaseInputPin::Run(tStart);
}

void CRenderedInputPin::DoCompleteHandling()
{
    {
        CAutoLock lock(&m_completionLock);
        if (m_bCompleteNotified)
            return;
        m_bCompleteNotified = true;
    }
    // Outside the lock: the graph's event handling must not nest inside it.
    m_pFilter->NotifyEvent(
        EC_COMPLETE, S_OK, reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(m_pFilter)));
}
