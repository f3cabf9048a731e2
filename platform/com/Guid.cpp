/*
 * Run-time GUID helpers: both ParseGuid overloads share MakeGuid's constexpr parser, the wide one
 * after narrowing; FormatGuidW widens FormatGuid's braced upper-case text, and the hash lets GUID
 * key unordered containers.
 */
#include "platform/com/Guid.h"

#include <cstdio>

std::optional<GUID> ParseGuid(std::string_view text)
{
    return guid_detail::parse(text);
}

std::optional<GUID> ParseGuid(std::wstring_view text)
{
    std::string narrow;
    narrow.reserve(text.size());
    for (wchar_t c : text) {
        // Any character beyond ASCII fails the parse instead of being truncated into a char that
        // could pass for a hex digit.
        if (c < 0 || c > 0x7F)
            return std::nullopt;
        narrow.push_back(static_cast<char>(c));
    }
    return guid_detail::parse(narrow);
}

std::string FormatGuid(const GUID& g)
{
    // 38 characters of braced text plus the terminator.
    char text[39];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2,
        g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
        g.Data4[7]);
    return text;
}

std::wstring FormatGuidW(const GUID& guid)
{
    const std::string text = FormatGuid(guid);
    return std::wstring(text.begin(), text.end());
}

std::size_t std::hash<GUID>::operator()(const GUID& g) const noexcept
{
    // FNV-1a over the 16 bytes.
    std::uint64_t h = 1469598103934665603ull;
    auto mix = [&h](std::uint8_t b) {
        h ^= b;
        h *= 1099511628211ull;
    };
    // Fields are fed low byte first by shifting, so the hash depends on the values and not on host
    // byte order.
    for (int i = 0; i < 4; ++i)
        mix(static_cast<std::uint8_t>(g.Data1 >> (8 * i)));
    for (int i = 0; i < 2; ++i)
        mix(static_cast<std::uint8_t>(g.Data2 >> (8 * i)));
    for (int i = 0; i < 2; ++i)
        mix(static_cast<std::uint8_t>(g.Data3 >> (8 * i)));
    for (std::uint8_t b : g.Data4)
        mix(b);
    return static_cast<std::size_t>(h);
}
