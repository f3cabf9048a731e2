#include "filters/OggStream.h"

COggStream::COggStream(std::unique_ptr<OggStreamHeaders> headers, CAMEvent& readerEvent)
    : m_headers(std::move(headers))
    , m_mediaType(m_headers->MediaType())
    , m_readerEvent(readerEvent)
{ }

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
