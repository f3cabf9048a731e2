/*
 * Runs the base of a filter. State transitions walk the connected pins in index order, and
 * StreamTime reads the clock and the run start. The filter looks up and enumerates its pins and
 * keeps its graph membership for events and reconnection. It also applies the streaming error
 * policy. The filter lock serialises transitions and connection, while the join and clock locks
 * are small locks that streaming threads take on their own. CEnumPins snapshots the pin count and
 * version and refuses to continue once the filter's version moves.
 */
#include "platform/dshow/BaseFilter.h"

#include "platform/com/TaskMemory.h"
#include "platform/com/Trace.h"
#include "platform/dshow/BasePin.h"

#include <cwchar>

CBaseFilter::CBaseFilter(const wchar_t* pName, IUnknown* pUnk, CCritSec* pLock, REFCLSID clsid, HRESULT* phr)
    : CUnknown(pName, pUnk, phr)
    , m_clsid(clsid)
    , m_pLock(pLock)
{ }

CBaseFilter::~CBaseFilter() = default;

HRESULT CBaseFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (riid == IID_IBaseFilter)
        return GetInterface(static_cast<IBaseFilter*>(this), ppv);
    if (riid == IID_IMediaFilter)
        return GetInterface(static_cast<IMediaFilter*>(this), ppv);
    if (riid == IID_IPersist)
        return GetInterface(static_cast<IPersist*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CBaseFilter::GetClassID(CLSID* pClsID)
{
    if (!pClsID)
        return E_POINTER;
    *pClsID = m_clsid;
    return S_OK;
}

HRESULT CBaseFilter::Stop()
{
    CAutoLock lock(m_pLock);
    HRESULT hr = S_OK;
    // Stopping a stopped filter touches no pins. Otherwise every connected pin is deactivated,
    // even after one fails, and the first failure is the one returned.
    if (m_State != State_Stopped) {
        const int count = GetPinCount();
        for (int i = 0; i < count; ++i) {
            CBasePin* pin = GetPin(i);
            if (pin && pin->IsConnected()) {
                const HRESULT hrPin = pin->Inactive();
                if (FAILED(hrPin) && SUCCEEDED(hr))
                    hr = hrPin;
            }
        }
    }
    m_State = State_Stopped;
    return hr;
}

HRESULT CBaseFilter::Pause()
{
    CAutoLock lock(m_pLock);
    // Only a stopped filter activates its pins; pausing a running filter just changes its state.
    if (m_State == State_Stopped) {
        // Clearing the flag lets the new run report a streaming failure again.
        m_bErrorReported = false;
        // Paused before the pins hear of it: a streaming thread that a pin
        // starts in Active may fail at once, and a failure while stopped
        // would pass for a refusal.
        m_State = State_Paused;
        const int count = GetPinCount();
        for (int i = 0; i < count; ++i) {
            CBasePin* pin = GetPin(i);
            if (!pin || !pin->IsConnected())
                continue;
            const HRESULT hr = pin->Active();
            if (FAILED(hr)) {
                // The filter stays stopped, and Stop of a stopped filter
                // leaves its pins alone: the pins started so far go back now.
                m_State = State_Stopped;
                // Example: pins 0 and 1 activate and pin 2 fails, so pins 0 and 1 get Inactive and
                // pin 2's result is returned.
                for (int j = 0; j < i; ++j)
                    if (CBasePin* started = GetPin(j); started && started->IsConnected())
                        started->Inactive();
                return hr;
            }
        }
    }
    m_State = State_Paused;
    return S_OK;
}

HRESULT CBaseFilter::Run(REFERENCE_TIME tStart)
{
    CAutoLock lock(m_pLock);
    {
        CAutoLock clockLock(&m_clockLock);
        // Stored before any pin runs, so StreamTime on a streaming thread already measures from
        // the new start.
        m_tStart = tStart;
    }
    // From stopped the filter passes through Pause, so its pins are active before they are told to
    // run.
    if (m_State == State_Stopped)
        RETURN_IF_FAILED(Pause());
    if (m_State != State_Running) {
        // Running before the pins hear of it: a pin that sees end of stream
        // arrive during this loop then knows the filter runs, and the pins'
        // Run catches the end of stream that came before.
        m_State = State_Running;
        const int count = GetPinCount();
        for (int i = 0; i < count; ++i) {
            CBasePin* pin = GetPin(i);
            if (!pin || !pin->IsConnected())
                continue;
            const HRESULT hr = pin->Run(tStart);
            if (FAILED(hr)) {
                // A pin's failure leaves the filter paused, and that failure is returned.
                m_State = State_Paused;
                return hr;
            }
        }
    }
    return S_OK;
}

HRESULT CBaseFilter::GetState(DWORD, FILTER_STATE* State)
{
    if (!State)
        return E_POINTER;
    *State = m_State;
    return S_OK;
}

HRESULT CBaseFilter::SetSyncSource(IReferenceClock* pClock)
{
    CAutoLock lock(m_pLock);
    CAutoLock clockLock(&m_clockLock);
    m_pClock = pClock;
    return S_OK;
}

HRESULT CBaseFilter::GetSyncSource(IReferenceClock** pClock)
{
    if (!pClock)
        return E_POINTER;
    CAutoLock clockLock(&m_clockLock);
    return m_pClock.CopyTo(pClock);
}

HRESULT CBaseFilter::StreamTime(REFERENCE_TIME& rtStream)
{
    // Not the filter lock: streaming threads ask, and Stop holds the filter
    // lock while it waits for them.
    ComPtr<IReferenceClock> clock;
    REFERENCE_TIME start = 0;
    {
        CAutoLock clockLock(&m_clockLock);
        clock = m_pClock;
        start = m_tStart;
    }
    if (!clock)
        return VFW_E_NO_CLOCK;
    REFERENCE_TIME now = 0;
    RETURN_IF_FAILED(clock->GetTime(&now));
    // Example: a clock at 50,000,000 with a run start of 20,000,000 gives a stream time of
    // 30,000,000, which is 3 seconds in 100 ns units.
    rtStream = now - start;
    return S_OK;
}

HRESULT CBaseFilter::EnumPins(IEnumPins** ppEnum)
{
    if (!ppEnum)
        return E_POINTER;
    // The enumerator holds a counted reference to this filter, so the filter lives at least as
    // long as the enumerator.
    return ComPtr<IEnumPins>(MakeCom<CEnumPins>(this, nullptr)).CopyTo(ppEnum);
}

HRESULT CBaseFilter::FindPin(LPCWSTR Id, IPin** ppPin)
{
    if (!Id || !ppPin)
        return E_POINTER;
    CAutoLock lock(m_pLock);
    const int count = GetPinCount();
    for (int i = 0; i < count; ++i) {
        CBasePin* pin = GetPin(i);
        if (!pin)
            continue;
        // Pin ids are task-memory strings; the holder frees each one at the end of its iteration.
        TaskMemPtr<wchar_t> pinId;
        // The first pin whose id matches is returned.
        if (SUCCEEDED(pin->QueryId(pinId.put())) && std::wcscmp(pinId.get(), Id) == 0)
            return GetInterface(static_cast<IPin*>(pin), reinterpret_cast<void**>(ppPin));
    }
    *ppPin = nullptr;
    return VFW_E_NOT_FOUND;
}

HRESULT CBaseFilter::QueryFilterInfo(FILTER_INFO* pInfo)
{
    if (!pInfo)
        return E_POINTER;
    CAutoLock lock(m_pLock);
    // A long name is cut so that it fits the fixed array with its terminator: at most
    // MAX_FILTER_NAME - 1 characters are copied.
    const std::size_t length = std::min<std::size_t>(m_Name.size(), MAX_FILTER_NAME - 1);
    std::wmemcpy(pInfo->achName, m_Name.c_str(), length);
    pInfo->achName[length] = L'\0';
    CAutoLock joinLock(&m_joinLock);
    pInfo->pGraph = m_pGraph;
    // The caller receives a counted graph pointer and releases it, as FILTER_INFO requires.
    if (m_pGraph)
        m_pGraph->AddRef();
    return S_OK;
}

HRESULT CBaseFilter::JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName)
{
    // Asked before taking a lock: no call into the graph under the filter lock.
    ComPtr<IMediaEventSink> sink;
    if (pGraph)
        pGraph->QueryInterface(IID_PPV_ARGS(sink.GetAddressOf()));
    CAutoLock lock(m_pLock);
    {
        // Kept uncounted, like the graph itself: the graph outlives its filters' membership.
        CAutoLock joinLock(&m_joinLock);
        m_pGraph = pGraph;
        // The sink's counted reference is dropped when sink goes out of scope; only the plain
        // pointer stays.
        m_pSink = sink.Get();
    }
    m_Name = pName ? pName : L"";
    KESTRA_TRACE("filter", "%ls %s graph", m_Name.c_str(), pGraph ? "joins" : "leaves");
    return S_OK;
}

