/*
 * Salvages the complete leading part of an interrupted capture held in memory and writes it to a
 * descriptor. WAV and MP3 captures share ReadWavLayout, which finds the format chunk and the audio
 * bytes. WAV then keeps whole blocks under a rebuilt header, while MP3 walks MPEG frame headers
 * from the start of the data and keeps the frames that fit. Ogg reads checksum-verified pages up
 * to the first bad one; for each serial number it drops the pages after the last one on which a
 * packet ends and rewrites that page to end the stream. The seconds come from the byte rate, the
 * frame sample counts or the Vorbis granule position.
 */
#include "app/CaptureSalvage.h"

#include "filters/WavHeader.h"

#include <ogg/ogg.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <unistd.h>
#include <vector>

namespace {

// The fmt chunk format tags SalvageMp3 accepts as MPEG audio.
constexpr std::uint16_t kFormatMpeg = 0x50;
constexpr std::uint16_t kFormatMpegLayer3 = 0x55;

std::uint32_t Le16(const std::uint8_t* p)
{
    return p[0] | (p[1] << 8);
}

// The last byte is cast before its shift by 24, so a byte of 0x80 or more does not overflow a
// signed int.
std::uint32_t Le32(const std::uint8_t* p)
{
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Loops over partial writes and retries on EINTR. A write that returns 0 without writing is
// reported as ENOSPC, so the loop cannot spin forever.
bool WriteAll(int fd, std::span<const std::uint8_t> bytes, std::string& error)
{
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error = std::strerror(n < 0 ? errno : ENOSPC);
            return false;
        }
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return true;
}

// ---------------------------------------------------------------------------
// WAV

// What the RIFF/WAVE header of a capture tells.
struct WavLayout {
    // This chunk body can be shorter than 16 bytes; the four fields below then stay 0.
    std::span<const std::uint8_t> format; // the "fmt " chunk's body
    std::span<const std::uint8_t> data; // the audio bytes present
    std::uint16_t formatTag = 0;
    std::uint32_t rate = 0;
    std::uint32_t bytesPerSecond = 0;
    std::uint16_t blockAlign = 0;
};

// The capture's format block and audio bytes: the "data" chunk runs to its
// announced size when that much is there, else (the placeholder header of a
// recording that never finished announces none) to the end of the file.
std::optional<WavLayout> ReadWavLayout(std::span<const std::uint8_t> file, std::string& error)
{
    if (file.size() < 12 || std::memcmp(file.data(), "RIFF", 4) != 0 || std::memcmp(file.data() + 8, "WAVE", 4) != 0) {
        error = file.empty() ? "the file is empty" : "the file does not start with a WAV header";
        return std::nullopt;
    }
    WavLayout layout;
    std::size_t at = 12;
    while (at + 8 <= file.size()) {
        const std::uint8_t* chunk = file.data() + at;
        const std::uint32_t size = Le32(chunk + 4);
        const std::size_t body = at + 8;
        // The data chunk is handled before the overrun check below, so a data chunk that announces
        // more bytes than the file has is still accepted.
        if (std::memcmp(chunk, "data", 4) == 0) {
            if (layout.format.size() < 16) {
                error = "its WAV header has no audio format before the audio";
                return std::nullopt;
            }
            const std::size_t present = file.size() - body;
            // For example, with 1000 bytes present, an announced size of 0 gives 1000, a size of
            // 800 gives 800 and a size of 5000 gives 1000.
            layout.data = file.subspan(body, size != 0 && size <= present ? size : present);
            return layout;
        }
        // Any other chunk that runs past the end of the file ends the walk with "incomplete".
        if (size > file.size() - body)
            break;
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            layout.format = file.subspan(body, size);
            if (size >= 16) {
                layout.formatTag = static_cast<std::uint16_t>(Le16(chunk + 8));
                layout.rate = Le32(chunk + 12);
                layout.bytesPerSecond = Le32(chunk + 16);
                layout.blockAlign = static_cast<std::uint16_t>(Le16(chunk + 20));
            }
        }
        // RIFF pads chunks of odd size with one byte; a chunk of size 17 is followed by the next
        // one at body + 18.
        at = body + size + (size & 1);
    }
    error = "its WAV header is incomplete";
    return std::nullopt;
}

