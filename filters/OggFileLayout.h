// What the Ogg splitter learns of a file when it connects: its logical
// streams from the first 64 KiB (kind, headers, media type) and its duration
// from the last 64 KiB. Works on bytes read through a callback, so the
// splitter reads through its upstream IAsyncReader and the tests and the
// fuzzer read from memory.
#pragma once

#include "filters/OggMediaStream.h"
#include "filters/VorbisSynthesis.h"
#include "platform/dshow/MediaType.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <ogg/ogg.h>
#include <vector>

enum class OggStreamKind {
    Unrecognised,
    Vorbis,
    // A media stream (OggMediaStream.h): audio, video or text.
    Media,
};

// One logical stream's identification, from its header packets.
class OggStreamHeaders {
public:
    explicit OggStreamHeaders(int serial);
    OggStreamHeaders(const OggStreamHeaders&) = delete;
    OggStreamHeaders& operator=(const OggStreamHeaders&) = delete;
    ~OggStreamHeaders();

    // Reads the page's packets until the first data packet.
    void PageIn(ogg_page& page);
    // One packet of the stream's start.
    void PacketIn(ogg_packet& packet);

    int Serial() const { return m_serial; }
    // Vorbis only once all three headers are read.
    OggStreamKind Kind() const;
    // MEDIATYPE_Audio / Vorbis packets with the Vorbis format block; GUID_NULL
    // major type for a stream without an output.
    CMediaType MediaType() const;
    // Granule position to 100 ns units; -1 for a stream of unknown timing.
    int64_t GranuleToTime(int64_t granule) const;
    const vorbis_info& Info() const { return m_info; }
    // The comments of a Vorbis or media stream (empty until its comment header).
    vorbis_comment& Comment() { return m_comment; }
    // Of a media stream.
    const std::optional<MediaStreamHeader>& MediaHeader() const { return m_media; }
    // The identification, comment and setup packets of a Vorbis stream.
    const std::array<VorbisHeaderBytes, 3>& VorbisHeaders() const { return m_vorbisHeaderBytes; }

private:
    const int m_serial;
    ogg_stream_state m_stream {};
    bool m_parsing = true;
    OggStreamKind m_kind = OggStreamKind::Unrecognised;
    int m_vorbisHeaders = 0;
    vorbis_info m_info {};
    vorbis_comment m_comment {};
    std::array<VorbisHeaderBytes, 3> m_vorbisHeaderBytes;
    std::optional<MediaStreamHeader> m_media;
};

// Reads `length` bytes at `offset` into `buffer`; false on a failed read.
using OggByteReader = std::function<bool(int64_t offset, long length, unsigned char* buffer)>;

struct OggFileLayout {
    // In order of discovery; the streams of a chained file's later sections
    // are not listed (they continue the streams of the first).
    std::vector<std::unique_ptr<OggStreamHeaders>> streams;
    bool chained = false; // a later section starts in the first 64 KiB
    int64_t duration = 0; // 100 ns
};

// The bytes the splitter reads at each end of the file.
inline constexpr long kOggProbeBytes = 65536;

// Reads the streams from the first 64 KiB and the duration from the last
// (the whole file, section by section, for a chained file). False when the
// first read fails.
bool ReadOggFileLayout(int64_t fileLength, const OggByteReader& read, OggFileLayout& layout);
