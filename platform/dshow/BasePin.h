// Pins: CBasePin, CBaseOutputPin, CBaseInputPin, and the media type enumerator.
//
// CBasePin implements connection. A pin belongs to a filter: its reference
// count is the filter's (AddRef/Release go to the filter), the filter owns and
// deletes it, and it shares the filter lock passed to its constructor.
//
// Connecting (IPin::Connect on an output pin, ReceiveConnection on the input):
//   1. the pins agree on a media type. If Connect was given a complete type,
//      only that one is tried; otherwise the candidates are the types the
//      receiving pin enumerates, then our own (GetMediaType), or the other way
//      round when m_bTryMyTypesFirst is set. A partial type given to Connect
//      filters the candidates (CMediaType::MatchesPartial).
//   2. for each candidate: CheckConnect(peer) (may reject the peer itself, for
//      example for a missing interface), CheckMediaType(type) must give S_OK
//      (S_FALSE or a failure rejects), the peer and type are recorded
//      (SetMediaType), the peer's ReceiveConnection runs the same checks on its
//      side, then CompleteConnect(peer) finishes (output pins decide the
//      allocator here). Any failure undoes the attempt with BreakConnect and
//      the next candidate is tried.
//   3. with no candidate left: VFW_E_NO_ACCEPTABLE_TYPES, or a more specific
//      failure that a candidate met (an allocator that could not be agreed,
//      for example); with a single complete type given: that attempt's failure
//      (VFW_E_TYPE_NOT_ACCEPTED for a refused type).
// Disconnect (on each of the two pins; the graph does both) runs BreakConnect
// and forgets the peer. Connection changes require the filter to be stopped
// (VFW_E_NOT_STOPPED) unless the pin can reconnect while active.
//
// A subclass of any pin overrides:
//   CheckMediaType(type)   required: S_OK for a type the pin accepts;
//   GetMediaType(i, type)  the types the pin proposes, position 0 first
//                          (VFW_S_NO_MORE_ITEMS past the end; default: none);
//   SetMediaType(type)     records the agreed type (call the base first);
//   CheckConnect / CompleteConnect / BreakConnect  (call the base versions);
//   Active / Inactive      called by the filter at pause from stopped and at stop.
//
// Threads: connection, Active/Inactive and GetMediaType under the filter lock
// on the application's thread; EndOfStream, NewSegment and (input pins)
// Receive on the upstream filter's streaming thread; BeginFlush/EndFlush on
// the thread that seeks or stops.
#pragma once

#include "platform/com/ComPtr.h"
#include "platform/dshow/Interfaces.h"
#include "platform/dshow/MediaType.h"
#include "platform/dshow/Sync.h"

#include <atomic>
#include <string>

class CBaseFilter;

// The largest REFERENCE_TIME: the stop of a segment without a known end.
inline constexpr REFERENCE_TIME MAX_TIME = 0x7FFFFFFFFFFFFFFF;

class CBasePin : public CUnknown, public IPin, public IQualityControl {
public:
    // pFilter: the owning filter; pLock: the filter lock; pName: the pin's
    // name and (by default) its id; dir: input or output.
    CBasePin(const wchar_t* pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName,
        PIN_DIRECTION dir);
    ~CBasePin() override;

    DECLARE_IUNKNOWN
    // IPin, IQualityControl.
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    // Counting goes to the owning filter.
    ULONG NonDelegatingAddRef() override;
    ULONG NonDelegatingRelease() override;

