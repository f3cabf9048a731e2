/*
 * Keeps one input's side of the multiplexer. Each received packet is held back until the next one
 * or end of stream arrives, so a missing stop time can be filled in. On submission the mapping's
 * header packets are written once, the packet is framed into the Ogg stream, pages are cut into a
 * queue with their page times, and the host is asked to write what is due. The page writer takes
 * pages from the queue head, and emptying the queue signals a waiting Receive. Receive fails until
 * Start has supplied a mapping.
 */
#include "filters/OggMuxStream.h"

#include <algorithm>

OggMuxStream::OggMuxStream(int index, OggMuxHost& host)
    : m_index(index)
    , m_host(host)
{ }

void OggMuxStream::Start(std::unique_ptr<OggStreamMapping> mapping, size_t packetCapacity)
{
    // The buffer only grows, to kSpareBytes plus the upstream buffer size.
    m_pending.buffer.resize(
        std::max(m_pending.buffer.size(), OggPendingPacket::kSpareBytes + packetCapacity));
    m_flow.Start();
    // This marks that no page has been taken yet this run.
    m_lastPageTime = std::numeric_limits<int64_t>::min();
    m_ended = false;
    m_stream.Init(m_index);
    m_mapping = std::move(mapping);
    m_pending.pending = false;
    m_headersWritten = false;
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
        // A packet without a stop of its own lasts until the next one starts.
        if (m_pending.stop <= m_pending.start)
            m_pending.stop = start;
        // Submitting comes before Assign because Assign overwrites the pending packet's buffer.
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
    if (!m_headersWritten) {
        // Header packets carry granule 0, and each is flushed to its own pages ahead of any data.
        for (const auto& header : m_mapping->HeaderPackets()) {
            if (!m_stream.PacketIn(header.data(), static_cast<long>(header.size()), 0, false))
                return false;
            CutPages(true);
        }
        m_headersWritten = true;
    }
    const int64_t granule = m_mapping->Granule(m_pending);
    const OggPacketBytes bytes = m_mapping->Frame(m_pending);
    if (!m_stream.PacketIn(bytes.data, bytes.length, granule, endOfStream))
        return false;
    CutPages(m_pending.flushPage);
    m_host.WriteReadyPages();
    // The stream waits only when it still has queued pages after writing, that is, when it runs
    // ahead of the others.
    if (m_queue.Count() > 0 && m_flow.IsWaitEnabled() && !m_flow.IsInactive())
        m_flow.Wait();
    return true;
}

void OggMuxStream::CutPages(bool flush)
{
    m_stream.TakePages(flush, [this](const ogg_page& page, int64_t opening) {
        m_host.NotePageProduced();
        m_queue.Append(page, m_mapping->PageTime(ogg_page_pageno(&page), opening));
    });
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
    // This releases a Submit waiting in flow control.
    if (nowEmpty)
        m_flow.Signal();
    return node;
}
