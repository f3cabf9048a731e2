// Basic Windows API types, as fixed-width integers so that stored layouts
// (REG_DWORD values, binary records) are the same on every platform.
#pragma once

#include <cstdint>

using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using LONG = std::int32_t;
using BOOL = int;