IFilterGraph* CBaseFilter::GetFilterGraph() const
{
    CAutoLock joinLock(&m_joinLock);
    return m_pGraph;
}

HRESULT CBaseFilter::QueryVendorInfo(LPWSTR*)
{
    return E_NOTIMPL;
}

HRESULT CBaseFilter::NotifyEvent(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2)
{
    // Held across Notify: the sink is not counted, and JoinFilterGraph(nullptr)
    // waits here until the notification is done.
    CAutoLock joinLock(&m_joinLock);
    if (!m_pSink)
        return E_NOTIMPL;
    // For these two events the filter's own pointer replaces whatever second parameter the caller
    // gave.
    if (EventCode == EC_COMPLETE || EventCode == EC_ERRORABORT)
        EventParam2 = reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this));
    return m_pSink->Notify(EventCode, EventParam1, EventParam2);
}

bool CBaseFilter::IsStreamingRefusal(HRESULT hr)
{
    return hr == S_FALSE || hr == VFW_E_WRONG_STATE || hr == VFW_E_NOT_COMMITTED || hr == VFW_E_RUNTIME_ERROR;
}

bool CBaseFilter::ReportStreamingError(HRESULT hr)
{
    // Success other than S_FALSE is no error at all.
    if (SUCCEEDED(hr) && hr != S_FALSE)
        return false;
    // Refusals, and anything that arrives while stopped, are not reported. Of these, only
    // VFW_E_RUNTIME_ERROR still counts as a failure, since a downstream filter has already
    // reported it.
    if (IsStreamingRefusal(hr) || m_State == State_Stopped)
        return hr == VFW_E_RUNTIME_ERROR;
    // The exchange makes the report happen once per run, even when several streaming threads fail
    // at the same time.
    if (!m_bErrorReported.exchange(true)) {
        KESTRA_TRACE("filter", "filter %p: streaming failed (0x%08x)", static_cast<void*>(this),
            static_cast<unsigned>(hr));
        NotifyEvent(EC_ERRORABORT, hr, 0);
    }
    return true;
}