    // IPin
    HRESULT Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) override;
    HRESULT ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) override;
    HRESULT Disconnect() override;
    HRESULT ConnectedTo(IPin** pPin) override;
    HRESULT ConnectionMediaType(AM_MEDIA_TYPE* pmt) override;
    HRESULT QueryPinInfo(PIN_INFO* pInfo) override;
    HRESULT QueryDirection(PIN_DIRECTION* pPinDir) override;
    HRESULT QueryId(LPWSTR* Id) override;
    // S_OK when CheckMediaType accepts pmt, else S_FALSE.
    HRESULT QueryAccept(const AM_MEDIA_TYPE* pmt) override;
    HRESULT EnumMediaTypes(IEnumMediaTypes** ppEnum) override;
    HRESULT QueryInternalConnections(IPin** apPin, ULONG* nPin) override;
    HRESULT EndOfStream() override;
    HRESULT BeginFlush() override = 0;
    HRESULT EndFlush() override = 0;
    // Records the segment (CurrentStartTime/StopTime/Rate).
    HRESULT NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

    // IQualityControl: quality messages are not handled by default (E_NOTIMPL).
    HRESULT Notify(IBaseFilter* pSender, Quality q) override;
    HRESULT SetSink(IQualityControl* piqc) override;

    bool IsConnected() const { return m_Connected != nullptr; }
    // The peer, not counted (null when unconnected).
    IPin* GetConnected() const { return m_Connected.Get(); }
    bool IsStopped() const;

    virtual LONG GetMediaTypeVersion() { return m_TypeVersion; }
    // Invalidates media type enumerators when the proposed types change.
    void IncrementTypeVersion() { ++m_TypeVersion; }

    virtual HRESULT Active() { return S_OK; }
    virtual HRESULT Inactive();
    virtual HRESULT Run(REFERENCE_TIME tStart);

    virtual HRESULT CheckMediaType(const CMediaType* pmt) = 0;
    virtual HRESULT SetMediaType(const CMediaType* pmt);
    // Rejects a peer of the same direction (VFW_E_INVALID_DIRECTION).
    virtual HRESULT CheckConnect(IPin* pPin);
    virtual HRESULT BreakConnect();
    virtual HRESULT CompleteConnect(IPin* pReceivePin);
    virtual HRESULT GetMediaType(int iPosition, CMediaType* pMediaType);

    // The current segment, from any thread (the segment lock).
    REFERENCE_TIME CurrentStopTime() const;
    REFERENCE_TIME CurrentStartTime() const;
    double CurrentRate() const;

    const std::wstring& Name() const { return m_Name; }
    bool CanReconnectWhenActive() const { return m_bCanReconnectWhenActive; }
    void SetReconnectWhenActive(bool bCanReconnect) { m_bCanReconnectWhenActive = bCanReconnect; }

    // The agreed media type (valid while connected).
    const CMediaType& CurrentMediaType() const { return m_mt; }
    CMediaType& CurrentMediaType() { return m_mt; }

protected:
    // VFW_E_ALREADY_CONNECTED or VFW_E_NOT_STOPPED when a connection cannot start now.
    HRESULT CanConnectNow() const;
    // Forgets the peer after BreakConnect; S_FALSE when not connected.
    HRESULT DisconnectInternal();
    // One attempt with one complete type (steps 2 of the connection above).
    virtual HRESULT AttemptConnection(IPin* pReceivePin, const CMediaType* pmt);
    // Tries each type of pEnum that matches pmt.
    virtual HRESULT TryMediaTypes(IPin* pReceivePin, const CMediaType* pmt, IEnumMediaTypes* pEnum);
    virtual HRESULT AgreeMediaType(IPin* pReceivePin, const CMediaType* pmt);

    std::wstring m_Name;
    ComPtr<IPin> m_Connected; // the peer, under m_pLock
    const PIN_DIRECTION m_dir;
    CCritSec* const m_pLock;
    std::atomic<bool> m_bRunTimeError { false }; // set by a streaming failure, cleared at Inactive/EndFlush
    bool m_bCanReconnectWhenActive = false; // set by the subclass before connection
    bool m_bTryMyTypesFirst = false; // set by the subclass before connection
    CBaseFilter* const m_pFilter;
    // Not counted; atomic: set by SetSink (filter lock), read by PassNotify on streaming threads.
    std::atomic<IQualityControl*> m_pQSink { nullptr };
    std::atomic<LONG> m_TypeVersion { 1 };
    CMediaType m_mt; // the connection type, under m_pLock

    // The current segment: written by NewSegment on the streaming thread and
    // read on others (a renderer's position on the application's thread).
    // Its own lock, never held while calling out: the streaming thread must
    // not wait for the filter lock, which Stop holds while it waits for that
    // thread.
    mutable CCritSec m_segmentLock;
    REFERENCE_TIME m_tStart = 0; // with m_segmentLock
    REFERENCE_TIME m_tStop = MAX_TIME; // with m_segmentLock
    double m_dRate = 1.0; // with m_segmentLock
};

