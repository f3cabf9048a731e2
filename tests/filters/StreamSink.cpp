/*
 * Implements the test sink that plays the File Writer's part. Each sample's start time is taken as
 * the byte offset of its data, and the optional IStream writes through the same path at a seek
 * position. write always extends m_extent and copies bytes only when keepBytes is set. Receive
 * also counts samples, stamps them, and can refuse the sample at the chosen index.
 */
#include "tests/filters/StreamSink.h"

#include "platform/dshow/MediaGuids.h"
#include "platform/dshow/RenderedInputPin.h"

#include <algorithm>
#include <cstring>

namespace kestra::test {

class StreamSink::InputPin : public CRenderedInputPin, public IStream {
public:
    InputPin(StreamSink* sink, HRESULT* phr)
        : CRenderedInputPin(L"stream sink input", sink, &sink->m_lock, phr, L"In")
        , m_sink(*sink)
    { }

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override
    {
        // IStream and ISequentialStream are offered only when the option is on, so a test can run
        // without them.
        if (m_sink.m_options.offerStream && (riid == IID_IStream || riid == IID_ISequentialStream))
            return GetInterface(static_cast<IStream*>(this), ppv);
        return CBaseInputPin::NonDelegatingQueryInterface(riid, ppv);
    }

    HRESULT CheckMediaType(const CMediaType* type) override
    {
        // Any other major type gets S_FALSE rather than an error code.
        return *type->Type() == MEDIATYPE_Stream ? S_OK : S_FALSE;
    }

    HRESULT NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) override
    {
        RETURN_IF_FAILED(CBaseInputPin::NotifyAllocator(allocator, readOnly));
        // Records the allocator properties the upstream pin settled on.
        return allocator->GetProperties(&m_sink.m_allocator);
    }

    HRESULT Receive(IMediaSample* sample) override
    {
        const HRESULT hr = CBaseInputPin::Receive(sample);
        if (hr != S_OK)
            return hr;
        // The counter goes up before the comparison, so a refused sample is still counted, and
        // index 0 is the first sample.
        if (m_sink.m_received++ == m_sink.m_refuseIndex)
            return m_sink.m_refuseResult;
        REFERENCE_TIME start = 0;
        REFERENCE_TIME end = 0;
        // A sample without both times is rejected before it is stamped or written.
        if (sample->GetTime(&start, &end) != S_OK)
            return E_UNEXPECTED;
        m_sink.m_stamps.emplace_back(start, end);
        BYTE* data = nullptr;
        RETURN_IF_FAILED(sample->GetPointer(&data));
        // The start time is the byte offset. A sample stamped 4096 with 100 bytes fills bytes 4096
        // to 4195 and makes the extent at least 4196.
        m_sink.write(static_cast<uint64_t>(start), data, static_cast<size_t>(sample->GetActualDataLength()));
        return S_OK;
    }

    // Completes the run (EC_COMPLETE) as the File Writer does.
    HRESULT EndOfStream() override
    {
        ++m_sink.m_endOfStreams;
        return CRenderedInputPin::EndOfStream();
    }

    HRESULT Read(void*, ULONG, ULONG*) override { return E_NOTIMPL; }
    // Writes at the current seek position and moves past it, recording the bytes and their offset
    // as the last stream write.
    HRESULT Write(const void* data, ULONG size, ULONG* written) override
    {
        const auto* bytes = static_cast<const uint8_t*>(data);
        m_sink.m_lastStreamWrite.assign(bytes, bytes + size);
        m_sink.m_lastStreamWriteAt = m_position;
        m_sink.write(m_position, bytes, size);
        m_position += size;
        if (written)
            *written = size;
        return S_OK;
    }
    HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) override
    {
        // Only absolute seeks are accepted. A header rewrite seeks back with STREAM_SEEK_SET and
        // then calls Write.
        if (origin != STREAM_SEEK_SET)
            return STG_E_INVALIDFUNCTION;
        m_position = static_cast<uint64_t>(move.QuadPart);
        if (position)
            position->QuadPart = m_position;
        return S_OK;
    }
    HRESULT SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
    HRESULT Commit(DWORD) override { return S_OK; }

private:
    StreamSink& m_sink;
    uint64_t m_position = 0;
};

StreamSink::StreamSink(Options options)
    : CBaseFilter(L"stream sink", nullptr, &m_lock, GUID_NULL)
    , m_options(options)
{
    HRESULT hr = S_OK;
    m_pin = std::make_unique<InputPin>(this, &hr);
}

StreamSink::~StreamSink() = default;

CBasePin* StreamSink::GetPin(int n)
{
    return n == 0 ? m_pin.get() : nullptr;
}

void StreamSink::write(uint64_t offset, const uint8_t* data, size_t size)
{
    // The extent only grows, so rewriting an earlier header does not shrink it.
    m_extent = std::max(m_extent, offset + size);
    if (!m_options.keepBytes)
        return;
    // Growing the buffer zero-fills any gap. For example, a first write at offset 10 leaves bytes
    // 0 to 9 as zero.
    if (m_bytes.size() < offset + size)
        m_bytes.resize(offset + size);
    std::memcpy(m_bytes.data() + offset, data, size);
}

} // namespace kestra::test
