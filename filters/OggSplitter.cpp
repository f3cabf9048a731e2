/*
 * An Ogg demultiplexer. A worker thread on the input pin reads bytes through the upstream
 * IAsyncReader, cuts them into pages and routes each page by serial to its COggStream queue. Each
 * output pin's streaming thread takes pages from its stream, turns them into timed packets
 * (Vorbis, a media mapping, or generated empty texts for the no-subtitles stream) and delivers
 * them as samples. Parse builds the streams and pins when the input connects. SetPositions and
 * Reposition stop pins and reader, search a byte offset, clear the queues and restart.
 * IAMStreamSelect chooses which stream of a group feeds a shared pin.
 */
#include "filters/OggSplitter.h"

#include "filters/BufferRequest.h"
#include "filters/TimeScale.h"
#include "filters/VorbisFormatBlock.h"
#include "platform/com/Trace.h"
#include "platform/dshow/ClassRegistry.h"
#include "platform/dshow/MediaGuids.h"
#include "platform/dshow/filters/FileSystem.h"
#include "platform/com/TaskMemory.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <iterator>

namespace {

constexpr int kNoSubtitlesSerial = 0xFFFF;

// Each output pin reports these bits; CheckCapabilities accepts any subset of them.
constexpr DWORD kSplitterSeekingCaps = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards
    | AM_SEEKING_CanSeekBackwards | AM_SEEKING_CanGetStopPos | AM_SEEKING_CanGetDuration;

// "Video %d", "Audio %d", "Subtitle %d" or "Stream %d" for the stream's
// serial, or with the language in place of the serial.
std::wstring PinName(const COggStream& stream, const char* language = nullptr)
{
    // With the language "en" an audio stream is named "Audio en"; without one, serial 7 gives
    // "Audio 7".
    const GUID& major = *stream.MediaType().Type();
    const wchar_t* kind = major == MEDIATYPE_Video ? L"Video "
        : major == MEDIATYPE_Audio                 ? L"Audio "
        : major == MEDIATYPE_Text                  ? L"Subtitle "
                                                   : L"Stream ";
    return kind + (language != nullptr ? WidePath(language) : std::to_wstring(stream.Serial()));
}

// The "no subtitles" stream: a text stream whose language is "off".
std::unique_ptr<OggStreamHeaders> NoSubtitlesHeaders()
{
    // Builds the two header packets a text stream carries: a media stream header for a bare text
    // type, marked as beginning of stream, then a comment header whose LANGUAGE tag is "off".
    auto headers = std::make_unique<OggStreamHeaders>(kNoSubtitlesSerial);
    CMediaType text;
    text.InitMediaType();
    text.SetType(&MEDIATYPE_Text);
    std::vector<unsigned char> header = MediaStreamHeaderPacket(*MediaStreamHeaderFromType(text, 0));
    vorbis_comment comment;
    vorbis_comment_init(&comment);
    vorbis_comment_add_tag(&comment, "LANGUAGE", "off");
    ogg_packet commentPacket {};
    vorbis_commentheader_out(&comment, &commentPacket);
    ogg_packet headerPacket {};
    headerPacket.packet = header.data();
    headerPacket.bytes = static_cast<long>(header.size());
    headerPacket.b_o_s = 1;
    headers->PacketIn(headerPacket);
    headers->PacketIn(commentPacket);
    // The comment packet was filled by vorbis_commentheader_out and is released here; the header
    // packet points into the local vector.
    ogg_packet_clear(&commentPacket);
    vorbis_comment_clear(&comment);
    return headers;
}

} // namespace

// ---------------------------------------------------------------------------
// COggSplitInputPin

COggSplitInputPin::COggSplitInputPin(COggSplitter* filter, CCritSec* lock, HRESULT* phr)
    : CBaseInputPin(L"Ogg splitter input", filter, lock, phr, L"Input")
    , m_splitter(filter)
{ }

// Only a worker thread that was created needs ending: any read is stopped, the thread is told to
// exit, then its handle is closed.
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
    // Any stream subtype passes here; a file with no stream the splitter can deliver is refused
    // later, when Parse in CompleteConnect finds none.
    return pmt != nullptr && *pmt->Type() == MEDIATYPE_Stream ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT COggSplitInputPin::CheckConnect(IPin* pPin)
{
    RETURN_IF_FAILED(CBaseInputPin::CheckConnect(pPin));
    // A reader from an earlier connection attempt is released, so CompleteConnect sees only this
    // peer's.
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
    // A failed parse fails CompleteConnect and so refuses the connection.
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
    // Clears the base pin's runtime-error flag when the filter stops.
    m_bRunTimeError = false;
    return S_OK;
}

// The worker thread is made on first use and then reused.
bool COggSplitInputPin::StartReading(int64_t offset)
{
    if (!ThreadExists() && !Create())
        return false;
    // m_stop and the event are reset before kRun, so a stop left from the last run does not end
    // this one at once.
    m_stop = false;
    m_startOffset = offset;
    m_readerEvent.Reset();
    // The streams that connected pins deliver take pages; the others' are dropped.
    m_route.clear();
    // Only connected pins' current streams are routed; the pseudo stream takes no pages, as
    // QueueNextPseudo makes its samples.
    for (const auto& pin : m_splitter->m_outputs)
        if (pin->IsConnected() && !pin->Stream()->IsPseudo())
            m_route[pin->Stream()->Serial()] = pin->Stream();
    // ThreadProc replies before it reads, so this returns as soon as the worker has taken the
    // request.
    CallWorker(kRun);
    return true;
}

