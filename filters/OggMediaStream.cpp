/*
 * Converts between DirectShow media types, the binary header packet of a media stream and an
 * embedded serialised media type, and turns such a stream's data packets back into timed samples.
 * MediaStreamHeaderFromType or ParseMediaStreamHeader yields a MediaStreamHeader.
 * MediaStreamHeaderPacket writes that header out, and MediaStreamType builds the output type from
 * it. On the reading side, MediaPacketizer takes pages or packets and strips each data packet's
 * prefix, the one MediaDataPrefix writes. It gives every packet a granule, start and stop, holding
 * unstamped packets until a stamped one lets it count back to them.
 */
#include "filters/OggMediaStream.h"

#include "filters/TimeScale.h"
#include "platform/dshow/MediaGuids.h"
#include "platform/dshow/WaveFormat.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

namespace {

constexpr char kEmbeddedSamples[] = "Direct Show Samples embedded in Ogg";
// Length without the terminating NUL, so the memcmp compares only the text.
constexpr size_t kEmbeddedSamplesLength = sizeof kEmbeddedSamples - 1;
constexpr int32_t kTextBufferSize = 16384;
constexpr uint32_t kVideoInfoFormatTag = 0x05589F80; // first field of FORMAT_VideoInfo
constexpr uint32_t kWaveFormatExTag = 0x05589F81; // first field of FORMAT_WaveFormatEx
constexpr ULONG kVideoFormatBlock = 1128;
// Packets held while waiting for a stamped one: a page holds at most 255.
constexpr size_t kMaxUnresolved = 512;

// memcpy allows reading at any alignment; the bytes are taken in host order.
template <typename T> T ReadLE(const unsigned char* at)
{
    T value {};
    std::memcpy(&value, at, sizeof value);
    return value;
}

template <typename T> void WriteLE(unsigned char* at, T value)
{
    std::memcpy(at, &value, sizeof value);
}

// A subtype {xxxxxxxx-0000-0010-8000-00AA00389B71}: a FourCC or a wave format tag.
bool IsFourCcSubtype(const GUID& subtype)
{
    // Only Data2 and Data3 are compared; Data1 carries the FourCC or tag, and Data4 is not
    // checked.
    return subtype.Data2 == 0x0000 && subtype.Data3 == 0x0010;
}

std::array<unsigned char, 4> FourCcOf(const GUID& subtype)
{
    std::array<unsigned char, 4> fourcc {};
    // Data1's four bytes in memory order, so on a little-endian host the characters come back in
    // the order they were stored.
    std::memcpy(fourcc.data(), &subtype.Data1, 4);
    return fourcc;
}

std::array<unsigned char, 4> TagText(uint16_t tag)
{
    char text[5];
    // Four lowercase hex digits: tag 0x55 becomes "0055" and tag 0x161 becomes "0161".
    std::snprintf(text, sizeof text, "%04x", static_cast<unsigned>(tag));
    return { static_cast<unsigned char>(text[0]), static_cast<unsigned char>(text[1]),
        static_cast<unsigned char>(text[2]), static_cast<unsigned char>(text[3]) };
}

// Inverse of TagText that also accepts uppercase digits; any other character gives nullopt. Four
// digits cannot overflow 16 bits.
std::optional<uint16_t> TagFromText(const std::array<unsigned char, 4>& text)
{
    uint16_t tag = 0;
    for (const unsigned char c : text) {
        int digit = 0;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return std::nullopt;
        // For "0161": 0, 1, 22, then 353 = 0x161.
        tag = static_cast<uint16_t>(tag * 16 + digit);
    }
    return tag;
}

MediaStreamHeader VideoHeader(const std::array<unsigned char, 4>& fourcc, int64_t timePerFrame, int32_t width,
    int32_t height, int16_t bits, int32_t bufferSize)
{
    MediaStreamHeader header;
    header.kind = MediaStreamKind::Video;
    header.subtype = fourcc;
    // The time unit is the frame duration and there is one sample per unit, so the granule counts
    // frames: with timePerFrame 400000, granule 25 maps to 10000000.
    header.timeUnit = timePerFrame;
    header.samplesPerUnit = 1;
    header.bufferSize = bufferSize;
    header.bitsPerSample = bits;
    header.width = width;
    header.height = height;
    return header;
}

MediaStreamHeader AudioHeader(const WAVEFORMATEX& wave, const unsigned char* extra, size_t extraLength,
    int32_t bufferSize)
{
    MediaStreamHeader header;
    header.kind = MediaStreamKind::Audio;
    header.subtype = TagText(wave.wFormatTag);
    // The granule counts samples: a time is granule * kUnitsPerSecond / nSamplesPerSec.
    header.timeUnit = kUnitsPerSecond;
    header.samplesPerUnit = wave.nSamplesPerSec;
    header.bufferSize = bufferSize;
    header.bitsPerSample = static_cast<int16_t>(wave.wBitsPerSample);
    header.channels = static_cast<int16_t>(wave.nChannels);
    header.blockAlign = static_cast<int16_t>(wave.nBlockAlign);
    header.avgBytesPerSec = static_cast<int32_t>(wave.nAvgBytesPerSec);
    header.extra.assign(extra, extra + extraLength);
    return header;
}

MediaStreamHeader TextHeader()
{
    MediaStreamHeader header;
    header.kind = MediaStreamKind::Text;
    // With one sample per unit, granule 1500 maps to 15000000, i.e. 1.5 s in 100 ns units.
    header.timeUnit = 10000; // 1 ms granules
    header.samplesPerUnit = 1;
    header.bufferSize = kTextBufferSize;
    return header;
}

// The header a serialised media type describes; offsets are the packet's.
std::optional<MediaStreamHeader> ParseEmbeddedSamples(const unsigned char* packet, size_t length)
{
    // The packet must reach the start of the format block; each branch then checks that its own
    // structure fits after it.
    constexpr size_t kBufferSize = 40, kSubtype = 68, kFormatType = 96, kFormat = 124;
    if (length < kFormat)
        return std::nullopt;
    const auto bufferSize = ReadLE<int32_t>(packet + kBufferSize);
    GUID subtype {};
    std::memcpy(&subtype, packet + kSubtype, sizeof subtype);
    const auto formatType = ReadLE<uint32_t>(packet + kFormatType);
    if (formatType == kVideoInfoFormatTag) {
        if (length < kFormat + sizeof(VIDEOINFOHEADER))
            return std::nullopt;
        // The fixed offsets 164 to 188 lie inside the VIDEOINFOHEADER whose length was checked
        // just above.
        return VideoHeader(FourCcOf(subtype), ReadLE<int64_t>(packet + 164), ReadLE<int32_t>(packet + 176),
            ReadLE<int32_t>(packet + 180), ReadLE<int16_t>(packet + 186), bufferSize);
    }
    if (formatType == kWaveFormatExTag) {
        if (length < kFormat + sizeof(WAVEFORMATEX))
            return std::nullopt;
        WAVEFORMATEX wave {};
        std::memcpy(&wave, packet + kFormat, sizeof wave);
        // Extra bytes are bounded by both cbSize and what the packet still holds: cbSize 22 with
        // 10 bytes left copies 10.
        const size_t extra = std::min<size_t>(wave.cbSize, length - kFormat - sizeof wave);
        return AudioHeader(wave, packet + kFormat + sizeof wave, extra, bufferSize);
    }
    return std::nullopt;
}

} // namespace

