/*
 * Implements the multiplexer's pins and filter object. An input pin accepts Vorbis or media stream
 * types, builds an OggStreamMapping when it goes active, and hands each sample's bytes and times
 * to its OggMuxStream. The shared page writer (m_writer) takes due pages from all streams, and the
 * output pin delivers each page as one sample whose times are its byte range in the file. End of
 * stream goes downstream once each connected input has ended, and a free input is appended when
 * every input is connected. IMediaSeeking reports the written position itself and forwards
 * duration, stop and position questions to the inputs' upstream filters.
 */
#include "filters/OggMux.h"

#include "filters/BufferRequest.h"
#include "filters/OggVorbisGuids.h"
#include "filters/VorbisFormatBlock.h"
#include "platform/com/Trace.h"
#include "platform/dshow/MediaGuids.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

namespace {

// The largest page is a 27-byte header, 255 segment-table bytes and 255 × 255 body bytes, which is
// 65 307 bytes. DeliverPage still checks the size of each buffer it gets.
constexpr LONG kMinPageBuffer = 65536; // an Ogg page is at most 65 307 bytes
// Only reading capabilities are advertised, so CheckCapabilities answers S_FALSE for any seeking
// bit.
constexpr DWORD kSeekingCapabilities
    = AM_SEEKING_CanGetCurrentPos | AM_SEEKING_CanGetStopPos | AM_SEEKING_CanGetDuration;

// The Vorbis packet type with a format block that tells the sample rate.
bool IsVorbisPacketType(const CMediaType& type)
{
    // OggVorbisMapping is built from nSamplesPerSec, so a missing block or a zero rate refuses the
    // type.
    if (*type.Type() != MEDIATYPE_Audio || *type.Subtype() != MEDIASUBTYPE_Vorbis)
        return false;
    const auto block = VorbisFormatBlock::Read(type.Format(), type.FormatLength());
    return block && block->nSamplesPerSec > 0;
}

// How an accepted input type is laid into Ogg; `bufferSize` is the upstream allocator's.
std::unique_ptr<OggStreamMapping> CreateOggStreamMapping(const CMediaType& type, LONG bufferSize)
{
    // The Vorbis check comes first. Its second Read repeats a parse that IsVorbisPacketType
    // already saw succeed, so the dereference holds. A null result makes Active fail with
    // VFW_E_TYPE_NOT_ACCEPTED.
    if (IsVorbisPacketType(type))
        return std::make_unique<OggVorbisMapping>(
            VorbisFormatBlock::Read(type.Format(), type.FormatLength())->nSamplesPerSec);
    if (const auto header = MediaStreamHeaderFromType(type, bufferSize))
        return std::make_unique<OggMediaMapping>(*header);
    return nullptr;
}

// Index 2, for example, gives "Stream 2". The index is also the stream's Ogg serial.
std::wstring StreamPinName(int index)
{
    return L"Stream " + std::to_wstring(index);
}

// A null format counts as media time, so ConvertTimeFormat passes null GUIDs through.
bool IsMediaTime(const GUID* format)
{
    return format == nullptr || *format == TIME_FORMAT_MEDIA_TIME;
}

} // namespace

// ---------------------------------------------------------------------------
// COggMuxInputPin

COggMuxInputPin::COggMuxInputPin(COggMux* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName, int index)
    : CBaseInputPin(L"Ogg multiplexer input", pFilter, pLock, phr, pName)
    , m_pMux(pFilter)
    , m_stream(index, *pFilter)
{ }

HRESULT COggMuxInputPin::Active()
{
    RETURN_IF_FAILED(CBaseInputPin::Active());
    // The mapping is built here rather than at connection because it uses m_bufferSize, which
    // NotifyAllocator records while connecting. A negative size is clamped to 0 for the packet
    // capacity.
    auto mapping = CreateOggStreamMapping(m_mt, m_bufferSize);
    if (!mapping)
        return VFW_E_TYPE_NOT_ACCEPTED;
    m_stream.Start(std::move(mapping), static_cast<size_t>(std::max<LONG>(m_bufferSize, 0)));
    return S_OK;
}