// Enumerates a pin's proposed media types (GetMediaType 0, 1, ...).
// VFW_E_ENUM_OUT_OF_SYNC after the pin's type version changed.
class CEnumMediaTypes : public CSingleInterfaceObject<IEnumMediaTypes> {
public:
    CEnumMediaTypes(CBasePin* pPin, const CEnumMediaTypes* pEnumMediaTypes);

    HRESULT Next(ULONG cMediaTypes, AM_MEDIA_TYPE** ppMediaTypes, ULONG* pcFetched) override;
    HRESULT Skip(ULONG cMediaTypes) override;
    HRESULT Reset() override;
    HRESULT Clone(IEnumMediaTypes** ppEnum) override;

private:
    bool AreWeOutOfSync() const { return m_pPin->GetMediaTypeVersion() != m_Version; }

    ComPtr<CBasePin> m_pPin;
    int m_Position = 0;
    LONG m_Version;
};

// CBaseOutputPin: an output pin that pushes samples into the connected input
// pin's IMemInputPin.
//
// At connection it requires IMemInputPin on the peer (CheckConnect) and then
// decides the allocator (DecideAllocator, called from CompleteConnect):
//   1. asks the input pin for its requirements (GetAllocatorRequirements);
//   2. tries the input pin's allocator (GetAllocator), then its own
//      (InitAllocator, a CMemAllocator);
//   3. DecideBufferSize(allocator, requirements) sets the properties; the
//      subclass must implement it: it fills in what it needs (at least the
//      requirements) and calls SetProperties, checking what was granted;
//   4. NotifyAllocator tells the input pin which allocator was chosen.
// Active commits the allocator, Inactive decommits it (which releases a thread
// blocked in GetDeliveryBuffer).
//
// Allocator ownership: the properties are set while connecting (step 3), and
// that is where a pin applies buffer suggestions (IAMBufferNegotiation). The
// allocator is committed by this pin alone, but the input pin's allocator may
// be committed by the time this pin becomes active (the graph pauses
// downstream first, and a filter may hand its input allocator on): Active
// must not set properties on it. A pin that must change them asks for a
// reconnection instead (the graph stopped).
//
// Errors: a Deliver result that is a failure (not a refusal, see
// CBaseFilter::ReportStreamingError) is the producer's to report; a peer that
// reported its own failure answers VFW_E_RUNTIME_ERROR, which is not reported
// again. Either way the producer delivers no more.
//
// Streaming (on the filter's streaming thread): GetDeliveryBuffer takes an
// empty sample from the allocator (it may block until one is free), the
// subclass fills it and calls Deliver, which calls the peer's Receive. A
// Deliver result other than S_OK tells the producer to stop: S_FALSE means the
// peer is flushing or does not want more, a failure is an error. The Deliver*
// methods pass end of stream, flushing and segments to the peer.
class CBaseOutputPin : public CBasePin {
public:
    CBaseOutputPin(
        const wchar_t* pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName);

    HRESULT CompleteConnect(IPin* pReceivePin) override;
    virtual HRESULT DecideAllocator(IMemInputPin* pPin, IMemAllocator** pAlloc);
    virtual HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* ppropInputRequest) = 0;
    // Creates this pin's own allocator (a CMemAllocator).
    virtual HRESULT InitAllocator(IMemAllocator** ppAlloc);
    // Requires IMemInputPin on the peer.
    HRESULT CheckConnect(IPin* pPin) override;
    // Releases the allocator (decommitted) and the peer's IMemInputPin.
    HRESULT BreakConnect() override;

    HRESULT Active() override;
    HRESULT Inactive() override;

    // Output pins receive no stream notifications: E_UNEXPECTED.
    HRESULT EndOfStream() override;
    HRESULT BeginFlush() override;
    HRESULT EndFlush() override;

    // Streaming thread.
    virtual HRESULT GetDeliveryBuffer(
        IMediaSample** ppSample, REFERENCE_TIME* pStartTime, REFERENCE_TIME* pEndTime, DWORD dwFlags);
    virtual HRESULT Deliver(IMediaSample* pSample);
    virtual HRESULT DeliverEndOfStream();
    virtual HRESULT DeliverNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate);
    // Thread that flushes (seeking, stopping).
    virtual HRESULT DeliverBeginFlush();
    virtual HRESULT DeliverEndFlush();

    IMemAllocator* PeekAllocator() const { return m_pAllocator.Get(); }