int64_t MediaStreamHeader::TimeToGranule(int64_t time) const
{
    // Rounds through MulDivRound; for video with timeUnit 400000, time 1200000 gives granule 3.
    return MulDivRound(time, samplesPerUnit, timeUnit);
}

int64_t MediaStreamHeader::GranuleToTime(int64_t granule) const
{
    return MulDivRound(granule, timeUnit, samplesPerUnit);
}

bool IsMediaStreamType(const CMediaType& type)
{
    // The format block must be at least as large as the structure that MediaStreamHeaderFromType
    // copies out of it. A text major type is accepted whatever its format.
    if (*type.FormatType() == FORMAT_VideoInfo)
        return IsFourCcSubtype(*type.Subtype()) && type.FormatLength() >= sizeof(VIDEOINFOHEADER);
    if (*type.FormatType() == FORMAT_WaveFormatEx)
        return IsFourCcSubtype(*type.Subtype()) && type.FormatLength() >= sizeof(WAVEFORMATEX);
    return *type.Type() == MEDIATYPE_Text;
}

std::optional<MediaStreamHeader> MediaStreamHeaderFromType(const CMediaType& type, int32_t bufferSize)
{
    if (!IsMediaStreamType(type))
        return std::nullopt;
    if (*type.FormatType() == FORMAT_VideoInfo) {
        VIDEOINFOHEADER video {};
        std::memcpy(&video, type.Format(), sizeof video);
        // A zero frame duration would leave TimeToGranule nothing to divide by, and a negative one
        // would run time backwards.
        if (video.AvgTimePerFrame <= 0)
            return std::nullopt;
        return VideoHeader(FourCcOf(*type.Subtype()), video.AvgTimePerFrame, video.bmiHeader.biWidth,
            video.bmiHeader.biHeight, static_cast<int16_t>(video.bmiHeader.biBitCount), bufferSize);
    }
    if (*type.FormatType() == FORMAT_WaveFormatEx) {
        WAVEFORMATEX wave {};
        std::memcpy(&wave, type.Format(), sizeof wave);
        // nSamplesPerSec becomes samplesPerUnit, the divisor of GranuleToTime.
        if (wave.nSamplesPerSec == 0)
            return std::nullopt;
        // IsMediaStreamType has already guaranteed FormatLength >= sizeof wave, so the subtraction
        // cannot wrap.
        const size_t extra = std::min<size_t>(wave.cbSize, type.FormatLength() - sizeof wave);
        return AudioHeader(wave, type.Format() + sizeof wave, extra, bufferSize);
    }
    return TextHeader();
}