HRESULT COggMuxInputPin::Inactive()
{
    // The flow wait is released before the pin lock is taken. A Receive blocked in flow control
    // holds m_csPin, so locking first would wait forever.
    m_stream.Flow().SetInactive();
    CAutoLock lock(&m_csPin);
    return CBaseInputPin::Inactive();
}

HRESULT COggMuxInputPin::CheckMediaType(const CMediaType* pmt)
{
    return pmt != nullptr && (IsVorbisPacketType(*pmt) || IsMediaStreamType(*pmt)) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT COggMuxInputPin::CompleteConnect(IPin* pReceivePin)
{
    RETURN_IF_FAILED(CBaseInputPin::CompleteConnect(pReceivePin));
    // A new free pin is added only after the connection has succeeded.
    return m_pMux->AddInputPinIfAllConnected();
}

HRESULT COggMuxInputPin::EndOfStream()
{
    {
        // The pin lock is released before CheckEndOfStream. That call takes the filter lock, which
        // comes before the pin lock in lock order.
        CAutoLock lock(&m_csPin);
        // Not while stopped or flushing: what the stream held is gone.
        if (const HRESULT hr = CheckStreaming(); hr != S_OK)
            return hr;
        // This fails when submitting the held-back last packet fails.
        if (!m_stream.EndOfStream())
            return E_OUTOFMEMORY;
    }
    return m_pMux->CheckEndOfStream();
}

HRESULT COggMuxInputPin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate)
{
    // All inputs share one writer, so every input's NewSegment passes its start to that same
    // writer.
    m_pMux->m_writer.SetSegmentStart(tStart);
    return CBaseInputPin::NewSegment(tStart, tStop, dRate);
}

HRESULT COggMuxInputPin::Receive(IMediaSample* pSample)
{
    CAutoLock lock(&m_csPin);
    // The base Receive checks state and fills SampleProps. Any result other than S_OK is returned
    // unchanged.
    const HRESULT hr = CBaseInputPin::Receive(pSample);
    if (hr != S_OK)
        return hr;
    // Samples with a stream ID other than AM_STREAM_MEDIA bypass the Ogg stream and go straight
    // downstream.
    if (SampleProps()->dwStreamId != AM_STREAM_MEDIA)
        return m_pMux->m_pOutput->Deliver(pSample);
    REFERENCE_TIME start = 0, stop = 0;
    pSample->GetTime(&start, &stop);
    BYTE* data = nullptr;
    RETURN_IF_FAILED(pSample->GetPointer(&data));
    // A negative actual length is treated as 0.
    const auto length = static_cast<size_t>(std::max<LONG>(pSample->GetActualDataLength(), 0));
    // This may block in flow control while holding m_csPin, until the page writer drains this
    // stream's queue or the pin is made inactive.
    if (!m_stream.Receive(data, length, start, stop, pSample->IsSyncPoint() == S_OK))
        return E_OUTOFMEMORY;
    return hr;
}

HRESULT COggMuxInputPin::BeginFlush()
{
    // This releases a Receive waiting in flow control before the base flush runs.
    m_stream.Flow().SetInactive();
    return CBaseInputPin::BeginFlush();
}

HRESULT COggMuxInputPin::EndFlush()
{
    // While stopped, waiting stays off until the next Active starts the stream again.
    if (!IsStopped())
        m_stream.Flow().ClearInactive();
    return CBaseInputPin::EndFlush();
}

HRESULT COggMuxInputPin::NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly)
{
    ALLOCATOR_PROPERTIES properties {};
    // Without an allocator, or when its properties cannot be read, the previous size is kept.
    if (pAllocator && SUCCEEDED(pAllocator->GetProperties(&properties)))
        m_bufferSize = properties.cbBuffer;
    return CBaseInputPin::NotifyAllocator(pAllocator, bReadOnly);
}