void COggSplitInputPin::StopReading()
{
    if (!ThreadExists())
        return;
    // m_stop and the event wake a reader blocked in Dispatch; CallWorker(kStop) then waits until
    // the worker takes the request, which it can only do after Read returns.
    m_stop = true;
    m_readerEvent.Set();
    CallWorker(kStop);
}

DWORD COggSplitInputPin::ThreadProc()
{
    for (;;) {
        const DWORD command = GetRequest();
        // Replying first lets the caller go on while Read runs; a kStop or kExit sent meanwhile is
        // seen by CheckRequest, which ends Read, and is then taken here.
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
    // Without a length no read is tried, so the first time no page is ready the streams end with
    // an error reported.
    const bool lengthKnown = SUCCEEDED(m_reader->Length(&length, &available));
    ogg_sync_state sync;
    ogg_sync_init(&sync);
    LONGLONG position = m_startOffset;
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
        // A negative result means bytes were skipped to find the next page; pageout is simply
        // called again.
        if (result < 0)
            continue;
        // Tops the buffer up to kOggProbeBytes, reading at least 4096 bytes but never past the
        // end: near the end of the file chunk shrinks, and at the end it is 0.
        const long buffered = sync.fill - sync.returned;
        const LONGLONG chunk
            = std::min<LONGLONG>(std::max<long>(kOggProbeBytes - buffered, 4096), length - position);
        // With no length, hr stays E_FAIL; with a chunk of 0, it stays S_OK, a normal end of file.
        HRESULT hr = lengthKnown ? S_OK : E_FAIL;
        if (lengthKnown && chunk > 0) {
            char* buffer = ogg_sync_buffer(&sync, static_cast<long>(chunk));
            hr = buffer ? m_reader->SyncRead(position, static_cast<LONG>(chunk), reinterpret_cast<BYTE*>(buffer))
                        : E_OUTOFMEMORY;
            // Only S_OK counts as read; S_FALSE from a short read falls through to end of file
            // without an error report, as FAILED(S_FALSE) is false.
            if (hr == S_OK) {
                ogg_sync_wrote(&sync, static_cast<long>(chunk));
                position += chunk;
                continue;
            }
        }
        // The end of the file (or of what could be read): every stream ends with what it has.
        if (FAILED(hr))
            m_splitter->ReportStreamingError(hr);
        // The flag is set before the streams are woken, so a pin woken here finds it set and
        // finishes with what is queued.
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
        // Pages of unrouted serials are dropped, except a beginning-of-stream page, which may open
        // the next section of a chained file.
        if (!ogg_page_bos(&page))
            return true;
        // A later section of a chained file: it continues a stream whose
        // section has ended (its last page is queued), the first such of its kind.
        COggStream* continued = nullptr;
        // Among routed streams whose section has ended, the lowest serial continues: with ended
        // serials 5 and 3, the stream of serial 3 takes the new serial.
        for (auto& [routed, stream] : m_route)
            if (stream->SectionEnded() && (continued == nullptr || continued->Serial() > stream->Serial()))
                continued = stream;
        if (continued == nullptr)
            return true;
        // The old serial's entry goes, so the stream is routed under its new serial only.
        std::erase_if(m_route, [&](const auto& entry) { return entry.second == continued; });
        it = m_route.emplace(serial, continued).first;
    }
    COggStream* stream = it->second;
    stream->AppendPage(page);
    // The reader waits while the stream holds HighWaterMark pages or more, until the reader event,
    // which each stream was given at creation, is set or a stop is asked; false ends Read.
    while (stream->QueuedPages() >= stream->HighWaterMark()) {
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
    , m_splitter(filter)
    , m_stream(stream)
    , m_endOfFile(endOfFile)
    , m_bufferSize(stream->BufferSize())
{ }

HRESULT COggSplitOutputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    // Each output pin answers IMediaSeeking itself and passes positioning to the splitter.
    if (riid == IID_IMediaSeeking)
        return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
    return CSourceStream::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT COggSplitOutputPin::GetCapabilities(DWORD* pCapabilities)
{
    if (!pCapabilities)
        return E_POINTER;
    *pCapabilities = kSplitterSeekingCaps;
    return S_OK;
}

HRESULT COggSplitOutputPin::CheckCapabilities(DWORD* pCapabilities)
{
    if (!pCapabilities)
        return E_POINTER;
    // S_OK when every asked bit is one of kSplitterSeekingCaps, else S_FALSE; pCapabilities is
    // left as passed.
    return (*pCapabilities & ~kSplitterSeekingCaps) == 0 ? S_OK : S_FALSE;
}

HRESULT COggSplitOutputPin::GetDuration(LONGLONG* pDuration)
{
    if (!pDuration)
        return E_POINTER;
    *pDuration = m_splitter->Duration();
    return S_OK;
}

HRESULT COggSplitOutputPin::GetStopPosition(LONGLONG* pStop)
{
    if (!pStop)
        return E_POINTER;
    CAutoLock lock(&m_splitter->m_lock);
    *pStop = m_splitter->m_stopPosition;
    return S_OK;
}

HRESULT COggSplitOutputPin::GetCurrentPosition(LONGLONG*)
{
    return E_NOTIMPL;
}

HRESULT COggSplitOutputPin::SetPositions(
    LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop, DWORD dwStopFlags)
{
    return m_splitter->SetPositions(this, pCurrent, dwCurrentFlags, pStop, dwStopFlags);
}

HRESULT COggSplitOutputPin::GetPositions(LONGLONG* pCurrent, LONGLONG* pStop)
{
    CAutoLock lock(&m_splitter->m_lock);
    // The current position is where the last seek or Parse put it, not where playback has got to.
    if (pCurrent)
        *pCurrent = m_splitter->m_current;
    if (pStop)
        *pStop = m_splitter->m_stopPosition;
    return S_OK;
}

HRESULT COggSplitOutputPin::GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest)
{
    if (pEarliest)
        *pEarliest = 0;
    // The whole file counts as available, from 0 to the duration.
    if (pLatest)
        *pLatest = m_splitter->Duration();
    return S_OK;
}

HRESULT COggSplitOutputPin::SetRate(double dRate)
{
    // The rate only travels in NewSegment; a rate that is not positive means nothing.
    if (!(dRate > 0))
        return E_INVALIDARG;
    CAutoLock lock(&m_splitter->m_lock);
    // The rate is stored for the next Reposition, which passes it to EndSeek; the running segment
    // keeps its rate.
    m_splitter->m_rate = dRate;
    return S_OK;
}

HRESULT COggSplitOutputPin::GetRate(double* pdRate)
{
    if (!pdRate)
        return E_POINTER;
    CAutoLock lock(&m_splitter->m_lock);
    *pdRate = m_splitter->m_rate;
    return S_OK;
}

HRESULT COggSplitOutputPin::GetPreroll(LONGLONG* pllPreroll)
{
    if (!pllPreroll)
        return E_POINTER;
    *pllPreroll = 0;
    return S_OK;
}

HRESULT COggSplitOutputPin::GetMediaType(int iPosition, CMediaType* pMediaType)
{
    if (const HRESULT hr = SingleMediaTypeAt(iPosition); hr != S_OK)
        return hr;
    if (pMediaType == nullptr)
        return E_POINTER;
    // m_stream is read atomically because Enable can switch it with SetStream to another stream of
    // the group.
    return pMediaType->Set(m_stream.load()->MediaType());
}

HRESULT COggSplitOutputPin::CheckMediaType(const CMediaType* pmt)
{
    // Only the current stream's exact type is accepted.
    return pmt != nullptr && *pmt == m_stream.load()->MediaType() ? S_OK : E_FAIL;
}

HRESULT COggSplitOutputPin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProp)
{
    // m_bufferSize is the stream's buffer size, which Parse raises to the largest among the
    // streams that share this pin.
    return RequestOutputBuffers(pAlloc, pProp, m_bufferSize, 1);
}

