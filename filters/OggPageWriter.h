// Writes the pages of the multiplexer's streams in page-time order, one
// writer at a time, and keeps the position the multiplexer reports.
//
// Threads: WriteReady is called from any input's streaming thread; the
// position is read from the application's thread.
#pragma once

#include "filters/OggMuxStream.h"

#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

class OggPageWriter {
public:
    // The streams to choose from: the connected inputs, in stream order.
    // Set while the filter is stopped, before their streams start.
    void SetStreams(std::span<OggMuxStream* const> streams);

    // Writes every page that is due, choosing with ChooseNextOggStream.
    // `deliver(page)` hands one page on and returns false on failure, which
    // ends the writing (that page is lost, the others stay queued). Returns
    // false after a failed delivery.
    template <class Deliver> bool WriteReady(Deliver&& deliver)
    {
        std::lock_guard lock(m_writeLock);
        for (;;) {
            m_heads.clear();
            for (OggMuxStream* s : m_streams)
                m_heads.push_back(s->Head());
            const std::optional<size_t> chosen = ChooseNextOggStream(m_heads);
            if (!chosen)
                return true;
            OggMuxStream& stream = *m_streams[*chosen];
            std::unique_ptr<OggPageNode> page = stream.TakePage();
            SetCurrentPageTime(page->pageTime);
            const bool delivered = deliver(*page);
            stream.GiveBack(std::move(page));
            if (!delivered)
                return false;
        }
    }

    // A page was produced: every stream's flow control sees progress.
    void NoteProgress();

    // Page time of the last page written plus the start of the last segment.
    int64_t CurrentPosition() const;
    void SetSegmentStart(int64_t start);

private:
    void SetCurrentPageTime(int64_t time);

    std::mutex m_writeLock;
    std::vector<OggMuxStream*> m_streams; // with m_writeLock
    std::vector<OggStreamHead> m_heads; // with m_writeLock
    mutable std::mutex m_positionLock;
    int64_t m_currentPageTime = 0; // with m_positionLock
    int64_t m_segmentStart = 0; // with m_positionLock
};
