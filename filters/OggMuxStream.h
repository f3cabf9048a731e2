// The multiplexing state of one input of the Ogg multiplexer: its logical
// stream, the packet held until the next one tells its stop time, the queue
// of finished pages and its flow control. COggMuxInputPin owns one; the
// multiplexer's page writer takes pages from all of them in time order.
//
// Threads: Start, Receive, EndOfStream run on the input's streaming thread
// (Start on the thread changing the filter's state), serialised by the
// input pin's lock; Discard runs while the filter stops. Head and TakePage
// are called by whichever thread writes pages, under the writer's lock.
#pragma once

#include "filters/OggFlowControl.h"
#include "filters/OggInterleave.h"
#include "filters/OggLogicalStream.h"
#include "filters/OggPageQueue.h"
#include "filters/OggStreamMapping.h"

#include <atomic>
#include <memory>

// What a stream needs of the multiplexer that holds it.
class OggMuxHost {
public:
    // A page was produced: every input's flow control sees progress.
    virtual void NotePageProduced() = 0;
    // Writes the pages of all streams that are due, in time order.
    virtual void WriteReadyPages() = 0;

protected:
    ~OggMuxHost() = default;
};

class OggMuxStream {
public:
    // `index` is the stream index and the serial of its logical stream.
    OggMuxStream(int index, OggMuxHost& host);

    int Index() const { return m_index; }

    // Starts a new logical stream laid out by `mapping`, with room for
    // packets of `packetCapacity` bytes.
    void Start(std::unique_ptr<OggStreamMapping> mapping, size_t packetCapacity = 0);
    // Drops queued pages, the pending packet and the stream state.
    void Discard();

    // One received packet: the pending one is submitted (with this packet's
    // start as its stop time unless it had a later stop of its own), and
    // this one becomes pending. Blocks while this
    // stream runs ahead of the others (see OggFlowControl). Returns false
    // when libogg could not take a packet.
    bool Receive(const unsigned char* data, size_t length, int64_t start, int64_t stop, bool syncPoint);
    // Submits the pending packet as the stream's last and marks the stream ended.
    bool EndOfStream();
    // Marks an input without a stream as ended so it never holds others back.
    void SetEnded() { m_ended = true; }
    bool IsEnded() const { return m_ended; }

    // With the writer's lock: what decides the next page, and taking it.
    OggStreamHead Head() const;
    std::unique_ptr<OggPageNode> TakePage();
    void GiveBack(std::unique_ptr<OggPageNode> node) { m_queue.GiveBack(std::move(node)); }

    OggFlowControl& Flow() { return m_flow; }
    const COggPageQueue& Queue() const { return m_queue; }

private:
    bool Submit(bool endOfStream);
    // Cuts the pages that are ready (all when `flush`) into the queue.
    void CutPages(bool flush);

    const int m_index;
    OggMuxHost& m_host;
    std::unique_ptr<OggStreamMapping> m_mapping; // with the pin's lock
    OggLogicalStream m_stream; // with the pin's lock
    OggPendingPacket m_pending; // with the pin's lock
    bool m_headersWritten = false; // the mapping's own header packets; with the pin's lock
    COggPageQueue m_queue;
    OggFlowControl m_flow;
    std::atomic<bool> m_ended { false };
    int64_t m_lastPageTime = std::numeric_limits<int64_t>::min(); // with the writer's lock
};