// ---------------------------------------------------------------------------
// MP3

// One MPEG audio frame header: its length in bytes and its samples, or
// nothing when the four bytes are not a frame header.
struct MpegFrame {
    std::size_t length;
    std::uint32_t samples;
    std::uint32_t rate;
};

std::optional<MpegFrame> ReadMpegFrame(const std::uint8_t* h)
{
    // Needs the 11 sync bits set: all of byte 0 and the top 3 bits of byte 1.
    if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0)
        return std::nullopt;
    const int version = (h[1] >> 3) & 3; // 0: 2.5, 2: 2, 3: 1
    const int layer = (h[1] >> 1) & 3; // 1: III, 2: II, 3: I
    const int bitrateIndex = h[2] >> 4;
    const int rateIndex = (h[2] >> 2) & 3;
    const int padding = (h[2] >> 1) & 1;
    // Reserved version, layer and rate values are rejected, and so are bitrate indexes 0 and 15,
    // for which no frame length can be computed.
    if (version == 1 || layer == 0 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3)
        return std::nullopt;
    static constexpr std::uint16_t kBitrates[2][3][15] = {
        { // MPEG-1: layer I, II, III
            { 0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448 },
            { 0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384 },
            { 0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320 } },
        { // MPEG-2 and 2.5: layer I, II, III
            { 0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256 },
            { 0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160 },
            { 0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160 } },
    };
    static constexpr std::uint32_t kRates[3] = { 44100, 48000, 32000 };
    const bool mpeg1 = version == 3;
    const int layerIndex = 3 - layer; // 0: I, 1: II, 2: III
    const std::uint32_t bitrate = kBitrates[mpeg1 ? 0 : 1][layerIndex][bitrateIndex] * 1000u;
    // The base rate is halved for MPEG-2 and quartered for 2.5; 44100 becomes 22050 or 11025.
    const std::uint32_t rate = kRates[rateIndex] >> (mpeg1 ? 0 : version == 2 ? 1 : 2);
    if (layerIndex == 0)
        return MpegFrame { (12 * bitrate / rate + padding) * 4, 384, rate };
    const std::uint32_t samples = layerIndex == 2 && !mpeg1 ? 576 : 1152;
    // For example, MPEG-1 Layer III at 128 kbps and 44100 Hz without padding gives 1152 / 8 *
    // 128000 / 44100 = 417 bytes, using integer division.
    return MpegFrame { samples / 8 * bitrate / rate + padding, samples, rate };
}

// ---------------------------------------------------------------------------
// Ogg

constexpr std::size_t kOggHeader = 27;
// The end-of-stream bit of the header's flags byte, at offset 5.
constexpr std::uint8_t kOggEndOfStream = 0x04;

// A complete page of the capture, copied so that its end can be rewritten.
struct OggPage {
    // The header is copied so that EndStreamOn can rewrite it. The body is still a view into the
    // capture's bytes, so a page must not outlive them.
    std::vector<std::uint8_t> header;
    std::span<const std::uint8_t> body;
    std::uint32_t serial = 0;
    std::int64_t granule = 0;
    // Cleared for pages that SalvageOgg leaves out of the output.
    bool keep = true;

    bool EndsStream() const { return header[5] & kOggEndOfStream; }
};

// Sets the page's checksum.
void Checksum(OggPage& page)
{
    ogg_page p {};
    p.header = page.header.data();
    p.header_len = static_cast<long>(page.header.size());
    // const_cast is used only because ogg_page's field is not const; libogg reads the body to
    // compute the CRC, which it stores in header bytes 22 to 25.
    p.body = const_cast<std::uint8_t*>(page.body.data());
    p.body_len = static_cast<long>(page.body.size());
    ogg_page_checksum_set(&p);
}

