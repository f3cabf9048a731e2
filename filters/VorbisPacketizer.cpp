#include "filters/VorbisPacketizer.h"

namespace {

// Packets held while waiting for the first stamped one: a page holds at most
// 255 packets, so more means the stream never stamps one.
constexpr size_t kMaxUnresolved = 512;

} // namespace

VorbisPacketizer::VorbisPacketizer()
{
    vorbis_info_init(&m_info);
    vorbis_comment_init(&m_comment);
}

VorbisPacketizer::~VorbisPacketizer()
{
    if (m_streamOpen)
        ogg_stream_clear(&m_stream);
    vorbis_comment_clear(&m_comment);
    vorbis_info_clear(&m_info);
}

void VorbisPacketizer::Reset()
{
    if (m_streamOpen)
        ogg_stream_clear(&m_stream);
    m_streamOpen = false;
    m_sectionStart = 0;
    m_sectionEnd = 0;
    m_positionKnown = false;
    m_lastGranule = -1;
    m_ready.clear();
    m_unresolved.clear();
    m_headerCount = 0;
    m_headersChanged = false;
}

void VorbisPacketizer::Resume(int serial, const std::array<VorbisHeaderBytes, 3>& headers)
{
    Reset();
    StartSection(serial);
    for (const VorbisHeaderBytes& header : headers) {
        ogg_packet packet {};
        packet.packet = const_cast<unsigned char*>(header.data());
        packet.bytes = static_cast<long>(header.size());
        HeaderIn(packet);
    }
    // Within the section: a stamped last packet ends it where it says.
    m_positionKnown = true;
}

void VorbisPacketizer::StartSection(int serial)
{
    // The next section goes on where this one reached.
    if (m_positionKnown)
        m_sectionStart += m_sectionEnd;
    if (m_streamOpen)
        ogg_stream_clear(&m_stream);
    ogg_stream_init(&m_stream, serial);
    m_streamOpen = true;
    vorbis_comment_clear(&m_comment);
    vorbis_info_clear(&m_info);
    vorbis_info_init(&m_info);
    vorbis_comment_init(&m_comment);
    m_headerCount = 0;
    m_positionKnown = false;
    m_lastGranule = -1;
    m_lastBlockSize = 0;
    m_lastPacketNo = -1;
    m_unresolved.clear();
}

void VorbisPacketizer::PageIn(ogg_page& page)
{
    // A beginning-of-stream page opens a section, even under the serial of the last one.
    if (!m_streamOpen || ogg_page_serialno(&page) != m_stream.serialno || ogg_page_bos(&page))
        StartSection(ogg_page_serialno(&page));
    if (ogg_stream_pagein(&m_stream, &page) != 0)
        return;
    ogg_packet packet;
    for (;;) {
        const int result = ogg_stream_packetout(&m_stream, &packet);
        if (result == 0)
            break;
        if (result < 0) {
            // A hole: what follows is placed backwards from the next stamped packet.
            m_lastPacketNo = -1;
            m_unresolved.clear();
            if (m_lastGranule >= 0)
                m_positionKnown = true;
            m_lastGranule = -1;
            continue;
        }
        if (packet.bytes > 0 && (packet.packet[0] & 1) != 0)
            HeaderIn(packet);
        else if (m_headerCount == 3)
            AudioIn(packet);
    }
}

void VorbisPacketizer::HeaderIn(ogg_packet& packet)
{
    m_lastPacketNo = -1;
    if (m_headerCount >= 3)
        return;
    packet.b_o_s = m_headerCount == 0 ? 1 : 0;
    if (vorbis_synthesis_headerin(&m_info, &m_comment, &packet) != 0)
        return;
    m_headers[static_cast<size_t>(m_headerCount)].assign(packet.packet, packet.packet + packet.bytes);
    if (++m_headerCount == 3)
        m_headersChanged = true;
}

void VorbisPacketizer::AudioIn(const ogg_packet& packet)
{
    const long blockSize = vorbis_packet_blocksize(&m_info, const_cast<ogg_packet*>(&packet));
    if (blockSize <= 0)
        return;
    const bool follows = m_lastPacketNo >= 0 && packet.packetno == m_lastPacketNo + 1;
    m_lastPacketNo = packet.packetno;
    Pending current { std::vector<unsigned char>(packet.packet, packet.packet + packet.bytes), packet.granulepos,
        blockSize, packet.e_o_s != 0 };
    if (current.granule < 0 && follows && m_lastGranule >= 0)
        current.granule = m_lastGranule + (m_lastBlockSize / 2 + blockSize / 2) / 2;
    if (current.granule < 0) {
        if (m_unresolved.size() == kMaxUnresolved)
            m_unresolved.pop_front();
        m_unresolved.push_back(std::move(current));
        return;
    }
    if (current.endOfSection && !m_positionKnown) {
        // The first stamped packet ends the section: its position cuts the
        // end, so the held packets count forwards from the section's start.
        int64_t granule = 0;
        long previousBlock = 0;
        for (Pending& p : m_unresolved) {
            granule += previousBlock == 0 ? 0 : (previousBlock / 2 + p.blockSize / 2) / 2;
            p.granule = granule;
            previousBlock = p.blockSize;
        }
    } else {
        // Work the held packets out backwards from this one.
        int64_t granule = current.granule;
        long nextBlock = blockSize;
        for (auto it = m_unresolved.rbegin(); it != m_unresolved.rend(); ++it) {
            granule -= (it->blockSize / 2 + nextBlock / 2) / 2;
            it->granule = granule;
            nextBlock = it->blockSize;
        }
    }
    m_unresolved.push_back(std::move(current));
    // Positions before the section's start are kept: a stream that begins
    // with a trim needs those packets to decode its first frames.
    for (Pending& p : m_unresolved)
        m_ready.push_back({ std::move(p.bytes), m_sectionStart + p.granule, p.endOfSection });
    m_lastGranule = m_unresolved.back().granule;
    m_sectionEnd = m_lastGranule;
    m_positionKnown = true;
    m_lastBlockSize = m_unresolved.back().blockSize;
    m_unresolved.clear();
}

bool VorbisPacketizer::NextPacket(VorbisTimedPacket& packet)
{
    if (m_ready.empty())
        return false;
    packet = std::move(m_ready.front());
    m_ready.pop_front();
    return true;
}

bool VorbisPacketizer::TakeHeadersChanged()
{
    const bool changed = m_headersChanged;
    m_headersChanged = false;
    return changed;
}
