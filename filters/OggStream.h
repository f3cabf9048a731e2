// COggStream: one logical stream of the file the Ogg splitter reads: what
// its headers say (kind, media type), its group, and the page queue between
// the splitter's reader thread and the stream's output pin, whose streaming
// thread (COggSplitOutputPin, a CSourceStream) takes the pages out.
//
// The queue has marks: the reader stops reading at or above the high mark
// and the pin wakes it once the queue falls below the low mark, so memory
// stays bounded however long the file is. The page event wakes the pin when
// a page arrives, when the file has ended, or when a stop is requested.
//
// Threads: AppendPage, SectionEnded on the reader thread; TakePage on the
// pin's streaming thread; Clear on the controlling thread with both stopped.
// The queue has its own lock and the event is thread-safe.
#pragma once

#include "filters/OggFileLayout.h"
#include "filters/OggPageQueue.h"
#include "platform/dshow/MediaGuids.h"
#include "platform/dshow/Sync.h"

#include <memory>

class COggSplitOutputPin;

class COggStream {
public:
    // Output buffers: any Vorbis packet an encoder makes fits.
    static constexpr LONG kVorbisBufferSize = 65536;
    static constexpr LONG kPseudoBufferSize = 1024;

    // `pseudo`: the stream that stands for "no subtitles" in a group of text
    // streams; it has no pages and delivers empty text samples.
    COggStream(std::unique_ptr<OggStreamHeaders> headers, CAMEvent& readerEvent, bool pseudo = false);

    int Serial() const { return m_headers->Serial(); }
    OggStreamKind Kind() const { return m_headers->Kind(); }
    bool IsPseudo() const { return m_pseudo; }
    const CMediaType& MediaType() const { return m_mediaType; }
    // Of a media stream.
    const std::optional<MediaStreamHeader>& MediaHeader() const { return m_headers->MediaHeader(); }
    bool IsText() const { return *m_mediaType.Type() == MEDIATYPE_Text; }
    // The stream's comments (LANGUAGE, chapters); fixed after parsing.
    vorbis_comment& Comment() const { return m_headers->Comment(); }
    LONG BufferSize() const { return m_bufferSize; }
    // Queue marks, in pages: the reader pauses at or above the high one and
    // is woken below the low one.
    size_t HighWaterMark() const { return m_highWaterMark; }
    const std::array<VorbisHeaderBytes, 3>& VorbisHeaders() const { return m_headers->VorbisHeaders(); }
    // Granule position to 100 ns; -1 for a stream of unknown timing.
    int64_t GranuleToTime(int64_t granule) const { return m_headers->GranuleToTime(granule); }

    // Group and output, set when the file is parsed (filter lock).
    int group = 0;
    bool enabled = false;
    COggSplitOutputPin* pin = nullptr; // the pin that delivers it when enabled: its own, or its group's

    // Reader thread.
    void AppendPage(const ogg_page& page);
    size_t QueuedPages() const { return m_queue.Count(); }
    // The last page queued ended its section of the file.
    bool SectionEnded() const { return m_sectionEnded; }
    // Wakes the pin (the file has ended, or a stop is requested).
    void Wake() { m_pageEvent.Set(); }

    // Streaming thread: hands the next page to `consume`; false when the
    // queue is empty. Wakes the reader below the low mark.
    template <typename Consume> bool TakePage(Consume consume)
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
        consume(page);
        m_queue.GiveBack(std::move(node));
        if (m_queue.Count() < m_lowWaterMark)
            m_readerEvent.Set();
        return true;
    }
    void WaitForPage() { m_pageEvent.Wait(); }

    // Controlling thread, reader and pin stopped.
    void Clear();

private:
    const std::unique_ptr<OggStreamHeaders> m_headers; // fixed after parsing
    const bool m_pseudo;
    const CMediaType m_mediaType;
    LONG m_bufferSize = kVorbisBufferSize;
    size_t m_highWaterMark = 32;
    size_t m_lowWaterMark = 16;
    CAMEvent& m_readerEvent;
    COggPageQueue m_queue; // own lock
    CAMEvent m_pageEvent; // auto-reset
    bool m_sectionEnded = false; // reader thread (reset by Clear while it is stopped)
};
