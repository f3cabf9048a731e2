// A renderer for the decoding tests: takes PCM (any wave format), keeps the
// bytes and what came with each sample (start time, discontinuity) until a
// flush drops them, counts the flushes, and passes seeking upstream (CPosPassThru) as
// the audio renderer does, so the graph's IMediaSeeking reaches the decoder.
// Registered in the filter registry by RegisterPcmSink, so RenderFile ends in
// it; Last() is the sink the last RenderFile created.
#pragma once

#include "platform/com/ComPtr.h"
#include "platform/dshow/BaseFilter.h"
#include "platform/dshow/RenderedInputPin.h"

#include <mutex>
#include <vector>

namespace kestra::codecs::test {

class PcmSink;

class PcmSinkPin : public CRenderedInputPin {
public:
    PcmSinkPin(PcmSink* sink, CCritSec* lock, HRESULT* phr);
    HRESULT CheckMediaType(const CMediaType* type) override;
    HRESULT Receive(IMediaSample* sample) override;
    HRESULT BeginFlush() override;

private:
    PcmSink* const sink_;
};

class PcmSink : public CBaseFilter {
public:
    PcmSink(IUnknown* outer, HRESULT* phr);
    ~PcmSink() override;
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override;

    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? &pin_ : nullptr; }

    struct Received {
        REFERENCE_TIME start;
        LONG size;
        bool discontinuity;
    };
    std::vector<BYTE> Bytes() const;
    std::vector<Received> Samples() const;
    // Forgets what was received.
    void Clear();
    int Flushes() const;
    const CMediaType& Type() const { return pin_.CurrentMediaType(); }

private:
    friend class PcmSinkPin;
    CCritSec lock_;
    PcmSinkPin pin_;
    ComPtr<IUnknown> seeking_; // the pass-through, aggregated
    mutable std::mutex receivedLock_;
    std::vector<BYTE> bytes_; // with receivedLock_
    std::vector<Received> samples_; // with receivedLock_
    int flushes_ = 0; // with receivedLock_
};

// Registers the sink above every other renderer of PCM.
void RegisterPcmSink();
PcmSink* LastPcmSink();

} // namespace kestra::codecs::test
