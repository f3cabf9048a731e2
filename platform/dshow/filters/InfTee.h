// The infinite pin tee: one input, as many outputs as are connected plus one
// free output. Every output receives each sample.
//
// Outputs offer exactly the input's media type, so the input connects first.
// Whenever the last free output is connected, a new free one appears
// ("Output1", "Output2", ...). End of stream, flushing and new segments go to
// every connected output.
//
// Buffers: every output has an allocator of its own, agreed with its
// downstream pin like any output pin's, and hands on a copy of each sample.
// The upstream allocator is never passed on, because:
//   - each allocator then has exactly one pin that commits and decommits it
//     and one that sets its properties (upstream sets its own, at connection):
//     with the pool shared, the outputs commit it when they pause, before the
//     upstream pin (the graph pauses downstream first), which then cannot set
//     the properties it negotiated any more;
//   - a branch that keeps samples (a renderer holding its buffer, a
//     multiplexer queueing pages) takes buffers from its own pool only, so it
//     cannot starve the source or its siblings;
//   - a branch may change its samples in place.
// The cost is one copy of each sample per branch, small next to what the
// branches do with it (encoding, writing, playing).
// Each output's buffers are at least as large and as many as the input's,
// checked again when the output pauses, since the input may have been
// reconnected with larger buffers since the output connected.
//
// Streaming errors (the engine's policy, see CBaseFilter): a branch that
// fails does not starve the others. The tee reports the failure (unless the
// branch reported it itself, answering VFW_E_RUNTIME_ERROR), stops feeding
// that branch until the next run, and answers upstream S_OK while any branch
// still accepts; when none does, it answers the last refusal, or
// VFW_E_RUNTIME_ERROR when a branch failed. A refusal (S_FALSE from a
// flushing branch, VFW_E_WRONG_STATE, VFW_E_NOT_COMMITTED while the graph
// stops) only skips that one sample.
//
// Threads: the input's Receive and stream calls run on the upstream
// streaming thread; connections and states on the application's thread.
// Locks: m_lock is the filter lock (states, connections). m_pinLock guards
// the pin list; the streaming thread reads an immutable snapshot of it and
// never takes the filter lock.
#pragma once

#include "platform/dshow/BaseFilter.h"
#include "platform/dshow/BasePin.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

class CInfTee;

class CInfTeeInputPin : public CBaseInputPin {
public:
    CInfTeeInputPin(CInfTee* pTee, CCritSec* pLock, HRESULT* phr);

    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT Receive(IMediaSample* pSample) override;
    HRESULT EndOfStream() override;
    HRESULT BeginFlush() override;
    HRESULT EndFlush() override;
    HRESULT NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

private:
    CInfTee* const m_pTee;
};

class CInfTeeOutputPin : public CBaseOutputPin {
public:
    CInfTeeOutputPin(CInfTee* pTee, CCritSec* pLock, HRESULT* phr, const wchar_t* pName);

    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* ppropInputRequest) override;
    HRESULT CompleteConnect(IPin* pReceivePin) override;
    // Grows the buffers to the input's when they fall short, then commits.
    HRESULT Active() override;

    // Hands a copy of the sample on; after a failure of this branch, answers
    // VFW_E_RUNTIME_ERROR without delivering until the next run. Streaming thread.
    HRESULT DeliverSample(IMediaSample* pSample);

private:
    CInfTee* const m_pTee;
    // The branch failed this run: written on the streaming thread, cleared at
    // Active (filter lock, no streaming thread running).
    std::atomic<bool> m_bFailed { false };
};

class CInfTee : public CBaseFilter {
public:
    CInfTee(IUnknown* pUnk, HRESULT* phr);
    ~CInfTee() override;

    int GetPinCount() override;
    CBasePin* GetPin(int n) override;

private:
    friend class CInfTeeInputPin;
    friend class CInfTeeOutputPin;

    using OutputList = std::vector<CInfTeeOutputPin*>;

    // Adds a free output when every output is connected.
    void EnsureFreeOutput();
    std::shared_ptr<const OutputList> Outputs() const;

    CCritSec m_lock;
    CInfTeeInputPin m_input;

    mutable std::mutex m_pinLock;
    std::vector<std::unique_ptr<CInfTeeOutputPin>> m_outputPins; // with m_pinLock; only ever grows
    std::shared_ptr<const OutputList> m_outputs; // with m_pinLock: snapshot for streaming
};

// The class registry's factory (CLSID_InfTee).
HRESULT CreateInfTee(IUnknown* pUnk, REFIID riid, void** ppv);