HRESULT COggSplitOutputPin::OnThreadStartPlay()
{
    COggStream& stream = *m_stream.load();
    m_media.reset();
    // A media-mapped stream gets a packetizer built from its stream header; a Vorbis stream uses
    // m_packetizer; the pseudo stream uses neither.
    if (stream.Kind() == OggStreamKind::Media && !stream.IsPseudo())
        m_media = std::make_unique<MediaPacketizer>(*stream.MediaHeader());
    // After a seek into a non-chained file, the pages read from mid-file carry no Vorbis headers,
    // so the stream's stored headers are given to the packetizer.
    if (m_splitter->m_midStream && stream.Kind() == OggStreamKind::Vorbis)
        m_packetizer.Resume(stream.Serial(), stream.VorbisHeaders());
    else
        m_packetizer.Reset();
    m_outgoing.clear();
    m_preroll.reset();
    m_discontinuity = true;
    m_ended = false;
    // The lowest possible time, so no first packet is taken as already delivered.
    m_lastDelivered = std::numeric_limits<REFERENCE_TIME>::min();
    m_pseudoNext = 0;
    // A subtitle stream starts with an empty text (nothing shown).
    if (m_media && stream.IsText()) {
        // One zero byte from time 0 to 1, a sync point that carries the run's discontinuity, so
        // the pin's own flag is cleared.
        m_outgoing.push_back({ { 0 }, 0, 1, 0, 0, true, true });
        m_discontinuity = false;
    }
    return S_OK;
}

HRESULT COggSplitOutputPin::FillBuffer(IMediaSample* pSample)
{
    // S_FALSE from QueueNext means no page yet, so the thread waits for one unless a stop is
    // asked; S_OK may queue nothing when a packet is skipped, and the loop tries again. S_FALSE
    // returned to CSourceStream ends the stream.
    while (m_outgoing.empty()) {
        const HRESULT hr = QueueNext();
        if (hr == VFW_S_NO_MORE_ITEMS)
            return S_FALSE;
        if (hr == S_FALSE) {
            if (StopRequested())
                return VFW_E_WRONG_STATE;
            m_stream.load()->WaitForPage();
        }
    }
    Outgoing out = std::move(m_outgoing.front());
    m_outgoing.pop_front();
    // A packet larger than the sample fails the sample; it is never cut.
    if (static_cast<LONG>(out.bytes.size()) > pSample->GetSize()) {
        KESTRA_TRACE("oggsplit", "stream %d: a packet of %zu bytes does not fit a buffer", m_stream.load()->Serial(),
            out.bytes.size());
        return VFW_E_BUFFER_OVERFLOW;
    }
    BYTE* data = nullptr;
    RETURN_IF_FAILED(pSample->GetPointer(&data));
    if (!out.bytes.empty())
        std::memcpy(data, out.bytes.data(), out.bytes.size());
    pSample->SetActualDataLength(static_cast<LONG>(out.bytes.size()));
    pSample->SetTime(&out.start, &out.stop);
    pSample->SetMediaTime(&out.mediaStart, &out.mediaStop);
    pSample->SetSyncPoint(out.syncPoint ? TRUE : FALSE);
    // A packet before the segment start only primes the decoder.
    pSample->SetPreroll(out.start < 0 ? TRUE : FALSE);
    pSample->SetDiscontinuity(out.discontinuity ? TRUE : FALSE);
    return S_OK;
}

