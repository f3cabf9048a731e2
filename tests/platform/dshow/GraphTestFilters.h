// Small filters that drive and observe real graphs in the engine's tests: a
// scripted push source, a renderer that accepts one media type, and a
// converter between two media types. Each counts its live instances, so a
// test can prove that a graph released every object.
#pragma once

#include "platform/com/ComPtr.h"
#include "platform/dshow/BaseFilter.h"
#include "platform/dshow/BasePin.h"
#include "platform/dshow/RenderedInputPin.h"
#include "platform/dshow/SourceStream.h"
#include "platform/dshow/TransformFilter.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace graph_testing {

// Live instances of the filters below.
extern std::atomic<int> liveFilters;

// The order in which filters saw state changes: "Pause sink", "Run source", ...
class StateLog {
public:
    void add(const std::string& entry);
    std::vector<std::string> entries() const;

private:
    mutable std::mutex lock_;
    std::vector<std::string> entries_;
};

CMediaType MakeType(const GUID& major, const GUID& subtype);

// One step of a source's script.
struct Step {
    enum Kind { Sample, BeginFlush, EndFlush, NewSegment, WaitForRelease, EndOfStream } kind = Sample;
    std::vector<BYTE> bytes; // Sample: the payload
    std::optional<LONGLONG> position; // Sample: stamped as times (position, position + size)
};

class CTestSource;

class CTestSourcePin : public CSourceStream {
public:
    CTestSourcePin(CTestSource* source, CCritSec* lock, HRESULT* phr);
    HRESULT CheckMediaType(const CMediaType* type) override;
    HRESULT GetMediaType(int position, CMediaType* type) override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
    // Records the result for LastDeliver.
    HRESULT Deliver(IMediaSample* sample) override;

protected:
    // Plays the script's steps up to its next sample, which it fills.
    HRESULT FillBuffer(IMediaSample* sample) override;
    HRESULT OnThreadCreate() override;
    void OnStopRequested() override;

private:
    CTestSource* const source_;
    size_t next_ = 0; // the next step of the script; streaming thread
};

// Pushes its script (or, when `endless`, the same sample for ever) from the
// moment it pauses, on the source-stream base's thread; after the last step
// it waits for Stop.
class CTestSource : public CBaseFilter {
public:
    CTestSource(CMediaType type, std::vector<Step> script, std::shared_ptr<StateLog> log = nullptr,
        bool endless = false, LONG bufferSize = 4096);
    ~CTestSource() override;

    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? &pin_ : nullptr; }
    HRESULT Stop() override;
    HRESULT Pause() override;
    HRESULT Run(REFERENCE_TIME start) override;

    // Lets a WaitForRelease step go on.
    void Proceed() { release_.Set(); }
    // The result of the last Deliver of a sample.
    HRESULT LastDeliver() const { return lastDeliver_; }
    IPin* Output() { return &pin_; }

private:
    friend class CTestSourcePin;
    CCritSec lock_;
    CTestSourcePin pin_;
    const CMediaType type_;
    const std::vector<Step> script_;
    const std::shared_ptr<StateLog> log_;
    const bool endless_;
    const LONG bufferSize_;
    CAMEvent release_ { TRUE }; // Proceed, or a stop
    CAMEvent stopped_ { TRUE }; // a stop was requested
    std::atomic<HRESULT> lastDeliver_ = S_OK;
};

class CTestSink;

class CTestSinkPin : public CRenderedInputPin {
public:
    CTestSinkPin(CTestSink* sink, CCritSec* lock, HRESULT* phr);
    HRESULT CheckMediaType(const CMediaType* type) override;
    HRESULT Receive(IMediaSample* sample) override;
    // Refuses to read from an upstream allocator when the sink wants its own.
    HRESULT NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) override;

private:
    CTestSink* const sink_;
};

