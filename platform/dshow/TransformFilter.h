// CTransformFilter: a filter with one input pin and one output pin that turns
// each input sample into an output sample (an encoder, a converter, a writer
// that stamps byte positions).
//
// The base class does the plumbing: connection of both pins, allocator
// negotiation on the output, state changes, passing end of stream, flushes and
// segments downstream, and the default Receive: for each input sample it gets
// an output buffer (GetDeliveryBuffer via InitializeOutputSample, which copies
// the times, sync point, discontinuity and media times), calls Transform(in,
// out) and delivers the output. Transform returning S_FALSE drops the sample
// (and the next output is marked as a discontinuity). Samples whose stream id
// is not AM_STREAM_MEDIA are passed on unchanged.
//
// Errors follow the engine's streaming policy (CBaseFilter): when Receive or
// EndOfStream fails (Transform failed, or Deliver met a failure downstream
// that was not reported there), the input pin reports it as EC_ERRORABORT
// with that HRESULT, answers VFW_E_RUNTIME_ERROR upstream and refuses every
// later sample with VFW_E_RUNTIME_ERROR, without a second report, until the
// filter stops or flushes. A subclass overriding Receive or EndOfStream just
// returns its failure. Refusals (S_FALSE, the graph stopping) pass upstream
// unreported.
//
// A subclass implements:
//   CheckInputType(in)            S_OK for an input type it accepts;
//   CheckTransform(in, out)       S_OK when it can turn in into out;
//   GetMediaType(i, out)          the output types it proposes (i from 0,
//                                 VFW_S_NO_MORE_ITEMS past the end; only asked
//                                 once the input is connected);
//   DecideBufferSize(alloc, req)  the output buffers (call SetProperties, check
//                                 what was granted);
//   Transform(in, out)            unless it overrides Receive instead.
// and may override StartStreaming/StopStreaming (pause from stopped and stop,
// under both locks: set up and tear down the codec), SetMediaType /
// CheckConnect / BreakConnect / CompleteConnect (with the pin's direction),
// Receive, EndOfStream, BeginFlush, EndFlush, NewSegment, AlterQuality, and
// GetPin to create its own pin classes (create them in the order input,
// output; the base class owns them).
//
// Locks: m_csFilter (the filter lock) guards state and connection;
// m_csReceive (the receive lock) is held by the input pin around Receive and
// EndOfStream, on the streaming thread. State changes take the filter lock
// first and then the receive lock, so StopStreaming never runs during a
// Receive. Stop first decommits the allocators (input pin's Inactive), which
// releases a streaming thread blocked in GetDeliveryBuffer, before it waits for
// the receive lock. Never take the filter lock inside Receive.
//
// A filter whose input is unconnected delivers end of stream downstream when
// it pauses, so downstream renderers still complete.
#pragma once

#include "platform/dshow/BaseFilter.h"
#include "platform/dshow/BasePin.h"
#include "platform/dshow/PosPassThru.h"

#include <memory>

class CTransformFilter;

// The transform filter's input pin: forwards type checks, connection steps
// and streaming calls to the filter. The base filter names it "XForm In".
class CTransformInputPin : public CBaseInputPin {
public:
    CTransformInputPin(
        const wchar_t* pObjectName, CTransformFilter* pTransformFilter, HRESULT* phr, LPCWSTR pName);

    HRESULT CheckConnect(IPin* pPin) override;
    HRESULT BreakConnect() override;
    HRESULT CompleteConnect(IPin* pReceivePin) override;
    // CheckInputType, and CheckTransform against a connected output.
    HRESULT CheckMediaType(const CMediaType* mtIn) override;
    HRESULT SetMediaType(const CMediaType* mt) override;

    // Streaming thread, under the receive lock.
    HRESULT Receive(IMediaSample* pSample) override;
    HRESULT EndOfStream() override;
    // Filter lock.
    HRESULT BeginFlush() override;
    HRESULT EndFlush() override;
    HRESULT NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

    HRESULT CheckStreaming() override;

protected:
    CTransformFilter* const m_pTransformFilter;
};

