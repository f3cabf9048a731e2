// Small filters for driving the engine's base classes without a graph
// manager: a push source, a pass-through transform, a rendering sink, and a
// stand-in graph that collects the filters' events.
#pragma once

#include "platform/com/ComPtr.h"
#include "platform/dshow/BaseFilter.h"
#include "platform/dshow/BasePin.h"
#include "platform/dshow/MediaGuids.h"
#include "platform/dshow/RenderedInputPin.h"
#include "platform/dshow/TransformFilter.h"
#include "platform/dshow/WaveFormat.h"

#include <condition_variable>
#include <mutex>
#include <vector>

namespace kestra_test {

// 16-bit PCM of the given rate and channels.
CMediaType PcmType(DWORD rate = 44100, WORD channels = 2);
// A video type no audio filter accepts.
CMediaType VideoType();

struct Event {
    LONG code;
    LONG_PTR param1;
    LONG_PTR param2;
};

// Enough of a filter graph for filters to join: it records their events.
class EventGraph : public CUnknown, public IFilterGraph, public IMediaEventSink {
public:
    EventGraph();
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    HRESULT AddFilter(IBaseFilter*, LPCWSTR) override { return E_NOTIMPL; }
    HRESULT RemoveFilter(IBaseFilter*) override { return E_NOTIMPL; }
    HRESULT EnumFilters(IEnumFilters**) override { return E_NOTIMPL; }
    HRESULT FindFilterByName(LPCWSTR, IBaseFilter**) override { return E_NOTIMPL; }
    HRESULT ConnectDirect(IPin*, IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    // Records the pin a filter asked to reconnect.
    HRESULT Reconnect(IPin* pin) override
    {
        reconnected = pin;
        return S_OK;
    }
    IPin* reconnected = nullptr;
    HRESULT Disconnect(IPin*) override { return E_NOTIMPL; }
    HRESULT SetDefaultSyncSource() override { return E_NOTIMPL; }

    HRESULT Notify(LONG code, LONG_PTR param1, LONG_PTR param2) override;

    std::vector<Event> Events() const;
    size_t Count(LONG code) const;
    // Waits up to timeoutMs for an event with this code.
    bool WaitFor(LONG code, int timeoutMs);

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Event> m_events;
};

class TestSource;

class TestSourcePin : public CBaseOutputPin, public IMediaSeeking {
public:
    TestSourcePin(TestSource* filter, CCritSec* lock);
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT GetMediaType(int position, CMediaType* pmt) override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;

    // IMediaSeeking: a fixed duration and the last position set.
    HRESULT GetCapabilities(DWORD* caps) override;
    HRESULT CheckCapabilities(DWORD*) override { return E_NOTIMPL; }
    HRESULT IsFormatSupported(const GUID* format) override;
    HRESULT QueryPreferredFormat(GUID*) override { return E_NOTIMPL; }
    HRESULT GetTimeFormat(GUID* format) override;
    HRESULT IsUsingTimeFormat(const GUID*) override { return E_NOTIMPL; }
    HRESULT SetTimeFormat(const GUID*) override { return E_NOTIMPL; }
    HRESULT GetDuration(LONGLONG* duration) override;
    HRESULT GetStopPosition(LONGLONG*) override { return E_NOTIMPL; }
    HRESULT GetCurrentPosition(LONGLONG* current) override;
    HRESULT ConvertTimeFormat(LONGLONG*, const GUID*, LONGLONG, const GUID*) override { return E_NOTIMPL; }
    HRESULT SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags) override;
    HRESULT GetPositions(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }
    HRESULT GetAvailable(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }
    HRESULT SetRate(double) override { return E_NOTIMPL; }
    HRESULT GetRate(double*) override { return E_NOTIMPL; }
    HRESULT GetPreroll(LONGLONG*) override { return E_NOTIMPL; }

