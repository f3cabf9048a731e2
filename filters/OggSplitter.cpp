#include "filters/OggSplitter.h"

#include "filters/BufferRequest.h"
#include "filters/TimeScale.h"
#include "filters/VorbisFormatBlock.h"
#include "platform/com/Trace.h"
#include "platform/dshow/ClassRegistry.h"
#include "platform/dshow/MediaGuids.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <iterator>

namespace {

// "Audio %d" for the stream's serial.
std::wstring PinName(const COggStream& stream)
{
    wchar_t name[32];
    std::swprintf(name, 32, L"Audio %d", stream.Serial());
    return name;
}

} // namespace

// ---------------------------------------------------------------------------
// COggSplitInputPin

COggSplitInputPin::COggSplitInputPin(COggSplitter* filter, CCritSec* lock, HRESULT* phr)
    : CBaseInputPin(L"Ogg splitter input", filter, lock, phr, L"Input")
    , m_splitter(filter)
{ }

COggSplitInputPin::~COggSplitInputPin()
{
    if (ThreadExists()) {
        StopReading();
        CallWorker(kExit);
        Close();
    }
}

HRESULT COggSplitInputPin::CheckMediaType(const CMediaType* pmt)
{
    return pmt != nullptr && *pmt->Type() == MEDIATYPE_Stream ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT COggSplitInputPin::CheckConnect(IPin* pPin)
{
    RETURN_IF_FAILED(CBaseInputPin::CheckConnect(pPin));
    m_reader.Reset();
    // Without a reader, CompleteConnect refuses the connection.
    pPin->QueryInterface(IID_PPV_ARGS(m_reader.GetAddressOf()));
    return S_OK;
}

HRESULT COggSplitInputPin::CompleteConnect(IPin* pReceivePin)
{
    RETURN_IF_FAILED(CBaseInputPin::CompleteConnect(pReceivePin));
    if (!m_reader)
        return E_UNEXPECTED;
    return m_splitter->Parse(m_reader.Get());
}

HRESULT COggSplitInputPin::BreakConnect()
{
    m_splitter->RemoveStreams();
    m_reader.Reset();
    return CBaseInputPin::BreakConnect();
}

HRESULT COggSplitInputPin::Inactive()
{
    m_bRunTimeError = false;
    return S_OK;
}

bool COggSplitInputPin::StartReading()
{
    if (!ThreadExists() && !Create())
        return false;
    m_stop = false;
    m_readerEvent.Reset();
    // Streams whose pin is connected take pages; the others' are dropped.
    m_route.clear();
    for (const auto& stream : m_splitter->m_streams)
        if (stream->pin != nullptr && stream->pin->IsConnected())
            m_route[stream->Serial()] = stream.get();
    CallWorker(kRun);
    return true;
}

void COggSplitInputPin::StopReading()
{
    if (!ThreadExists())
        return;
    m_stop = true;
    m_readerEvent.Set();
    CallWorker(kStop);
}

DWORD COggSplitInputPin::ThreadProc()
{
    for (;;) {
        const DWORD command = GetRequest();
        Reply(S_OK);
        if (command == kExit)
            return 0;
        if (command == kRun)
            Read();
    }
}

void COggSplitInputPin::Read()
{
    LONGLONG length = 0, available = 0;
    const bool lengthKnown = SUCCEEDED(m_reader->Length(&length, &available));
    ogg_sync_state sync;
    ogg_sync_init(&sync);
    LONGLONG position = 0;
    ogg_page page;
    for (;;) {
        if (m_stop || CheckRequest(nullptr))
            break;
        const int result = ogg_sync_pageout(&sync, &page);
        if (result > 0) {
            if (!Dispatch(page))
                break;
            continue;
        }
        if (result < 0)
            continue;
        const long buffered = sync.fill - sync.returned;
        const LONGLONG chunk
            = std::min<LONGLONG>(std::max<long>(kOggProbeBytes - buffered, 4096), length - position);
        HRESULT hr = lengthKnown ? S_OK : E_FAIL;
        if (lengthKnown && chunk > 0) {
            char* buffer = ogg_sync_buffer(&sync, static_cast<long>(chunk));
            hr = buffer ? m_reader->SyncRead(position, static_cast<LONG>(chunk), reinterpret_cast<BYTE*>(buffer))
                        : E_OUTOFMEMORY;
            if (hr == S_OK) {
                ogg_sync_wrote(&sync, static_cast<long>(chunk));
                position += chunk;
                continue;
            }
        }
        // The end of the file (or of what could be read): every stream ends with what it has.
        if (FAILED(hr))
            m_splitter->ReportStreamingError(hr);
        m_splitter->m_endOfFile = true;
        for (const auto& stream : m_splitter->m_streams)
            stream->Wake();
        break;
    }
    ogg_sync_clear(&sync);
}

bool COggSplitInputPin::Dispatch(const ogg_page& page)
{
    const int serial = ogg_page_serialno(&page);
    auto it = m_route.find(serial);
    if (it == m_route.end()) {
        if (!ogg_page_bos(&page))
            return true;
        // A later section of a chained file: it continues a stream whose
        // section has ended (its last page is queued), the first such of its kind.
        COggStream* continued = nullptr;
        for (auto& [routed, stream] : m_route)
            if (stream->SectionEnded() && (continued == nullptr || continued->Serial() > stream->Serial()))
                continued = stream;
        if (continued == nullptr)
            return true;
        std::erase_if(m_route, [&](const auto& entry) { return entry.second == continued; });
        it = m_route.emplace(serial, continued).first;
    }
    COggStream* stream = it->second;
    stream->AppendPage(page);
    while (stream->QueuedPages() >= COggStream::kHighWaterMark) {
        if (m_stop || CheckRequest(nullptr))
            return false;
        m_readerEvent.Wait();
    }
    return true;
}

// ---------------------------------------------------------------------------
// COggSplitOutputPin

COggSplitOutputPin::COggSplitOutputPin(COggSplitter* filter, CCritSec* lock, COggStream* stream,
    const std::wstring& name, const std::atomic<bool>& endOfFile, HRESULT* phr)
    : CSourceStream(L"Ogg splitter output", phr, filter, lock, name.c_str())
    , m_stream(stream)
    , m_endOfFile(endOfFile)
{ }

HRESULT COggSplitOutputPin::GetMediaType(int iPosition, CMediaType* pMediaType)
{
    if (const HRESULT hr = SingleMediaTypeAt(iPosition); hr != S_OK)
        return hr;
    if (pMediaType == nullptr)
        return E_POINTER;
    return pMediaType->Set(m_stream->MediaType());
}

HRESULT COggSplitOutputPin::CheckMediaType(const CMediaType* pmt)
{
    return pmt != nullptr && *pmt == m_stream->MediaType() ? S_OK : E_FAIL;
}

HRESULT COggSplitOutputPin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProp)
{
    return RequestOutputBuffers(pAlloc, pProp, m_stream->BufferSize(), 1);
}