// The transform filter's output pin: proposes the filter's output types once
// the input is connected, decides buffer sizes through the filter, and answers
// IMediaSeeking and IMediaPosition by passing them upstream (CPosPassThru).
// The base filter names it "XForm Out".
class CTransformOutputPin : public CBaseOutputPin {
public:
    CTransformOutputPin(
        const wchar_t* pObjectName, CTransformFilter* pTransformFilter, HRESULT* phr, LPCWSTR pName);
    ~CTransformOutputPin() override;

    // Adds IMediaSeeking and IMediaPosition (passed to the pin upstream of the input).
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    HRESULT CheckConnect(IPin* pPin) override;
    HRESULT BreakConnect() override;
    HRESULT CompleteConnect(IPin* pReceivePin) override;
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProp) override;
    // Requires a connected input (E_INVALIDARG otherwise), then CheckTransform.
    HRESULT CheckMediaType(const CMediaType* mtOut) override;
    HRESULT SetMediaType(const CMediaType* pmt) override;
    // The filter's GetMediaType once the input is connected; no types before.
    HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;

    // Quality messages go to the filter's AlterQuality, then upstream.
    HRESULT Notify(IBaseFilter* pSender, Quality q) override;

protected:
    CTransformFilter* const m_pTransformFilter;
    ComPtr<IUnknown> m_pPosition; // the CPosPassThru's own IUnknown, made on first request, under m_pLock
};

class CTransformFilter : public CBaseFilter {
public:
    CTransformFilter(const wchar_t* pName, IUnknown* pUnk, REFCLSID clsid);
    ~CTransformFilter() override;

    int GetPinCount() override;
    // Creates the pins on first use: input (0), then output (1).
    CBasePin* GetPin(int n) override;
    // "In" and "Out" find the input and output pin, besides the pins' own ids.
    HRESULT FindPin(LPCWSTR Id, IPin** ppPin) override;

    HRESULT Stop() override;
    HRESULT Pause() override;

    // Default E_UNEXPECTED: a subclass implements it or overrides Receive.
    virtual HRESULT Transform(IMediaSample* pIn, IMediaSample* pOut);
    virtual HRESULT CheckInputType(const CMediaType* mtIn) = 0;
    virtual HRESULT CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) = 0;
    virtual HRESULT DecideBufferSize(IMemAllocator* pAllocator, ALLOCATOR_PROPERTIES* pprop) = 0;
    virtual HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) = 0;

    // Both locks held; a failure of StartStreaming keeps the filter stopped.
    virtual HRESULT StartStreaming();
    virtual HRESULT StopStreaming();
    // S_FALSE: the message is passed upstream.
    virtual HRESULT AlterQuality(Quality q);
    virtual HRESULT SetMediaType(PIN_DIRECTION direction, const CMediaType* pmt);
    virtual HRESULT CheckConnect(PIN_DIRECTION dir, IPin* pPin);
    virtual HRESULT BreakConnect(PIN_DIRECTION dir);
    virtual HRESULT CompleteConnect(PIN_DIRECTION direction, IPin* pReceivePin);

    // Streaming thread, receive lock held.
    virtual HRESULT Receive(IMediaSample* pSample);
    virtual HRESULT EndOfStream();
    // Passed downstream.
    virtual HRESULT BeginFlush();
    virtual HRESULT EndFlush();
    virtual HRESULT NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate);

    CCritSec* pStateLock() { return &m_csFilter; }

protected:
    friend class CTransformInputPin;
    friend class CTransformOutputPin;

    // Gets an output buffer and copies the input sample's properties to it.
    HRESULT InitializeOutputSample(IMediaSample* pSample, IMediaSample** ppOutSample);

    bool m_bEOSDelivered = false; // end of stream sent for an unconnected input; filter lock
    bool m_bSampleSkipped = false; // the last Transform dropped a sample; receive lock
    bool m_bQualityChanged = false; // receive lock

    // The locks are declared before the pins so that they outlive them.
    CCritSec m_csFilter;
    CCritSec m_csReceive;

    std::unique_ptr<CTransformInputPin> m_pInput; // created by GetPin, filter lock
    std::unique_ptr<CTransformOutputPin> m_pOutput; // created by GetPin, filter lock
};
