// PcmSink: a renderer for decoded audio in tests and benchmarks. It takes
// PCM (float or 16-bit), keeps the frames as float per channel with the
// times of each sample (or only counts them, in constant memory), and
// reports EC_COMPLETE at end of stream, like an audio renderer that does not
// wait for a clock. Starting to stream (pause from stopped) or a flush forgets what it kept (a seek starts afresh); the
// start of the last segment is kept.
// IMediaSeeking is passed upstream, as a renderer does.
#pragma once

#include "platform/dshow/BaseFilter.h"
#include "platform/dshow/BasePin.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class PcmSink;

class PcmSinkPin : public CBaseInputPin {
public:
    PcmSinkPin(PcmSink* sink, CCritSec* lock, HRESULT* phr);
    // MEDIATYPE_Audio, PCM with a WAVEFORMATEX of 16 or 32 bits.
    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT Receive(IMediaSample* pSample) override;
    HRESULT EndOfStream() override;
    HRESULT Active() override;
    HRESULT BeginFlush() override;
    HRESULT NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

private:
    PcmSink* const m_sink;
};

class PcmSink : public CBaseFilter {
public:
    explicit PcmSink(bool keepSamples = true);
    // Adds IMediaSeeking, passed upstream.
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? m_pin.get() : nullptr; }
    PcmSinkPin* Pin() { return m_pin.get(); }

    // Per channel, in the order the pin received them.
    std::vector<std::vector<float>> Channels();
    int64_t Frames();
    // Start time of each sample received, and its frame count.
    std::vector<std::pair<REFERENCE_TIME, int64_t>> Stamps();
    int EndOfStreams();
    // The start of the last NewSegment.
    REFERENCE_TIME SegmentStart();

private:
    friend class PcmSinkPin;
    void Forget();
    CCritSec m_lock;
    std::unique_ptr<PcmSinkPin> m_pin;
    const bool m_keep;
    std::mutex m_dataLock;
    std::vector<std::vector<float>> m_channels; // with m_dataLock
    int64_t m_frames = 0; // with m_dataLock
    std::vector<std::pair<REFERENCE_TIME, int64_t>> m_stamps; // with m_dataLock
    int m_endOfStreams = 0; // with m_dataLock
    REFERENCE_TIME m_segmentStart = 0; // with m_dataLock
    ComPtr<IUnknown> m_seeking; // the position pass-through, made on first request, under m_lock
};