std::vector<unsigned char> MediaStreamHeaderPacket(const MediaStreamHeader& header)
{
    // The packet is the type byte 0x01, then kSize bytes of fixed fields, then the extra bytes.
    // Zero-filling leaves unused fields zero, such as the name padding, a text stream's subtype,
    // or width for audio.
    std::vector<unsigned char> packet(1 + MediaStreamHeader::kSize + header.extra.size(), 0);
    packet[0] = 0x01;
    unsigned char* at = packet.data() + 1;
    static constexpr const char* kTypes[] = { "video", "audio", "text" };
    // Indexes by the kind's value, so Video, Audio and Text must be 0, 1 and 2 in that order.
    const char* typeName = kTypes[static_cast<int>(header.kind)];
    // The name takes the first eight bytes; the subtype follows at offset 8.
    std::memcpy(at, typeName, std::strlen(typeName));
    if (header.kind != MediaStreamKind::Text)
        std::memcpy(at + 8, header.subtype.data(), 4);
    // The size counts the fixed fields plus extra but not the leading type byte;
    // ParseMediaStreamHeader checks it against the bytes available after that byte.
    WriteLE<int32_t>(at + 12, static_cast<int32_t>(MediaStreamHeader::kSize + header.extra.size()));
    WriteLE<int64_t>(at + 16, header.timeUnit);
    WriteLE<int64_t>(at + 24, header.samplesPerUnit);
    WriteLE<int32_t>(at + 32, header.defaultLength);
    WriteLE<int32_t>(at + 36, header.bufferSize);
    WriteLE<int16_t>(at + 40, header.bitsPerSample);
    if (header.kind == MediaStreamKind::Video) {
        WriteLE<int32_t>(at + 44, header.width);
        WriteLE<int32_t>(at + 48, header.height);
    } else if (header.kind == MediaStreamKind::Audio) {
        WriteLE<int16_t>(at + 44, header.channels);
        WriteLE<int16_t>(at + 46, header.blockAlign);
        WriteLE<int32_t>(at + 48, header.avgBytesPerSec);
    }
    if (!header.extra.empty())
        std::memcpy(at + MediaStreamHeader::kSize, header.extra.data(), header.extra.size());
    return packet;
}

