/*
 * Works out which logical streams an Ogg file holds, what they carry and how long it plays.
 * ReadOggFileLayout pages through the first kOggProbeBytes, creating one OggStreamHeaders per
 * beginning-of-stream serial and feeding it pages until its headers are complete. It then scans
 * the last kOggProbeBytes for the largest granule position of known streams. A stream beginning
 * after data, or an unknown serial in the tail, marks the file chained, and ChainedDuration then
 * rescans the whole file. ForEachPage is the page reader all three scans share.
 */
#include "filters/OggFileLayout.h"

#include "filters/OggVorbisGuids.h"
#include "filters/TimeScale.h"
#include "filters/VorbisFormatBlock.h"
#include "platform/dshow/MediaGuids.h"

#include <algorithm>
#include <cstring>
#include <map>

namespace {

// Every page of bytes [offset, offset + length) of the file, read in 64 KiB chunks.
template <typename OnPage>
bool ForEachPage(int64_t offset, int64_t length, const OggByteReader& read, OnPage onPage)
{
    ogg_sync_state sync;
    ogg_sync_init(&sync);
    bool ok = true;
    const int64_t end = offset + length;
    ogg_page page;
    while (ok) {
        // Buffered pages are handed out before more bytes are read. A page that runs past the
        // range's end is never completed, so it is never delivered.
        const int result = ogg_sync_pageout(&sync, &page);
        if (result > 0) {
            onPage(page);
            continue;
        }
        if (result < 0)
            continue; // bytes skipped to the next capture pattern
        if (offset >= end)
            break;
        const long chunk = static_cast<long>(std::min<int64_t>(kOggProbeBytes, end - offset));
        char* buffer = ogg_sync_buffer(&sync, chunk);
        // A failed read, or no buffer from libogg, stops the walk and makes the result false;
        // reaching the end of the range is success.
        if (buffer == nullptr || !read(offset, chunk, reinterpret_cast<unsigned char*>(buffer))) {
            ok = false;
            break;
        }
        ogg_sync_wrote(&sync, chunk);
        offset += chunk;
    }
    ogg_sync_clear(&sync);
    return ok;
}

// The sample rate in a Vorbis identification header (the BOS page's packet).
long IdentificationRate(const ogg_page& page)
{
    // Needs packet type 1, "vorbis" and enough bytes for the rate field at offset 12. Anything
    // else gives 0, which makes ChainedDuration ignore that stream.
    if (page.body_len < 16 || page.body[0] != 1 || std::memcmp(page.body + 1, "vorbis", 6) != 0)
        return 0;
    uint32_t rate = 0;
    std::memcpy(&rate, page.body + 12, sizeof rate);
    return static_cast<long>(rate);
}

// The duration of a chained file: its sections one after another, each as
// long as its longest Vorbis stream.
int64_t ChainedDuration(int64_t fileLength, const OggByteReader& read)
{
    int64_t total = 0;
    int64_t sectionLongest = 0;
    bool inHeaders = true;
    std::map<int, long> rates; // serial → rate, of the current section
    ForEachPage(0, fileLength, read, [&](ogg_page& page) {
        const int serial = ogg_page_serialno(&page);
        // A beginning page after data starts a new section: the previous section's longest stream
        // is added to the total and the rates are reset. Sections of 60 s and 30 s give 90 s.
        if (ogg_page_bos(&page)) {
            if (!inHeaders) {
                total += sectionLongest;
                sectionLongest = 0;
                rates.clear();
                inHeaders = true;
            }
            rates[serial] = IdentificationRate(page);
            return;
        }
        inHeaders = false;
        const auto it = rates.find(serial);
        const int64_t granule = ogg_page_granulepos(&page);
        if (it != rates.end() && it->second > 0 && granule >= 0)
            sectionLongest = std::max(sectionLongest, FramesToTime(granule, it->second));
    });
    return total + sectionLongest;
}

} // namespace

OggStreamHeaders::OggStreamHeaders(int serial)
    : m_serial(serial)
{
    ogg_stream_init(&m_stream, serial);
    vorbis_info_init(&m_info);
    vorbis_comment_init(&m_comment);
}

OggStreamHeaders::~OggStreamHeaders()
{
    vorbis_comment_clear(&m_comment);
    vorbis_info_clear(&m_info);
    ogg_stream_clear(&m_stream);
}

void OggStreamHeaders::PageIn(ogg_page& page)
{
    // Once the headers are complete or have failed, pages are ignored. A page that
    // ogg_stream_pagein refuses, such as one of another serial, is dropped.
    if (!m_parsing || ogg_stream_pagein(&m_stream, &page) != 0)
        return;
    ogg_packet packet;
    while (m_parsing) {
        const int result = ogg_stream_packetout(&m_stream, &packet);
        if (result == 0)
            break;
        if (result < 0) {
            m_parsing = false; // a hole ends the headers
            break;
        }
        PacketIn(packet);
    }
}