void COggMuxInputPin::Discard()
{
    // The pin lock keeps Discard from running alongside a Receive or EndOfStream.
    CAutoLock lock(&m_csPin);
    m_stream.Discard();
}

// ---------------------------------------------------------------------------
// COggMuxOutputPin

COggMuxOutputPin::COggMuxOutputPin(COggMux* pFilter, CCritSec* pLock, HRESULT* phr)
    : CBaseOutputPin(L"Ogg multiplexer output", pFilter, pLock, phr, L"Ogg Stream")
    , m_pMux(pFilter)
{ }

HRESULT COggMuxOutputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    // Downstream queries for seeking reach the filter's IMediaSeeking through this pin.
    if (riid == IID_IMediaSeeking)
        return m_pMux->QueryInterface(riid, ppv);
    return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT COggMuxOutputPin::Active()
{
    {
        CAutoLock lock(&m_csPosition);
        // Each run starts its byte count at 0, so page sample times are file offsets from the
        // start.
        m_writePosition = 0;
    }
    return CBaseOutputPin::Active();
}

HRESULT COggMuxOutputPin::CheckMediaType(const CMediaType* pmt)
{
    if (pmt == nullptr || *pmt->Type() != MEDIATYPE_Stream || *pmt->Subtype() != MEDIASUBTYPE_Ogg)
        return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
}

HRESULT COggMuxOutputPin::GetMediaType(int iPosition, CMediaType* pMediaType)
{
    if (const HRESULT hr = SingleMediaTypeAt(iPosition); hr != S_OK)
        return hr;
    if (pMediaType == nullptr)
        return E_POINTER;
    // There is one type: an Ogg byte stream with no format block.
    pMediaType->InitMediaType();
    pMediaType->SetType(&MEDIATYPE_Stream);
    pMediaType->SetSubtype(&MEDIASUBTYPE_Ogg);
    pMediaType->SetFormatType(&GUID_NULL);
    pMediaType->SetVariableSize();
    pMediaType->SetTemporalCompression(TRUE);
    return S_OK;
}

HRESULT COggMuxOutputPin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProp)
{
    return RequestOutputBuffers(pAlloc, pProp, kMinPageBuffer, 4);
}

HRESULT COggMuxOutputPin::DeliverPage(const OggPageNode& page)
{
    // For example, at position 1000 a page with a 58-byte header and a 4000-byte body gets start
    // 1000 and stop 5058. The next page then starts at 5058.
    const auto length = static_cast<LONG>(page.headerLength + page.bodyLength);
    REFERENCE_TIME start = static_cast<REFERENCE_TIME>(WritePosition());
    REFERENCE_TIME stop = start + length;
    // Pages are written one at a time (the page writer's lock), so the
    // position cannot move between reading and advancing it.
    ComPtr<IMediaSample> sample;
    RETURN_IF_FAILED(GetDeliveryBuffer(sample.GetAddressOf(), &start, &stop, 0));
    {
        CAutoLock lock(&m_csPosition);
        m_writePosition = static_cast<ULONGLONG>(stop);
    }
    // A page larger than the buffer is not delivered. WriteReadyPages traces it as lost.
    if (sample->GetSize() < length)
        return VFW_E_BUFFER_OVERFLOW;
    BYTE* out = nullptr;
    RETURN_IF_FAILED(sample->GetPointer(&out));
    std::memcpy(out, page.header.get(), page.headerLength);
    std::memcpy(out + page.headerLength, page.body.get(), page.bodyLength);
    RETURN_IF_FAILED(sample->SetActualDataLength(length));
    RETURN_IF_FAILED(sample->SetTime(&start, &stop));
    sample->SetDiscontinuity(FALSE);
    sample->SetPreroll(FALSE);
    sample->SetSyncPoint(TRUE);
    return Deliver(sample);
}

ULONGLONG COggMuxOutputPin::WritePosition()
{
    // The lock is needed because GetCurrentPosition and the end-of-stream trace read this from
    // other threads while DeliverPage writes it.
    CAutoLock lock(&m_csPosition);
    return m_writePosition;
}