HRESULT COggSplitOutputPin::QueueNext()
{
    if (m_ended)
        return VFW_S_NO_MORE_ITEMS;
    COggStream& stream = *m_stream.load();
    if (stream.IsPseudo())
        return QueueNextPseudo();
    // Without a media packetizer the stream is read as Vorbis.
    return m_media ? QueueNextMedia(stream) : QueueNextVorbis(stream);
}

HRESULT COggSplitOutputPin::QueueNextVorbis(COggStream& stream)
{
    VorbisTimedPacket packet;
    // Pages are fed one at a time until the packetizer yields a packet.
    while (!m_packetizer.NextPacket(packet)) {
        if (m_packetizer.TakeHeadersChanged()) {
            // A section that the agreed output type cannot carry ends the stream here.
            const auto block = VorbisFormatBlock::Read(m_mt.Format(), m_mt.FormatLength());
            if (!block || m_packetizer.Channels() != block->nChannels
                || m_packetizer.Rate() != static_cast<long>(block->nSamplesPerSec)) {
                KESTRA_TRACE("oggsplit", "stream %d: a section with another channel count or rate ends it",
                    stream.Serial());
                return VFW_S_NO_MORE_ITEMS;
            }
            // The new section's headers are sent again before its first packet; the set
            // discontinuity makes QueuePacket do that.
            m_headerCopies = m_packetizer.Headers();
            m_discontinuity = true;
        }
        // When no page is queued, TakePage takes none and the end-of-file check below decides.
        if (stream.TakePage([this](ogg_page& page) { m_packetizer.PageIn(page); }))
            continue;
        // The reader queues every page before it sets the flag: look again after reading it.
        if (!m_endOfFile || stream.QueuedPages() != 0)
            return S_FALSE;
        // With no page left, a packet the packetizer still yields is the stream's last; otherwise
        // the stream ends.
        if (!m_packetizer.NextPacket(packet))
            return VFW_S_NO_MORE_ITEMS;
        break;
    }
    QueuePacket(packet);
    return S_OK;
}

void COggSplitOutputPin::QueuePacket(VorbisTimedPacket& packet)
{
    // The packet's granule is turned into time at the stream's rate, less the segment start: at
    // 44100 Hz, granule 88200 is 2 s, and with a segment start of 1 s the start is 1 s (10,000,000
    // in 100 ns units).
    const REFERENCE_TIME start = FramesToTime(packet.granule, m_packetizer.Rate()) - SegmentStart();
    // Already delivered (at a new section the times may step back by the
    // section's trimmed start).
    if (!m_discontinuity && start <= m_lastDelivered)
        return;
    // After a discontinuity, of the packets before zero only the last goes
    // out, as preroll: the decoder needs it to decode the packet after it,
    // and leaves out what lies before zero.
    if (m_discontinuity && start < 0) {
        // Each earlier packet replaces the held one, so only the last before zero is kept.
        m_preroll = Outgoing { std::move(packet.bytes), start, start, packet.granule, packet.granule, true, true };
        return;
    }
    bool discontinuity = m_discontinuity;
    if (m_discontinuity) {
        // Headers go first, at time 0 and without the discontinuity flag; the flag rides on the
        // preroll packet when there is one, else on this packet.
        for (const VorbisHeaderBytes& header : m_headerCopies)
            m_outgoing.push_back({ header, 0, 0, 0, 0, true, false });
        if (m_preroll) {
            m_outgoing.push_back(std::move(*m_preroll));
            m_preroll.reset();
            discontinuity = false;
        }
    }
    m_outgoing.push_back({ std::move(packet.bytes), start, start, packet.granule, packet.granule, true, discontinuity });
    m_discontinuity = false;
    m_lastDelivered = start;
    // The first packet that starts past the segment's length (stop minus start) still goes out,
    // and the stream then ends.
    if (start > SegmentStop() - SegmentStart())
        m_ended = true;
}

HRESULT COggSplitOutputPin::QueueNextMedia(COggStream& stream)
{
    MediaTimedPacket packet;
    while (!m_media->NextPacket(packet)) {
        if (stream.TakePage([this](ogg_page& page) { m_media->PageIn(page); }))
            continue;
        if (!m_endOfFile || stream.QueuedPages() != 0)
            return S_FALSE;
        if (!m_media->NextPacket(packet))
            return VFW_S_NO_MORE_ITEMS;
        break;
    }
    // Media packets carry their own start and stop, taken relative to the segment start.
    const REFERENCE_TIME start = packet.start - SegmentStart();
    const REFERENCE_TIME stop = packet.stop - SegmentStart();
    // From a sync point on; nothing before the segment start, nothing twice.
    if ((m_discontinuity && !packet.syncPoint) || start < 0 || start <= m_lastDelivered)
        return S_OK;
    // Media time runs from the granule to granule plus duration: granule 300 with duration 30
    // gives 300 to 330.
    m_outgoing.push_back({ std::move(packet.bytes), start, stop, packet.granule, packet.granule + packet.duration,
        packet.syncPoint, m_discontinuity });
    m_discontinuity = false;
    m_lastDelivered = start;
    // A packet marked end of stream, or one that stops past the segment's length, is the last
    // sent.
    if (stop > SegmentStop() - SegmentStart() || packet.endOfStream)
        m_ended = true;
    return S_OK;
}

