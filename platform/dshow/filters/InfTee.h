// The infinite pin tee: one input, as many outputs as are connected plus one
// free output. Every output receives each sample.
//
// Outputs offer exactly the input's media type, so the input connects first.
// Whenever the last free output is connected, a new free one appears
// ("Output1", "Output2", ...). An output whose downstream pin accepts the
// upstream allocator read-only shares it, and receives the very same sample
// as its siblings (no copy); otherwise it gets a copy in a buffer of its own.
// End of stream, flushing and new segments go to every connected output.
//
// A failing output does not starve the others: the input reports a failure
// upstream only when every connected output refused the sample.
//
// Threads: the input's Receive and stream calls run on the upstream
// streaming thread; connections and states on the application's thread.
// The pin list is guarded by the pin lock; the streaming thread reads an
// immutable snapshot of it.
#pragma once

#include "platform/dshow/BaseFilter.h"
#include "platform/dshow/BasePin.h"

#include <memory>
#include <mutex>
#include <vector>

class CInfTee;

class CInfTeeInputPin : public CBaseInputPin {
public:
    CInfTeeInputPin(CInfTee* tee, CCritSec* lock, HRESULT* phr);

    HRESULT CheckMediaType(const CMediaType* type) override;
    HRESULT Receive(IMediaSample* sample) override;
    HRESULT EndOfStream() override;
    HRESULT BeginFlush() override;
    HRESULT EndFlush() override;
    HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

    // The allocator the upstream pin delivers from (null until it has said).
    IMemAllocator* Allocator() const { return m_pAllocator; }

private:
    CInfTee* const tee_;
};

class CInfTeeOutputPin : public CBaseOutputPin {
public:
    CInfTeeOutputPin(CInfTee* tee, CCritSec* lock, HRESULT* phr, const wchar_t* name);

    HRESULT CheckMediaType(const CMediaType* type) override;
    HRESULT GetMediaType(int position, CMediaType* type) override;
    HRESULT DecideAllocator(IMemInputPin* pin, IMemAllocator** allocator) override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
    HRESULT CompleteConnect(IPin* receivePin) override;
    HRESULT BreakConnect() override;

    // Hands the sample on, shared or copied. Streaming thread.
    HRESULT DeliverSample(IMediaSample* sample);

private:
    CInfTee* const tee_;
    bool shared_ = false;  // set while connecting (stopped): the downstream pin uses the input's allocator
};

class CInfTee : public CBaseFilter {
public:
    CInfTee(IUnknown* outer, HRESULT* phr);
    ~CInfTee() override;

    int GetPinCount() override;
    CBasePin* GetPin(int n) override;

private:
    friend class CInfTeeInputPin;
    friend class CInfTeeOutputPin;

    using Outputs = std::vector<CInfTeeOutputPin*>;

    // Adds a free output when every output is connected.
    void ensureFreeOutput();
    std::shared_ptr<const Outputs> outputs() const;

    CCritSec filterLock_;
    CInfTeeInputPin input_;

    mutable std::mutex pinLock_;
    std::vector<std::unique_ptr<CInfTeeOutputPin>> outputPins_;  // with pinLock_; only ever grows
    std::shared_ptr<const Outputs> outputs_;                     // with pinLock_: snapshot for streaming
};

// The class registry's factory (CLSID_InfTee).
HRESULT CreateInfTee(IUnknown* outer, REFIID riid, void** object);
