// How one kind of multiplexer input is laid into its Ogg logical stream:
// which packets end their page, the granule position of each packet and the
// page time that orders its pages against other streams. Vorbis packet
// streams are mapped by OggVorbisMapping; other media kinds (audio, FourCC
// video, text) by OggMediaMapping, whose data packets are framed in the
// spare bytes in front of the packet and whose stream header and comment
// packets go in ahead of the first data packet.
#pragma once

#include "filters/OggMediaStream.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// A packet received by a multiplexer input, held until the next one tells
// its stop time. The buffer keeps kSpareBytes in front of the packet bytes so
// a mapping can put framing bytes before them without copying.
struct OggPendingPacket {
    static constexpr size_t kSpareBytes = 8;

    std::vector<unsigned char> buffer;
    size_t length = 0; // packet bytes after the spare room
    int64_t start = 0; // 100 ns units
    int64_t stop = 0;
    bool syncPoint = false;
    bool flushPage = false; // the packet ends its page
    bool pending = false;

    unsigned char* Data() { return buffer.data() + kSpareBytes; }
    const unsigned char* Data() const { return buffer.data() + kSpareBytes; }
    // Copies a received packet in, growing the buffer only when it is too small.
    void Assign(const unsigned char* bytes, size_t count);
};

// The bytes given to libogg for one packet.
struct OggPacketBytes {
    const unsigned char* data;
    long length;
};

// The comment header of an empty comment list: the library's vendor string only.
std::vector<unsigned char> EmptyCommentHeader();

class OggStreamMapping {
public:
    virtual ~OggStreamMapping() = default;
    // Packets that open the stream, each ending its page, written before the
    // first packet (none unless the kind has headers of its own making).
    virtual std::vector<std::vector<unsigned char>> HeaderPackets() const { return {}; }
    // The packet as written (the received bytes unless the kind frames them).
    virtual OggPacketBytes Frame(OggPendingPacket& packet) const
    {
        return { packet.Data(), static_cast<long>(packet.length) };
    }
    // Decides page flushing for a packet just received; may replace its bytes.
    virtual void PrepareReceived(OggPendingPacket& packet) = 0;
    // Granule position written for the packet.
    virtual int64_t Granule(const OggPendingPacket& packet) const = 0;
    // Page time (100 ns) of page number `pageNo` whose first segment carries
    // `openingGranule`; header pages sort before all data.
    virtual int64_t PageTime(int64_t pageNo, int64_t openingGranule) const = 0;
};

// Raw Vorbis packets, timed by the encoder: a packet's start time is its
// granule position in 100 ns units at the stream's sample rate.
class OggVorbisMapping final : public OggStreamMapping {
public:
    explicit OggVorbisMapping(int64_t sampleRate);

    // Header packets (odd first byte) end their page; the comment header is
    // replaced by one holding only the library's vendor string.
    void PrepareReceived(OggPendingPacket& packet) override;
    // 0 for headers, else the start time converted to samples.
    int64_t Granule(const OggPendingPacket& packet) const override;
    // Pages 0, 1, 2 (the headers) → −3, −2, −1; later pages the time of their opening granule.
    int64_t PageTime(int64_t pageNo, int64_t openingGranule) const override;

private:
    int64_t m_sampleRate;
};

// A media stream (see OggMediaStream.h): the header and an empty comment
// header first; each sample as a media data packet whose granule position is
// its start and whose duration bytes tell its length. Text samples are sync
// points and end their page.
class OggMediaMapping final : public OggStreamMapping {
public:
    explicit OggMediaMapping(const MediaStreamHeader& header);

    std::vector<std::vector<unsigned char>> HeaderPackets() const override;
    OggPacketBytes Frame(OggPendingPacket& packet) const override;
    void PrepareReceived(OggPendingPacket& packet) override;
    // The start time in granule units.
    int64_t Granule(const OggPendingPacket& packet) const override;
    // Pages 0 and 1 (the headers) → −3, −2; later pages the time of their opening granule.
    int64_t PageTime(int64_t pageNo, int64_t openingGranule) const override;

private:
    const MediaStreamHeader m_header;
};
