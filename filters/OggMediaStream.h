// The media stream format: how streams other than Vorbis (uncompressed or
// compressed audio with a WAVEFORMATEX, FourCC video with a VIDEOINFOHEADER,
// text) travel in Ogg. Such a stream begins with a media stream header
// packet (0x01 and a 56-byte structure, plus an audio format's extra bytes),
// continues with a Vorbis-style comment header, and carries each sample as
// one media data packet: a flag byte (bit 0 clear, 0x08 for a sync point,
// the count n of duration bytes in bits 6-7 and bit 1), n duration bytes
// (little-endian, in granule units; none when the duration is the header's
// default length) and the sample's bytes. A stream's granule position is the
// start of its packet in units of time unit ÷ samples per unit (100 ns).
//
// Header, at byte 1 of its packet (little-endian):
//   0 type ("video", "audio", "text", zero-padded to 8)   8 subtype (FourCC,
//   or the wave format tag as "%04x")   12 size (56 + extra)   16 time unit
//   24 samples per unit   32 default length   36 buffer size   40 bits per
//   sample (16-bit)   44 video width (32-bit) or audio channels and block
//   alignment (2 × 16-bit)   48 video height or audio bytes per second
//   56 extra bytes.
// The header of samples embedded from another container ("Direct Show
// Samples embedded in Ogg" and a serialised media type) is read as well.
//
// The multiplexer builds a header from its input's media type and frames
// packets (OggMediaMapping); the splitter recognises a header, offers the
// media type it describes and unpacks packets with their times
// (MediaPacketizer). Plain functions and one single-threaded class.
#pragma once

#include "platform/dshow/MediaType.h"

#include <array>
#include <cstdint>
#include <deque>
#include <ogg/ogg.h>
#include <optional>
#include <vector>

enum class MediaStreamKind { Video, Audio, Text };

struct MediaStreamHeader {
    static constexpr size_t kSize = 56;

    MediaStreamKind kind = MediaStreamKind::Text;
    std::array<unsigned char, 4> subtype {};
    int64_t timeUnit = 0; // 100 ns
    int64_t samplesPerUnit = 0;
    int32_t defaultLength = 1;
    int32_t bufferSize = 0;
    int16_t bitsPerSample = 0;
    int32_t width = 0; // video
    int32_t height = 0;
    int16_t channels = 0; // audio
    int16_t blockAlign = 0;
    int32_t avgBytesPerSec = 0;
    std::vector<unsigned char> extra; // audio: the WAVEFORMATEX extra bytes

    // Granule position of a time, and time of a granule position (100 ns),
    // rounded to the nearest, an exact half down.
    int64_t TimeToGranule(int64_t time) const;
    int64_t GranuleToTime(int64_t granule) const;
};

// The header for a connected media type (text, FourCC video with
// FORMAT_VideoInfo, audio with FORMAT_WaveFormatEx); none for another type.
// `bufferSize` is the upstream allocator's buffer size (text: 16384).
std::optional<MediaStreamHeader> MediaStreamHeaderFromType(const CMediaType& type, int32_t bufferSize);
// Whether the multiplexer takes the type as a media stream.
bool IsMediaStreamType(const CMediaType& type);

// The header packet: 0x01 and the structure.
std::vector<unsigned char> MediaStreamHeaderPacket(const MediaStreamHeader& header);
// Reads a header packet (or an embedded-samples header); none when the
// packet is no media stream header or describes nothing playable (a size
// beyond the packet, a time unit or samples per unit that is not positive, a
// negative default length).
std::optional<MediaStreamHeader> ParseMediaStreamHeader(const unsigned char* packet, size_t length);

// The type the splitter offers for a stream with this header.
CMediaType MediaStreamType(const MediaStreamHeader& header);

// Flag and duration bytes of a data packet: at most this many.
inline constexpr size_t kMediaPrefixMax = 5;
// Writes the flag byte and the duration bytes into `prefix`; returns how many.
size_t MediaDataPrefix(int64_t duration, int32_t defaultLength, bool syncPoint, unsigned char* prefix);

// One data packet of a media stream, timed.
struct MediaTimedPacket {
    std::vector<unsigned char> bytes; // the sample's bytes
    int64_t granule = 0;
    int64_t duration = 0; // granule units
    int64_t start = 0; // 100 ns
    int64_t stop = 0;
    bool syncPoint = false;
    bool endOfStream = false;
};

// The packets of one media stream from its pages (the splitter's delivery
// decoder). A packet without a granule position of its own follows the
// previous one when its number does; otherwise (the first packets of the
// stream, of a page after a seek or a hole) it waits for the next stamped
// packet and is placed back from it by the durations between. Header
// packets reset the timing.
class MediaPacketizer {
public:
    explicit MediaPacketizer(const MediaStreamHeader& header);
    MediaPacketizer(const MediaPacketizer&) = delete;
    MediaPacketizer& operator=(const MediaPacketizer&) = delete;
    ~MediaPacketizer();

    // Forgets everything; the next page may come from anywhere in the stream.
    void Reset();
    void PageIn(ogg_page& page);
    // One packet as it comes out of the pages.
    void PacketIn(const ogg_packet& packet);
    bool NextPacket(MediaTimedPacket& packet);

private:
    const MediaStreamHeader m_header;
    bool m_streamOpen = false;
    ogg_stream_state m_stream {};
    bool m_valid = false; // the previous packet's granule and duration are known
    int64_t m_lastPacketNo = -1;
    int64_t m_lastGranule = 0;
    int64_t m_lastDuration = 0;
    std::deque<MediaTimedPacket> m_unresolved; // waiting for a stamped packet
    std::deque<MediaTimedPacket> m_ready;
};