protected:
    ComPtr<IMemAllocator> m_pAllocator; // set at connection, under m_pLock
    // The peer's IMemInputPin: set at connection under m_pLock (stopped), read
    // by the streaming thread, which runs only while the connection holds.
    ComPtr<IMemInputPin> m_pInputPin;
};

// CBaseInputPin: an input pin that receives samples through IMemInputPin.
//
// It offers a CMemAllocator of its own (GetAllocator) and accepts whatever
// allocator the output pin chooses (NotifyAllocator). Receive(sample) in the
// base class only checks that the pin may stream (CheckStreaming: not stopped,
// not flushing, no earlier run-time error), records the sample's properties in
// m_SampleProps (SampleProps()) and accepts a media type change the pin can
// take; a subclass overrides Receive, calls the base first and processes the
// sample only when the base returned S_OK (S_FALSE while flushing).
//
// Flushing: BeginFlush sets the flushing flag (so Receive refuses samples) and
// a subclass passes it downstream and releases whatever its streaming thread
// waits on; EndFlush clears it. Subclasses overriding BeginFlush/EndFlush call
// the base versions. Inactive decommits the allocator (unblocking an upstream
// producer waiting for a buffer).
//
// Threads: Receive, ReceiveMultiple and EndOfStream on the upstream streaming
// thread; BeginFlush/EndFlush on the flushing thread; the rest under the filter
// lock on the application's thread.
class CBaseInputPin : public CBasePin, public IMemInputPin {
public:
    CBaseInputPin(
        const wchar_t* pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName);
    ~CBaseInputPin() override;

    DECLARE_IUNKNOWN
    // Adds IMemInputPin.
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IMemInputPin
    HRESULT GetAllocator(IMemAllocator** ppAllocator) override;
    HRESULT NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) override;
    // No requirements by default (E_NOTIMPL).
    HRESULT GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps) override;
    HRESULT Receive(IMediaSample* pSample) override;
    HRESULT ReceiveMultiple(IMediaSample** pSamples, LONG nSamples, LONG* nSamplesProcessed) override;
    // S_OK when Receive may block: a renderer, or a filter whose connected
    // outputs may block downstream.
    HRESULT ReceiveCanBlock() override;

    HRESULT BeginFlush() override;
    HRESULT EndFlush() override;

    HRESULT BreakConnect() override;
    HRESULT Inactive() override;

    // S_OK when a sample may be processed now; S_FALSE while flushing;
    // VFW_E_WRONG_STATE when stopped; VFW_E_RUNTIME_ERROR after a run-time error.
    virtual HRESULT CheckStreaming();

    // The engine's streaming error policy (CBaseFilter::ReportStreamingError)
    // for what Receive or EndOfStream is about to answer: a failure is
    // reported to the graph (once per run), the pin refuses later samples
    // until it stops or flushes, and upstream gets VFW_E_RUNTIME_ERROR, so
    // that it neither reports the failure again nor keeps delivering. S_OK
    // and refusals come back unchanged. Streaming thread.
    HRESULT ApplyStreamingPolicy(HRESULT hr);

    // Passes a quality message on to the quality sink or the upstream pin.
    HRESULT PassNotify(Quality& q);
    HRESULT Notify(IBaseFilter* pSender, Quality q) override;

    bool IsReadOnly() const { return m_bReadOnly; }
    bool IsFlushing() const { return m_bFlushing; }
    IMemAllocator* PeekAllocator() const { return m_pAllocator.Get(); }
    // The properties of the sample being received (valid inside Receive).
    AM_SAMPLE2_PROPERTIES* SampleProps() { return &m_SampleProps; }

protected:
    ComPtr<IMemAllocator> m_pAllocator; // the agreed allocator, under m_pLock
    bool m_bReadOnly = false;
    std::atomic<bool> m_bFlushing { false };
    AM_SAMPLE2_PROPERTIES m_SampleProps {}; // streaming thread only

private:
    CMediaType m_foreignType; // a type change carried by a sample without IMediaSample2; streaming thread
};
