// What the platform's results mean, in words a user understands. Every
// command and dialog that tells the user about a failure takes its words from
// here, so that no bare code ("0x80070005") reaches a user; the code itself
// stays available to developers through the KESTRA_DEBUG trace.
#pragma once

#include "platform/com/HResult.h"

#include <string>

namespace kestra {

// "no such file or folder", "permission denied", "the disk is full", "the
// filters could not agree on a format", ...; a result without words of its own
// is described by the kind of failure it is, never by its number alone.
std::string ErrorText(HRESULT hr);

// A system error number (errno) in the same words.
std::string ErrnoText(int error);

} // namespace kestra