HRESULT COggSplitOutputPin::OnThreadStartPlay()
{
    m_packetizer.Reset();
    m_outgoing.clear();
    m_discontinuity = true;
    m_ended = false;
    m_lastDelivered = std::numeric_limits<REFERENCE_TIME>::min();
    return S_OK;
}

HRESULT COggSplitOutputPin::FillBuffer(IMediaSample* pSample)
{
    while (m_outgoing.empty()) {
        const HRESULT hr = QueueNext();
        if (hr == VFW_S_NO_MORE_ITEMS)
            return S_FALSE;
        if (hr == S_FALSE) {
            if (StopRequested())
                return VFW_E_WRONG_STATE;
            m_stream->WaitForPage();
        }
    }
    Outgoing out = std::move(m_outgoing.front());
    m_outgoing.pop_front();
    if (static_cast<LONG>(out.bytes.size()) > pSample->GetSize()) {
        KESTRA_TRACE("oggsplit", "stream %d: a packet of %zu bytes does not fit a buffer", m_stream->Serial(),
            out.bytes.size());
        return VFW_E_BUFFER_OVERFLOW;
    }
    BYTE* data = nullptr;
    RETURN_IF_FAILED(pSample->GetPointer(&data));
    if (!out.bytes.empty())
        std::memcpy(data, out.bytes.data(), out.bytes.size());
    pSample->SetActualDataLength(static_cast<LONG>(out.bytes.size()));
    REFERENCE_TIME start = out.start, stop = out.start;
    pSample->SetTime(&start, &stop);
    LONGLONG mediaStart = out.granule, mediaStop = out.granule;
    pSample->SetMediaTime(&mediaStart, &mediaStop);
    pSample->SetSyncPoint(TRUE);
    // A packet before the segment start only primes the decoder.
    pSample->SetPreroll(start < 0 ? TRUE : FALSE);
    pSample->SetDiscontinuity(out.discontinuity ? TRUE : FALSE);
    return S_OK;
}

