// PcmSink: a renderer of decoded audio for tests and benchmarks. It takes
// PCM in any wave format and keeps the bytes with what came with each
// sample (start time, size, discontinuity), or, told not to keep them, only
// counts the frames, in constant memory. Like a renderer it drops what it
// holds at a flush (counting the flushes) and when a run starts (a graph
// run again starts afresh), keeps the start of the last segment, completes the run at end of
// stream (EC_COMPLETE; the ends of stream are counted too) and passes
// seeking upstream (CPosPassThru), so that the graph's IMediaSeeking reaches
// the decoder. RegisterPcmSink puts it into the filter registry above every
// other renderer of PCM, so that RenderFile ends in it; LastPcmSink() is the
// sink made last.
#pragma once

#include "platform/com/ComPtr.h"
#include "platform/dshow/BaseFilter.h"
#include "platform/dshow/RenderedInputPin.h"

#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

namespace kestra::test {

class PcmSink;

class PcmSinkPin : public CRenderedInputPin {
public:
    PcmSinkPin(PcmSink* sink, CCritSec* lock, HRESULT* phr);
    HRESULT CheckMediaType(const CMediaType* type) override;
    HRESULT Receive(IMediaSample* sample) override;
    HRESULT EndOfStream() override;
    HRESULT BeginFlush() override;
    HRESULT Active() override;
    HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

private:
    PcmSink* const m_sink;
};

class PcmSink : public CBaseFilter {
public:
    explicit PcmSink(bool keepSamples = true);
    // As the filter registry makes it.
    PcmSink(IUnknown* outer, HRESULT* phr);
    ~PcmSink() override;
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override;

    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? &m_pin : nullptr; }
    PcmSinkPin* Pin() { return &m_pin; }
    const CMediaType& Type() const { return m_pin.CurrentMediaType(); }

    struct Received {
        REFERENCE_TIME start; // -1 without a time
        LONG size;
        bool discontinuity;
    };
    std::vector<BYTE> Bytes() const;
    std::vector<Received> Samples() const;
    // Per channel as float (16-bit / 32767; 32 bits are float already), in
    // the order the pin received them.
    std::vector<std::vector<float>> Channels() const;
    // Frames received (kept or not) since the last flush.
    int64_t Frames() const;
    // The start time of each sample received and its frames.
    std::vector<std::pair<REFERENCE_TIME, int64_t>> Stamps() const;
    // Forgets what was received.
    void Clear();
    int Flushes() const;
    int EndOfStreams() const;
    // The start of the last NewSegment.
    REFERENCE_TIME SegmentStart() const;

private:
    friend class PcmSinkPin;
    int BlockAlign() const;

    CCritSec m_lock;
    PcmSinkPin m_pin;
    const bool m_keep;
    ComPtr<IUnknown> m_seeking; // the pass-through, aggregated
    mutable std::mutex m_receivedLock;
    std::vector<BYTE> m_bytes; // with m_receivedLock
    std::vector<Received> m_samples; // with m_receivedLock
    int64_t m_frames = 0; // with m_receivedLock
    int m_flushes = 0; // with m_receivedLock
    int m_endOfStreams = 0; // with m_receivedLock
    REFERENCE_TIME m_segmentStart = 0; // with m_receivedLock
};

// Registers the sink above every other renderer of PCM.
void RegisterPcmSink();
PcmSink* LastPcmSink();

} // namespace kestra::test
