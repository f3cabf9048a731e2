// What the standard filters need of the file system: wide names as the
// system's byte names, and system errors as HRESULTs.
#pragma once

#include "platform/com/HResult.h"

#include <string>

// The UTF-8 bytes of a wide (UTF-32) file name.
std::string NarrowPath(const std::wstring& path);

// An errno value as the HRESULT callers compare against: a full disk is
// HRESULT_FROM_WIN32(ERROR_DISK_FULL), a missing file ERROR_FILE_NOT_FOUND,
// a refused one E_ACCESSDENIED.
HRESULT HResultFromErrno(int error);