HRESULT CBaseFilter::ReconnectPin(IPin* pPin, const AM_MEDIA_TYPE* pmt)
{
    ComPtr<IFilterGraph> graph;
    {
        // Counted for the call, which is made without any lock of the filter.
        CAutoLock joinLock(&m_joinLock);
        graph = m_pGraph;
    }
    if (!graph)
        return E_NOINTERFACE;
    ComPtr<IFilterGraph2> graph2;
    // Without IFilterGraph2 the graph reconnects without pmt.
    if (SUCCEEDED(graph->QueryInterface(IID_PPV_ARGS(graph2.GetAddressOf()))))
        return graph2->ReconnectEx(pPin, pmt);
    return graph->Reconnect(pPin);
}

// A clone copies the count, version and position from pEnumPins; a new enumerator takes its count
// and version from the filter.
CEnumPins::CEnumPins(CBaseFilter* pFilter, const CEnumPins* pEnumPins)
    : m_pFilter(pFilter)
    , m_PinCount(pEnumPins ? pEnumPins->m_PinCount : pFilter->GetPinCount())
    , m_Version(pEnumPins ? pEnumPins->m_Version : pFilter->GetPinVersion())
{
    if (pEnumPins)
        m_Position = pEnumPins->m_Position;
}

HRESULT CEnumPins::Next(ULONG cPins, IPin** ppPins, ULONG* pcFetched)
{
    if (!ppPins)
        return E_POINTER;
    // Without pcFetched the caller may ask for one pin only.
    if (!pcFetched && cPins > 1)
        return E_INVALIDARG;
    if (AreWeOutOfSync())
        return VFW_E_ENUM_OUT_OF_SYNC;
    ULONG fetched = 0;
    // Stops at the snapshot count or at a missing pin; fetching fewer than cPins gives S_FALSE.
    while (fetched < cPins && m_Position < m_PinCount) {
        CBasePin* pin = m_pFilter->GetPin(m_Position++);
        if (!pin)
            break;
        ppPins[fetched] = pin;
        pin->AddRef();
        ++fetched;
    }
    if (pcFetched)
        *pcFetched = fetched;
    return fetched == cPins ? S_OK : S_FALSE;
}

HRESULT CEnumPins::Skip(ULONG cPins)
{
    if (AreWeOutOfSync())
        return VFW_E_ENUM_OUT_OF_SYNC;
    // Skipping past the end moves nothing and returns S_FALSE.
    if (static_cast<ULONG>(m_PinCount - m_Position) < cPins)
        return S_FALSE;
    m_Position += static_cast<int>(cPins);
    return S_OK;
}

HRESULT CEnumPins::Reset()
{
    // Resynchronises after the pins have changed by taking a new version and count, so Next, Skip
    // and Clone work again.
    m_Version = m_pFilter->GetPinVersion();
    m_PinCount = m_pFilter->GetPinCount();
    m_Position = 0;
    return S_OK;
}

HRESULT CEnumPins::Clone(IEnumPins** ppEnum)
{
    if (!ppEnum)
        return E_POINTER;
    if (AreWeOutOfSync())
        return VFW_E_ENUM_OUT_OF_SYNC;
    return ComPtr<IEnumPins>(MakeCom<CEnumPins>(m_pFilter.Get(), this)).CopyTo(ppEnum);
}
