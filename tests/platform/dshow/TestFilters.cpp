#include "TestFilters.h"

#include <chrono>
#include <cstring>

namespace kestra_test {

// Builds 16-bit PCM, with block align = channels * 2 and bytes per second = rate * block align.
// For example, 48000 Hz stereo gives a block align of 4 and 192000 bytes per second, and the
// sample size is one block.
CMediaType PcmType(DWORD rate, WORD channels)
{
    CMediaType type(&MEDIATYPE_Audio);
    type.SetSubtype(&MEDIASUBTYPE_PCM);
    type.SetFormatType(&FORMAT_WaveFormatEx);
    WAVEFORMATEX format {};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = channels;
    format.nSamplesPerSec = rate;
    format.wBitsPerSample = 16;
    format.nBlockAlign = static_cast<WORD>(channels * 2);
    format.nAvgBytesPerSec = rate * format.nBlockAlign;
    type.SetFormat(reinterpret_cast<const BYTE*>(&format), sizeof format);
    type.SetSampleSize(format.nBlockAlign);
    return type;
}

// Leaves the subtype unset and the VIDEOINFOHEADER all zero. Because its major type is not audio,
// InvertTransform::CheckInputType rejects it.
CMediaType VideoType()
{
    CMediaType type(&MEDIATYPE_Video);
    type.SetFormatType(&FORMAT_VideoInfo);
    VIDEOINFOHEADER info {};
    type.SetFormat(reinterpret_cast<const BYTE*>(&info), sizeof info);
    return type;
}

// ---------------------------------------------------------------------------

EventGraph::EventGraph()
    : CUnknown(L"EventGraph", nullptr)
{ }

// Exposes IMediaEventSink next to IFilterGraph, so a filter that looks up the event sink on its
// graph reports to this object.
HRESULT EventGraph::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (riid == IID_IFilterGraph)
        return GetInterface(static_cast<IFilterGraph*>(this), ppv);
    if (riid == IID_IMediaEventSink)
        return GetInterface(static_cast<IMediaEventSink*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// The event is appended under the mutex, and waiters are woken only after the lock is released so
// they do not wake straight into a held lock. This method never fails.
HRESULT EventGraph::Notify(LONG code, LONG_PTR param1, LONG_PTR param2)
{
    {
        std::lock_guard lock(m_mutex);
        m_events.push_back({ code, param1, param2 });
    }
    m_changed.notify_all();
    return S_OK;
}

// Returns a copy, so callers can inspect the events without holding the lock while Notify keeps
// appending.
std::vector<Event> EventGraph::Events() const
{
    std::lock_guard lock(m_mutex);
    return m_events;
}

size_t EventGraph::Count(LONG code) const
{
    std::lock_guard lock(m_mutex);
    size_t n = 0;
    for (const Event& e : m_events)
        n += e.code == code;
    return n;
}

// The predicate scans every recorded event, so an event recorded before the call also counts. The
// predicate runs under the lock, so a Notify between checks cannot be missed. Returns false only
// if the timeout passes with no matching event.
bool EventGraph::WaitFor(LONG code, int timeoutMs)
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        for (const Event& e : m_events)
            if (e.code == code)
                return true;
        return false;
    });
}

// ---------------------------------------------------------------------------

TestSourcePin::TestSourcePin(TestSource* filter, CCritSec* lock)
    : CBaseOutputPin(L"TestSourcePin", filter, lock, nullptr, L"Out")
    , m_source(filter)
{ }

// Puts IMediaSeeking on the output pin itself, which is where the seeking tests query for it.
HRESULT TestSourcePin::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (riid == IID_IMediaSeeking)
        return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
    return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

// Only an exact match with one of the source's types is accepted. A mismatch gives S_FALSE rather
// than an error code.
HRESULT TestSourcePin::CheckMediaType(const CMediaType* pmt)
{
    for (const CMediaType& type : m_source->types)
        if (type == *pmt)
            return S_OK;
    return S_FALSE;
}

