/*
 * Provides test filters for exercising a filter graph: a scripted source, a recording sink, a
 * pass-through converter, and a variant of the converter that writes a header into its downstream
 * peer on stop. The source's output pin plays a list of Steps on the streaming thread: samples,
 * flushes, segments, waits and end of stream. The source and its pin share two events: release_
 * gates WaitForRelease steps, and stopped_ parks the thread once the script runs out. Each filter
 * logs its state changes to an optional shared StateLog and adjusts liveFilters in its constructor
 * and destructor, so tests can check call order and leaks. The helpers at the end create graphs
 * and filters, read events, make repeatable byte patterns and build temp paths.
 */
#include "tests/platform/dshow/GraphTestFilters.h"

#include "platform/dshow/ClassRegistry.h"
#include "platform/dshow/MediaGuids.h"
#include "platform/dshow/MediaType.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace graph_testing {

// Each test filter constructor increments this and each destructor decrements it, so zero means no
// test filter is alive.
std::atomic<int> liveFilters = 0;

// {6B1D5A64-2E33-4C4F-9A8E-0F1D2C3B4A51} and neighbours: ids of the test classes.
constexpr CLSID kSourceClsid = MakeGuid("6B1D5A64-2E33-4C4F-9A8E-0F1D2C3B4A51");
constexpr CLSID kSinkClsid = MakeGuid("6B1D5A64-2E33-4C4F-9A8E-0F1D2C3B4A52");
constexpr CLSID kConverterClsid = MakeGuid("6B1D5A64-2E33-4C4F-9A8E-0F1D2C3B4A53");

// Serialized by lock_ so filters on streaming and application threads can append at the same time.
void StateLog::add(const std::string& entry)
{
    std::lock_guard lock(lock_);
    entries_.push_back(entry);
}

// Returns a copy taken under the lock, so a test can read it while filters keep appending.
std::vector<std::string> StateLog::entries() const
{
    std::lock_guard lock(lock_);
    return entries_;
}

// Only the major and sub type vary; the format is FORMAT_None and samples are marked
// variable-size.
CMediaType MakeType(const GUID& major, const GUID& subtype)
{
    CMediaType type;
    type.majortype = major;
    type.subtype = subtype;
    type.formattype = FORMAT_None;
    type.bFixedSizeSamples = FALSE;
    return type;
}

// ---------------------------------------------------------------------------
// Source

CTestSourcePin::CTestSourcePin(CTestSource* source, CCritSec* lock, HRESULT* phr)
    : CSourceStream(L"Test source output", phr, source, lock, L"Out")
    , source_(source)
{ }

// Accepts only a type equal to the one the source was built with.
HRESULT CTestSourcePin::CheckMediaType(const CMediaType* type)
{
    return *type == source_->type_ ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

// Offers exactly one type, at position 0; later positions end the enumeration and negative ones
// are rejected.
HRESULT CTestSourcePin::GetMediaType(int position, CMediaType* type)
{
    if (position < 0)
        return E_INVALIDARG;
    if (position > 0)
        return VFW_S_NO_MORE_ITEMS;
    *type = source_->type_;
    return S_OK;
}

// Keeps any larger downstream request but demands at least 4 buffers of bufferSize_ bytes. For
// example, a request for 0 bytes with bufferSize_ 4096 becomes 4096, and an allocator that grants
// only 2048 makes this return E_FAIL.
HRESULT CTestSourcePin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request)
{
    request->cBuffers = std::max<LONG>(request->cBuffers, 4);
    request->cbBuffer = std::max(request->cbBuffer, source_->bufferSize_);
    request->cbAlign = std::max<LONG>(request->cbAlign, 1);
    ALLOCATOR_PROPERTIES actual {};
    RETURN_IF_FAILED(allocator->SetProperties(request, &actual));
    return actual.cbBuffer < source_->bufferSize_ ? E_FAIL : S_OK;
}

// Stores every delivery result in lastDeliver_, including refusals of samples sent during a flush,
// so a test can see whether downstream accepted each sample.
HRESULT CTestSourcePin::Deliver(IMediaSample* sample)
{
    const HRESULT hr = CSourceStream::Deliver(sample);
    source_->lastDeliver_ = hr;
    return hr;
}