HRESULT COggSplitOutputPin::QueueNextPseudo()
{
    // An empty text for each second of the segment: no subtitle is shown.
    if (m_pseudoNext >= SegmentStop() - SegmentStart())
        return VFW_S_NO_MORE_ITEMS;
    // With a 2.5 s segment, texts at 0, 1 and 2 s are queued and the fourth call ends the stream;
    // only the first carries the discontinuity.
    m_outgoing.push_back({ { 0 }, m_pseudoNext, m_pseudoNext + UNITS, 0, 0, true, m_pseudoNext == 0 });
    m_pseudoNext += UNITS;
    return S_OK;
}

// ---------------------------------------------------------------------------
// COggSplitter

COggSplitter::COggSplitter(IUnknown* pUnk, HRESULT* phr)
    : CBaseFilter(L"DK Ogg Splitter", pUnk, &m_lock, CLSID_OggSplitter, phr)
{
    HRESULT hr = S_OK;
    // The input pin shares the filter lock; an error from making it reaches the caller through
    // phr.
    m_input = std::make_unique<COggSplitInputPin>(this, &m_lock, &hr);
    if (phr && FAILED(hr))
        *phr = hr;
}

COggSplitter::~COggSplitter()
{
    // The reader walks the streams: it ends first.
    m_input.reset();
    // Pins go before streams, as each pin points at its stream.
    m_outputs.clear();
    m_retiredOutputs.clear();
    m_streams.clear();
    m_retiredStreams.clear();
}

int COggSplitter::GetPinCount()
{
    CAutoLock lock(&m_lock);
    // Pin 0 is the input and the outputs follow, so the count is outputs plus one.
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
    // Only a later Parse reads the flag, when it decides which stream of each group is enabled.
    m_enableAllStreams = all;
}

REFERENCE_TIME COggSplitter::Duration()
{
    CAutoLock lock(&m_lock);
    return m_duration;
}

HRESULT COggSplitter::Parse(IAsyncReader* reader)
{
    // A new connection first retires the streams and pins of any earlier file.
    RemoveStreams();
    LONGLONG length = 0, available = 0;
    if (FAILED(reader->Length(&length, &available)))
        return VFW_E_TYPE_NOT_ACCEPTED;
    OggFileLayout layout;
    const auto read = [reader](int64_t offset, long bytes, unsigned char* buffer) {
        return reader->SyncRead(offset, bytes, buffer) == S_OK;
    };
    // A file whose layout cannot be read is refused as a type.
    if (!ReadOggFileLayout(length, read, layout))
        return VFW_E_TYPE_NOT_ACCEPTED;

    // Groups: a stream whose type an earlier stream has joins that stream's
    // group, disabled unless all streams are enabled. A text stream that
    // opens a group is preceded by the "no subtitles" stream, which opens it
    // enabled.
    int groups = 0;
    for (auto& headers : layout.streams) {
        auto stream = std::make_unique<COggStream>(std::move(headers), m_input->ReaderEvent());
        // Chapters come from every stream's comment header, in stream order.
        for (OggChapter& chapter : ReadChapters(stream->Comment()))
            m_chapters.push_back(std::move(chapter));
        // Two Vorbis streams and a text stream, with all streams off: the first Vorbis stream
        // opens group 0 enabled, the second joins group 0 disabled, and the text stream and the
        // no-subtitles stream before it share group 1, with the no-subtitles stream enabled.
        const auto earlier = std::find_if(m_streams.begin(), m_streams.end(), [&](const auto& other) {
            return *other->MediaType().Type() == *stream->MediaType().Type()
                && *other->MediaType().Subtype() == *stream->MediaType().Subtype();
        });
        if (earlier != m_streams.end()) {
            stream->group = (*earlier)->group;
            stream->enabled = m_enableAllStreams;
        } else if (stream->Kind() == OggStreamKind::Media && stream->IsText() && !m_enableAllStreams) {
            auto none = std::make_unique<COggStream>(NoSubtitlesHeaders(), m_input->ReaderEvent(), true);
            none->group = stream->group = groups++;
            none->enabled = true;
            m_streams.push_back(std::move(none));
        } else {
            stream->group = groups++;
            stream->enabled = true;
        }
        m_streams.push_back(std::move(stream));
    }
    // A pin for each enabled stream of a kind the splitter delivers; the
    // group's other streams deliver through it when enabled.
    for (const auto& stream : m_streams) {
        // Disabled streams and unrecognised kinds get no pin of their own.
        if (!stream->enabled || stream->Kind() == OggStreamKind::Unrecognised)
            continue;
        HRESULT hr = S_OK;
        m_outputs.push_back(std::make_unique<COggSplitOutputPin>(
            this, &m_lock, stream.get(), PinName(*stream), m_endOfFile, &hr));
        // A stream keeps the pin that delivers it; Enable uses it to switch.
        stream->pin = m_outputs.back().get();
    }
    // A recognised stream without a pin takes its group's pin: the pin whose current stream is a
    // stream of that group.
    for (const auto& stream : m_streams) {
        if (stream->pin != nullptr || stream->Kind() == OggStreamKind::Unrecognised)
            continue;
        for (const auto& other : m_streams)
            if (other->group == stream->group && other->pin != nullptr && other->pin->Stream() == other.get())
                stream->pin = other->pin;
        if (stream->pin != nullptr)
            stream->pin->SetBufferSize(std::max(stream->pin->BufferSize(), stream->BufferSize()));
    }
    // With no output there is nothing to deliver: the streams are retired again and the connection
    // is refused.
    if (m_outputs.empty()) {
        KESTRA_TRACE("oggsplit", "no stream the splitter can deliver in the first %ld bytes", kOggProbeBytes);
        RemoveStreams();
        return VFW_E_TYPE_NOT_ACCEPTED;
    }
    // Enumerators made before this see the pin set as changed.
    IncrementPinVersion();
    m_duration = layout.duration;
    m_current = 0;
    // A new file plays from 0 to its end.
    m_stopPosition = m_duration;
    m_chained = layout.chained;
    m_fileLength = length;
    m_readOffset = 0;
    m_midStream = false;
    return S_OK;
}

