/*
 * Converts between UTF-8 and wide strings, one code point per wchar_t with no surrogate pairs.
 * Malformed input never stops the conversion: each bad spot becomes U+FFFD and scanning goes on.
 */
#include "platform/audio/Utf8.h"

namespace kestra::audio {

std::wstring WideFromUtf8(std::string_view text)
{
    constexpr wchar_t kReplacement = 0xFFFD;
    std::wstring wide;
    wide.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // The lead byte sets the sequence length. A continuation byte (10xxxxxx) or a byte of F8
        // or above in the lead position gives 0.
        const size_t length = lead < 0x80 ? 1
            : (lead >> 5) == 0x6          ? 2
            : (lead >> 4) == 0xE          ? 3
            : (lead >> 3) == 0x1E         ? 4
                                          : 0;
        // A bad lead, or a sequence cut off by the end of the text, becomes one U+FFFD and
        // advances one byte.
        if (length == 0 || i + length > text.size()) {
            wide.push_back(kReplacement);
            ++i;
            continue;
        }
        // Keeps the lead's payload bits: 0x7F >> 3 = 0x0F for a three-byte lead.
        char32_t code = length == 1 ? lead : lead & (0x7F >> length);
        bool valid = true;
        for (size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            valid = valid && (next & 0xC0) == 0x80;
            code = (code << 6) | (next & 0x3F);
        }
        const char32_t smallest[] = { 0, 0, 0x80, 0x800, 0x10000 };
        // Rejects overlong forms, values past U+10FFFF and surrogates. C0 80 decodes to 0, which
        // is below 0x80, so it gives U+FFFD; the 80 byte is then read as a new lead and gives a
        // second one.
        valid = valid && code >= smallest[length] && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
        wide.push_back(valid ? static_cast<wchar_t>(code) : kReplacement);
        // On failure only one byte is skipped, so valid bytes after a broken sequence are still
        // decoded.
        i += valid ? length : 1;
    }
    return wide;
}

std::string Utf8FromWide(std::wstring_view text)
{
    std::string narrow;
    narrow.reserve(text.size());
    for (wchar_t c : text) {
        auto code = static_cast<char32_t>(c);
        // Values out of range and lone surrogate values are written as U+FFFD, the bytes EF BF BD.
        if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            code = 0xFFFD;
        // The shortest form is always chosen: U+00E9 gives C3 A9.
        if (code < 0x80) {
            narrow.push_back(static_cast<char>(code));
        } else if (code < 0x800) {
            narrow.push_back(static_cast<char>(0xC0 | (code >> 6)));
            narrow.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else if (code < 0x10000) {
            narrow.push_back(static_cast<char>(0xE0 | (code >> 12)));
            narrow.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            narrow.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else {
            narrow.push_back(static_cast<char>(0xF0 | (code >> 18)));
            narrow.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
            narrow.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            narrow.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        }
    }
    return narrow;
}

} // namespace kestra::audio