// A renderer for one media type (GUID_NULL major: any). When `cueing`, it
// reports VFW_S_STATE_INTERMEDIATE while paused until its first sample came,
// as a renderer waiting for data does. It has a volume and a duration, so
// the graph's IBasicAudio and IMediaSeeking can reach it.
class CTestSink : public CBaseFilter, public IBasicAudio, public IMediaSeeking {
public:
    CTestSink(GUID major, GUID subtype, std::shared_ptr<StateLog> log = nullptr, bool cueing = false);
    ~CTestSink() override;

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override;

    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? &pin_ : nullptr; }
    HRESULT Stop() override;
    HRESULT Pause() override;
    HRESULT Run(REFERENCE_TIME start) override;
    HRESULT GetState(DWORD msTimeout, FILTER_STATE* state) override;

    // IBasicAudio
    HRESULT put_Volume(LONG volume) override;
    HRESULT get_Volume(LONG* volume) override;
    HRESULT put_Balance(LONG) override { return E_NOTIMPL; }
    HRESULT get_Balance(LONG*) override { return E_NOTIMPL; }

    // IMediaSeeking: a fixed duration of 5 s; positions are recorded.
    HRESULT GetCapabilities(DWORD* capabilities) override;
    HRESULT CheckCapabilities(DWORD*) override { return E_NOTIMPL; }
    HRESULT IsFormatSupported(const GUID* format) override;
    HRESULT QueryPreferredFormat(GUID*) override { return E_NOTIMPL; }
    HRESULT GetTimeFormat(GUID*) override { return E_NOTIMPL; }
    HRESULT IsUsingTimeFormat(const GUID*) override { return E_NOTIMPL; }
    HRESULT SetTimeFormat(const GUID*) override { return E_NOTIMPL; }
    HRESULT GetDuration(LONGLONG* duration) override;
    HRESULT GetStopPosition(LONGLONG*) override { return E_NOTIMPL; }
    HRESULT GetCurrentPosition(LONGLONG*) override { return E_NOTIMPL; }
    HRESULT ConvertTimeFormat(LONGLONG*, const GUID*, LONGLONG, const GUID*) override { return E_NOTIMPL; }
    HRESULT SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags) override;
    HRESULT GetPositions(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }
    HRESULT GetAvailable(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }
    HRESULT SetRate(double) override { return E_NOTIMPL; }
    HRESULT GetRate(double*) override { return E_NOTIMPL; }
    HRESULT GetPreroll(LONGLONG*) override { return E_NOTIMPL; }

    IPin* Input() { return &pin_; }
    // Makes the sink refuse allocators it may only read from.
    void WantOwnBuffers() { ownBuffers_ = true; }
    size_t Samples() const { return samples_; }
    std::vector<BYTE> Bytes() const;
    // The start time of every sample received (-1 for a sample without times).
    std::vector<REFERENCE_TIME> Starts() const;
    LONG Volume() const { return volume_; }
    LONGLONG SoughtTo() const { return soughtTo_; }

private:
    friend class CTestSinkPin;
    CCritSec lock_;
    CTestSinkPin pin_;
    const GUID major_, subtype_;
    const std::shared_ptr<StateLog> log_;
    const bool cueing_;
    bool ownBuffers_ = false; // set before connection
    CAMEvent firstSample_ { TRUE };
    std::atomic<size_t> samples_ = 0;
    mutable std::mutex bytesLock_;
    std::vector<BYTE> bytes_; // with bytesLock_
    std::vector<REFERENCE_TIME> starts_; // with bytesLock_
    std::atomic<LONG> volume_ = 0;
    std::atomic<LONGLONG> soughtTo_ = -1;
};

// Turns one media type into another, copying the bytes.
class CTestConverter : public CTransformFilter {
public:
    CTestConverter(CMediaType from, CMediaType to, std::shared_ptr<StateLog> log = nullptr);
    ~CTestConverter() override;

    HRESULT CheckInputType(const CMediaType* in) override;
    HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
    HRESULT GetMediaType(int position, CMediaType* type) override;
    HRESULT Transform(IMediaSample* in, IMediaSample* out) override;
    HRESULT Stop() override;
    HRESULT Pause() override;
    HRESULT Run(REFERENCE_TIME start) override;

private:
    const CMediaType from_, to_;
    const std::shared_ptr<StateLog> log_;
};

// Passes samples on and, when streaming stops, writes `header` at offset 0
// of the stream its downstream pin offers, as a file format writer does.
class CTestHeaderWriter : public CTestConverter {
public:
    CTestHeaderWriter(CMediaType type, std::vector<BYTE> header);
    HRESULT StopStreaming() override;
    HRESULT HeaderResult() const { return headerResult_; }

private:
    const std::vector<BYTE> header_;
    HRESULT headerResult_ = S_FALSE; // filter lock
};

// A new filter graph manager, and a new standard filter, through the class registry.
ComPtr<IGraphBuilder> NewGraph();
ComPtr<IBaseFilter> NewFilter(REFCLSID clsid);

// The interface iid of object (null when it has none).
template <class I> ComPtr<I> Query(IUnknown* object, REFIID iid)
{
    ComPtr<I> result;
    object->QueryInterface(iid, reinterpret_cast<void**>(result.GetAddressOf()));
    return result;
}

// The graph's next event, or 0 when none arrives within msTimeout.
LONG NextEvent(IMediaEventEx* events, LONG msTimeout, LONG_PTR* param1 = nullptr);

// Deterministic test bytes.
std::vector<BYTE> Pattern(size_t size, unsigned seed);

// The whole content of a file (empty when it cannot be read).
std::vector<BYTE> ReadFile(const std::string& path);

// A fresh path in the test's temporary directory.
std::string TempPath(const std::string& name);
std::wstring Wide(const std::string& text);

} // namespace graph_testing
