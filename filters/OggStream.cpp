#include "filters/OggStream.h"

#include "filters/TimeScale.h"
#include "filters/VorbisFormatBlock.h"
#include "platform/com/Trace.h"
#include "platform/dshow/BaseFilter.h"
#include "platform/dshow/BasePin.h"

#include <cstring>
#include <limits>

COggStream::COggStream(CBaseFilter* filter, std::unique_ptr<OggStreamHeaders> headers, CAMEvent& readerEvent,
    const std::atomic<bool>& endOfFile)
    : m_filter(filter)
    , m_headers(std::move(headers))
    , m_mediaType(m_headers->MediaType())
    , m_readerEvent(readerEvent)
    , m_endOfFile(endOfFile)
{ }

COggStream::~COggStream()
{
    if (ThreadExists()) {
        StopRun();
        CallWorker(kExit);
        Close();
    }
}

bool COggStream::StartRun(REFERENCE_TIME current, REFERENCE_TIME stop, double rate)
{
    if (!ThreadExists() && !Create())
        return false;
    m_queue.Clear();
    m_pageEvent.Reset();
    m_stop = false;
    m_sectionEnded = false;
    m_current = current;
    m_stopPosition = stop;
    m_rate = rate;
    m_running = true;
    CallWorker(kRun);
    return true;
}

void COggStream::StopRun()
{
    if (!ThreadExists())
        return;
    m_stop = true;
    m_pageEvent.Set();
    CallWorker(kStop);
    m_running = false;
    m_queue.Clear();
}

void COggStream::AppendPage(const ogg_page& page)
{
    m_sectionEnded = ogg_page_eos(&page) != 0;
    m_queue.Append(page, 0);
    m_pageEvent.Set();
}

DWORD COggStream::ThreadProc()
{
    for (;;) {
        const DWORD command = GetRequest();
        Reply(S_OK);
        if (command == kExit)
            return 0;
        if (command == kRun)
            Stream();
    }
}

void COggStream::Stream()
{
    m_packetizer.Reset();
    m_discontinuity = true;
    m_lastDelivered = std::numeric_limits<REFERENCE_TIME>::min();
    if (pin == nullptr)
        return;
    pin->DeliverNewSegment(m_current, m_stopPosition, m_rate);
    for (;;) {
        if (m_stop || CheckRequest(nullptr))
            return;
        const HRESULT hr = DeliverNext();
        if (hr == S_FALSE) {
            m_pageEvent.Wait();
            continue;
        }
        if (hr == VFW_S_NO_MORE_ITEMS) {
            pin->DeliverEndOfStream();
            return;
        }
        if (hr != S_OK) {
            m_filter->ReportStreamingError(hr);
            return;
        }
    }
}

bool COggStream::TakePage()
{
    bool nowEmpty = false;
    std::unique_ptr<OggPageNode> node = m_queue.TakeHead(nowEmpty);
    if (!node)
        return false;
    ogg_page page {};
    page.header = node->header.get();
    page.header_len = static_cast<long>(node->headerLength);
    page.body = node->body.get();
    page.body_len = static_cast<long>(node->bodyLength);
    m_packetizer.PageIn(page);
    m_queue.GiveBack(std::move(node));
    if (m_queue.Count() < kLowWaterMark)
        m_readerEvent.Set();
    return true;
}

HRESULT COggStream::DeliverNext()
{
    VorbisTimedPacket packet;
    while (!m_packetizer.NextPacket(packet)) {
        if (m_packetizer.TakeHeadersChanged()) {
            // A section that the agreed output type cannot carry ends the stream here.
            const auto block = VorbisFormatBlock::Read(m_mediaType.Format(), m_mediaType.FormatLength());
            if (!block || m_packetizer.Channels() != block->nChannels
                || m_packetizer.Rate() != static_cast<long>(block->nSamplesPerSec)) {
                KESTRA_TRACE("oggsplit", "stream %d: a section with another channel count or rate ends it",
                    Serial());
                return VFW_S_NO_MORE_ITEMS;
            }
            m_headerCopies = m_packetizer.Headers();
            m_discontinuity = true;
        }
        if (TakePage())
            continue;
        // The reader queues every page before it sets the flag: look again after reading it.
        if (m_endOfFile && m_queue.Count() == 0)
            return m_packetizer.NextPacket(packet) ? DeliverPacket(packet) : VFW_S_NO_MORE_ITEMS;
        return S_FALSE;
    }
    return DeliverPacket(packet);
}

HRESULT COggStream::DeliverPacket(const VorbisTimedPacket& packet)
{
    const REFERENCE_TIME start = FramesToTime(packet.granule, m_packetizer.Rate()) - m_current;
    // Already delivered (at a new section the times may step back by the
    // section's trimmed start). A packet before zero is still delivered, as
    // preroll: the decoder needs it to decode the packet after it, and
    // leaves out what lies before zero.
    if (!m_discontinuity && start <= m_lastDelivered)
        return S_OK;
    if (m_discontinuity) {
        for (const VorbisHeaderBytes& header : m_headerCopies)
            if (const HRESULT hr = DeliverBytes(header, 0, 0, 0, false, false); hr != S_OK)
                return hr;
    }
    if (const HRESULT hr = DeliverBytes(packet.bytes, start, start, packet.granule, m_discontinuity, start < 0);
        hr != S_OK)
        return hr;
    m_discontinuity = false;
    m_lastDelivered = start;
    return start > m_stopPosition - m_current ? VFW_S_NO_MORE_ITEMS : S_OK;
}

HRESULT COggStream::DeliverBytes(const std::vector<unsigned char>& bytes, REFERENCE_TIME start,
    REFERENCE_TIME stop, int64_t mediaTime, bool discontinuity, bool preroll)
{
    ComPtr<IMediaSample> sample;
    RETURN_IF_FAILED(pin->GetDeliveryBuffer(sample.GetAddressOf(), &start, &stop, 0));
    if (static_cast<LONG>(bytes.size()) > sample->GetSize()) {
        KESTRA_TRACE("oggsplit", "stream %d: a packet of %zu bytes does not fit a buffer; dropped", Serial(),
            bytes.size());
        return S_OK;
    }
    BYTE* data = nullptr;
    RETURN_IF_FAILED(sample->GetPointer(&data));
    if (!bytes.empty())
        std::memcpy(data, bytes.data(), bytes.size());
    sample->SetActualDataLength(static_cast<LONG>(bytes.size()));
    sample->SetTime(&start, &stop);
    LONGLONG mediaStart = mediaTime, mediaStop = mediaTime;
    sample->SetMediaTime(&mediaStart, &mediaStop);
    sample->SetSyncPoint(TRUE);
    sample->SetPreroll(preroll ? TRUE : FALSE);
    sample->SetDiscontinuity(discontinuity ? TRUE : FALSE);
    return pin->Deliver(sample.Get());
}
