// CBaseFilter: the base of every filter.
//
// A filter is a COM object (IBaseFilter) with a fixed or changing set of pins.
// CBaseFilter keeps the filter's state (stopped, paused, running), its name
// and graph, its reference clock and its stream start time, enumerates and
// finds its pins, and drives the pins through the state changes:
//   Stop:  every connected pin gets Inactive() (output pins decommit their
//          allocators, which releases a streaming thread blocked in GetBuffer);
//   Pause: from stopped, every connected pin gets Active() (allocators are
//          committed); a failure stops the transition and is returned;
//   Run:   from stopped it pauses first; then every connected pin gets Run(tStart).
//
// A subclass must:
//   - implement GetPinCount() and GetPin(n) (pins owned by the filter; n from 0);
//   - pass a lock to the constructor: the filter lock, which serialises state
//     changes and connection (the pins take the same lock);
//   - answer its own interfaces in NonDelegatingQueryInterface and pass the
//     rest on to CBaseFilter.
// It may override Stop/Pause/Run (calling the base versions) to start and stop
// its own work, GetState when it completes transitions asynchronously
// (VFW_S_STATE_INTERMEDIATE), and FindPin when pin ids are not pin names.
//
// A filter reports to its graph with NotifyEvent (EC_COMPLETE, EC_ERRORABORT,
// ...), which goes to the graph's IMediaEventSink. The graph owns the filter;
// the filter keeps a plain pointer to the graph and its event sink (not counted,
// or the two would keep each other alive), valid between
// JoinFilterGraph(graph) and JoinFilterGraph(nullptr).
//
// Locks: the filter lock (m_pLock) guards state, connection and the name;
// the join lock (m_joinLock) guards the graph and its event sink; the clock
// lock (m_clockLock) the clock and the run start, which StreamTime reads on
// streaming threads (they are written under both the filter lock and it).
// Order: filter lock, then a small lock; nothing is taken under a small lock
// but the graph's event lock (below). A streaming thread takes only the
// small locks, never the filter lock: Stop holds it while it waits for the
// streaming threads.
//   NotifyEvent takes only the join lock and holds it while the sink is
// told, so that a filter leaving its graph waits for a notification in
// flight; the graph's sink takes nothing but its event lock, so NotifyEvent
// may be called with or without the filter lock. Every other call into the
// graph (ReconnectPin, building, state) is made without the filter lock: the
// graph takes its own lock first and then the filters' (state changes,
// AddFilter, RemoveFilter), so the other order deadlocks. A change that needs
// a reconnection is made under the filter lock, which is released before
// ReconnectPin.
//
// Streaming errors: a real failure on a streaming thread is never silent. The
// filter that sees it (a Transform that fails, a Deliver whose peer failed, a
// write that fails) calls ReportStreamingError(hr) and stops delivering. That
// sends EC_ERRORABORT with hr to the graph, once per run of the filter (the
// flag is cleared when the filter pauses from stopped). A refusal is not a
// failure and is not reported: S_FALSE (the peer is flushing or wants no
// more), VFW_E_WRONG_STATE and VFW_E_NOT_COMMITTED (the graph is stopping),
// VFW_E_RUNTIME_ERROR (a filter downstream has already reported its own
// failure), and anything while this filter is stopped. What happens next
// (stop the graph, keep the file) is the graph owner's decision. A filter
// that reported a failure answers its upstream peer VFW_E_RUNTIME_ERROR
// (CBaseInputPin::ApplyStreamingPolicy does both), so that upstream stops
// without a second report; a filter with several outputs (a tee) reports a
// failing output and keeps feeding the others.
//
// Threads: state changes, connection and JoinFilterGraph come from the
// application's thread (or the graph manager's) under the filter lock;
// NotifyEvent, ReportStreamingError and StreamTime may be called from
// streaming threads.
#pragma once

#include "platform/com/ComPtr.h"
#include "platform/dshow/Interfaces.h"
#include "platform/dshow/Sync.h"

#include <atomic>
#include <string>

class CBasePin;

class CBaseFilter : public CUnknown, public IBaseFilter {
public:
    // pName: the object name (for traces); pUnk: the aggregating owner or null;
    // pLock: the filter lock, owned by the subclass and outliving the filter's pins;
    // clsid: what GetClassID reports.
    CBaseFilter(
        const wchar_t* pName, IUnknown* pUnk, CCritSec* pLock, REFCLSID clsid, HRESULT* phr = nullptr);
    ~CBaseFilter() override;

