// GUID: the 128-bit identifier of interfaces, classes, media types and formats.
// Values are written in the registry form "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}"
// (case-insensitive). MakeGuid parses at compile time, so identifiers are
// constants: inline constexpr GUID IID_IPin = MakeGuid("56a86891-0ad4-11ce-b03a-0020af0ba770");
#pragma once

#include "platform/com/Types.h"

#include <compare>
#include <cstddef>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

struct GUID {
    std::uint32_t Data1;
    std::uint16_t Data2;
    std::uint16_t Data3;
    std::uint8_t Data4[8];

    friend constexpr bool operator==(const GUID&, const GUID&) = default;
    friend constexpr std::strong_ordering operator<=>(const GUID&, const GUID&) = default;
};

using IID = GUID;
using CLSID = GUID;
using REFGUID = const GUID&;
using REFIID = const GUID&;
using REFCLSID = const GUID&;

inline constexpr GUID GUID_NULL {};
inline constexpr GUID CLSID_NULL {};

namespace guid_detail {
constexpr int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Parses "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx", with or without braces.
constexpr std::optional<GUID> parse(std::string_view text)
{
    if (text.size() == 38) {
        if (text.front() != '{' || text.back() != '}')
            return std::nullopt;
        text = text.substr(1, 36);
    }
    if (text.size() != 36)
        return std::nullopt;
    std::uint8_t bytes[16] {};
    std::size_t n = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-')
                return std::nullopt;
            ++i;
            continue;
        }
        const int hi = hexDigit(text[i]);
        const int lo = hexDigit(text[i + 1]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        bytes[n++] = static_cast<std::uint8_t>(hi * 16 + lo);
        i += 2;
    }
    GUID g {};
    g.Data1 = (std::uint32_t(bytes[0]) << 24) | (std::uint32_t(bytes[1]) << 16)
        | (std::uint32_t(bytes[2]) << 8) | bytes[3];
    g.Data2 = static_cast<std::uint16_t>((bytes[4] << 8) | bytes[5]);
    g.Data3 = static_cast<std::uint16_t>((bytes[6] << 8) | bytes[7]);
    for (int i = 0; i < 8; ++i)
        g.Data4[i] = bytes[8 + i];
    return g;
}
} // namespace guid_detail

// Compile-time construction from text; a malformed literal does not compile when
// used in a constant expression.
constexpr GUID MakeGuid(std::string_view text)
{
    const auto g = guid_detail::parse(text);
    if (!g)
        throw std::invalid_argument("malformed GUID literal");
    return *g;
}

// Construction from the four fields, as the platform headers write them.
constexpr GUID MakeGuid(std::uint32_t d1, std::uint16_t d2, std::uint16_t d3, std::uint8_t b0,
    std::uint8_t b1, std::uint8_t b2, std::uint8_t b3, std::uint8_t b4, std::uint8_t b5, std::uint8_t b6,
    std::uint8_t b7)
{
    return GUID { d1, d2, d3, { b0, b1, b2, b3, b4, b5, b6, b7 } };
}

// Run-time parsing of "{...}" (braces optional); nullopt for anything malformed.
std::optional<GUID> ParseGuid(std::string_view text);
std::optional<GUID> ParseGuid(std::wstring_view text);

// "{56A86891-0AD4-11CE-B03A-0020AF0BA770}": upper case, with braces.
std::string FormatGuid(const GUID& guid);
std::wstring FormatGuidW(const GUID& guid);

inline bool IsEqualGUID(REFGUID a, REFGUID b)
{
    return a == b;
}
inline bool IsEqualIID(REFIID a, REFIID b)
{
    return a == b;
}
inline bool IsEqualCLSID(REFCLSID a, REFCLSID b)
{
    return a == b;
}

template <> struct std::hash<GUID> {
    std::size_t operator()(const GUID& g) const noexcept;
};