HRESULT COggSplitOutputPin::QueueNext()
{
    if (m_ended)
        return VFW_S_NO_MORE_ITEMS;
    VorbisTimedPacket packet;
    while (!m_packetizer.NextPacket(packet)) {
        if (m_packetizer.TakeHeadersChanged()) {
            // A section that the agreed output type cannot carry ends the stream here.
            const CMediaType& type = m_stream->MediaType();
            const auto block = VorbisFormatBlock::Read(type.Format(), type.FormatLength());
            if (!block || m_packetizer.Channels() != block->nChannels
                || m_packetizer.Rate() != static_cast<long>(block->nSamplesPerSec)) {
                KESTRA_TRACE("oggsplit", "stream %d: a section with another channel count or rate ends it",
                    m_stream->Serial());
                return VFW_S_NO_MORE_ITEMS;
            }
            m_headerCopies = m_packetizer.Headers();
            m_discontinuity = true;
        }
        if (m_stream->TakePage([this](ogg_page& page) { m_packetizer.PageIn(page); }))
            continue;
        // The reader queues every page before it sets the flag: look again after reading it.
        if (!m_endOfFile || m_stream->QueuedPages() != 0)
            return S_FALSE;
        if (!m_packetizer.NextPacket(packet))
            return VFW_S_NO_MORE_ITEMS;
        break;
    }
    QueuePacket(packet);
    return S_OK;
}

void COggSplitOutputPin::QueuePacket(VorbisTimedPacket& packet)
{
    const REFERENCE_TIME start = FramesToTime(packet.granule, m_packetizer.Rate()) - SegmentStart();
    // Already delivered (at a new section the times may step back by the
    // section's trimmed start). A packet before zero still goes out, as
    // preroll: the decoder needs it to decode the packet after it, and
    // leaves out what lies before zero.
    if (!m_discontinuity && start <= m_lastDelivered)
        return;
    if (m_discontinuity)
        for (const VorbisHeaderBytes& header : m_headerCopies)
            m_outgoing.push_back({ header, 0, 0, false });
    m_outgoing.push_back({ std::move(packet.bytes), start, packet.granule, m_discontinuity });
    m_discontinuity = false;
    m_lastDelivered = start;
    if (start > SegmentStop() - SegmentStart())
        m_ended = true;
}

// ---------------------------------------------------------------------------
// COggSplitter

COggSplitter::COggSplitter(IUnknown* pUnk, HRESULT* phr)
    : CBaseFilter(L"DK Ogg Splitter", pUnk, &m_lock, CLSID_OggSplitter, phr)
{
    HRESULT hr = S_OK;
    m_input = std::make_unique<COggSplitInputPin>(this, &m_lock, &hr);
    if (phr && FAILED(hr))
        *phr = hr;
}

COggSplitter::~COggSplitter()
{
    // The reader walks the streams: it ends first.
    m_input.reset();
    m_outputs.clear();
    m_retiredOutputs.clear();
    m_streams.clear();
    m_retiredStreams.clear();
}

int COggSplitter::GetPinCount()
{
    CAutoLock lock(&m_lock);
    return static_cast<int>(m_outputs.size()) + 1;
}

CBasePin* COggSplitter::GetPin(int n)
{
    CAutoLock lock(&m_lock);
    if (n == 0)
        return m_input.get();
    if (n < 1 || n > static_cast<int>(m_outputs.size()))
        return nullptr;
    return m_outputs[static_cast<size_t>(n - 1)].get();
}