    LONGLONG position = 0; // last SetPositions current position

private:
    TestSource* m_source;
};

// A source whose output pin offers `types` and asks for `buffers` buffers of
// `bufferSize` bytes. The test's own thread pushes samples with Push.
class TestSource : public CBaseFilter {
public:
    explicit TestSource(std::vector<CMediaType> types, LONG buffers = 4, LONG bufferSize = 4096);
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? &m_pin : nullptr; }

    // Fills one delivery buffer with bytes, stamps it [start, stop) and delivers it.
    // A type, when given, is attached to the sample as a format change.
    HRESULT Push(const std::vector<BYTE>& bytes, REFERENCE_TIME start, REFERENCE_TIME stop,
        AM_MEDIA_TYPE* type = nullptr);
    TestSourcePin& Pin() { return m_pin; }

    std::vector<CMediaType> types;
    bool proposeTypes = true; // false: accepts `types` but enumerates none
    LONG buffers;
    LONG bufferSize;

private:
    CCritSec m_lock;
    TestSourcePin m_pin;
};

// A pass-through transform for 16-bit PCM that inverts every byte, so the
// test sees that Transform ran. It counts its StartStreaming/StopStreaming.
class InvertTransform : public CTransformFilter {
public:
    InvertTransform();
    HRESULT CheckInputType(const CMediaType* mtIn) override;
    HRESULT CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
    HRESULT GetMediaType(int position, CMediaType* pmt) override;
    HRESULT Transform(IMediaSample* in, IMediaSample* out) override;
    HRESULT StartStreaming() override;
    HRESULT StopStreaming() override;

    CTransformInputPin* Input() { return static_cast<CTransformInputPin*>(GetPin(0)); }
    CTransformOutputPin* Output() { return static_cast<CTransformOutputPin*>(GetPin(1)); }

    int starts = 0; // filter lock
    int stops = 0; // filter lock
    LONG requestedBuffers = 2; // what DecideBufferSize asks for
    bool dropOddSamples = false;
    HRESULT bufferFailure = S_OK; // when set, DecideBufferSize fails with it
    HRESULT startFailure = S_OK; // when set, StartStreaming fails with it
    int transformed = 0; // receive lock
};

struct ReceivedSample {
    std::vector<BYTE> bytes;
    HRESULT timeResult;
    REFERENCE_TIME start;
    REFERENCE_TIME stop;
    bool discontinuity;
};

class TestSink;

class TestSinkPin : public CRenderedInputPin {
public:
    TestSinkPin(TestSink* filter, CCritSec* lock);
    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT GetMediaType(int position, CMediaType* pmt) override;
    HRESULT Receive(IMediaSample* sample) override;
    HRESULT BeginFlush() override;
    HRESULT EndFlush() override;
    HRESULT EndOfStream() override;
    HRESULT GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) override;

private:
    TestSink* m_sink;
};

// A renderer that keeps what it receives. With holdSamples set it keeps the
// samples themselves (so the upstream allocator runs dry) until Release().
class TestSink : public CBaseFilter {
public:
    explicit TestSink(std::vector<CMediaType> accepted, IUnknown* outer = nullptr);
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? &m_pin : nullptr; }
    TestSinkPin& Pin() { return m_pin; }

    std::vector<ReceivedSample> Samples() const;
    std::vector<BYTE> Bytes() const;
    void ReleaseHeld();
    bool WaitForSamples(size_t count, int timeoutMs);

    std::vector<CMediaType> accepted;
    bool proposeTypes = true; // false: accepts `accepted` but enumerates none
    ALLOCATOR_PROPERTIES requirements {}; // reported by GetAllocatorRequirements when cBuffers > 0
    bool holdSamples = false;

    mutable std::mutex mutex;
    std::condition_variable changed;
    std::vector<ReceivedSample> samples; // mutex
    std::vector<ComPtr<IMediaSample>> held; // mutex
    int beginFlushes = 0; // mutex
    int endFlushes = 0; // mutex
    int endOfStreams = 0; // mutex

private:
    CCritSec m_lock;
    TestSinkPin m_pin;
};

// Disconnects both ends, as the graph manager does.
void DisconnectPins(CBasePin* out, CBasePin* in);

} // namespace kestra_test