OggSeekResult COggSplitter::LastSeekSearch()
{
    CAutoLock lock(&m_lock);
    return m_lastSearch;
}

HRESULT COggSplitter::SetPositions(const COggSplitOutputPin* pin, LONGLONG* pCurrent, DWORD dwCurrentFlags,
    LONGLONG* pStop, DWORD dwStopFlags)
{
    // Only the positioning bits select the mode; ReturnTime is read separately.
    const DWORD currentHow = dwCurrentFlags & AM_SEEKING_PositioningBitsMask;
    const DWORD stopHow = dwStopFlags & AM_SEEKING_PositioningBitsMask;
    // Incremental positioning only has a meaning for the stop.
    if (currentHow == AM_SEEKING_IncrementalPositioning)
        return E_INVALIDARG;
    if ((currentHow != AM_SEEKING_NoPositioning && !pCurrent) || (stopHow != AM_SEEKING_NoPositioning && !pStop))
        return E_POINTER;
    const auto returnCurrent = [&](REFERENCE_TIME current) {
        if (pCurrent && (dwCurrentFlags & AM_SEEKING_ReturnTime))
            *pCurrent = current;
    };

    if (currentHow != AM_SEEKING_NoPositioning) {
        // The graph passes one request to every output pin: only the first seeks.
        std::lock_guard request(m_seekRequestLock);
        const REFERENCE_TIME current = [&] {
            CAutoLock lock(&m_lock);
            return m_current;
        }();
        // A request repeats when its absolute target equals the last target or the current
        // position, or its relative move is 0. The graph sends 5 s to pin A, then to pin B: A
        // seeks and records 5 s, and B, finding 5 s again, only reports the position.
        const bool again = currentHow == AM_SEEKING_AbsolutePositioning
            ? *pCurrent == m_lastSeekTarget || *pCurrent == current
            : *pCurrent == 0;
        if (m_lastSeekPin != nullptr && m_lastSeekPin != pin && again) {
            returnCurrent(current);
            return S_OK;
        }
        m_lastSeekPin = pin;
        m_lastSeekTarget = currentHow == AM_SEEKING_AbsolutePositioning ? *pCurrent : current + *pCurrent;
    }

    CAutoLock lock(&m_lock);
    REFERENCE_TIME current = m_current;
    if (currentHow == AM_SEEKING_AbsolutePositioning)
        current = *pCurrent;
    else if (currentHow == AM_SEEKING_RelativePositioning)
        current += *pCurrent;
    // Before the start is the start; past the end is the end.
    current = std::clamp<REFERENCE_TIME>(current, 0, m_duration);
    // The stop is not clamped; with incremental positioning it is measured from the new current
    // position.
    REFERENCE_TIME stop = m_stopPosition;
    if (stopHow == AM_SEEKING_AbsolutePositioning)
        stop = *pStop;
    else if (stopHow == AM_SEEKING_RelativePositioning)
        stop += *pStop;
    else if (stopHow == AM_SEEKING_IncrementalPositioning)
        stop = current + *pStop;

    if (currentHow == AM_SEEKING_NoPositioning) {
        // A new stop alone: the pins end their streams there.
        m_stopPosition = stop;
        for (const auto& output : m_outputs)
            output->SetSegmentStop(stop);
        if (pStop && (dwStopFlags & AM_SEEKING_ReturnTime))
            *pStop = stop;
        return S_OK;
    }

    // Reposition runs with the filter lock held.
    const HRESULT hr = Reposition(current, stop);
    returnCurrent(current);
    if (pStop && (dwStopFlags & AM_SEEKING_ReturnTime))
        *pStop = stop;
    return hr;
}

