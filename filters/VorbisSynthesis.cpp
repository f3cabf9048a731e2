/*
 * Wraps libvorbis decoding for one stream. Open feeds the three header packets and starts the
 * synthesis, Decode adds audio packets, and Pending and Consume read the decoded frames back.
 * Close clears the four structures only when Open completed, so the library state is released
 * exactly once.
 */
#include "filters/VorbisSynthesis.h"

namespace {

ogg_packet HeaderPacket(const VorbisHeaderBytes& bytes, bool first)
{
    ogg_packet packet {};
    packet.packet = const_cast<unsigned char*>(bytes.data());
    packet.bytes = static_cast<long>(bytes.size());
    packet.b_o_s = first ? 1 : 0;
    packet.granulepos = 0;
    return packet;
}

} // namespace

bool VorbisSynthesis::Open(
    const VorbisHeaderBytes& identification, const VorbisHeaderBytes& comment, const VorbisHeaderBytes& setup)
{
    // Closing first releases a previous stream's state before the structures are initialised
    // again.
    Close();
    vorbis_info_init(&m_info);
    vorbis_comment_init(&m_comment);
    const VorbisHeaderBytes* headers[] = { &identification, &comment, &setup };
    for (int i = 0; i < 3; ++i) {
        // Only the identification header is marked as the stream's start, and packet numbers 0 … 2
        // follow header order.
        ogg_packet packet = HeaderPacket(*headers[i], i == 0);
        packet.packetno = i;
        // On refusal, the info and comment are cleared here, because m_open is still false and
        // Close would skip them.
        if (vorbis_synthesis_headerin(&m_info, &m_comment, &packet) != 0) {
            vorbis_comment_clear(&m_comment);
            vorbis_info_clear(&m_info);
            return false;
        }
    }
    if (vorbis_synthesis_init(&m_dsp, &m_info) != 0) {
        vorbis_comment_clear(&m_comment);
        vorbis_info_clear(&m_info);
        return false;
    }
    vorbis_block_init(&m_dsp, &m_block);
    m_open = true;
    return true;
}

void VorbisSynthesis::Close()
{
    if (!m_open)
        return;
    vorbis_block_clear(&m_block);
    vorbis_dsp_clear(&m_dsp);
    vorbis_comment_clear(&m_comment);
    vorbis_info_clear(&m_info);
    m_open = false;
}

bool VorbisSynthesis::Decode(
    const unsigned char* data, long bytes, int64_t granule, int64_t packetNo, bool endOfStream)
{
    ogg_packet packet {};
    packet.packet = const_cast<unsigned char*>(data);
    packet.bytes = bytes;
    packet.granulepos = granule;
    packet.packetno = packetNo;
    packet.e_o_s = endOfStream ? 1 : 0;
    if (vorbis_synthesis(&m_block, &packet) != 0)
        return false;
    return vorbis_synthesis_blockin(&m_dsp, &m_block) == 0;
}

void VorbisSynthesis::Discard()
{
    float** pcm = nullptr;
    // Reads and consumes until Pending reports no frames left.
    while (const int frames = Pending(&pcm))
        Consume(frames);
}

std::optional<const char*> VorbisSynthesis::Comment(const char* tag)
{
    // Checking the count first tells an absent tag apart from one that is present with an empty
    // value.
    if (vorbis_comment_query_count(&m_comment, tag) <= 0)
        return std::nullopt;
    return vorbis_comment_query(&m_comment, tag, 0);
}