HRESULT CTestSourcePin::OnThreadCreate()
{
    // Here rather than when the thread starts streaming: a test may Proceed
    // as soon as Pause has returned.
    next_ = 0;
    // Both events are left set by OnStopRequested, so they must be cleared here for the waits in
    // FillBuffer to block again on the next run.
    source_->release_.Reset();
    source_->stopped_.Reset();
    return S_OK;
}

// Wakes a streaming thread blocked in a WaitForRelease step or at the end of the script. After a
// release wait, the next StopRequested check returns S_FALSE.
void CTestSourcePin::OnStopRequested()
{
    source_->stopped_.Set();
    source_->release_.Set();
}

namespace {

// Copies the step's bytes into the sample and sets its length. When the step has a position, the
// time span covers one unit per byte; for example, position 1000 with 16 bytes gives 1000 to 1016.
HRESULT FillFromStep(IMediaSample* sample, const Step& step)
{
    BYTE* data = nullptr;
    RETURN_IF_FAILED(sample->GetPointer(&data));
    std::memcpy(data, step.bytes.data(), step.bytes.size());
    sample->SetActualDataLength(static_cast<LONG>(step.bytes.size()));
    if (step.position) {
        REFERENCE_TIME start = *step.position;
        REFERENCE_TIME stop = start + static_cast<LONGLONG>(step.bytes.size());
        sample->SetTime(&start, &stop);
    }
    return S_OK;
}

} // namespace

// Walks the script from next_, which persists across calls. Each call consumes control steps until
// it reaches a Sample to return in the given buffer, or until the run ends. In endless mode it
// replays only the first step and never advances next_.
HRESULT CTestSourcePin::FillBuffer(IMediaSample* sample)
{
    const std::vector<Step>& script = source_->script_;
    // Set only between BeginFlush and EndFlush within this call. Samples met while it is set never
    // return from the loop, so the flag cannot be lost mid-flush.
    bool flushing = false;
    while (source_->endless_ || next_ < script.size()) {
        // Checked before every step so that a stop request ends the run even in endless mode.
        if (StopRequested())
            return S_FALSE;
        const Step& step = source_->endless_ ? script.front() : script[next_++];
        switch (step.kind) {
        case Step::Sample:
            if (flushing) {
                // Sent while the script flushes, to be refused: delivered
                // here, since a refusal ends the base's streaming run.
                ComPtr<IMediaSample> refused;
                // Uses a separate buffer because the base's buffer is kept for the next real
                // Sample this call returns.
                RETURN_IF_FAILED(GetDeliveryBuffer(refused.GetAddressOf(), nullptr, nullptr, 0));
                RETURN_IF_FAILED(FillFromStep(refused.Get(), step));
                Deliver(refused.Get());
                break;
            }
            return FillFromStep(sample, step);
        case Step::BeginFlush:
            flushing = true;
            DeliverBeginFlush();
            break;
        case Step::EndFlush:
            flushing = false;
            DeliverEndFlush();
            break;
        case Step::NewSegment:
            // Announces a segment starting at time 0 with no end, at normal rate.
            DeliverNewSegment(0, MAX_TIME, 1.0);
            break;
        case Step::WaitForRelease:
            // Blocks the streaming thread until the test sets release_ or a stop request does.
            source_->release_.Wait();
            break;
        case Step::EndOfStream:
            // S_FALSE makes the base class send end of stream and leave its streaming loop.
            return S_FALSE;
        }
    }
    // The script is over without an end of stream: nothing more until Stop.
    source_->stopped_.Wait();
    return S_FALSE;
}

// An endless source reads script.front(), so it needs a non-empty script. bufferSize_ is the
// minimum bytes per buffer the pin insists on.
CTestSource::CTestSource(
    CMediaType type, std::vector<Step> script, std::shared_ptr<StateLog> log, bool endless, LONG bufferSize)
    : CBaseFilter(L"Test source", nullptr, &lock_, kSourceClsid)
    , pin_(this, &lock_, nullptr)
    , type_(std::move(type))
    , script_(std::move(script))
    , log_(std::move(log))
    , endless_(endless)
    , bufferSize_(bufferSize)
{
    ++liveFilters;
}

CTestSource::~CTestSource()
{
    --liveFilters;
}

// Every filter here logs before calling the base, so the log shows the order in which the graph
// changed the filters' states.
HRESULT CTestSource::Stop()
{
    if (log_)
        log_->add("Stop source");
    return CBaseFilter::Stop();
}

