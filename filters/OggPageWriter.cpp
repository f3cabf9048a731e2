/*
 * Keeps the stream list and the head buffer under the write lock, and the reported position under
 * a lock of its own, so reading the position never waits for page writing.
 */
#include "filters/OggPageWriter.h"

void OggPageWriter::SetStreams(std::span<OggMuxStream* const> streams)
{
    std::lock_guard lock(m_writeLock);
    m_streams.assign(streams.begin(), streams.end());
    // Reserving here lets WriteReady refill m_heads on each round without allocating.
    m_heads.reserve(m_streams.size());
}

int64_t OggPageWriter::CurrentPosition() const
{
    std::lock_guard lock(m_positionLock);
    return m_currentPageTime + m_segmentStart;
}

void OggPageWriter::SetSegmentStart(int64_t start)
{
    std::lock_guard lock(m_positionLock);
    m_segmentStart = start;
}

void OggPageWriter::SetCurrentPageTime(int64_t time)
{
    std::lock_guard lock(m_positionLock);
    m_currentPageTime = time;
}

void OggPageWriter::NoteProgress()
{
    std::lock_guard lock(m_writeLock);
    for (OggMuxStream* s : m_streams)
        s->Flow().NoteProgress();
}