std::optional<MediaStreamHeader> ParseMediaStreamHeader(const unsigned char* packet, size_t length)
{
    // Header packets have 1 in their low three bits; data packets clear bit 0, which
    // MediaPacketizer::PacketIn tests.
    if (length < 1 || (packet[0] & 7) != 1)
        return std::nullopt;
    std::optional<MediaStreamHeader> header;
    // An embedded serialised media type is recognised by its fixed text right after the type byte.
    if (length >= 1 + kEmbeddedSamplesLength && std::memcmp(packet + 1, kEmbeddedSamples, kEmbeddedSamplesLength) == 0) {
        header = ParseEmbeddedSamples(packet, length);
    } else {
        const unsigned char* at = packet + 1;
        const size_t available = length - 1;
        const auto named = [&](const char* name) {
            const size_t n = std::strlen(name);
            return available >= n && std::memcmp(at, name, n) == 0;
        };
        MediaStreamKind kind;
        if (named("video"))
            kind = MediaStreamKind::Video;
        else if (named("audio"))
            kind = MediaStreamKind::Audio;
        else if (named("text"))
            kind = MediaStreamKind::Text;
        else
            return std::nullopt;
        // The structure's own size may not reach past the packet.
        if (available < MediaStreamHeader::kSize)
            return std::nullopt;
        // The size must cover the fixed fields and stay within the packet; for audio, the bytes
        // from kSize up to size become extra.
        const auto size = ReadLE<int32_t>(at + 12);
        if (size < static_cast<int32_t>(MediaStreamHeader::kSize) || static_cast<size_t>(size) > available)
            return std::nullopt;
        header.emplace();
        header->kind = kind;
        std::memcpy(header->subtype.data(), at + 8, 4);
        header->timeUnit = ReadLE<int64_t>(at + 16);
        header->samplesPerUnit = ReadLE<int64_t>(at + 24);
        header->defaultLength = ReadLE<int32_t>(at + 32);
        header->bufferSize = ReadLE<int32_t>(at + 36);
        header->bitsPerSample = ReadLE<int16_t>(at + 40);
        if (kind == MediaStreamKind::Video) {
            header->width = ReadLE<int32_t>(at + 44);
            header->height = ReadLE<int32_t>(at + 48);
        } else if (kind == MediaStreamKind::Audio) {
            header->channels = ReadLE<int16_t>(at + 44);
            header->blockAlign = ReadLE<int16_t>(at + 46);
            header->avgBytesPerSec = ReadLE<int32_t>(at + 48);
            header->extra.assign(at + MediaStreamHeader::kSize, at + size);
        }
    }
    // Nothing to time by, samples that would end before they start, or an
    // audio tag that is no number: not playable.
    if (!header || header->timeUnit <= 0 || header->samplesPerUnit <= 0 || header->defaultLength < 0)
        return std::nullopt;
    // MediaStreamType turns the audio subtype into a wave tag, so it must parse as four hex
    // digits.
    if (header->kind == MediaStreamKind::Audio && !TagFromText(header->subtype))
        return std::nullopt;
    // This keeps sizeof(WAVEFORMATEX) plus extra within 0xFFFF, so that cbSize, a WORD, holds the
    // extra length exactly.
    if (header->extra.size() > 0xFFFF - sizeof(WAVEFORMATEX))
        return std::nullopt;
    return header;
}

