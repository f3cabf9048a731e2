// COggStream: one logical stream of the file the Ogg splitter reads, with
// the worker thread that delivers its packets.
//
// The splitter's reader thread appends the stream's pages to its page queue
// and signals the page event; the stream's thread takes them out, turns them
// into timed packets (VorbisPacketizer) and delivers each as one sample to
// the stream's output pin. The queue has marks: the reader stops reading at
// or above the high mark and the stream wakes it once the queue falls below
// the low mark, so memory stays bounded however long the file is.
//
// A run: the controlling thread (the splitter's Pause, under the filter
// lock) calls StartRun with the segment; the thread sends the new segment,
// then the three stored headers (after a discontinuity: at the start and
// when a chained file's next section brings new headers), then the audio
// packets with start and stop = the packet's granule position in time; at
// the end of the file it delivers end of stream. StopRun (the splitter's
// Stop) sets the stop flag, signals the page event and waits for the thread
// to take the command.
//
// Threads: StartRun, StopRun and the constructor/destructor on the
// controlling thread; AppendPage, QueuedPages, SectionEnded on the reader
// thread; the rest on the stream's own thread. The page queue has its own
// lock; the events are thread-safe; m_stop is atomic.
#pragma once

#include "filters/OggFileLayout.h"
#include "filters/OggPageQueue.h"
#include "filters/VorbisPacketizer.h"
#include "platform/dshow/AMThread.h"
#include "platform/dshow/Interfaces.h"

#include <atomic>
#include <memory>

class CBaseOutputPin;
class CBaseFilter;

class COggStream : public CAMThread {
public:
    // Vorbis queue marks, in pages.
    static constexpr size_t kHighWaterMark = 32;
    static constexpr size_t kLowWaterMark = 16;
    // Output buffers: any Vorbis packet an encoder makes fits.
    static constexpr LONG kVorbisBufferSize = 65536;

    // `readerEvent` wakes the reader; `endOfFile` is set by the reader once
    // the whole file has been queued.
    COggStream(CBaseFilter* filter, std::unique_ptr<OggStreamHeaders> headers, CAMEvent& readerEvent,
        const std::atomic<bool>& endOfFile);
    ~COggStream() override;

    int Serial() const { return m_headers->Serial(); }
    OggStreamKind Kind() const { return m_headers->Kind(); }
    const CMediaType& MediaType() const { return m_mediaType; }
    LONG BufferSize() const { return kVorbisBufferSize; }

    // Group and output, set when the file is parsed (filter lock).
    int group = 0;
    bool enabled = false;
    CBaseOutputPin* pin = nullptr; // this stream's own pin, or none

    // Controlling thread. StartRun starts the thread on first use; false
    // when it cannot be created.
    bool StartRun(REFERENCE_TIME current, REFERENCE_TIME stop, double rate);
    void StopRun();
    bool Running() const { return m_running; }

    // Reader thread.
    void AppendPage(const ogg_page& page);
    size_t QueuedPages() const { return m_queue.Count(); }
    void WakeForEndOfFile() { m_pageEvent.Set(); }
    // The last page queued ended its section of the file.
    bool SectionEnded() const { return m_sectionEnded; }

private:
    enum Command : DWORD { kRun = 1, kStop, kExit };

    DWORD ThreadProc() override;
    // Delivers until the end of the stream, a failure or a command.
    void Stream();
    // S_OK: one packet delivered or skipped; S_FALSE: nothing to deliver
    // now; VFW_S_NO_MORE_ITEMS: the stream has ended; failure otherwise.
    HRESULT DeliverNext();
    HRESULT DeliverPacket(const VorbisTimedPacket& packet);
    HRESULT DeliverBytes(const std::vector<unsigned char>& bytes, REFERENCE_TIME start, REFERENCE_TIME stop,
        int64_t mediaTime, bool discontinuity, bool preroll);
    // Takes the next page into the packetizer; false when the queue is empty.
    bool TakePage();

    CBaseFilter* const m_filter;
    const std::unique_ptr<OggStreamHeaders> m_headers; // fixed after parsing
    const CMediaType m_mediaType;
    CAMEvent& m_readerEvent;
    const std::atomic<bool>& m_endOfFile;

    COggPageQueue m_queue; // own lock
    CAMEvent m_pageEvent; // reader → stream: a page arrived, or the file ended
    std::atomic<bool> m_stop { false };
    bool m_running = false; // a run was started and not stopped; controlling thread

    bool m_sectionEnded = false; // reader thread

    // Run parameters, written by StartRun before the run command.
    REFERENCE_TIME m_current = 0;
    REFERENCE_TIME m_stopPosition = 0;
    double m_rate = 1.0;

    // Stream thread only.
    VorbisPacketizer m_packetizer;
    std::array<VorbisHeaderBytes, 3> m_headerCopies;
    bool m_discontinuity = true;
    REFERENCE_TIME m_lastDelivered = 0;
};
