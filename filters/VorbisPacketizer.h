// The packets of one Vorbis stream of an Ogg file, with their granule
// positions, from its pages: the splitter's delivery decoder.
//
// Ogg stamps a granule position only on the last packet that ends on a page;
// the others are interpolated from the block sizes (a packet adds a quarter of
// its own block size and a quarter of its predecessor's). Packets before the
// first stamped one of the stream (the start of the first audio page) are
// worked out backwards from it, so none is lost (a stream whose first frames
// are trimmed gets positions below zero there); so are the packets after a
// hole in the stream (lost or damaged pages). When the first
// stamped packet is the section's last, its position cuts the end instead,
// and the packets before it count from zero.
//
// A page of another serial starts a new section of a chained file: its three
// headers replace the current ones (HeadersChanged tells), and its positions
// continue from where the previous section ended. Header packets are never
// returned as packets.
//
// Used by one thread at a time.
#pragma once

#include "filters/VorbisSynthesis.h"

#include <array>
#include <cstdint>
#include <deque>
#include <ogg/ogg.h>

struct VorbisTimedPacket {
    std::vector<unsigned char> bytes;
    int64_t granule = 0; // in the stream's timeline: sections of a chained file follow each other
    bool endOfSection = false; // the packet carries the end-of-stream flag of its section
};

class VorbisPacketizer {
public:
    VorbisPacketizer();
    VorbisPacketizer(const VorbisPacketizer&) = delete;
    VorbisPacketizer& operator=(const VorbisPacketizer&) = delete;
    ~VorbisPacketizer();

    // Forgets everything: the next page starts a section afresh.
    void Reset();
    // Forgets everything and goes on in the middle of the stream `serial`
    // whose three headers are given (after a seek): the pages that follow
    // come from anywhere after its headers, and their positions are the
    // stream's own.
    void Resume(int serial, const std::array<VorbisHeaderBytes, 3>& headers);
    void PageIn(ogg_page& page);
    // The next packet whose position is known.
    bool NextPacket(VorbisTimedPacket& packet);

    // True once after a section's three headers have all been read.
    bool TakeHeadersChanged();
    const std::array<VorbisHeaderBytes, 3>& Headers() const { return m_headers; }
    // Of the current section; 0 before its identification header.
    int Channels() const { return m_info.channels; }
    long Rate() const { return m_info.rate; }
    // Granule position where the current section starts in the stream's timeline.
    int64_t SectionStart() const { return m_sectionStart; }

private:
    struct Pending {
        std::vector<unsigned char> bytes;
        int64_t granule; // -1 until known
        long blockSize;
        bool endOfSection;
    };

    void StartSection(int serial);
    void HeaderIn(ogg_packet& packet);
    void AudioIn(const ogg_packet& packet);

    bool m_streamOpen = false;
    ogg_stream_state m_stream {};
    int m_headerCount = 0; // headers read in this section (0 … 3)
    bool m_headersChanged = false;
    std::array<VorbisHeaderBytes, 3> m_headers;
    vorbis_info m_info {};
    vorbis_comment m_comment {};

    // Interpolation.
    int64_t m_sectionStart = 0; // granule offset of the section (stream timeline)
    int64_t m_sectionEnd = 0; // last position reached in the section
    bool m_positionKnown = false; // a stamped packet of the section was seen
    int64_t m_lastGranule = -1; // position of the last packet, -1 when unknown (section start, hole)
    long m_lastBlockSize = 0;
    int64_t m_lastPacketNo = -1;
    std::deque<Pending> m_unresolved; // before the first stamped packet of the section
    std::deque<VorbisTimedPacket> m_ready;
};