// The page at the start of `bytes` when it is all there and its checksum
// holds.
std::optional<OggPage> ReadOggPage(std::span<const std::uint8_t> bytes)
{
    // Needs the "OggS" capture pattern and stream structure version 0.
    if (bytes.size() < kOggHeader || std::memcmp(bytes.data(), "OggS", 4) != 0 || bytes[4] != 0)
        return std::nullopt;
    // Byte 26 is the segment count, and that many lacing values follow the fixed header; their sum
    // is the body size.
    const std::size_t headerSize = kOggHeader + bytes[26];
    if (bytes.size() < headerSize)
        return std::nullopt;
    std::size_t bodySize = 0;
    for (std::size_t i = kOggHeader; i < headerSize; ++i)
        bodySize += bytes[i];
    if (bytes.size() < headerSize + bodySize)
        return std::nullopt;
    OggPage page;
    page.header.assign(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(headerSize));
    page.body = bytes.subspan(headerSize, bodySize);
    Checksum(page);
    // The copy now holds the computed checksum, so comparing bytes 22 to 25 with the file's bytes
    // checks the stored checksum without touching the input.
    if (!std::equal(page.header.begin() + 22, page.header.begin() + 26, bytes.begin() + 22))
        return std::nullopt;
    page.serial = Le32(bytes.data() + 14);
    // A 64-bit little-endian value from bytes 6 to 13; -1 means no packet ends on this page.
    page.granule = static_cast<std::int64_t>(Le32(bytes.data() + 6) | static_cast<std::uint64_t>(Le32(bytes.data() + 10)) << 32);
    return page;
}

// Ends the stream on `page`, right after the last packet that ends on it.
void EndStreamOn(OggPage& page)
{
    std::size_t segments = page.header[26];
    // A lacing value of 255 means the packet goes on, so trailing 255s belong to a packet that
    // would finish on a later page. For example, lacing 255, 100, 255, 255 keeps 2 segments and a
    // body of 355 bytes.
    while (segments > 0 && page.header[kOggHeader + segments - 1] == 255)
        --segments;
    std::size_t bodySize = 0;
    for (std::size_t i = 0; i < segments; ++i)
        bodySize += page.header[kOggHeader + i];
    page.header.resize(kOggHeader + segments);
    page.header[26] = static_cast<std::uint8_t>(segments);
    page.header[5] |= kOggEndOfStream;
    page.body = page.body.first(bodySize);
    // The granule position is left as it is, and the header and body have changed, so the checksum
    // is recomputed.
    Checksum(page);
}

// The sample rate a Vorbis identification packet announces (0 for another
// stream's first packet).
std::uint32_t VorbisRate(const OggPage& firstPage)
{
    const auto body = firstPage.body;
    // A Vorbis identification packet starts with packet type 1 followed by "vorbis"; the rate sits
    // at offset 12, after the version and channel count.
    if (body.size() < 16 || std::memcmp(body.data(), "\x01vorbis", 7) != 0)
        return 0;
    return Le32(body.data() + 12);
}

} // namespace

bool SalvageWav(std::span<const std::uint8_t> capture, int out, double& seconds, std::string& error)
{
    const std::optional<WavLayout> layout = ReadWavLayout(capture, error);
    if (!layout)
        return false;
    if (layout->blockAlign == 0 || layout->bytesPerSecond == 0) {
        error = "its WAV header names no valid audio format";
        return false;
    }
    // Caps the audio so that the RIFF sizes, which include the format block and the header
    // overhead, still fit in 32 bits.
    const std::size_t room = 0xFFFFFFFFu - (layout->format.size() + kestra::kWavHeaderOverhead);
    std::size_t bytes = std::min(layout->data.size(), room);
    // Only whole blocks are kept; with blockAlign 4, 1003 bytes become 1000.
    bytes -= bytes % layout->blockAlign;
    if (bytes == 0) {
        error = "it holds no audio";
        return false;
    }
    const std::vector<std::uint8_t> header = kestra::buildWavHeader(layout->format, static_cast<std::uint32_t>(bytes));
    if (!WriteAll(out, header, error) || !WriteAll(out, layout->data.first(bytes), error))
        return false;
    // For example, 1000 bytes at 176400 bytes per second give about 0.0057 seconds.
    seconds = static_cast<double>(bytes) / layout->bytesPerSecond;
    return true;
}

