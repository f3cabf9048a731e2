// Small graph pieces for testing the sound server's filters without a graph
// manager: a graph that records the events filters send, a sink that keeps
// what it receives, and a source that plays a tone.
#pragma once

#include "platform/dshow/BaseFilter.h"
#include "platform/dshow/BasePin.h"
#include "platform/dshow/RenderedInputPin.h"
#include "platform/dshow/SourceStream.h"
#include "platform/dshow/WaveFormat.h"

#include <chrono>
#include <condition_variable>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// Joins filters and records their events (IMediaEventSink).
class TestGraph final : public CUnknown, public IFilterGraph, public IMediaEventSink {
public:
    TestGraph();
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    HRESULT AddFilter(IBaseFilter* filter, LPCWSTR name) override;
    HRESULT RemoveFilter(IBaseFilter*) override { return E_NOTIMPL; }
    HRESULT EnumFilters(IEnumFilters**) override { return E_NOTIMPL; }
    HRESULT FindFilterByName(LPCWSTR, IBaseFilter**) override { return E_NOTIMPL; }
    HRESULT ConnectDirect(IPin* out, IPin* in, const AM_MEDIA_TYPE* type) override;
    HRESULT Reconnect(IPin*) override { return E_NOTIMPL; }
    HRESULT Disconnect(IPin* pin) override { return pin->Disconnect(); }
    HRESULT SetDefaultSyncSource() override { return E_NOTIMPL; }

    HRESULT Notify(LONG code, LONG_PTR param1, LONG_PTR param2) override;

    // Waits up to timeout for an event with code; true when one came.
    bool waitForEvent(LONG code, std::chrono::milliseconds timeout);
    int count(LONG code);

private:
    std::mutex mutex_;
    std::condition_variable notified_;
    std::vector<LONG> events_; // with mutex_
};

struct ReceivedSample {
    REFERENCE_TIME start = 0;
    REFERENCE_TIME stop = 0;
    bool discontinuity = false;
    size_t bytes = 0;
};

class CollectingSink;

class CollectingPin final : public CRenderedInputPin {
public:
    CollectingPin(CollectingSink* sink, CCritSec* lock, HRESULT* phr);
    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT Receive(IMediaSample* sample) override;

private:
    CollectingSink* const sink_;
};

// Keeps every sample it receives (any PCM audio); a renderer, it completes
// at end of stream.
class CollectingSink final : public CBaseFilter {
public:
    CollectingSink();
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? pin_.get() : nullptr; }
    IPin* input() { return pin_.get(); }

    std::vector<ReceivedSample> samples();
    std::vector<uint8_t> data();
    // Waits until at least bytes have arrived.
    bool waitForBytes(size_t bytes, std::chrono::milliseconds timeout);

private:
    friend class CollectingPin;
    CCritSec lock_;
    std::unique_ptr<CollectingPin> pin_;
    std::mutex mutex_;
    std::condition_variable received_;
    std::vector<ReceivedSample> samples_; // with mutex_
    std::vector<uint8_t> data_; // with mutex_
};

class ToneSource;

class TonePin final : public CSourceStream {
public:
    TonePin(ToneSource* source, HRESULT* phr);
    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT GetMediaType(int position, CMediaType* type) override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;

protected:
    HRESULT OnThreadCreate() override;
    HRESULT FillBuffer(IMediaSample* sample) override;

private:
    ToneSource* const source_;
    LONGLONG frame_ = 0; // the next frame to deliver; streaming thread
};

// Delivers seconds of a 440 Hz tone (16-bit PCM), then end of stream; or,
// as a Counter, frames numbered 1, 2, ... 30000, 1, 2, ... (never silence).
// It pushes from the source-stream base's thread.
class ToneSource final : public CSource {
public:
    enum class Wave { Tone, Counter };
    static constexpr int kCounterPeriod = 30000;

    ToneSource(WAVEFORMATEX format, double seconds, Wave wave = Wave::Tone);
    IPin* output() { return pin_; }

private:
    friend class TonePin;
    const WAVEFORMATEX format_;
    const double seconds_;
    const Wave wave_;
    TonePin* pin_;
};

// Asks a capture pin (IAMBufferNegotiation) for samples of `bytes` bytes.
HRESULT suggestSampleBytes(IPin* pin, LONG bytes);

// Stops the filters, disconnects their pins (connected pins hold each other's
// filters) and takes them out of their graph.
void dismantle(std::initializer_list<IBaseFilter*> filters);

// The dominant frequency of interleaved 16-bit PCM (channel 0): the
// strongest spectral line between 50 Hz and 2 kHz.
double dominantFrequency(const std::vector<uint8_t>& pcm, int channels, int sampleRate);