// With proposeTypes false the pin offers no types at all. Connection then depends on the peer's
// proposals or on a type passed in explicitly.
HRESULT TestSourcePin::GetMediaType(int position, CMediaType* pmt)
{
    if (position < 0)
        return E_INVALIDARG;
    if (!m_source->proposeTypes || position >= static_cast<int>(m_source->types.size()))
        return VFW_S_NO_MORE_ITEMS;
    *pmt = m_source->types[position];
    return S_OK;
}

// Raises the request to at least the source's buffer count and size. If the allocator grants fewer
// or smaller buffers than that, the result is E_FAIL even though SetProperties succeeded.
HRESULT TestSourcePin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request)
{
    request->cBuffers = std::max(request->cBuffers, m_source->buffers);
    request->cbBuffer = std::max(request->cbBuffer, m_source->bufferSize);
    ALLOCATOR_PROPERTIES actual {};
    RETURN_IF_FAILED(allocator->SetProperties(request, &actual));
    return actual.cbBuffer < request->cbBuffer || actual.cBuffers < request->cBuffers ? E_FAIL : S_OK;
}

HRESULT TestSourcePin::GetCapabilities(DWORD* caps)
{
    *caps = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards | AM_SEEKING_CanGetDuration;
    return S_OK;
}

HRESULT TestSourcePin::IsFormatSupported(const GUID* format)
{
    return *format == TIME_FORMAT_MEDIA_TIME ? S_OK : S_FALSE;
}

HRESULT TestSourcePin::GetTimeFormat(GUID* format)
{
    *format = TIME_FORMAT_MEDIA_TIME;
    return S_OK;
}

// The duration is fixed at 25 seconds in reference-time units, whatever data is pushed.
HRESULT TestSourcePin::GetDuration(LONGLONG* duration)
{
    *duration = 25 * UNITS;
    return S_OK;
}

HRESULT TestSourcePin::GetCurrentPosition(LONGLONG* current)
{
    *current = position;
    return S_OK;
}

// Only an absolute current position is stored. Relative or absent positioning and the stop
// arguments are ignored, and the call still reports S_OK.
HRESULT TestSourcePin::SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG*, DWORD)
{
    if (current && (currentFlags & AM_SEEKING_PositioningBitsMask) == AM_SEEKING_AbsolutePositioning)
        position = *current;
    return S_OK;
}

TestSource::TestSource(std::vector<CMediaType> types, LONG buffers, LONG bufferSize)
    : CBaseFilter(L"TestSource", nullptr, &m_lock, GUID_NULL)
    , types(std::move(types))
    , buffers(buffers)
    , bufferSize(bufferSize)
    , m_pin(this, &m_lock)
{ }

// GetDeliveryBuffer stamps the times on the sample and may block until the allocator has a free
// buffer. Attach adopts that reference, so every early return releases the sample. Every pushed
// sample is a sync point, and a non-null type is attached so downstream sees a format change.
HRESULT TestSource::Push(
    const std::vector<BYTE>& bytes, REFERENCE_TIME start, REFERENCE_TIME stop, AM_MEDIA_TYPE* type)
{
    IMediaSample* raw = nullptr;
    RETURN_IF_FAILED(m_pin.GetDeliveryBuffer(&raw, &start, &stop, 0));
    ComPtr<IMediaSample> sample;
    sample.Attach(raw);
    BYTE* data = nullptr;
    RETURN_IF_FAILED(sample->GetPointer(&data));
    // Checked before the copy: bytes larger than the buffer give VFW_E_BUFFER_OVERFLOW and nothing
    // is delivered.
    if (static_cast<LONG>(bytes.size()) > sample->GetSize())
        return VFW_E_BUFFER_OVERFLOW;
    std::memcpy(data, bytes.data(), bytes.size());
    RETURN_IF_FAILED(sample->SetActualDataLength(static_cast<LONG>(bytes.size())));
    sample->SetTime(&start, &stop);
    sample->SetSyncPoint(TRUE);
    if (type)
        RETURN_IF_FAILED(sample->SetMediaType(type));
    return m_pin.Deliver(sample);
}