    DECLARE_IUNKNOWN
    // IBaseFilter, IMediaFilter, IPersist.
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IPersist
    HRESULT GetClassID(CLSID* pClsID) override;

    // IMediaFilter (filter lock)
    HRESULT Stop() override;
    HRESULT Pause() override;
    HRESULT Run(REFERENCE_TIME tStart) override;
    HRESULT GetState(DWORD dwMSecs, FILTER_STATE* State) override;
    HRESULT SetSyncSource(IReferenceClock* pClock) override;
    HRESULT GetSyncSource(IReferenceClock** pClock) override;

    // IBaseFilter
    HRESULT EnumPins(IEnumPins** ppEnum) override;
    // Finds the pin whose QueryId equals Id (by default its name).
    HRESULT FindPin(LPCWSTR Id, IPin** ppPin) override;
    HRESULT QueryFilterInfo(FILTER_INFO* pInfo) override;
    HRESULT JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName) override;
    HRESULT QueryVendorInfo(LPWSTR* pVendorInfo) override;

    // Stream time = clock time - run start time; VFW_E_NO_CLOCK without a clock.
    virtual HRESULT StreamTime(REFERENCE_TIME& rtStream);

    bool IsActive() const { return m_State != State_Stopped; }
    bool IsStopped() const { return m_State == State_Stopped; }

    virtual int GetPinCount() = 0;
    virtual CBasePin* GetPin(int n) = 0;

    // Incremented whenever the set of pins changes, so pin enumerators notice.
    virtual LONG GetPinVersion() { return m_PinVersion; }
    void IncrementPinVersion() { ++m_PinVersion; }

    // Sends an event to the graph (S_OK), or E_NOTIMPL when not in a graph.
    // EC_COMPLETE and EC_ERRORABORT events carry this filter as their second
    // parameter (not counted), so that an owner can tell which chain ended.
    HRESULT NotifyEvent(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2);

    // The streaming error policy above. Returns true when hr is a failure
    // (reported now, earlier this run, or by a filter downstream), false for
    // success and for refusals. Either way the thread delivers no more after
    // a result other than S_OK.
    bool ReportStreamingError(HRESULT hr);
    // True for the results that mean "stopping, flushing or already reported"
    // rather than a failure of their own.
    static bool IsStreamingRefusal(HRESULT hr);

    // The graph, not counted (the join lock).
    IFilterGraph* GetFilterGraph() const;
    const std::wstring& Name() const { return m_Name; }

    // Asks the graph to reconnect pPin (with pmt, or renegotiating when null).
    // Application's thread, without the filter lock (see Locks above).
    HRESULT ReconnectPin(IPin* pPin, const AM_MEDIA_TYPE* pmt);

protected:
    std::atomic<FILTER_STATE> m_State { State_Stopped }; // written under m_pLock, read anywhere
    mutable CCritSec m_clockLock;
    ComPtr<IReferenceClock> m_pClock; // written under m_pLock and m_clockLock; read with either
    REFERENCE_TIME m_tStart = 0; // run start; written under m_pLock and m_clockLock; read with either
    CLSID m_clsid;
    CCritSec* const m_pLock;
    std::wstring m_Name; // name given by the graph, under m_pLock
    mutable CCritSec m_joinLock;
    IFilterGraph* m_pGraph = nullptr; // not counted; set by JoinFilterGraph; with m_joinLock
    IMediaEventSink* m_pSink = nullptr; // not counted; the graph's event sink; with m_joinLock
    std::atomic<LONG> m_PinVersion { 1 };
    std::atomic<bool> m_bErrorReported {
        false
    }; // EC_ERRORABORT sent this run; cleared at Pause from stopped
};

// Enumerates a filter's pins (IBaseFilter::EnumPins). Fails with
// VFW_E_ENUM_OUT_OF_SYNC when the filter's pins changed since Reset.
class CEnumPins : public CSingleInterfaceObject<IEnumPins> {
public:
    CEnumPins(CBaseFilter* pFilter, const CEnumPins* pEnumPins);

    HRESULT Next(ULONG cPins, IPin** ppPins, ULONG* pcFetched) override;
    HRESULT Skip(ULONG cPins) override;
    HRESULT Reset() override;
    HRESULT Clone(IEnumPins** ppEnum) override;

private:
    bool AreWeOutOfSync() const { return m_pFilter->GetPinVersion() != m_Version; }

    ComPtr<CBaseFilter> m_pFilter;
    int m_Position = 0;
    int m_PinCount;
    LONG m_Version;
};
