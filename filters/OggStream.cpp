#include "filters/OggStream.h"

#include <algorithm>

namespace {

// A media stream's buffers as its header asks, within sane bounds: a file
// does not make the splitter allocate gigabytes.
constexpr LONG kMinMediaBuffer = 4096;
constexpr LONG kMaxMediaBuffer = 4 << 20;

} // namespace

COggStream::COggStream(std::unique_ptr<OggStreamHeaders> headers, CAMEvent& readerEvent, bool pseudo)
    : m_headers(std::move(headers))
    , m_pseudo(pseudo)
    , m_mediaType(m_headers->MediaType())
    , m_readerEvent(readerEvent)
{
    if (m_pseudo) {
        m_bufferSize = kPseudoBufferSize;
    } else if (const auto& media = m_headers->MediaHeader(); media && Kind() == OggStreamKind::Media) {
        m_bufferSize = std::clamp<LONG>(media->bufferSize, kMinMediaBuffer, kMaxMediaBuffer);
        // A page per 4 KiB of a buffer up to the high mark, half that to the low
        // one; text streams (sparse, and paced by their renderer) as Vorbis.
        if (!IsText()) {
            m_highWaterMark = std::max<size_t>(2, static_cast<size_t>(m_bufferSize) * 10 / 4096);
            m_lowWaterMark = std::max<size_t>(1, m_highWaterMark / 2);
        }
    }
}

void COggStream::AppendPage(const ogg_page& page)
{
    m_sectionEnded = ogg_page_eos(&page) != 0;
    m_queue.Append(page, 0);
    m_pageEvent.Set();
}

void COggStream::Clear()
{
    m_queue.Clear();
    m_pageEvent.Reset();
    m_sectionEnded = false;
}