// ---------------------------------------------------------------------------

InvertTransform::InvertTransform()
    : CTransformFilter(L"InvertTransform", nullptr, GUID_NULL)
{ }

// The subtype is not checked: any audio type with a format block at least sizeof(WAVEFORMATEX)
// long is accepted.
HRESULT InvertTransform::CheckInputType(const CMediaType* mtIn)
{
    if (*mtIn->Type() != MEDIATYPE_Audio || *mtIn->FormatType() != FORMAT_WaveFormatEx
        || mtIn->FormatLength() < sizeof(WAVEFORMATEX))
        return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
}

// The output type must equal the input type exactly, because only the sample bytes change.
HRESULT InvertTransform::CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut)
{
    return *mtIn == *mtOut ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

// bufferFailure makes negotiation fail before anything is set. Output buffers are made at least as
// large as the input allocator's buffers, so a full input sample always fits when Transform copies
// it.
HRESULT InvertTransform::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request)
{
    RETURN_IF_FAILED(bufferFailure);
    ALLOCATOR_PROPERTIES input {};
    RETURN_IF_FAILED(m_pInput->PeekAllocator()->GetProperties(&input));
    request->cBuffers = std::max(request->cBuffers, requestedBuffers);
    request->cbBuffer = std::max(request->cbBuffer, input.cbBuffer);
    ALLOCATOR_PROPERTIES actual {};
    RETURN_IF_FAILED(allocator->SetProperties(request, &actual));
    return actual.cBuffers < request->cBuffers || actual.cbBuffer < request->cbBuffer ? E_FAIL : S_OK;
}

// Exactly one output type is offered: the type currently connected on the input pin.
HRESULT InvertTransform::GetMediaType(int position, CMediaType* pmt)
{
    if (position < 0)
        return E_INVALIDARG;
    if (position > 0)
        return VFW_S_NO_MORE_ITEMS;
    *pmt = m_pInput->CurrentMediaType();
    return S_OK;
}

// transformed is incremented only when dropOddSamples is set, because of the short-circuit. The
// 2nd, 4th and later even-numbered calls return S_FALSE, which the transform base class treats as
// dropping that sample.
HRESULT InvertTransform::Transform(IMediaSample* in, IMediaSample* out)
{
    if (dropOddSamples && (transformed++ % 2) == 1)
        return S_FALSE;
    BYTE* src = nullptr;
    BYTE* dst = nullptr;
    RETURN_IF_FAILED(in->GetPointer(&src));
    RETURN_IF_FAILED(out->GetPointer(&dst));
    const LONG length = in->GetActualDataLength();
    // The loop writes length bytes into out without a size check. It relies on DecideBufferSize
    // making output buffers at least as large as input ones.
    for (LONG i = 0; i < length; ++i)
        dst[i] = static_cast<BYTE>(~src[i]);
    return out->SetActualDataLength(length);
}

// startFailure fails the start before it is counted, so starts counts only successful starts.
HRESULT InvertTransform::StartStreaming()
{
    RETURN_IF_FAILED(startFailure);
    ++starts;
    return S_OK;
}

HRESULT InvertTransform::StopStreaming()
{
    ++stops;
    return S_OK;
}

// ---------------------------------------------------------------------------

TestSinkPin::TestSinkPin(TestSink* filter, CCritSec* lock)
    : CRenderedInputPin(L"TestSinkPin", filter, lock, nullptr, L"In")
    , m_sink(filter)
{ }