HRESULT CTestSource::Pause()
{
    if (log_)
        log_->add("Pause source");
    return CBaseFilter::Pause();
}

HRESULT CTestSource::Run(REFERENCE_TIME start)
{
    if (log_)
        log_->add("Run source");
    return CBaseFilter::Run(start);
}

// ---------------------------------------------------------------------------
// Sink

CTestSinkPin::CTestSinkPin(CTestSink* sink, CCritSec* lock, HRESULT* phr)
    : CRenderedInputPin(L"Test sink input", sink, lock, phr, L"In")
    , sink_(sink)
{ }

// A sink built with GUID_NULL as major accepts any type. Otherwise both major and sub type must
// match; the format is not checked.
HRESULT CTestSinkPin::CheckMediaType(const CMediaType* type)
{
    if (sink_->major_ == GUID_NULL)
        return S_OK;
    return type->majortype == sink_->major_ && type->subtype == sink_->subtype_ ? S_OK
                                                                                : VFW_E_TYPE_NOT_ACCEPTED;
}

// The base checks state and flushing first. Any result other than S_OK, such as a refusal during a
// flush, returns without recording anything.
HRESULT CTestSinkPin::Receive(IMediaSample* sample)
{
    const HRESULT hr = CRenderedInputPin::Receive(sample);
    if (hr != S_OK)
        return hr;
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    {
        std::lock_guard lock(sink_->bytesLock_);
        // Bytes and starts are updated together under bytesLock_, so index i of Starts() belongs
        // to the i-th recorded sample, with -1 marking a sample that has no time.
        sink_->bytes_.insert(sink_->bytes_.end(), data, data + sample->GetActualDataLength());
        REFERENCE_TIME start = -1, stop = -1;
        sink_->starts_.push_back(SUCCEEDED(sample->GetTime(&start, &stop)) ? start : -1);
    }
    ++sink_->samples_;
    // Signals GetState's cueing wait; Stop clears it again.
    sink_->firstSample_.Set();
    return S_OK;
}

// Refuses a read-only allocator when ownBuffers_ is set; otherwise the base decides.
HRESULT CTestSinkPin::NotifyAllocator(IMemAllocator* allocator, BOOL readOnly)
{
    if (readOnly && sink_->ownBuffers_)
        return E_FAIL;
    return CRenderedInputPin::NotifyAllocator(allocator, readOnly);
}

CTestSink::CTestSink(GUID major, GUID subtype, std::shared_ptr<StateLog> log, bool cueing)
    : CBaseFilter(L"Test sink", nullptr, &lock_, kSinkClsid)
    , pin_(this, &lock_, nullptr)
    , major_(major)
    , subtype_(subtype)
    , log_(std::move(log))
    , cueing_(cueing)
{
    ++liveFilters;
}

CTestSink::~CTestSink()
{
    --liveFilters;
}

// Exposes IBasicAudio and IMediaSeeking so volume and seeking calls can reach the sink; any other
// interface goes to the base.
HRESULT CTestSink::NonDelegatingQueryInterface(REFIID riid, void** object)
{
    if (riid == IID_IBasicAudio)
        return GetInterface(static_cast<IBasicAudio*>(this), object);
    if (riid == IID_IMediaSeeking)
        return GetInterface(static_cast<IMediaSeeking*>(this), object);
    return CBaseFilter::NonDelegatingQueryInterface(riid, object);
}

HRESULT CTestSink::Stop()
{
    if (log_)
        log_->add("Stop sink");
    // Cleared so that the next pause waits for a fresh first sample before reporting Paused.
    firstSample_.Reset();
    return CBaseFilter::Stop();
}

HRESULT CTestSink::Pause()
{
    if (log_)
        log_->add("Pause sink");
    return CBaseFilter::Pause();
}

HRESULT CTestSink::Run(REFERENCE_TIME start)
{
    if (log_)
        log_->add("Run sink");
    return CBaseFilter::Run(start);
}

// A cueing sink reports Paused as intermediate until its first sample arrives. For example, a
// paused sink with no sample after a 100 ms timeout returns VFW_S_STATE_INTERMEDIATE. Non-cueing
// sinks, and states other than Paused, return the base result.
HRESULT CTestSink::GetState(DWORD msTimeout, FILTER_STATE* state)
{
    const HRESULT hr = CBaseFilter::GetState(msTimeout, state);
    if (FAILED(hr) || !cueing_ || *state != State_Paused)
        return hr;
    return firstSample_.Wait(msTimeout) ? S_OK : VFW_S_STATE_INTERMEDIATE;
}

