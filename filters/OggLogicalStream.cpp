/*
 * Wraps libogg's stream state for writing: PacketIn returns false until Init has run, and Clear
 * frees the state so a later Init can start over with another serial.
 */
#include "filters/OggLogicalStream.h"

void OggLogicalStream::Init(int serial)
{
    Clear();
    ogg_stream_init(&m_state, serial);
    m_initialised = true;
    m_packetCount = 0;
}

void OggLogicalStream::Clear()
{
    if (!m_initialised)
        return;
    ogg_stream_clear(&m_state);
    m_state = {};
    m_initialised = false;
}

bool OggLogicalStream::PacketIn(const unsigned char* data, long length, int64_t granule, bool endOfStream)
{
    if (!m_initialised)
        return false;
    ogg_packet packet {};
    packet.packet = const_cast<unsigned char*>(data);
    packet.bytes = length;
    packet.b_o_s = 0;
    packet.e_o_s = endOfStream ? 1 : 0;
    packet.granulepos = granule;
    // Packet numbers restart at 0 after each Init.
    packet.packetno = m_packetCount++;
    return ogg_stream_packetin(&m_state, &packet) == 0;
}