HRESULT COggSplitter::Reposition(
    REFERENCE_TIME current, REFERENCE_TIME stop, const std::function<void()>& whileStopped)
{
    // Flush downstream and stop the pins' threads, then the reader.
    HRESULT hr = S_OK;
    for (const auto& output : m_outputs) {
        const HRESULT hrPin = output->BeginSeek();
        // The first failure is kept and returned, but the seek goes on.
        if (FAILED(hrPin) && SUCCEEDED(hr))
            hr = hrPin;
    }
    // The reader stops after the pins. whileStopped then runs with nothing reading or delivering,
    // which is where Enable switches a pin's stream.
    m_input->StopReading();
    if (whileStopped)
        whileStopped();

    // The search result is kept for LastSeekSearch.
    m_lastSearch = SearchOffset(current);
    m_readOffset = m_lastSearch.offset;
    // Only a non-chained file read from past its start counts as mid-stream; the pins then resume
    // Vorbis with stored headers.
    m_midStream = m_readOffset > 0 && !m_chained;
    m_current = current;
    m_stopPosition = stop;
    // Pages queued before the seek are dropped, and the end-of-file flag is cleared before the
    // pins restart, so none of them ends at once.
    for (const auto& stream : m_streams)
        stream->Clear();
    m_endOfFile = false;

    // New segment and restart: the pins wait for pages, which the reader brings.
    for (const auto& output : m_outputs) {
        // EndSeek gets the new start and stop and the stored rate.
        const HRESULT hrPin = output->EndSeek(current, stop, m_rate);
        if (FAILED(hrPin) && SUCCEEDED(hr))
            hr = hrPin;
    }
    // Reading restarts only while the filter is paused or running and the input is connected; a
    // failed start turns success into E_FAIL.
    if (IsActive() && m_input->IsConnected() && !m_input->StartReading(m_readOffset) && SUCCEEDED(hr))
        hr = E_FAIL;
    return hr;
}

OggSeekResult COggSplitter::SearchOffset(REFERENCE_TIME target)
{
    // Sections of a chained file start their positions again: read from the start.
    IAsyncReader* reader = m_input->Reader();
    // An empty result has offset 0, so reading starts at the beginning of the file.
    if (m_chained || reader == nullptr)
        return {};
    const auto read = [reader](int64_t offset, long bytes, unsigned char* buffer) {
        return reader->SyncRead(offset, bytes, buffer) == S_OK;
    };
    // A page tells a time through the stream with its serial; a page with no finished packet
    // (granule -1), an unknown serial, or the pseudo stream's serial tells none.
    const auto pageClock = [this](const ogg_page& page) -> int64_t {
        const int64_t granule = ogg_page_granulepos(&page);
        if (granule < 0)
            return -1;
        const int serial = ogg_page_serialno(&page);
        for (const auto& stream : m_streams)
            if (stream->Serial() == serial && !stream->IsPseudo())
                return stream->GranuleToTime(granule);
        return -1;
    };
    return FindOggSeekOffset(m_fileLength, m_duration, target, read, pageClock);
}

void COggSplitter::RemoveStreams()
{
    // Both ends of each connected output are disconnected before it is retired.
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
    // Chapters belong to the parsed file and go with it.
    m_chapters.clear();
    IncrementPinVersion();
}