HRESULT CTestSink::put_Volume(LONG volume)
{
    volume_ = volume;
    return S_OK;
}

HRESULT CTestSink::get_Volume(LONG* volume)
{
    *volume = volume_;
    return S_OK;
}

// Claims only absolute seeking and duration, which matches SetPositions recording only absolute
// current positions.
HRESULT CTestSink::GetCapabilities(DWORD* capabilities)
{
    *capabilities = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanGetDuration;
    return S_OK;
}

HRESULT CTestSink::IsFormatSupported(const GUID* format)
{
    return *format == TIME_FORMAT_MEDIA_TIME ? S_OK : S_FALSE;
}

// A fixed duration of 5 seconds in 100 ns units.
HRESULT CTestSink::GetDuration(LONGLONG* duration)
{
    *duration = 5 * UNITS;
    return S_OK;
}

// Stores only absolute current positions in soughtTo_. Relative or absent positions are accepted
// but ignored, and stop positions are never read.
HRESULT CTestSink::SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG*, DWORD)
{
    if (current && (currentFlags & AM_SEEKING_PositioningBitsMask) == AM_SEEKING_AbsolutePositioning)
        soughtTo_ = *current;
    return S_OK;
}

// Copies under bytesLock_ because Receive appends on the streaming thread.
std::vector<BYTE> CTestSink::Bytes() const
{
    std::lock_guard lock(bytesLock_);
    return bytes_;
}

std::vector<REFERENCE_TIME> CTestSink::Starts() const
{
    std::lock_guard lock(bytesLock_);
    return starts_;
}

// ---------------------------------------------------------------------------
// Converter

CTestConverter::CTestConverter(CMediaType from, CMediaType to, std::shared_ptr<StateLog> log)
    : CTransformFilter(L"Test converter", nullptr, kConverterClsid)
    , from_(std::move(from))
    , to_(std::move(to))
    , log_(std::move(log))
{
    ++liveFilters;
}

CTestConverter::~CTestConverter()
{
    --liveFilters;
}

