#include "app/cli/PcmWavReader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace kestra::cli {

namespace {

constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatExtensible = 0xFFFE;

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
    const std::string name = "'" + path.string() + "'";
    m_file.reset(std::fopen(path.c_str(), "rb"));
    if (!m_file) {
        *error = "cannot open " + name + ": " + std::strerror(errno);
        return false;
    }
    FILE* f = m_file.get();
    uint8_t riff[12];
    if (std::fread(riff, 1, sizeof riff, f) != sizeof riff || std::memcmp(riff, "RIFF", 4) != 0
        || std::memcmp(riff + 8, "WAVE", 4) != 0) {
        *error = name + " is not a WAV file";
        return false;
    }
    std::vector<uint8_t> format;
    for (;;) {
        uint8_t chunk[8];
        if (std::fread(chunk, 1, sizeof chunk, f) != sizeof chunk) {
            *error = name + (format.empty() ? " has no format chunk" : " has no data chunk");
            return false;
        }
        const uint32_t size = le32(chunk + 4);
        if (std::memcmp(chunk, "fmt ", 4) == 0 && format.empty()) {
            format.resize(std::max<uint32_t>(size, 1));
            if (size < 16 || std::fread(format.data(), 1, size, f) != size) {
                *error = name + " has a damaged format chunk";
                return false;
            }
            if (size % 2)
                std::fseek(f, 1, SEEK_CUR);
            continue;
        }
        if (std::memcmp(chunk, "data", 4) == 0) {
            if (format.empty()) {
                *error = name + " has no format chunk before its data";
                return false;
            }
            m_dataBytes = size;
            break;
        }
        // Chunks are padded to an even length.
        if (std::fseek(f, static_cast<long>(size) + (size % 2), SEEK_CUR) != 0) {
            *error = name + " is damaged";
            return false;
        }
    }

    uint16_t tag = le16(format.data());
    if (tag == kFormatExtensible && format.size() >= 26)
        tag = le16(format.data() + 24); // first bytes of the sub-format GUID
    m_channels = le16(format.data() + 2);
    m_sampleRate = le32(format.data() + 4);
    const uint16_t bits = le16(format.data() + 14);
    if (tag != kFormatPcm || bits != 16 || m_channels == 0 || m_sampleRate == 0) {
        *error = name + " is not 16-bit PCM (format tag " + std::to_string(tag) + ", " + std::to_string(bits)
            + " bits, " + std::to_string(m_channels) + " channels)";
        return false;
    }

    // A writer that never finished its header may announce more data than
    // there is; the file's end is the end of the data.
    const long dataStart = std::ftell(f);
    std::fseek(f, 0, SEEK_END);
    const long fileEnd = std::ftell(f);
    std::fseek(f, dataStart, SEEK_SET);
    m_dataBytes = std::min<uint64_t>(m_dataBytes, static_cast<uint64_t>(std::max(0L, fileEnd - dataStart)));
    m_dataBytes -= m_dataBytes % blockAlign();
    m_remaining = m_dataBytes;
    m_failed = false;
    return true;
}

size_t PcmWavReader::read(std::span<uint8_t> out)
{
    const size_t wanted = std::min<uint64_t>(m_remaining, out.size() - out.size() % blockAlign());
    if (wanted == 0)
        return 0;
    const size_t got = std::fread(out.data(), 1, wanted, m_file.get());
    if (got < wanted) {
        m_failed = std::ferror(m_file.get()) != 0;
        m_remaining = 0;
        return got - got % blockAlign();
    }
    m_remaining -= got;
    return got;
}

} // namespace kestra::cli
