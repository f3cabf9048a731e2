/*
 * Turns HRESULT and errno codes into short lowercase phrases that fit after a colon in a message.
 * An HRESULT that wraps a Win32 error is matched by that code, a few known COM and DirectShow
 * codes are matched by value, and anything else falls back on whether it is a failure at all.
 * errno values get the same wording where they mean the same thing; otherwise the C library's text
 * is used.
 */
#include "app/ErrorText.h"

#include <cerrno>
#include <cstring>

namespace kestra {

namespace {

constexpr bool isSystemError(HRESULT hr)
{
    // Severity bit plus facility 7, the form HRESULT_FROM_WIN32 builds; for example, 0x80070005
    // carries Win32 code 5.
    return (static_cast<std::uint32_t>(hr) & 0xFFFF0000u) == 0x80070000u;
}

const char* systemErrorText(std::uint32_t code)
{
    switch (code) {
    case 2: // ERROR_FILE_NOT_FOUND
    case 3: // ERROR_PATH_NOT_FOUND
        return "no such file or folder";
    case 5: // ERROR_ACCESS_DENIED
        return "permission denied";
    case 14: // ERROR_OUTOFMEMORY
        return "not enough memory";
    case 19: // ERROR_WRITE_PROTECT
        return "the disk is read-only";
    case 31: // ERROR_GEN_FAILURE
        return "the disk or the device reported an input/output error";
    case 39: // ERROR_HANDLE_DISK_FULL
    case 112: // ERROR_DISK_FULL
        return "the disk is full";
    case 87: // ERROR_INVALID_PARAMETER
        return "a value was out of range";
    case 123: // ERROR_INVALID_NAME
        return "the file name is not valid";
    case 206: // ERROR_FILENAME_EXCED_RANGE
        return "the file name is too long";
    default:
        // A null result makes ErrorText fall back to a generic phrase.
        return nullptr;
    }
}

} // namespace

std::string ErrorText(HRESULT hr)
{
    if (isSystemError(hr)) {
        // The Win32 code is the low 16 bits.
        if (const char* text = systemErrorText(static_cast<std::uint32_t>(hr) & 0xFFFF))
            return text;
        return "the system reported an error";
    }
    switch (hr) {
    case E_OUTOFMEMORY:
        return "not enough memory";
    case E_ABORT:
        return "the operation was cancelled";
    case STG_E_MEDIUMFULL:
        return "the disk is full";
    case VFW_E_NO_ACCEPTABLE_TYPES:
    case VFW_E_TYPE_NOT_ACCEPTED:
    case VFW_E_INVALIDMEDIATYPE:
    case VFW_E_INVALID_MEDIA_TYPE:
    case VFW_E_CANNOT_CONNECT:
        return "the filters could not agree on a format for this audio";
    case VFW_E_UNSUPPORTED_AUDIO:
        return "this kind of audio is not supported";
    case VFW_E_NO_CAPTURE_HARDWARE:
    case VFW_E_NO_AUDIO_HARDWARE:
        return "no sound device is available";
    case VFW_E_INVALID_FILE_FORMAT:
    case VFW_E_UNKNOWN_FILE_TYPE:
        return "the file is not in a format that can be read";
    case VFW_E_FILE_TOO_SHORT:
        return "the file ends too early";
    case VFW_E_BUFFER_OVERFLOW:
        return "the output grew beyond what the format can hold";
    case VFW_E_TIMEOUT:
        return "a filter did not answer in time";
    default:
        break;
    }
    // A success code not listed above, such as S_FALSE, reads "no error".
    return FAILED(hr) ? "a filter failed while processing the audio" : "no error";
}

std::string ErrnoText(int error)
{
    switch (error) {
    case ENOENT:
        return "no such file or folder";
    case ENOTDIR:
        return "a part of the path is not a folder";
    case EACCES:
    case EPERM:
        return "permission denied";
    case EROFS:
        return "the file system is read-only";
    case ENOSPC:
    case EFBIG:
        return "the disk is full";
    case EDQUOT:
        return "the disk quota is used up";
    case EISDIR:
        return "it is a folder";
    case ENAMETOOLONG:
        return "the file name is too long";
    case EIO:
        return "the disk or the device reported an input/output error";
    default:
        // Other values use strerror, whose wording comes from the C library and can differ in
        // style from the phrases above.
        return std::strerror(error);
    }
}

} // namespace kestra