// Compares only major and sub type with from_; the format is not checked.
HRESULT CTestConverter::CheckInputType(const CMediaType* in)
{
    return in->majortype == from_.majortype && in->subtype == from_.subtype ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CTestConverter::CheckTransform(const CMediaType* in, const CMediaType* out)
{
    RETURN_IF_FAILED(CheckInputType(in));
    return out->majortype == to_.majortype && out->subtype == to_.subtype ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

// Sizes output buffers to at least the input allocator's buffer, so Transform's straight copy
// fits, with at least 2 of them. For example, an input buffer of 4096 and a request of 0 gives
// 4096. Fails if the allocator grants less than was asked.
HRESULT CTestConverter::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request)
{
    ALLOCATOR_PROPERTIES in {};
    RETURN_IF_FAILED(m_pInput->PeekAllocator()->GetProperties(&in));
    request->cBuffers = std::max<LONG>(request->cBuffers, 2);
    request->cbBuffer = std::max(request->cbBuffer, in.cbBuffer);
    request->cbAlign = std::max<LONG>(request->cbAlign, 1);
    ALLOCATOR_PROPERTIES actual {};
    RETURN_IF_FAILED(allocator->SetProperties(request, &actual));
    return actual.cbBuffer < request->cbBuffer ? E_FAIL : S_OK;
}

// Offers only to_, at position 0.
HRESULT CTestConverter::GetMediaType(int position, CMediaType* type)
{
    if (position < 0)
        return E_INVALIDARG;
    if (position > 0)
        return VFW_S_NO_MORE_ITEMS;
    *type = to_;
    return S_OK;
}

// Copies the input unchanged; an input longer than the output buffer gives VFW_E_BUFFER_OVERFLOW
// instead of writing past the buffer.
HRESULT CTestConverter::Transform(IMediaSample* in, IMediaSample* out)
{
    BYTE* source = nullptr;
    BYTE* target = nullptr;
    RETURN_IF_FAILED(in->GetPointer(&source));
    RETURN_IF_FAILED(out->GetPointer(&target));
    const LONG length = in->GetActualDataLength();
    if (length > out->GetSize())
        return VFW_E_BUFFER_OVERFLOW;
    std::memcpy(target, source, static_cast<size_t>(length));
    return out->SetActualDataLength(length);
}

HRESULT CTestConverter::Stop()
{
    if (log_)
        log_->add("Stop converter");
    return CTransformFilter::Stop();
}

HRESULT CTestConverter::Pause()
{
    if (log_)
        log_->add("Pause converter");
    return CTransformFilter::Pause();
}

HRESULT CTestConverter::Run(REFERENCE_TIME start)
{
    if (log_)
        log_->add("Run converter");
    return CTransformFilter::Run(start);
}

// Input and output are both type, so samples pass through untouched.
CTestHeaderWriter::CTestHeaderWriter(CMediaType type, std::vector<BYTE> header)
    : CTestConverter(type, type)
    , header_(std::move(header))
{ }

// On stop, rewinds the downstream peer's IStream to 0 and writes header_ over the start of what
// was streamed. headerResult_ keeps the first failing result, or the write's result, for tests to
// check; an unconnected output gives E_FAIL.
HRESULT CTestHeaderWriter::StopStreaming()
{
    IPin* peer = m_pOutput ? m_pOutput->GetConnected() : nullptr;
    if (!peer)
        return headerResult_ = E_FAIL;
    ComPtr<IStream> stream;
    headerResult_ = peer->QueryInterface(IID_IStream, reinterpret_cast<void**>(stream.GetAddressOf()));
    if (SUCCEEDED(headerResult_))
        headerResult_ = stream->Seek(LARGE_INTEGER { 0 }, STREAM_SEEK_SET, nullptr);
    if (SUCCEEDED(headerResult_))
        headerResult_ = stream->Write(header_.data(), static_cast<ULONG>(header_.size()), nullptr);
    return headerResult_;
}

// ---------------------------------------------------------------------------

ComPtr<IGraphBuilder> NewGraph()
{
    // Returns an empty pointer if creation fails.
    ComPtr<IGraphBuilder> graph;
    CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_ALL, IID_IGraphBuilder,
        reinterpret_cast<void**>(graph.GetAddressOf()));
    return graph;
}

// Waits up to msTimeout for one event, frees its parameters, and returns its code. Any result
// other than S_OK from GetEvent gives 0. Only param1 is handed out, and only as a plain value,
// since the parameters have already been freed.
LONG NextEvent(IMediaEventEx* events, LONG msTimeout, LONG_PTR* param1)
{
    LONG code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    if (events->GetEvent(&code, &p1, &p2, msTimeout) != S_OK)
        return 0;
    events->FreeEventParams(code, p1, p2);
    if (param1)
        *param1 = p1;
    return code;
}

ComPtr<IBaseFilter> NewFilter(REFCLSID clsid)
{
    ComPtr<IBaseFilter> filter;
    CoCreateInstance(
        clsid, nullptr, CLSCTX_ALL, IID_IBaseFilter, reinterpret_cast<void**>(filter.GetAddressOf()));
    return filter;
}

// Repeatable bytes: the same size and seed always give the same vector. Each byte is bits 16 to 23
// of a linear congruential state seeded from seed.
std::vector<BYTE> Pattern(size_t size, unsigned seed)
{
    std::vector<BYTE> bytes(size);
    unsigned x = seed * 2654435761u + 1;
    for (BYTE& b : bytes) {
        x = x * 1103515245u + 12345u;
        b = static_cast<BYTE>(x >> 16);
    }
    return bytes;
}

// A file that cannot be opened yields an empty vector.
std::vector<BYTE> ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

// Names include the process id, under TMPDIR, or /tmp when TMPDIR is unset or empty. Any existing
// file at the path is removed first, so each test starts without it.
std::string TempPath(const std::string& name)
{
    const char* dir = std::getenv("TMPDIR");
    std::string path
        = std::string(dir && *dir ? dir : "/tmp") + "/kestra-engine-" + std::to_string(getpid()) + "-" + name;
    std::remove(path.c_str());
    return path;
}

// Widens each char by value, one to one, with no multibyte decoding.
std::wstring Wide(const std::string& text)
{
    return std::wstring(text.begin(), text.end());
}

} // namespace graph_testing