bool SalvageMp3(std::span<const std::uint8_t> capture, int out, double& seconds, std::string& error)
{
    const std::optional<WavLayout> layout = ReadWavLayout(capture, error);
    if (!layout)
        return false;
    if (layout->formatTag != kFormatMpegLayer3 && layout->formatTag != kFormatMpeg) {
        error = "it does not hold MPEG audio";
        return false;
    }
    const std::span<const std::uint8_t> data = layout->data;
    std::size_t end = 0;
    double duration = 0;
    // The walk stops at the first bytes that are not a frame header, or at a frame that runs past
    // the end of the data; anything after that point is dropped, even complete frames.
    while (end + 4 <= data.size()) {
        const std::optional<MpegFrame> frame = ReadMpegFrame(data.data() + end);
        // A length under 4 would let the walk stop moving forward or read a header overlapping
        // this one, so it ends the walk too.
        if (!frame || frame->length < 4 || frame->length > data.size() - end)
            break;
        end += frame->length;
        duration += static_cast<double>(frame->samples) / frame->rate;
    }
    if (end == 0) {
        error = "it holds no complete MPEG audio frame";
        return false;
    }
    if (!WriteAll(out, data.first(end), error))
        return false;
    seconds = duration;
    return true;
}

bool SalvageOgg(std::span<const std::uint8_t> capture, int out, double& seconds, std::string& error)
{
    std::vector<OggPage> pages;
    // Reading stops at the first incomplete page or checksum mismatch, and everything from there
    // on is dropped.
    for (std::size_t at = 0; at < capture.size();) {
        std::optional<OggPage> page = ReadOggPage(capture.subspan(at));
        if (!page)
            break;
        at += page->header.size() + page->body.size();
        pages.push_back(std::move(*page));
    }
    // Each stream that did not end: its pages after the last one on which a
    // packet ends go, and that one ends the stream.
    struct Stream {
        std::uint32_t rate = 0;
        bool ended = false;
        std::optional<std::size_t> lastEnding; // page index
    };
    std::map<std::uint32_t, Stream> streams;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        // The entry is made on the stream's first page, where its rate is read; a stream that is
        // not Vorbis keeps rate 0 and adds no duration.
        const auto [entry, first] = streams.try_emplace(pages[i].serial);
        Stream& stream = entry->second;
        if (first)
            stream.rate = VorbisRate(pages[i]);
        if (stream.ended) {
            // The stream's end-of-stream page came earlier, so this page is left out.
            pages[i].keep = false; // a page behind the end of its stream
            continue;
        }
        stream.ended = pages[i].EndsStream();
        // lastEnding becomes the latest page on which one of the stream's packets ends, including
        // an end-of-stream page.
        if (pages[i].granule != -1)
            stream.lastEnding = i;
    }
    double longest = 0;
    for (auto& [serial, stream] : streams) {
        // Every page of the stream after lastEnding is dropped; a stream on which no packet ever
        // ended loses all its pages.
        for (std::size_t i = 0; i < pages.size(); ++i)
            if (pages[i].serial == serial && (!stream.lastEnding || i > *stream.lastEnding))
                pages[i].keep = false;
        if (!stream.lastEnding)
            continue;
        OggPage& last = pages[*stream.lastEnding];
        // A stream that already ended on that page is left unchanged.
        if (!last.EndsStream())
            EndStreamOn(last);
        if (stream.rate)
            longest = std::max(longest, static_cast<double>(last.granule) / stream.rate);
    }
    // If no Vorbis stream has a page on which a packet ends, the salvage fails, whatever other
    // pages there are.
    if (longest <= 0) {
        error = pages.empty() ? "it holds no complete Ogg page" : "it holds no complete Vorbis audio";
        return false;
    }
    // The pages kept are written in the capture's order, using the rewritten headers.
    for (const OggPage& page : pages)
        if (page.keep && (!WriteAll(out, page.header, error) || !WriteAll(out, page.body, error)))
            return false;
    seconds = longest;
    return true;
}
