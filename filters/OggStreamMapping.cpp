#include "filters/OggStreamMapping.h"

#include "filters/TimeScale.h"

#include <cstring>
#include <vorbis/codec.h>

void OggPendingPacket::Assign(const unsigned char* bytes, size_t count)
{
    if (buffer.size() < kSpareBytes + count)
        buffer.resize(kSpareBytes + count);
    if (count > 0)
        std::memcpy(Data(), bytes, count);
    length = count;
}

// The comment structure stays empty: the file's comment header carries only
// the vendor string, whatever the encoder sent.
struct OggVorbisMapping::EmptyComment {
    EmptyComment() { vorbis_comment_init(&comment); }
    ~EmptyComment() { vorbis_comment_clear(&comment); }
    vorbis_comment comment;
};

OggVorbisMapping::OggVorbisMapping(int64_t sampleRate)
    : m_sampleRate(sampleRate)
    , m_comment(std::make_unique<EmptyComment>())
{ }

OggVorbisMapping::~OggVorbisMapping() = default;

void OggVorbisMapping::PrepareReceived(OggPendingPacket& packet)
{
    const bool header = packet.length > 0 && (packet.Data()[0] & 1) != 0;
    packet.flushPage = header;
    if (header && (packet.Data()[0] & 7) == 3) {
        ogg_packet comment {};
        vorbis_commentheader_out(&m_comment->comment, &comment);
        packet.Assign(comment.packet, static_cast<size_t>(comment.bytes));
        ogg_packet_clear(&comment);
    }
}

int64_t OggVorbisMapping::Granule(const OggPendingPacket& packet) const
{
    if (packet.length > 0 && (packet.Data()[0] & 1) != 0)
        return 0;
    return TimeToFrames(packet.start, m_sampleRate);
}

int64_t OggVorbisMapping::PageTime(int64_t pageNo, int64_t openingGranule) const
{
    if (pageNo >= 0 && pageNo <= 2)
        return pageNo - 3;
    return FramesToTime(openingGranule, m_sampleRate);
}