CMediaType MediaStreamType(const MediaStreamHeader& header)
{
    CMediaType type;
    type.InitMediaType();
    switch (header.kind) {
    case MediaStreamKind::Video: {
        // Starts from the GUID for wave tag 0 and overwrites Data1 with the four FourCC bytes.
        GUID subtype = MediaSubtypeFromWaveTag(0);
        std::memcpy(&subtype.Data1, header.subtype.data(), 4);
        type.SetType(&MEDIATYPE_Video);
        type.SetSubtype(&subtype);
        type.SetFormatType(&FORMAT_VideoInfo);
        // The block is larger than VIDEOINFOHEADER and zeroed first; only the header at its start
        // is filled in.
        BYTE* block = type.AllocFormatBuffer(kVideoFormatBlock);
        std::memset(block, 0, kVideoFormatBlock);
        VIDEOINFOHEADER video {};
        video.AvgTimePerFrame = header.timeUnit;
        video.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        video.bmiHeader.biWidth = header.width;
        video.bmiHeader.biHeight = header.height;
        video.bmiHeader.biPlanes = 1;
        video.bmiHeader.biBitCount = static_cast<WORD>(header.bitsPerSample);
        std::memcpy(&video.bmiHeader.biCompression, header.subtype.data(), 4);
        std::memcpy(block, &video, sizeof video);
        static constexpr const char* kUncompressed[] = { "YUY2", "UYVY", "YVYU" };
        const bool uncompressed = std::any_of(std::begin(kUncompressed), std::end(kUncompressed),
            [&](const char* name) { return std::memcmp(name, header.subtype.data(), 4) == 0; });
        if (uncompressed) {
            // YUY2 at 640 x 480 and 16 bits gives 614400. The clamp keeps a negative height or
            // zero bits at a positive size.
            const int64_t frameBytes = static_cast<int64_t>(header.width) * header.height * header.bitsPerSample / 8;
            type.SetSampleSize(static_cast<ULONG>(std::clamp<int64_t>(frameBytes, 1, 0x7FFFFFFF)));
        } else {
            type.SetVariableSize();
            type.SetTemporalCompression(TRUE);
        }
        break;
    }
    case MediaStreamKind::Audio: {
        // Headers from ParseMediaStreamHeader always parse; any other header falls back to tag 0.
        const uint16_t tag = TagFromText(header.subtype).value_or(0);
        const GUID subtype = MediaSubtypeFromWaveTag(tag);
        type.SetType(&MEDIATYPE_Audio);
        type.SetSubtype(&subtype);
        type.SetFormatType(&FORMAT_WaveFormatEx);
        const auto length = static_cast<ULONG>(sizeof(WAVEFORMATEX) + header.extra.size());
        BYTE* block = type.AllocFormatBuffer(length);
        WAVEFORMATEX wave {};
        wave.wFormatTag = tag;
        wave.nChannels = static_cast<WORD>(header.channels);
        wave.nSamplesPerSec = static_cast<DWORD>(header.samplesPerUnit);
        wave.nAvgBytesPerSec = static_cast<DWORD>(header.avgBytesPerSec);
        wave.nBlockAlign = static_cast<WORD>(header.blockAlign);
        wave.wBitsPerSample = static_cast<WORD>(header.bitsPerSample);
        wave.cbSize = static_cast<WORD>(header.extra.size());
        std::memcpy(block, &wave, sizeof wave);
        if (!header.extra.empty())
            std::memcpy(block + sizeof wave, header.extra.data(), header.extra.size());
        // A positive block align becomes the fixed sample size; 0 or less makes samples
        // variable-sized.
        if (header.blockAlign > 0)
            type.SetSampleSize(static_cast<ULONG>(header.blockAlign));
        else
            type.SetVariableSize();
        break;
    }
    case MediaStreamKind::Text:
        type.SetType(&MEDIATYPE_Text);
        type.SetSubtype(&GUID_NULL);
        type.SetFormatType(&GUID_NULL);
        type.SetVariableSize();
        break;
    }
    return type;
}

size_t MediaDataPrefix(int64_t duration, int32_t defaultLength, bool syncPoint, unsigned char* prefix)
{
    // The duration is truncated to 32 bits. n is the count of length bytes, and it stays 0 when
    // the duration equals the default, so the reader uses defaultLength.
    const auto value = static_cast<uint32_t>(duration);
    size_t n = 0;
    if (duration != defaultLength)
        n = value > 0xFFFFFF ? 4 : value > 0xFFFF ? 3 : value > 0xFF ? 2 : 1;
    // n's low two bits go in bits 6–7 and its bit 2 in bit 1, and bit 0 stays clear to mark a data
    // packet. For duration 300 with default 1024 and a sync point: n = 2, the flag byte is 0x88,
    // then 0x2C and 0x01 follow, and 3 is returned. The prefix buffer must hold 5 bytes.
    prefix[0] = static_cast<unsigned char>(((n & 3) << 6) | ((n & 4) >> 1) | (syncPoint ? 0x08 : 0));
    for (size_t i = 0; i < n; ++i)
        prefix[1 + i] = static_cast<unsigned char>(value >> (8 * i));
    return 1 + n;
}

MediaPacketizer::MediaPacketizer(const MediaStreamHeader& header)
    : m_header(header)
{ }

MediaPacketizer::~MediaPacketizer()
{
    if (m_streamOpen)
        ogg_stream_clear(&m_stream);
}

void MediaPacketizer::Reset()
{
    if (m_streamOpen)
        ogg_stream_clear(&m_stream);
    m_streamOpen = false;
    m_valid = false;
    m_lastPacketNo = -1;
    m_ready.clear();
    m_unresolved.clear();
}

