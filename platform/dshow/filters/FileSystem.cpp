/*
 * Turns wide file names into the UTF-8 bytes that the POSIX calls take, and maps errno values to
 * the HRESULTs that the filters return to their callers.
 */
#include "platform/dshow/filters/FileSystem.h"

#include <cerrno>

std::string NarrowPath(const std::wstring& path)
{
    std::string bytes;
    bytes.reserve(path.size());
    for (wchar_t wc : path) {
        auto c = static_cast<char32_t>(wc);
        // Values above U+10FFFF and lone surrogate halves become U+FFFD, so the output is always
        // well-formed UTF-8.
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            c = 0xFFFD;
        // For example, U+00E9 takes the two-byte branch: 0xC0|(0xE9>>6) gives 0xC3, and
        // 0x80|(0xE9&0x3F) gives 0xA9.
        if (c < 0x80) {
            bytes += static_cast<char>(c);
        } else if (c < 0x800) {
            bytes += static_cast<char>(0xC0 | (c >> 6));
            bytes += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            bytes += static_cast<char>(0xE0 | (c >> 12));
            bytes += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            bytes += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            bytes += static_cast<char>(0xF0 | (c >> 18));
            bytes += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            bytes += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            bytes += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return bytes;
}

HRESULT HResultFromErrno(int error)
{
    switch (error) {
    // Quota and file-size limits count as a full disk, so callers need to test only one value.
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return HRESULT_FROM_WIN32(112);  // ERROR_DISK_FULL
    case ENOENT:
        return HRESULT_FROM_WIN32(2);  // ERROR_FILE_NOT_FOUND
    case ENOTDIR:
        return HRESULT_FROM_WIN32(3);  // ERROR_PATH_NOT_FOUND
    case EACCES:
    case EPERM:
    case EROFS:
        return E_ACCESSDENIED;
    case ENAMETOOLONG:
        return HRESULT_FROM_WIN32(206);  // ERROR_FILENAME_EXCED_RANGE
    case EISDIR:
    case EINVAL:
        return E_INVALIDARG;
    case ENOMEM:
        return E_OUTOFMEMORY;
    default:
        return HRESULT_FROM_WIN32(31);  // ERROR_GEN_FAILURE: EIO and the rest
    }
}