// Unlike TestSourcePin, a mismatch is reported as VFW_E_TYPE_NOT_ACCEPTED.
HRESULT TestSinkPin::CheckMediaType(const CMediaType* pmt)
{
    for (const CMediaType& type : m_sink->accepted)
        if (type == *pmt)
            return S_OK;
    return VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT TestSinkPin::GetMediaType(int position, CMediaType* pmt)
{
    if (position < 0)
        return E_INVALIDARG;
    if (!m_sink->proposeTypes || position >= static_cast<int>(m_sink->accepted.size()))
        return VFW_S_NO_MORE_ITEMS;
    *pmt = m_sink->accepted[position];
    return S_OK;
}

// The base Receive checks state and flushing. Any result other than S_OK, including S_FALSE,
// returns before anything is recorded. With holdSamples set, a reference is kept so the allocator
// cannot reuse that buffer until ReleaseHeld or BeginFlush.
HRESULT TestSinkPin::Receive(IMediaSample* sample)
{
    const HRESULT hr = CRenderedInputPin::Receive(sample);
    if (hr != S_OK)
        return hr;
    ReceivedSample received {};
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    received.bytes.assign(data, data + sample->GetActualDataLength());
    received.timeResult = sample->GetTime(&received.start, &received.stop);
    received.discontinuity = sample->IsDiscontinuity() == S_OK;
    {
        std::lock_guard lock(m_sink->mutex);
        m_sink->samples.push_back(std::move(received));
        if (m_sink->holdSamples)
            m_sink->held.emplace_back(sample);
    }
    m_sink->changed.notify_all();
    return S_OK;
}

HRESULT TestSinkPin::BeginFlush()
{
    {
        std::lock_guard lock(m_sink->mutex);
        ++m_sink->beginFlushes;
        // Dropping held samples here returns their buffers, so an upstream filter blocked waiting
        // for a free buffer can finish the flush.
        m_sink->held.clear();
    }
    return CRenderedInputPin::BeginFlush();
}

HRESULT TestSinkPin::EndFlush()
{
    {
        std::lock_guard lock(m_sink->mutex);
        ++m_sink->endFlushes;
    }
    return CRenderedInputPin::EndFlush();
}

HRESULT TestSinkPin::EndOfStream()
{
    // Only an end of stream the base class accepted is counted, but waiters are woken either way.
    const HRESULT hr = CRenderedInputPin::EndOfStream();
    if (hr == S_OK) {
        std::lock_guard lock(m_sink->mutex);
        ++m_sink->endOfStreams;
    }
    m_sink->changed.notify_all();
    return hr;
}

HRESULT TestSinkPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props)
{
    // A buffer count of zero or less means the sink states no requirements, so E_NOTIMPL is
    // returned.
    if (m_sink->requirements.cBuffers <= 0)
        return E_NOTIMPL;
    *props = m_sink->requirements;
    return S_OK;
}

// outer is passed to CBaseFilter, so the sink can be aggregated.
TestSink::TestSink(std::vector<CMediaType> accepted, IUnknown* outer)
    : CBaseFilter(L"TestSink", outer, &m_lock, GUID_NULL)
    , accepted(std::move(accepted))
    , m_pin(this, &m_lock)
{ }

std::vector<ReceivedSample> TestSink::Samples() const
{
    std::lock_guard lock(mutex);
    return samples;
}

std::vector<BYTE> TestSink::Bytes() const
{
    std::lock_guard lock(mutex);
    std::vector<BYTE> all;
    for (const ReceivedSample& s : samples)
        all.insert(all.end(), s.bytes.begin(), s.bytes.end());
    return all;
}

// The held samples are swapped out under the lock but released after it is dropped, so their
// release does not run while the sink mutex is held.
void TestSink::ReleaseHeld()
{
    std::vector<ComPtr<IMediaSample>> release;
    {
        std::lock_guard lock(mutex);
        release.swap(held);
    }
}

// count is compared with the total number of samples received so far, not with samples that arrive
// after the call.
bool TestSink::WaitForSamples(size_t count, int timeoutMs)
{
    std::unique_lock lock(mutex);
    return changed.wait_for(
        lock, std::chrono::milliseconds(timeoutMs), [&] { return samples.size() >= count; });
}

void DisconnectPins(CBasePin* out, CBasePin* in)
{
    out->Disconnect();
    in->Disconnect();
}

} // namespace kestra_test