void OggStreamHeaders::PacketIn(ogg_packet& packet)
{
    if (!m_parsing)
        return;
    if (packet.bytes == 0 || (packet.packet[0] & 1) == 0) {
        // The first data packet ends the headers.
        m_parsing = false;
        return;
    }
    // The low three bits of a header packet's first byte give its type: 1 identification, 3
    // comments, 5 setup.
    switch (packet.packet[0] & 7) {
    case 1:
        if (m_kind == OggStreamKind::Media) {
            m_parsing = false;
            break;
        }
        // The stream is tried first through ParseMediaStreamHeader, then as Vorbis. A Vorbis
        // identification arriving again, or one that neither accepts, makes the stream
        // unrecognised.
        if (m_vorbisHeaders == 0 && m_kind == OggStreamKind::Unrecognised
            && (m_media = ParseMediaStreamHeader(packet.packet, static_cast<size_t>(packet.bytes)))) {
            // Its comment header is read like Vorbis comments, which need a rate.
            m_kind = OggStreamKind::Media;
            m_info.rate = 1;
        } else if (m_vorbisHeaders == 0 && vorbis_synthesis_headerin(&m_info, &m_comment, &packet) == 0) {
            m_vorbisHeaderBytes[0].assign(packet.packet, packet.packet + packet.bytes);
            m_vorbisHeaders = 1;
        } else {
            m_kind = OggStreamKind::Unrecognised;
            m_parsing = false;
        }
        break;
    case 3:
        if (m_kind == OggStreamKind::Media) {
            // The media stream's comment header is read into m_comment with its result unchecked,
            // and that ends its headers.
            vorbis_synthesis_headerin(&m_info, &m_comment, &packet);
            m_parsing = false;
            break;
        }
        [[fallthrough]];
    case 5: {
        // Comments and setup, in order, of a stream whose identification was read.
        const int expected = (packet.packet[0] & 7) == 3 ? 1 : 2;
        if (m_vorbisHeaders != expected || vorbis_synthesis_headerin(&m_info, &m_comment, &packet) != 0) {
            m_parsing = false;
            break;
        }
        m_vorbisHeaderBytes[static_cast<size_t>(expected)].assign(packet.packet, packet.packet + packet.bytes);
        // Only the third header makes the stream Vorbis, so MediaType and GranuleToTime describe
        // it only from then on.
        if (++m_vorbisHeaders == 3) {
            m_kind = OggStreamKind::Vorbis;
            m_parsing = false;
        }
        break;
    }
    default:
        break;
    }
}

OggStreamKind OggStreamHeaders::Kind() const
{
    return m_kind;
}

CMediaType OggStreamHeaders::MediaType() const
{
    if (m_kind == OggStreamKind::Media)
        return MediaStreamType(*m_media);
    CMediaType type;
    type.InitMediaType();
    if (m_kind != OggStreamKind::Vorbis)
        return type;
    VorbisFormatBlock block;
    block.nChannels = static_cast<uint16_t>(m_info.channels);
    block.nSamplesPerSec = static_cast<uint32_t>(m_info.rate);
    block.MinBitrate = static_cast<int32_t>(m_info.bitrate_lower);
    block.AvgBitrate = static_cast<int32_t>(m_info.bitrate_nominal);
    block.MaxBitrate = static_cast<int32_t>(m_info.bitrate_upper);
    type.SetType(&MEDIATYPE_Audio);
    type.SetSubtype(&MEDIASUBTYPE_Vorbis);
    type.SetFormatType(&FORMAT_VorbisFormat);
    type.SetVariableSize();
    type.SetFormat(reinterpret_cast<const BYTE*>(&block), sizeof block);
    return type;
}

int64_t OggStreamHeaders::GranuleToTime(int64_t granule) const
{
    if (m_kind == OggStreamKind::Media)
        return m_media->GranuleToTime(granule);
    // -1 marks an unrecognised stream; the tail scan's max against a duration of at least 0 then
    // ignores it.
    if (m_kind != OggStreamKind::Vorbis)
        return -1;
    return FramesToTime(granule, m_info.rate);
}

bool ReadOggFileLayout(int64_t fileLength, const OggByteReader& read, OggFileLayout& layout)
{
    layout = {};
    const int64_t headLength = std::min<int64_t>(kOggProbeBytes, std::max<int64_t>(fileLength, 0));
    bool dataSeen = false;
    std::map<int, OggStreamHeaders*> bySerial;
    const bool headRead = ForEachPage(0, headLength, read, [&](ogg_page& page) {
        const int serial = ogg_page_serialno(&page);
        // Streams begin together at the start of their section: a stream
        // that begins after data belongs to a later section.
        if (ogg_page_bos(&page) && dataSeen) {
            layout.chained = true;
            return;
        }
        auto it = bySerial.find(serial);
        if (it == bySerial.end()) {
            // Pages of a serial whose beginning page was not seen in the head are ignored.
            if (!ogg_page_bos(&page))
                return;
            layout.streams.push_back(std::make_unique<OggStreamHeaders>(serial));
            // layout.streams owns each OggStreamHeaders, and bySerial keeps plain pointers to
            // them. These stay valid as the vector grows because only the unique_ptrs move.
            it = bySerial.emplace(serial, layout.streams.back().get()).first;
        }
        if (!ogg_page_bos(&page))
            dataSeen = true;
        it->second->PageIn(page);
    });
    if (!headRead)
        return false;

    // The tail start is rounded down to a multiple of 16: a file of kOggProbeBytes + 100 bytes is
    // read from offset 96.
    const int64_t tailStart = fileLength > kOggProbeBytes ? (fileLength - kOggProbeBytes) / 16 * 16 : 0;
    int64_t duration = 0;
    ForEachPage(tailStart, fileLength - tailStart, read, [&](ogg_page& page) {
        const auto it = bySerial.find(ogg_page_serialno(&page));
        // A stream the start did not announce, or one beginning again: a
        // later section (the first section's own beginning is in the tail
        // only when the file is shorter than a probe, and the head saw it).
        if (it == bySerial.end() || (ogg_page_bos(&page) && tailStart > 0)) {
            layout.chained = true;
            return;
        }
        const int64_t granule = ogg_page_granulepos(&page);
        // Each known stream's granules are converted by that stream's own GranuleToTime, and the
        // longest time wins.
        if (granule >= 0)
            duration = std::max(duration, it->second->GranuleToTime(granule));
    });
    // A chained file needs a scan of every page, since the tail shows only its last section.
    layout.duration = layout.chained ? ChainedDuration(fileLength, read) : duration;
    return true;
}