// ---------------------------------------------------------------------------
// COggMux

COggMux::COggMux(IUnknown* pUnk, HRESULT* phr)
    : CBaseFilter(L"Ogg Mux", pUnk, &m_csFilter, CLSID_OggMux, phr)
{
    HRESULT hr = S_OK;
    m_pOutput = std::make_unique<COggMuxOutputPin>(this, &m_csFilter, &hr);
    m_inputs.push_back(
        std::make_unique<COggMuxInputPin>(this, &m_csFilter, &hr, StreamPinName(0).c_str(), 0));
    // Construction failure is reported only when the caller passed phr.
    if (phr && FAILED(hr))
        *phr = hr;
}

COggMux::~COggMux() = default;

HRESULT COggMux::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (riid == IID_IMediaSeeking)
        return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

int COggMux::GetPinCount()
{
    CAutoLock lock(&m_csFilter);
    // For example, two connected inputs plus the free one give 4 pins.
    return static_cast<int>(m_inputs.size()) + 1;
}

CBasePin* COggMux::GetPin(int n)
{
    CAutoLock lock(&m_csFilter);
    if (n == 0)
        return m_pOutput.get();
    // For example, n = 1 returns m_inputs[0], the input of stream 0.
    if (n > 0 && static_cast<size_t>(n) <= m_inputs.size())
        return m_inputs[n - 1].get();
    return nullptr;
}

HRESULT COggMux::Pause()
{
    CAutoLock lock(&m_csFilter);
    const bool fromStopped = IsStopped();
    // The run state is set up only when leaving Stopped. Pausing from Running keeps the streams
    // and any end of stream already sent.
    if (fromStopped) {
        m_endOfStreamDelivered = false;
        std::vector<OggMuxStream*> streams;
        for (const auto& pin : m_inputs)
            if (pin->IsConnected())
                streams.push_back(&pin->Stream());
        m_writer.SetStreams(streams);
    }
    RETURN_IF_FAILED(CBaseFilter::Pause());
    if (fromStopped)
        CheckEndOfStream();
    return S_OK;
}

HRESULT COggMux::Stop()
{
    CAutoLock lock(&m_csFilter);
    // The base Stop deactivates the pins first. Each input's Inactive waits on its pin lock for
    // any Receive to return, so Discard cannot race with one.
    const HRESULT hr = CBaseFilter::Stop();
    // The last input is the free one and holds nothing.
    for (size_t i = 0; i + 1 < m_inputs.size(); ++i)
        m_inputs[i]->Discard();
    return hr;
}

void COggMux::NotePageProduced()
{
    // CutPages calls this once for each page it cuts.
    m_writer.NoteProgress();
}

void COggMux::WriteReadyPages()
{
    // A failed delivery loses that page and ends this round of writing; the
    // upstream filter is not told (the File Writer reports its own errors).
    m_writer.WriteReady([this](const OggPageNode& page) {
        const HRESULT hr = m_pOutput->DeliverPage(page);
        if (FAILED(hr))
            KESTRA_TRACE("ogg", "page at %lld lost: delivery failed (0x%08x)",
                static_cast<long long>(page.pageTime), static_cast<unsigned>(hr));
        return SUCCEEDED(hr);
    });
}

HRESULT COggMux::AddInputPinIfAllConnected()
{
    CAutoLock lock(&m_csFilter);
    // An unconnected input means a free one already exists.
    if (std::any_of(m_inputs.begin(), m_inputs.end(), [](const auto& pin) { return !pin->IsConnected(); }))
        return S_OK;
    try {
        // The new index is the current count. For example, with Stream 0 and Stream 1 connected,
        // Stream 2 is added.
        const int index = static_cast<int>(m_inputs.size());
        HRESULT hr = S_OK;
        m_inputs.push_back(
            std::make_unique<COggMuxInputPin>(this, &m_csFilter, &hr, StreamPinName(index).c_str(), index));
        // This tells the graph that the pin set has changed.
        IncrementPinVersion();
        return hr;
    } catch (const std::bad_alloc&) {
        // An allocation failure is turned into an HRESULT here so no exception leaves the COM
        // method.
        return E_OUTOFMEMORY;
    }
}