void COggSplitter::SetEnableAllStreams(bool all)
{
    CAutoLock lock(&m_lock);
    m_enableAllStreams = all;
}

REFERENCE_TIME COggSplitter::Duration()
{
    CAutoLock lock(&m_lock);
    return m_duration;
}

HRESULT COggSplitter::Parse(IAsyncReader* reader)
{
    RemoveStreams();
    LONGLONG length = 0, available = 0;
    if (FAILED(reader->Length(&length, &available)))
        return VFW_E_TYPE_NOT_ACCEPTED;
    OggFileLayout layout;
    const auto read = [reader](int64_t offset, long bytes, unsigned char* buffer) {
        return reader->SyncRead(offset, bytes, buffer) == S_OK;
    };
    if (!ReadOggFileLayout(length, read, layout))
        return VFW_E_TYPE_NOT_ACCEPTED;

    // Groups: a stream whose type an earlier stream has joins that stream's group.
    int groups = 0;
    for (auto& headers : layout.streams) {
        auto stream = std::make_unique<COggStream>(std::move(headers), m_input->ReaderEvent());
        if (stream->Kind() == OggStreamKind::Vorbis) {
            const auto earlier = std::find_if(m_streams.begin(), m_streams.end(), [&](const auto& other) {
                return other->Kind() == OggStreamKind::Vorbis
                    && *other->MediaType().Type() == *stream->MediaType().Type()
                    && *other->MediaType().Subtype() == *stream->MediaType().Subtype();
            });
            stream->group = earlier != m_streams.end() ? (*earlier)->group : ++groups;
            stream->enabled = earlier == m_streams.end() || m_enableAllStreams;
        }
        m_streams.push_back(std::move(stream));
    }
    for (const auto& stream : m_streams) {
        if (!stream->enabled)
            continue;
        HRESULT hr = S_OK;
        m_outputs.push_back(std::make_unique<COggSplitOutputPin>(
            this, &m_lock, stream.get(), PinName(*stream), m_endOfFile, &hr));
        stream->pin = m_outputs.back().get();
    }
    if (m_outputs.empty()) {
        KESTRA_TRACE("oggsplit", "no stream the splitter can deliver in the first %ld bytes", kOggProbeBytes);
        RemoveStreams();
        return VFW_E_TYPE_NOT_ACCEPTED;
    }
    IncrementPinVersion();
    m_duration = layout.duration;
    m_current = 0;
    m_stopPosition = m_duration;
    return S_OK;
}

void COggSplitter::RemoveStreams()
{
    for (const auto& pin : m_outputs) {
        if (IPin* peer = pin->GetConnected()) {
            peer->Disconnect();
            pin->Disconnect();
        }
    }
    // Callers may still hold a pin they enumerated (its count is the
    // filter's): the pins and their streams stay until the filter goes.
    std::move(m_outputs.begin(), m_outputs.end(), std::back_inserter(m_retiredOutputs));
    std::move(m_streams.begin(), m_streams.end(), std::back_inserter(m_retiredStreams));
    m_outputs.clear();
    m_streams.clear();
    IncrementPinVersion();
}

HRESULT COggSplitter::Pause()
{
    CAutoLock lock(&m_lock);
    const bool starting = IsStopped();
    if (starting)
        for (const auto& pin : m_outputs)
            pin->SetSegmentStop(m_stopPosition);
    // Starts the connected pins' streaming threads, which wait for pages.
    RETURN_IF_FAILED(CBaseFilter::Pause());
    if (starting && m_input->IsConnected() && !m_input->StartReading()) {
        Stop();
        return E_FAIL;
    }
    return S_OK;
}

HRESULT COggSplitter::Stop()
{
    CAutoLock lock(&m_lock);
    // The pins stop their threads first (a reader waiting on a full queue
    // stays waiting until it is told to stop), then the reader.
    const HRESULT hr = CBaseFilter::Stop();
    m_input->StopReading();
    for (const auto& stream : m_streams)
        stream->Clear();
    m_endOfFile = false;
    return hr;
}

HRESULT CreateOggSplitter(IUnknown* outer, REFIID riid, void** object)
{
    return CreateComObject<COggSplitter>(outer, riid, object);
}