HRESULT COggSplitter::Pause()
{
    CAutoLock lock(&m_lock);
    // Only the move from stopped sets each pin's stop and starts the reader; a pause from running
    // changes neither.
    const bool starting = IsStopped();
    if (starting)
        for (const auto& pin : m_outputs)
            pin->SetSegmentStop(m_stopPosition);
    // Starts the connected pins' streaming threads, which wait for pages.
    RETURN_IF_FAILED(CBaseFilter::Pause());
    // The reader starts after the pins' threads; if it cannot start, the filter is stopped again.
    if (starting && m_input->IsConnected() && !m_input->StartReading(m_readOffset)) {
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
    // Emptying the queues and clearing the flag leaves the next Pause to read from m_readOffset
    // into empty queues.
    for (const auto& stream : m_streams)
        stream->Clear();
    m_endOfFile = false;
    return hr;
}

HRESULT COggSplitter::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (riid == IID_IAMStreamSelect)
        return GetInterface(static_cast<IAMStreamSelect*>(this), ppv);
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT COggSplitter::Count(DWORD* pcStreams)
{
    if (!pcStreams)
        return E_POINTER;
    CAutoLock lock(&m_lock);
    *pcStreams = static_cast<DWORD>(m_streams.size() + m_chapters.size());
    return S_OK;
}

// Asks the filter graph's IMediaSeeking for the playing position, falling back to where the last
// seek started; callers call it before taking the filter lock.
REFERENCE_TIME COggSplitter::PlayingPosition()
{
    LONGLONG position = 0;
    ComPtr<IMediaSeeking> seeking;
    if (IFilterGraph* graph = GetFilterGraph();
        graph != nullptr && SUCCEEDED(graph->QueryInterface(IID_PPV_ARGS(seeking.GetAddressOf())))
        && SUCCEEDED(seeking->GetCurrentPosition(&position)))
        return position;
    CAutoLock lock(&m_lock);
    return m_current;
}

HRESULT COggSplitter::Info(LONG lIndex, AM_MEDIA_TYPE** ppmt, DWORD* pdwFlags, LCID* plcid, DWORD* pdwGroup,
    WCHAR** ppszName, IUnknown** ppObject, IUnknown** ppUnk)
{
    // A chapter's flag asks the graph where it plays: before the filter lock.
    const bool chapter = [&] {
        CAutoLock lock(&m_lock);
        // An index at or past the stream count is a chapter, or out of range, which is checked
        // below.
        return lIndex >= static_cast<LONG>(m_streams.size());
    }();
    // The graph is only asked when a chapter's flags are wanted.
    const REFERENCE_TIME playing = chapter && pdwFlags ? PlayingPosition() : 0;

    CAutoLock lock(&m_lock);
    if (lIndex < 0 || static_cast<size_t>(lIndex) >= m_streams.size() + m_chapters.size())
        return E_INVALIDARG;
    CMediaType type;
    DWORD flags = 0;
    LCID locale = 0;
    DWORD group = 0;
    std::wstring name;
    if (static_cast<size_t>(lIndex) < m_streams.size()) {
        const COggStream& stream = *m_streams[static_cast<size_t>(lIndex)];
        type = stream.MediaType();
        flags = stream.enabled ? AMSTREAMSELECTINFO_ENABLED : 0;
        // The LANGUAGE comment, when present, gives both the locale and the entry's name; without
        // one the name uses the serial.
        const char* language = vorbis_comment_query(&stream.Comment(), "LANGUAGE", 0);
        locale = LanguageIdentifier(language);
        group = static_cast<DWORD>(stream.group);
        name = PinName(stream, language);
    } else {
        const size_t n = static_cast<size_t>(lIndex) - m_streams.size();
        type.InitMediaType();
        type.SetType(&MEDIATYPE_Video);
        // The chapter the graph plays in: reached, and the next one not.
        const bool reached = playing >= m_chapters[n].time;
        // With chapters at 0, 60 and 120 s and playback at 75 s, only the 60 s chapter is reached
        // and not passed, so only it is flagged enabled.
        const bool passed = std::any_of(m_chapters.begin(), m_chapters.end(), [&](const OggChapter& other) {
            return other.time > m_chapters[n].time && playing >= other.time;
        });
        flags = reached && !passed ? AMSTREAMSELECTINFO_ENABLED : 0;
        // All chapters report the same group number, apart from the streams' groups, which count
        // up from 0.
        group = static_cast<DWORD>(-16);
        name = ChapterDisplayName(m_chapters[n]);
    }
    if (ppmt && (*ppmt = CreateMediaType(&type)) == nullptr)
        return E_OUTOFMEMORY;
    if (pdwFlags)
        *pdwFlags = flags;
    if (plcid)
        *plcid = locale;
    if (pdwGroup)
        *pdwGroup = group;
    if (ppszName) {
        // The byte count includes the terminating null, which is copied with the name.
        const size_t bytes = (name.size() + 1) * sizeof(WCHAR);
        *ppszName = static_cast<WCHAR*>(CoTaskMemAlloc(bytes));
        if (*ppszName == nullptr) {
            // The media type made above is freed before failing.
            if (ppmt)
                DeleteMediaType(*ppmt);
            return E_OUTOFMEMORY;
        }
        std::memcpy(*ppszName, name.c_str(), bytes);
    }
    if (ppObject)
        *ppObject = nullptr;
    if (ppUnk)
        *ppUnk = nullptr;
    return S_OK;
}

HRESULT COggSplitter::Enable(LONG lIndex, DWORD dwFlags)
{
    // The playing position is asked before the filter lock is taken, and only for an enable
    // request.
    const REFERENCE_TIME playing = dwFlags == AMSTREAMSELECTENABLE_ENABLE ? PlayingPosition() : 0;
    CAutoLock lock(&m_lock);
    if (lIndex < 0 || static_cast<size_t>(lIndex) >= m_streams.size() + m_chapters.size())
        return E_INVALIDARG;
    // A flags value of -1 sets m_enableAllStreams, which only a later Parse uses.
    if (dwFlags == static_cast<DWORD>(-1)) {
        m_enableAllStreams = true;
        return S_OK;
    }
    // Chapters are only listed; other flags do nothing.
    if (dwFlags != AMSTREAMSELECTENABLE_ENABLE || static_cast<size_t>(lIndex) >= m_streams.size())
        return S_OK;
    COggStream* chosen = m_streams[static_cast<size_t>(lIndex)].get();
    COggSplitOutputPin* pin = chosen->pin;
    // Switching a connected pin to another stream needs the same media type and a buffer no larger
    // than the pin's; otherwise nothing changes, not even the flags.
    if (pin != nullptr && pin->Stream() != chosen) {
        if (pin->IsConnected() && pin->CurrentMediaType() != chosen->MediaType())
            return VFW_E_TYPE_NOT_ACCEPTED;
        if (chosen->BufferSize() > pin->BufferSize() && pin->IsConnected())
            return VFW_E_BUFFER_OVERFLOW;
    }
    // In the chosen stream's group, only the chosen stream stays enabled.
    for (const auto& stream : m_streams)
        if (stream->group == chosen->group)
            stream->enabled = stream.get() == chosen;
    // With no pin, or with the pin already on this stream, only the flags change.
    if (pin == nullptr || pin->Stream() == chosen)
        return S_OK;
    // The pin goes on in the chosen stream from where the graph plays.
    const REFERENCE_TIME from = IsActive() ? std::clamp<REFERENCE_TIME>(playing, 0, m_duration) : m_current;
    // The pin's stream is switched inside Reposition, while pins and reader are stopped.
    return Reposition(from, m_stopPosition, [&] { pin->SetStream(chosen); });
}

HRESULT CreateOggSplitter(IUnknown* outer, REFIID riid, void** object)
{
    return CreateComObject<COggSplitter>(outer, riid, object);
}