HRESULT COggMux::CheckEndOfStream()
{
    CAutoLock lock(&m_csFilter);
    // Two inputs ending together both find every input ended: send it once.
    if (m_endOfStreamDelivered)
        return S_OK;
    // Unconnected inputs never end and are skipped. The flag is reset in Pause when leaving
    // Stopped.
    for (const auto& pin : m_inputs)
        if (pin->IsConnected() && !pin->Stream().IsEnded())
            return S_OK;
    m_endOfStreamDelivered = true;
    KESTRA_TRACE("ogg", "every input ended: end of stream at byte %llu",
        static_cast<unsigned long long>(m_pOutput->WritePosition()));
    return m_pOutput->DeliverEndOfStream();
}

std::vector<ComPtr<IMediaSeeking>> COggMux::UpstreamSeeking()
{
    CAutoLock lock(&m_csFilter);
    std::vector<ComPtr<IMediaSeeking>> seeking;
    for (const auto& pin : m_inputs) {
        ComPtr<IMediaSeeking> upstream;
        // Unconnected inputs and peers without IMediaSeeking are skipped. The returned references
        // let callers call upstream after the filter lock is released.
        if (IPin* peer = pin->GetConnected(); peer && SUCCEEDED(ComPtr<IPin>(peer).As(&upstream)))
            seeking.push_back(upstream);
    }
    return seeking;
}

// IMediaSeeking ---------------------------------------------------------------

HRESULT COggMux::GetCapabilities(DWORD* pCapabilities)
{
    if (pCapabilities == nullptr)
        return E_POINTER;
    *pCapabilities = kSeekingCapabilities;
    return S_OK;
}

HRESULT COggMux::CheckCapabilities(DWORD* pCapabilities)
{
    if (pCapabilities == nullptr)
        return E_POINTER;
    // For example, CanGetDuration | CanSeekAbsolute gives S_FALSE.
    return (*pCapabilities & ~kSeekingCapabilities) == 0 ? S_OK : S_FALSE;
}

HRESULT COggMux::IsFormatSupported(const GUID* pFormat)
{
    if (pFormat == nullptr)
        return E_POINTER;
    // Byte format changes only what GetCurrentPosition reports. The media-time methods return
    // E_FAIL while bytes are in use.
    return *pFormat == TIME_FORMAT_MEDIA_TIME || *pFormat == TIME_FORMAT_BYTE ? S_OK : S_FALSE;
}

HRESULT COggMux::QueryPreferredFormat(GUID* pFormat)
{
    if (pFormat == nullptr)
        return E_POINTER;
    *pFormat = TIME_FORMAT_MEDIA_TIME;
    return S_OK;
}

HRESULT COggMux::GetTimeFormat(GUID* pFormat)
{
    if (pFormat == nullptr)
        return E_POINTER;
    CAutoLock lock(&m_csFilter);
    *pFormat = m_timeFormat;
    return S_OK;
}

HRESULT COggMux::IsUsingTimeFormat(const GUID* pFormat)
{
    if (pFormat == nullptr)
        return E_POINTER;
    CAutoLock lock(&m_csFilter);
    return *pFormat == m_timeFormat ? S_OK : S_FALSE;
}

HRESULT COggMux::SetTimeFormat(const GUID* pFormat)
{
    if (pFormat == nullptr)
        return E_POINTER;
    if (IsFormatSupported(pFormat) != S_OK)
        return S_FALSE;
    CAutoLock lock(&m_csFilter);
    m_timeFormat = *pFormat;
    return S_OK;
}