void MediaPacketizer::PageIn(ogg_page& page)
{
    // A page of another serial restarts the stream state, which drops any packet still partly
    // assembled.
    if (!m_streamOpen || ogg_page_serialno(&page) != m_stream.serialno) {
        if (m_streamOpen)
            ogg_stream_clear(&m_stream);
        ogg_stream_init(&m_stream, ogg_page_serialno(&page));
        m_streamOpen = true;
    }
    // A page libogg rejects yields no packets.
    if (ogg_stream_pagein(&m_stream, &page) != 0)
        return;
    ogg_packet packet;
    for (;;) {
        const int result = ogg_stream_packetout(&m_stream, &packet);
        if (result == 0)
            break;
        if (result < 0) {
            // A hole: what follows is placed back from the next stamped packet.
            m_valid = false;
            m_unresolved.clear();
            continue;
        }
        PacketIn(packet);
    }
}

void MediaPacketizer::PacketIn(const ogg_packet& packet)
{
    // Empty packets carry no flag byte and are dropped.
    if (packet.bytes <= 0)
        return;
    const unsigned char* bytes = packet.packet;
    const unsigned char flags = bytes[0];
    if (flags & 1) {
        m_valid = false; // a header packet
        m_unresolved.clear();
        return;
    }
    // This is MediaDataPrefix's encoding read back, giving 0 to 7 length bytes: flag 0x88 gives n
    // = 2, and flag 0x02 gives n = 4.
    const size_t n = ((flags >> 6) & 3) | ((flags & 2) << 1);
    if (static_cast<size_t>(packet.bytes) < 1 + n) {
        m_valid = false;
        m_unresolved.clear();
        return;
    }
    // With no length bytes, the stream's default length is the duration.
    int64_t duration = m_header.defaultLength;
    if (n > 0) {
        uint64_t value = 0;
        for (size_t i = 0; i < n; ++i)
            value |= static_cast<uint64_t>(bytes[1 + i]) << (8 * i);
        duration = static_cast<int64_t>(value);
    }
    // Only the packet numbered directly after a placed packet may take its position from that
    // packet's granule plus duration.
    const bool follows = m_valid && m_lastPacketNo >= 0 && packet.packetno == m_lastPacketNo + 1;
    m_lastPacketNo = packet.packetno;
    MediaTimedPacket timed;
    timed.bytes.assign(bytes + 1 + n, bytes + packet.bytes);
    timed.granule = packet.granulepos;
    timed.duration = duration;
    timed.syncPoint = (flags & 0x08) != 0;
    timed.endOfStream = packet.e_o_s != 0;
    if (timed.granule < 0 && follows)
        timed.granule = m_lastGranule + m_lastDuration; // both below 2^62 + 2^32: no overflow
    // A position so far out that the packet's end cannot be counted is as good as none.
    if (timed.granule > std::numeric_limits<int64_t>::max() / 2)
        timed.granule = -1;
    if (timed.granule < 0) {
        // Ogg stamps only the last packet that ends on a page: the ones
        // before it wait for it and are placed back from it.
        if (m_unresolved.size() == kMaxUnresolved)
            m_unresolved.pop_front();
        m_unresolved.push_back(std::move(timed));
        m_valid = false;
        return;
    }
    int64_t granule = timed.granule;
    // The stamped granule is the stamped packet's start; the held packets are placed back from it.
    // With a stamp of 1000 and held durations 100 then 200, they get 700 and 800.
    for (auto it = m_unresolved.rbegin(); it != m_unresolved.rend(); ++it) {
        granule -= it->duration;
        it->granule = granule;
    }
    m_unresolved.push_back(std::move(timed));
    for (MediaTimedPacket& p : m_unresolved) {
        // Before the stream's start: no time to give it.
        if (p.granule < 0)
            continue;
        p.start = m_header.GranuleToTime(p.granule);
        p.stop = m_header.GranuleToTime(p.granule + p.duration);
        m_ready.push_back(std::move(p));
    }
    // Lets the next unstamped packet that directly follows be placed without waiting for a stamp.
    m_valid = true;
    m_lastGranule = m_unresolved.back().granule;
    m_lastDuration = m_unresolved.back().duration;
    m_unresolved.clear();
}

bool MediaPacketizer::NextPacket(MediaTimedPacket& packet)
{
    // Packets come out in the order they became ready; false when none is waiting.
    if (m_ready.empty())
        return false;
    packet = std::move(m_ready.front());
    m_ready.pop_front();
    return true;
}
