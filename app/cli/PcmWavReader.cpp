/*
 * Parses a RIFF/WAVE header, then streams its PCM data. open clears all state and keeps the file
 * only if readHeader accepts it. readHeader measures the file, walks the chunks up to the data
 * chunk, and checks the format fields it saved. It leaves the file positioned at the first byte of
 * audio. read then consumes that audio in whole frames until m_remaining reaches zero. The data
 * length is clamped to the file size rather than taken from the header alone.
 */
#include "app/cli/PcmWavReader.h"

#include "app/ErrorText.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kestra::cli {

namespace {

constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatExtensible = 0xFFFE;
// The part of a format chunk that is read: WAVEFORMATEXTENSIBLE up to the
// first bytes of its sub-format GUID. Anything beyond is skipped.
constexpr uint32_t kFormatBytesUsed = 26;

// Decodes little-endian byte by byte, independent of host byte order; bytes 0x44 0xAC 0x00 0x00
// read by le32 give 44100.
uint16_t le16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t le32(const uint8_t* p)
{
    return le16(p) | (uint32_t { le16(p + 2) } << 16);
}

} // namespace

bool PcmWavReader::open(const std::filesystem::path& path, std::string* error)
{
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        *error = "cannot open '" + path.string() + "': " + ErrnoText(errno);
        return false;
    }
    return open(file, path.string(), error);
}

bool PcmWavReader::open(FILE* file, const std::string& name, std::string* error)
{
    // The file is taken over before its header is checked, so a failed open closes it. The fields
    // are cleared first, so nothing of an earlier file remains.
    m_file.reset(file);
    m_channels = 0;
    m_sampleRate = 0;
    m_dataBytes = m_remaining = 0;
    m_failed = false;
    if (!readHeader("'" + name + "'", error)) {
        m_file.reset();
        return false;
    }
    return true;
}

bool PcmWavReader::readHeader(const std::string& name, std::string* error)
{
    FILE* f = m_file.get();
    // The file's size is measured from its end so that data sizes can be clamped, then the
    // position is restored so parsing starts where the caller left it. A stream without positions,
    // such as a pipe, is refused here.
    const long start = std::ftell(f);
    if (start < 0 || std::fseek(f, 0, SEEK_END) != 0) {
        *error = "cannot read " + name + ": it is not a file that can be read from any position";
        return false;
    }
    const uint64_t fileEnd = static_cast<uint64_t>(std::max(0L, std::ftell(f)));
    std::fseek(f, start, SEEK_SET);

    uint8_t riff[12];
    if (std::fread(riff, 1, sizeof riff, f) != sizeof riff || std::memcmp(riff, "RIFF", 4) != 0
        || std::memcmp(riff + 8, "WAVE", 4) != 0) {
        *error = name + " is not a WAV file";
        return false;
    }
    uint8_t format[kFormatBytesUsed] {};
    uint32_t formatSize = 0;
    bool haveFormat = false;
    for (;;) {
        uint8_t chunk[8];
        if (std::fread(chunk, 1, sizeof chunk, f) != sizeof chunk) {
            *error = name + (haveFormat ? " has no data chunk" : " has no format chunk");
            return false;
        }
        const uint32_t size = le32(chunk + 4);
        const uint64_t chunkStart = static_cast<uint64_t>(std::ftell(f));
        if (std::memcmp(chunk, "data", 4) == 0) {
            if (!haveFormat) {
                *error = name + " has no format chunk before its data";
                return false;
            }
            // 0 or a size past the end: the data runs to the end of the file.
            const uint64_t available = fileEnd - std::min(fileEnd, chunkStart);
            m_dataBytes = size == 0 ? available : std::min<uint64_t>(size, available);
            break;
        }
        // Every other chunk must fit inside the file, so the seek past it never lands beyond the
        // end.
        if (chunkStart + size > fileEnd) {
            *error = name + " is damaged: its "
                + (std::memcmp(chunk, "fmt ", 4) == 0 ? "format chunk" : "header")
                + " claims more bytes than the file holds";
            return false;
        }
        // Only the first format chunk counts. At most 26 bytes are read from it, and fewer than 16
        // cannot hold the fields used.
        if (std::memcmp(chunk, "fmt ", 4) == 0 && !haveFormat) {
            formatSize = size;
            const size_t wanted = std::min(size, kFormatBytesUsed);
            if (size < 16 || std::fread(format, 1, wanted, f) != wanted) {
                *error = name + " has a damaged format chunk";
                return false;
            }
            haveFormat = true;
        }
        // Chunks are padded to an even length.
        if (std::fseek(f, static_cast<long>(chunkStart + size + size % 2), SEEK_SET) != 0) {
            *error = name + " is damaged";
            return false;
        }
    }

    uint16_t tag = le16(format);
    // For an extensible header the tag comes from the sub-format, which only a chunk of at least
    // 26 bytes holds. A shorter extensible chunk keeps 0xFFFE and is refused below.
    if (tag == kFormatExtensible && formatSize >= kFormatBytesUsed)
        tag = le16(format + 24); // first bytes of the sub-format GUID
    // Offsets follow WAVEFORMATEX: channels at 2, rate at 4, bits per sample at 14. The header's
    // own block align and byte rate are not used; blockAlign() is channels × 2.
    const uint16_t channels = le16(format + 2);
    const uint32_t rate = le32(format + 4);
    const uint16_t bits = le16(format + 14);
    if (tag != kFormatPcm || bits != 16) {
        *error = name + " is not 16-bit PCM (format tag " + std::to_string(tag) + ", " + std::to_string(bits)
            + " bits)";
        return false;
    }
    if (channels == 0 || channels > kMaxChannels) {
        *error = name + " is not 16-bit PCM the recorder can take: its header claims "
            + std::to_string(channels) + " channels (1 to " + std::to_string(kMaxChannels) + " are possible)";
        return false;
    }
    if (rate == 0 || rate > kMaxSampleRate) {
        *error = name + " is not 16-bit PCM the recorder can take: its header claims a sample rate of "
            + std::to_string(rate) + " Hz (1 to " + std::to_string(kMaxSampleRate) + " Hz are possible)";
        return false;
    }
    m_channels = channels;
    m_sampleRate = rate;
    m_dataBytes -= m_dataBytes % blockAlign(); // a trailing partial frame is not audio
    m_remaining = m_dataBytes;
    return true;
}

size_t PcmWavReader::read(std::span<uint8_t> out)
{
    // Asks for whole frames only and never more than remains; with a block align of 4, a 10-byte
    // buffer takes 8.
    const size_t wanted = std::min<uint64_t>(m_remaining, out.size() - out.size() % blockAlign());
    if (wanted == 0)
        return 0;
    const size_t got = std::fread(out.data(), 1, wanted, m_file.get());
    // A short read ends the data either way, but only a stream error sets failed(), so a file that
    // ends earlier than its header said ends quietly. A partial frame read last is not counted.
    if (got < wanted) {
        m_failed = std::ferror(m_file.get()) != 0;
        m_remaining = 0;
        return got - got % blockAlign();
    }
    m_remaining -= got;
    return got;
}

} // namespace kestra::cli
