// Feeds arbitrary bytes to the reading side of the media stream format: the
// first part as a stream's first packet (a media stream header, or an
// embedded-samples header) with the type the splitter would offer for it,
// the rest as the stream's data packets, each with or without a granule
// position, through the packetizer a media stream's pin runs. Besides memory
// errors and undefined behaviour it checks the contract: a header read back
// from its own packet is the same header, the offered type's format block is
// whole, and every packet that comes out ends no earlier than it starts,
// with times that follow its granule position.
//
// Input: length of the first packet (2 bytes, little-endian), the packet;
// then per data packet: its length (2 bytes), a byte whose bit 0 says an
// 8-byte granule position follows and whose bit 1 marks the last packet,
// the granule position if any, the packet.
#include "filters/OggFileLayout.h"
#include "filters/OggMediaStream.h"
#include "platform/dshow/MediaGuids.h"
#include "platform/dshow/WaveFormat.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

struct Input {
    const uint8_t* data;
    size_t size;
    size_t at = 0;

    bool Take(void* out, size_t n)
    {
        if (size - at < n)
            return false;
        std::memcpy(out, data + at, n);
        at += n;
        return true;
    }
};

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Input in { data, size };
    uint16_t headerLength = 0;
    if (!in.Take(&headerLength, 2) || headerLength > size - in.at)
        return 0;
    std::vector<unsigned char> first(data + in.at, data + in.at + headerLength);
    in.at += headerLength;

    // The stream's first packets as the splitter reads them at connection.
    OggStreamHeaders headers(1);
    ogg_packet op {};
    op.packet = first.data();
    op.bytes = static_cast<long>(first.size());
    op.b_o_s = 1;
    headers.PacketIn(op);
    headers.MediaType();

    const auto header = ParseMediaStreamHeader(first.data(), first.size());
    if (!header)
        return 0;
    Check(header->timeUnit > 0 && header->samplesPerUnit > 0);
    const CMediaType type = MediaStreamType(*header);
    if (*type.FormatType() == FORMAT_WaveFormatEx) {
        Check(type.FormatLength() >= sizeof(WAVEFORMATEX));
        WAVEFORMATEX wave;
        std::memcpy(&wave, type.Format(), sizeof wave);
        Check(type.FormatLength() == sizeof wave + wave.cbSize);
    } else if (*type.FormatType() == FORMAT_VideoInfo) {
        Check(type.FormatLength() >= sizeof(VIDEOINFOHEADER));
    }
    // Its own packet reads back as the same header.
    const auto packet = MediaStreamHeaderPacket(*header);
    const auto again = ParseMediaStreamHeader(packet.data(), packet.size());
    Check(again && again->kind == header->kind && again->timeUnit == header->timeUnit
        && again->samplesPerUnit == header->samplesPerUnit && again->extra == header->extra
        && again->bufferSize == header->bufferSize);

    MediaPacketizer packetizer(*header);
    int64_t packetNo = 1;
    for (;;) {
        uint16_t length = 0;
        uint8_t mode = 0;
        int64_t granule = -1;
        if (!in.Take(&length, 2) || !in.Take(&mode, 1) || ((mode & 1) && !in.Take(&granule, 8)))
            break;
        if (length > size - in.at)
            break;
        std::vector<unsigned char> bytes(data + in.at, data + in.at + length);
        in.at += length;
        ogg_packet dataPacket {};
        dataPacket.packet = bytes.data();
        dataPacket.bytes = static_cast<long>(bytes.size());
        dataPacket.granulepos = (mode & 1) ? granule : -1;
        dataPacket.e_o_s = (mode & 2) ? 1 : 0;
        dataPacket.packetno = ++packetNo;
        headers.PacketIn(dataPacket);
        packetizer.PacketIn(dataPacket);
        for (MediaTimedPacket timed; packetizer.NextPacket(timed);) {
            Check(timed.granule >= 0 && timed.duration >= 0);
            Check(timed.start == header->GranuleToTime(timed.granule));
            Check(timed.stop == header->GranuleToTime(timed.granule + timed.duration));
            Check(timed.stop >= timed.start);
        }
    }
    return 0;
}
