#include "filters/OggMuxStream.h"

#include <algorithm>

namespace {

// A data page closes once it spans this much (100 ns units), so that what
// reaches the file trails the recording by no more: a recorder that dies
// loses at most this of a quiet, well-compressed stream.
constexpr int64_t kMaxPageSpan = 5'000'000;

} // namespace

OggMuxStream::OggMuxStream(int index, OggMuxHost& host)
    : m_index(index)
    , m_host(host)
{ }

void OggMuxStream::Start(std::unique_ptr<OggStreamMapping> mapping, size_t packetCapacity)
{
    m_pending.buffer.resize(
        std::max(m_pending.buffer.size(), OggPendingPacket::kSpareBytes + packetCapacity));
    m_flow.Start();
    m_lastPageTime = std::numeric_limits<int64_t>::min();
    m_ended = false;
    m_stream.Init(m_index);
    m_mapping = std::move(mapping);
    m_pending.pending = false;
    m_pageOpen = false;
}

void OggMuxStream::Discard()
{
    m_queue.Clear();
    m_pending = OggPendingPacket {};
    m_stream.Clear();
}

bool OggMuxStream::Receive(
    const unsigned char* data, size_t length, int64_t start, int64_t stop, bool syncPoint)
{
    if (!m_mapping)
        return false;
    bool ok = true;
    if (m_pending.pending) {
        m_pending.stop = start;
        ok = Submit(false);
    }
    m_pending.Assign(data, length);
    m_pending.start = start;
    m_pending.stop = stop;
    m_pending.syncPoint = syncPoint;
    m_mapping->PrepareReceived(m_pending);
    m_pending.pending = true;
    return ok;
}

bool OggMuxStream::EndOfStream()
{
    bool ok = true;
    if (m_pending.pending && m_mapping) {
        m_pending.pending = false;
        ok = Submit(true);
    }
    m_ended = true;
    // Pages of other streams that waited for this one may now be due; with
    // every stream ended, this writes all that is left.
    if (m_mapping)
        m_host.WriteReadyPages();
    return ok;
}

bool OggMuxStream::Submit(bool endOfStream)
{
    const int64_t granule = m_mapping->Granule(m_pending);
    if (!m_stream.PacketIn(m_pending.Data(), static_cast<long>(m_pending.length), granule, endOfStream))
        return false;
    if (!m_pageOpen) {
        m_pageOpen = true;
        m_pageStart = m_pending.start;
    }
    const bool flush = m_pending.flushPage || m_pending.stop - m_pageStart >= kMaxPageSpan;
    m_stream.TakePages(flush, [this](const ogg_page& page, int64_t opening) {
        m_pageOpen = false;
        m_host.NotePageProduced();
        m_queue.Append(page, m_mapping->PageTime(ogg_page_pageno(&page), opening));
    });
    m_host.WriteReadyPages();
    if (m_queue.Count() > 0 && m_flow.IsWaitEnabled() && !m_flow.IsInactive())
        m_flow.Wait();
    return true;
}

OggStreamHead OggMuxStream::Head() const
{
    return { m_queue.HeadTime(), m_ended, m_lastPageTime };
}

std::unique_ptr<OggPageNode> OggMuxStream::TakePage()
{
    bool nowEmpty = false;
    std::unique_ptr<OggPageNode> node = m_queue.TakeHead(nowEmpty);
    if (node)
        m_lastPageTime = node->pageTime;
    if (nowEmpty)
        m_flow.Signal();
    return node;
}
