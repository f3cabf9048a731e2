/*
 * Implements the stream mappings the Ogg multiplexer uses. A received packet is copied into an
 * OggPendingPacket with spare room in front of it, and PrepareReceived may then mark it to end its
 * page or replace its bytes. Granule supplies each packet's position. Frame supplies the bytes
 * handed to libogg. PageTime gives header pages small negative times so they sort ahead of data
 * from every stream.
 */
#include "filters/OggStreamMapping.h"

#include "filters/TimeScale.h"

#include <cstring>
#include <vorbis/codec.h>

void OggPendingPacket::Assign(const unsigned char* bytes, size_t count)
{
    // The buffer only ever grows, so later packets reuse its storage, and length alone tells how
    // many bytes are valid.
    if (buffer.size() < kSpareBytes + count)
        buffer.resize(kSpareBytes + count);
    // With count 0 the copy is skipped, so `bytes` is never read.
    if (count > 0)
        std::memcpy(Data(), bytes, count);
    length = count;
}

std::vector<unsigned char> EmptyCommentHeader()
{
    vorbis_comment comment;
    vorbis_comment_init(&comment);
    ogg_packet packet {};
    // The library owns the packet memory it fills in, so the bytes are copied into the vector
    // before ogg_packet_clear releases them.
    vorbis_commentheader_out(&comment, &packet);
    std::vector<unsigned char> bytes(packet.packet, packet.packet + packet.bytes);
    ogg_packet_clear(&packet);
    vorbis_comment_clear(&comment);
    return bytes;
}

OggVorbisMapping::OggVorbisMapping(int64_t sampleRate)
    : m_sampleRate(sampleRate)
{ }

// The file's comment header carries only the vendor string, whatever the encoder sent.
void OggVorbisMapping::PrepareReceived(OggPendingPacket& packet)
{
    // An empty packet counts as audio, since there is no type byte to test.
    const bool header = packet.length > 0 && (packet.Data()[0] & 1) != 0;
    packet.flushPage = header;
    if (header && (packet.Data()[0] & 7) == 3) {
        const std::vector<unsigned char> comment = EmptyCommentHeader();
        packet.Assign(comment.data(), comment.size());
    }
}

int64_t OggVorbisMapping::Granule(const OggPendingPacket& packet) const
{
    if (packet.length > 0 && (packet.Data()[0] & 1) != 0)
        return 0;
    // For example, a start of 10,000,000 units at 44100 Hz gives granule 44100.
    return TimeToFrames(packet.start, m_sampleRate);
}

int64_t OggVorbisMapping::PageTime(int64_t pageNo, int64_t openingGranule) const
{
    // The three Vorbis header pages map to −3, −2 and −1, below the time of any data page.
    if (pageNo >= 0 && pageNo <= 2)
        return pageNo - 3;
    return FramesToTime(openingGranule, m_sampleRate);
}

OggMediaMapping::OggMediaMapping(const MediaStreamHeader& header)
    : m_header(header)
{ }

std::vector<std::vector<unsigned char>> OggMediaMapping::HeaderPackets() const
{
    return { MediaStreamHeaderPacket(m_header), EmptyCommentHeader() };
}

OggPacketBytes OggMediaMapping::Frame(OggPendingPacket& packet) const
{
    // The assertion guarantees the prefix fits the spare room, so `start` stays inside the buffer
    // and the payload is never moved.
    static_assert(kMediaPrefixMax <= OggPendingPacket::kSpareBytes);
    const int64_t granule = Granule(packet);
    unsigned char prefix[kMediaPrefixMax];
    const size_t n = MediaDataPrefix(
        m_header.TimeToGranule(packet.stop) - granule, m_header.defaultLength, packet.syncPoint, prefix);
    unsigned char* start = packet.Data() - n;
    std::memcpy(start, prefix, n);
    return { start, static_cast<long>(packet.length + n) };
}

void OggMediaMapping::PrepareReceived(OggPendingPacket& packet)
{
    const bool text = m_header.kind == MediaStreamKind::Text;
    packet.flushPage = text;
    if (text)
        packet.syncPoint = true;
}

int64_t OggMediaMapping::Granule(const OggPendingPacket& packet) const
{
    return m_header.TimeToGranule(packet.start);
}

int64_t OggMediaMapping::PageTime(int64_t pageNo, int64_t openingGranule) const
{
    // Media streams have only two header pages, the stream header and the comment header.
    if (pageNo == 0 || pageNo == 1)
        return pageNo - 3;
    return m_header.GranuleToTime(openingGranule);
}
