/*
 * Copies the MP3 bytes out of a RIFF/WAVE file. It checks the fixed header's RIFF, WAVE and fmt
 * tags and an MPEG format tag, then searches the bytes from offset 8 for the first "data" tag.
 * Everything after that tag and its 4-byte size is copied to the destination in kCopyPiece-byte
 * pieces. Failure turns an I/O error into a message and false, while a file that simply is not
 * such a container gives false with no message.
 */
#include "filters/Mp3Payload.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

namespace kestra {

namespace {

constexpr uint16_t kFormatMpegLayer3 = 0x55;
constexpr uint16_t kFormatMpeg = 0x50;
constexpr size_t kCopyPiece = 16000;
constexpr std::string_view kDataTag = "data";
// "RIFF", size, "WAVE", "fmt ", chunk size, then the 18-byte WAVEFORMATEX.
constexpr size_t kFixedHeader = 20 + 18;

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

class Failure {
public:
    explicit Failure(std::string* error)
        : m_error(error)
    { }
    // Always returns false, so an error path can end with return fail(...); the message is built
    // only when the caller passed a string.
    bool operator()(const char* what, const std::filesystem::path& path, int errorNumber) const
    {
        if (m_error)
            *m_error = std::string(what) + " '" + path.string() + "': " + std::strerror(errorNumber);
        return false;
    }

private:
    std::string* m_error;
};

// Offset of the first "data" at or after `from`, or -1. Reads in blocks that
// overlap by the tag's length so that a tag across a block edge is found.
int64_t findDataTag(FILE* f, int64_t from)
{
    std::vector<char> block(64 * 1024);
    // Keeping the last three bytes after a miss lets a tag split across reads match: a block
    // ending in "dat" followed by a read starting with "a" is found on the next pass.
    const size_t keep = kDataTag.size() - 1;
    size_t filled = 0;
    int64_t blockStart = from;
    if (std::fseek(f, static_cast<long>(from), SEEK_SET) != 0)
        return -1;
    for (;;) {
        const size_t got = std::fread(block.data() + filled, 1, block.size() - filled, f);
        // End of file and read errors both give -1; the caller tells them apart with ferror.
        if (got == 0)
            return -1;
        filled += got;
        const std::string_view view(block.data(), filled);
        if (const size_t at = view.find(kDataTag); at != std::string_view::npos)
            return blockStart + static_cast<int64_t>(at);
        const size_t drop = filled > keep ? filled - keep : 0;
        std::memmove(block.data(), block.data() + drop, filled - drop);
        filled -= drop;
        blockStart += static_cast<int64_t>(drop);
    }
}

} // namespace

bool extractMp3Payload(
    const std::filesystem::path& sourcePath, const std::filesystem::path& destinationPath, std::string* error)
{
    const Failure fail(error);
    File source(std::fopen(sourcePath.c_str(), "rb"));
    if (!source)
        return fail("Cannot open", sourcePath, errno);
    // Creating the destination empties it: never when it is the source.
    std::error_code ec;
    // When the destination does not exist yet, equivalent reports an error through ec and returns
    // false, so creation goes ahead.
    if (std::filesystem::equivalent(sourcePath, destinationPath, ec))
        return fail("Cannot copy onto itself", destinationPath, EINVAL);
    File destination(std::fopen(destinationPath.c_str(), "wb"));
    if (!destination)
        return fail("Cannot create", destinationPath, errno);

    std::array<uint8_t, kFixedHeader> header {};
    if (std::fread(header.data(), 1, header.size(), source.get()) != header.size()) {
        if (std::ferror(source.get()))
            return fail("Cannot read", sourcePath, errno);
        // A source shorter than the fixed header is not a container, so this returns false without
        // a message.
        return false;
    }
    const auto tagIs = [&](size_t offset, std::string_view tag) {
        return std::memcmp(header.data() + offset, tag.data(), 4) == 0;
    };
    if (!tagIs(0, "RIFF") || !tagIs(8, "WAVE") || !tagIs(12, "fmt "))
        return false;
    // The format tag is the first field of the WAVEFORMATEX, stored little-endian at offset 20.
    const uint16_t formatTag = static_cast<uint16_t>(header[20] | (header[21] << 8));
    if (formatTag != kFormatMpegLayer3 && formatTag != kFormatMpeg)
        return false;

    if (std::fseek(source.get(), 0, SEEK_END) != 0)
        return fail("Cannot read", sourcePath, errno);
    const int64_t fileSize = std::ftell(source.get());
    const int64_t dataAt = findDataTag(source.get(), 8);
    if (std::ferror(source.get()))
        return fail("Cannot read", sourcePath, errno);
    // The tag must be followed by its complete size field.
    if (dataAt < 0 || dataAt + 8 > fileSize)
        return false;

    // The chunk's size field is skipped, not used: copying runs to the end of the file.
    if (std::fseek(source.get(), static_cast<long>(dataAt + 8), SEEK_SET) != 0)
        return fail("Cannot read", sourcePath, errno);
    std::vector<char> piece(kCopyPiece);
    for (;;) {
        const size_t got = std::fread(piece.data(), 1, piece.size(), source.get());
        if (got > 0 && std::fwrite(piece.data(), 1, got, destination.get()) != got)
            return fail("Cannot write", destinationPath, errno);
        // A short read means end of file or an error; the ferror check below tells which.
        if (got < piece.size())
            break;
    }
    if (std::ferror(source.get()))
        return fail("Cannot read", sourcePath, errno);
    // Buffered bytes reach the disk only here, so a full disk shows up now.
    if (std::fclose(destination.release()) != 0)
        return fail("Cannot write", destinationPath, errno);
    return true;
}

} // namespace kestra