HRESULT COggMux::GetDuration(LONGLONG* pDuration)
{
    if (pDuration == nullptr)
        return E_POINTER;
    if (IsUsingTimeFormat(&TIME_FORMAT_MEDIA_TIME) != S_OK)
        return E_FAIL;
    bool answered = false;
    LONGLONG longest = 0;
    for (const auto& upstream : UpstreamSeeking()) {
        LONGLONG duration = 0;
        // Each upstream filter is switched to media time before being asked, so the question
        // changes its time format.
        upstream->SetTimeFormat(&TIME_FORMAT_MEDIA_TIME);
        if (SUCCEEDED(upstream->GetDuration(&duration))) {
            // The longest answer wins. For example, 10 s of audio and 12 s of video give 12 s.
            // Upstream filters that fail are ignored, and if none answers the result is E_NOTIMPL.
            longest = answered ? std::max(longest, duration) : duration;
            answered = true;
        }
    }
    if (!answered)
        return E_NOTIMPL;
    *pDuration = longest;
    return S_OK;
}

HRESULT COggMux::GetStopPosition(LONGLONG* pStop)
{
    if (pStop == nullptr)
        return E_POINTER;
    if (IsUsingTimeFormat(&TIME_FORMAT_MEDIA_TIME) != S_OK)
        return E_FAIL;
    // The first input, in stream order, whose upstream answers gives the stop.
    for (const auto& upstream : UpstreamSeeking())
        if (SUCCEEDED(upstream->GetStopPosition(pStop)))
            return S_OK;
    return E_NOTIMPL;
}

HRESULT COggMux::GetCurrentPosition(LONGLONG* pCurrent)
{
    if (pCurrent == nullptr)
        return E_POINTER;
    // In bytes this is what the output has delivered. Otherwise it is the page writer's own
    // position.
    if (IsUsingTimeFormat(&TIME_FORMAT_BYTE) == S_OK)
        *pCurrent = static_cast<LONGLONG>(m_pOutput->WritePosition());
    else
        *pCurrent = m_writer.CurrentPosition();
    return S_OK;
}

HRESULT COggMux::ConvertTimeFormat(
    LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source, const GUID* pSourceFormat)
{
    if (pTarget == nullptr)
        return E_POINTER;
    // Only the identity conversion is offered: media time to media time, copied unchanged. Bytes
    // are refused even though SetTimeFormat accepts them.
    if (!IsMediaTime(pTargetFormat) || !IsMediaTime(pSourceFormat))
        return E_INVALIDARG;
    *pTarget = Source;
    return S_OK;
}

HRESULT COggMux::SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop, DWORD dwStopFlags)
{
    if (IsUsingTimeFormat(&TIME_FORMAT_MEDIA_TIME) != S_OK)
        return E_FAIL;
    HRESULT result = S_OK;
    for (const auto& upstream : UpstreamSeeking()) {
        // The same positions and flags go to every upstream filter. Any failure is returned even
        // when others succeed, and when several fail the last one is returned.
        const HRESULT hr = upstream->SetPositions(pCurrent, dwCurrentFlags, pStop, dwStopFlags);
        if (FAILED(hr))
            result = hr;
    }
    return result;
}

HRESULT COggMux::GetPositions(LONGLONG* pCurrent, LONGLONG* pStop)
{
    if (IsUsingTimeFormat(&TIME_FORMAT_MEDIA_TIME) != S_OK)
        return E_FAIL;
    for (const auto& upstream : UpstreamSeeking())
        if (SUCCEEDED(upstream->GetPositions(pCurrent, pStop)))
            return S_OK;
    return E_NOTIMPL;
}

HRESULT COggMux::GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest)
{
    if (pEarliest)
        *pEarliest = 0;
    // The earliest position is 0 and the latest is the duration. Without pLatest the result is
    // S_OK.
    return pLatest ? GetDuration(pLatest) : S_OK;
}

HRESULT COggMux::SetRate(double)
{
    // Rate changes are not supported.
    return E_NOTIMPL;
}

HRESULT COggMux::GetRate(double*)
{
    return E_NOTIMPL;
}

HRESULT COggMux::GetPreroll(LONGLONG* pllPreroll)
{
    if (pllPreroll == nullptr)
        return E_POINTER;
    *pllPreroll = 0;
    return S_OK;
}
