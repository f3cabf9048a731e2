/*
 * Edits registry export (.reg) text for one key and keeps every line it does not change. parse
 * splits the text into lines of three kinds: Key headers of the key or its subkeys, Value lines
 * directly under the key itself, and Raw text, each keeping its original text. findValue, values
 * and setValue reach the values of the key's own sections through forEachValueLine. setValue
 * rewrites a line in place or inserts one, and serialize joins the texts again. Value data is held
 * as raw bytes, except string types in Unicode files, which are held as UTF-8.
 */
#include "platform/win/RegFile.h"

#include "platform/win/Registry.h"

#include <algorithm>
#include <cstdio>
#include <unordered_set>

namespace {

constexpr std::string_view kUnicodeHeader = "Windows Registry Editor Version 5.00";
constexpr std::string_view kAnsiHeader = "REGEDIT4";
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
// The registry type number of multi-string values, the third string type that isStringType
// accepts.
constexpr DWORD REG_MULTI_SZ = 7;

char lowerAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Only ASCII letters are folded; all other bytes must match exactly.
bool iequals(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lowerAscii(a[i]) != lowerAscii(b[i]))
            return false;
    return true;
}

std::string lowerCopy(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        c = lowerAscii(c);
    return out;
}

bool isSpace(char c)
{
    // Newline is not among these, because lines are split on '\n' first; the '\r' that CRLF text
    // leaves at a line's end is trimmed.
    return c == ' ' || c == '\t' || c == '\r';
}

std::string_view trimRight(std::string_view s)
{
    while (!s.empty() && isSpace(s.back()))
        s.remove_suffix(1);
    return s;
}

std::string_view trimLeft(std::string_view s)
{
    while (!s.empty() && isSpace(s.front()))
        s.remove_prefix(1);
    return s;
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool isStringType(DWORD type)
{
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

// Reads a quoted name or string at the start of `s` ("..." with \\ and \"),
// leaving `s` after the closing quote.
std::optional<std::string> takeQuoted(std::string_view& s)
{
    if (s.empty() || s.front() != '"')
        return std::nullopt;
    std::string out;
    for (std::size_t i = 1; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '"') {
            s.remove_prefix(i + 1);
            return out;
        }
        if (c == '\\') {
            if (i + 1 >= s.size() || (s[i + 1] != '\\' && s[i + 1] != '"'))
                return std::nullopt;
            out += s[++i];
        } else if (c == '\n') {
            return std::nullopt;
        } else {
            out += c;
        }
    }
    return std::nullopt; // no closing quote
}

bool canQuote(std::string_view s)
{
    // These characters cannot appear inside a quoted string, because the text is split on
    // newlines; strings that contain them are written as hex.
    return s.find_first_of(std::string_view("\n\r\0", 3)) == std::string_view::npos;
}

std::string quote(std::string_view s)
{
    std::string out = "\"";
    for (char c : s) {
        if (c == '\\' || c == '"')
            out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

// Reads the name part of a value line up to and including '='.
std::optional<std::string> takeValueName(std::string_view& s)
{
    std::string name;
    // "@" names the key's default value, which is held with an empty name.
    if (!s.empty() && s.front() == '@') {
        s.remove_prefix(1);
    } else {
        auto quoted = takeQuoted(s);
        if (!quoted)
            return std::nullopt;
        name = std::move(*quoted);
    }
    if (s.empty() || s.front() != '=')
        return std::nullopt;
    s.remove_prefix(1);
    return name;
}

// Example: U+00E9 gives C3 A9.
void appendUtf8(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// UTF-16LE bytes to UTF-8; lone surrogates U+DC80...U+DCFF stand for the byte
// that was not UTF-8, other lone surrogates become U+FFFD. An odd last byte is dropped.
std::string utf16leToUtf8(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size() / 2);
    const std::size_t units = bytes.size() / 2;
    auto unit = [&](std::size_t i) {
        return static_cast<char16_t>(
            static_cast<unsigned char>(bytes[2 * i]) | (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
    };
    for (std::size_t i = 0; i < units; ++i) {
        const char16_t u = unit(i);
        // A high surrogate followed by a low one forms one code point: D83D DE00 gives 0x10000 +
        // (0x3D << 10) + 0x200 = 0x1F600.
        if (u >= 0xD800 && u < 0xDC00 && i + 1 < units && unit(i + 1) >= 0xDC00 && unit(i + 1) < 0xE000) {
            appendUtf8(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (unit(i + 1) - 0xDC00));
            ++i;
        } else if (u >= 0xDC80 && u <= 0xDCFF) {
            // Lone surrogates DC80 to DCFF carry back the raw byte 0x80 to 0xFF that utf8ToUtf16le
            // could not decode. DCE9 gives the byte E9, so such bytes survive a round trip.
            out += static_cast<char>(u - 0xDC00);
        } else if (u >= 0xD800 && u < 0xE000) {
            appendUtf8(out, 0xFFFD);
        } else {
            appendUtf8(out, u);
        }
    }
    return out;
}

// The length of the well-formed UTF-8 sequence at s[i] and its code point, or 0.
std::size_t decodeUtf8(std::string_view s, std::size_t i, char32_t& cp)
{
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char lead = b(i);
    std::size_t len;
    char32_t min;
    if (lead < 0x80) {
        cp = lead;
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        len = 2, cp = lead & 0x1F, min = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        len = 3, cp = lead & 0x0F, min = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        len = 4, cp = lead & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (i + len > s.size())
        return 0;
    for (std::size_t k = 1; k < len; ++k) {
        if ((b(i + k) & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    // Overlong forms (C0 80 for 0), values past U+10FFFF and encoded surrogates all count as
    // malformed.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000))
        return 0;
    return len;
}

std::vector<BYTE> utf8ToUtf16le(std::string_view s)
{
    std::vector<BYTE> out;
    out.reserve(s.size() * 2);
    auto put = [&](char16_t u) {
        out.push_back(static_cast<BYTE>(u & 0xFF));
        out.push_back(static_cast<BYTE>(u >> 8));
    };
    for (std::size_t i = 0; i < s.size();) {
        char32_t cp = 0;
        const std::size_t len = decodeUtf8(s, i, cp);
        // Only bytes of 0x80 and above can fail to decode, so these escapes fall in DC80 to DCFF,
        // which utf16leToUtf8 maps back.
        if (len == 0) {
            put(static_cast<char16_t>(0xDC00 + static_cast<unsigned char>(s[i])));
            ++i;
            continue;
        }
        if (cp >= 0x10000) {
            // Example: U+1F600 becomes D83D DE00.
            put(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
            put(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        } else {
            put(static_cast<char16_t>(cp));
        }
        i += len;
    }
    return out;
}

std::optional<std::vector<BYTE>> parseHexBytes(std::string_view s)
{
    std::vector<BYTE> bytes;
    s = trimRight(trimLeft(s));
    // Text that is only whitespace is a valid empty list, as in "hex:".
    if (s.empty())
        return bytes;
    for (;;) {
        const std::size_t comma = s.find(',');
        const std::string_view token = trimRight(trimLeft(s.substr(0, comma)));
        // Each comma-separated token must be exactly two hex digits, with optional spaces around
        // it. "01, 02,ff" gives 01 02 FF, while a trailing comma leaves an empty token and fails.
        if (token.size() != 2 || hexDigit(token[0]) < 0 || hexDigit(token[1]) < 0)
            return std::nullopt;
        bytes.push_back(static_cast<BYTE>(hexDigit(token[0]) * 16 + hexDigit(token[1])));
        if (comma == std::string_view::npos)
            return bytes;
        s.remove_prefix(comma + 1);
    }
}

std::string formatHexBytes(const BYTE* data, std::size_t size)
{
    std::string out;
    out.reserve(size * 3);
    char buf[4];
    for (std::size_t i = 0; i < size; ++i) {
        // Example: 01 AB gives "01,ab". The output stays on one line, which parse also accepts.
        std::snprintf(buf, sizeof buf, i == 0 ? "%02x" : ",%02x", data[i]);
        out += buf;
    }
    return out;
}

bool startsWithBracket(std::string_view text)
{
    return !text.empty() && text.front() == '[';
}

// The key path of a header line, or nothing when it is not a usable header.
std::optional<std::string_view> headerPath(std::string_view body)
{
    body = trimRight(body);
    if (body.size() < 3 || body.front() != '[' || body.back() != ']')
        return std::nullopt;
    const std::string_view path = body.substr(1, body.size() - 2);
    // The length check above already rejects "[]". Here a leading '-' (a deletion header in .reg
    // files) and nested brackets are rejected.
    if (path.front() == '-' || path.find_first_of("[]") != std::string_view::npos)
        return std::nullopt;
    return path;
}

} // namespace

RegFile::RegFile(std::string key)
    : key_(std::move(key))
{
    // A new file holds only the Unicode header line.
    lines_.push_back(Line { Kind::Raw, std::string(kUnicodeHeader), {}, {} });
}

RegFile RegFile::parse(std::string_view text, std::string key)
{
    RegFile file(std::move(key));
    file.lines_.clear();

    std::string decoded;
    // The file is decoded to UTF-8 once, so every line below, and what serialize returns, is that
    // UTF-8 text.
    if (text.starts_with("\xFF\xFE")) { // a file saved by the Windows registry editor
        decoded = utf16leToUtf8(text.substr(2));
        text = decoded;
    }

    std::vector<std::string_view> physical;
    // A final newline adds no empty line, so "a\nb\n" and "a\nb" both give two lines, and
    // serialize returns "a\nb\n" for either.
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        physical.push_back(text.substr(start, end - start));
        start = end + 1;
    }

    bool inKey = false;
    bool sawHeader = false;
    for (std::size_t i = 0; i < physical.size(); ++i) {
        std::string_view body = trimRight(physical[i]);
        // The first non-empty line decides how string hex data is read: anything other than
        // exactly "REGEDIT4" (after an optional UTF-8 mark) is taken as Unicode.
        if (!sawHeader && !body.empty()) {
            sawHeader = true;
            if (body.starts_with(kUtf8Bom))
                body.remove_prefix(kUtf8Bom.size());
            file.unicode_ = body != kAnsiHeader;
        }

        Line line;
        if (startsWithBracket(body)) {
            // Headers of other keys only end the key's sections.
            const auto path = headerPath(body);
            if (path && file.isKeyOrSubKey(*path)) {
                line.kind = Kind::Key;
                line.keyPath = std::string(*path);
            }
            // Only the key's own header opens a section for values. Subkey and other headers close
            // it, so values under them stay Raw.
            inKey = path && iequals(*path, file.key_);
        } else if (inKey && !body.empty() && (body.front() == '"' || body.front() == '@')) {
            std::string_view rest = body;
            if (auto name = takeValueName(rest)) {
                std::string logical(rest);
                // Hex data may continue over several lines, each ending in a backslash.
                if (logical.starts_with("hex")) {
                    line.text = physical[i];
                    // Continuation lines are joined without their backslash and indentation:
                    // "hex:01,02,\" followed by "  03" gives "hex:01,02,03". The line's text keeps
                    // every physical line.
                    while (!logical.empty() && logical.back() == '\\' && i + 1 < physical.size()) {
                        logical.pop_back();
                        ++i;
                        line.text += '\n';
                        line.text += physical[i];
                        logical += trimRight(trimLeft(physical[i]));
                    }
                }
                // A value line that does not parse stays Raw with its text, so an unreadable value
                // is written back unchanged.
                if (auto value = file.parseValueData(std::move(*name), logical)) {
                    line.kind = Kind::Value;
                    line.value = std::move(*value);
                }
            }
        }
        // Consecutive lines that mean nothing are kept as one block; a block
        // that starts with "[" still ends the key's section.
        const bool meaningless
            = line.kind == Kind::Raw && line.text.empty() && !body.empty() && !startsWithBracket(body);
        // Joins only onto a non-blank Raw line. Blank lines and bracket lines stay separate, and
        // forEachValueLine and setValue rely on that to find where sections end.
        if (meaningless && !file.lines_.empty() && file.lines_.back().kind == Kind::Raw
            && !trimRight(file.lines_.back().text).empty()) {
            file.lines_.back().text += '\n';
            file.lines_.back().text += physical[i];
        } else {
            if (line.text.empty())
                line.text = physical[i];
            file.lines_.push_back(std::move(line));
        }
    }
    // Empty text gives a fresh file with the Unicode header.
    if (file.lines_.empty())
        return RegFile(std::move(file.key_));
    return file;
}

std::optional<RegFile::Value> RegFile::parseValueData(std::string name, std::string_view data) const
{
    Value value;
    value.name = std::move(name);
    if (data.starts_with('"')) {
        auto text = takeQuoted(data);
        // Only whitespace may follow the closing quote; "abc" becomes the bytes a b c and a
        // terminating 0.
        if (!text || !trimLeft(data).empty())
            return std::nullopt;
        value.type = REG_SZ;
        value.data.assign(text->begin(), text->end());
        value.data.push_back(0);
        return value;
    }
    if (data.starts_with("dword:")) {
        const std::string_view digits = trimRight(data.substr(6));
        // Exactly eight hex digits are required: "dword:0000002a" gives 42, stored little-endian
        // as 2A 00 00 00.
        if (digits.size() != 8)
            return std::nullopt;
        DWORD number = 0;
        for (char c : digits) {
            if (hexDigit(c) < 0)
                return std::nullopt;
            number = number * 16 + static_cast<DWORD>(hexDigit(c));
        }
        value.type = REG_DWORD;
        for (int shift = 0; shift < 32; shift += 8)
            value.data.push_back(static_cast<BYTE>(number >> shift));
        return value;
    }
    if (data.starts_with("hex:")) {
        value.type = REG_BINARY;
        data.remove_prefix(4);
    } else if (data.starts_with("hex(")) {
        data.remove_prefix(4);
        const std::size_t close = data.find("):");
        // Between one and eight hex digits are allowed, so the type fits a DWORD: "hex(2):" gives
        // type 2, and "hex():" fails.
        if (close == 0 || close > 8 || close == std::string_view::npos)
            return std::nullopt;
        for (char c : data.substr(0, close)) {
            if (hexDigit(c) < 0)
                return std::nullopt;
            value.type = value.type * 16 + static_cast<DWORD>(hexDigit(c));
        }
        data.remove_prefix(close + 2);
    } else {
        return std::nullopt;
    }
    auto bytes = parseHexBytes(data);
    if (!bytes)
        return std::nullopt;
    // In a Unicode file, string data is UTF-16LE and is held as UTF-8: "hex(7):61,00,00,00" gives
    // the bytes 61 00. An odd byte count is rejected.
    if (unicode_ && isStringType(value.type)) {
        if (bytes->size() % 2 != 0)
            return std::nullopt;
        const std::string text
            = utf16leToUtf8(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
        value.data.assign(text.begin(), text.end());
    } else {
        value.data = std::move(*bytes);
    }
    return value;
}

std::string RegFile::formatValue(const Value& value) const
{
    std::string out = value.name.empty() ? "@=" : quote(value.name) + "=";
    const std::string_view bytes(reinterpret_cast<const char*>(value.data.data()), value.data.size());
    // The quoted form needs a terminating 0, which it leaves out, and no byte that canQuote
    // rejects; other strings fall through to the hex form.
    if (value.type == REG_SZ && !bytes.empty() && bytes.back() == '\0'
        && canQuote(bytes.substr(0, bytes.size() - 1))) {
        return out + quote(bytes.substr(0, bytes.size() - 1));
    }
    if (value.type == REG_DWORD && value.data.size() == 4) {
        // The bytes are little-endian: 01 00 00 00 prints "dword:00000001".
        const DWORD number = value.data[0] | (value.data[1] << 8) | (value.data[2] << 16)
            | (static_cast<DWORD>(value.data[3]) << 24);
        char buf[16];
        std::snprintf(buf, sizeof buf, "dword:%08x", number);
        return out + buf;
    }
    if (value.type == REG_BINARY)
        return out + "hex:" + formatHexBytes(value.data.data(), value.data.size());
    char prefix[24];
    std::snprintf(prefix, sizeof prefix, "hex(%x):", value.type);
    // The inverse of parseValueData: UTF-8 data goes back to UTF-16LE, and bytes that are not
    // UTF-8 travel as DC80 to DCFF units.
    if (unicode_ && isStringType(value.type)) {
        const std::vector<BYTE> wide = utf8ToUtf16le(bytes);
        return out + prefix + formatHexBytes(wide.data(), wide.size());
    }
    return out + prefix + formatHexBytes(value.data.data(), value.data.size());
}

std::string RegFile::serialize() const
{
    std::string out;
    for (const Line& line : lines_) {
        // Multi-line blocks and hex values already hold their inner newlines, so each line ends
        // with exactly one.
        out += line.text;
        out += '\n';
    }
    return out;
}

bool RegFile::isOwnHeader(const Line& line) const
{
    // Raw bracket lines never count; only a parsed header of exactly the key does.
    return line.kind == Kind::Key && iequals(line.keyPath, key_);
}

template <typename Fn> void RegFile::forEachValueLine(Fn fn) const
{
    bool inKey = false;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        const Line& line = lines_[i];
        // Raw lines starting with "[" begin with another key's header or an unreadable one, and
        // they end the key's section just as a subkey header does.
        if (line.kind == Kind::Key || startsWithBracket(line.text))
            inKey = isOwnHeader(line);
        else if (line.kind == Kind::Value && inKey)
            fn(i);
    }
}

bool RegFile::isKeyOrSubKey(std::string_view path) const
{
    // The match ignores case: for key "A\B", both "a\b" and "A\B\C" match, but "A\BC" does not.
    return iequals(path, key_)
        || (path.size() > key_.size() && path[key_.size()] == '\\'
            && iequals(path.substr(0, key_.size()), key_));
}

bool RegFile::hasKey() const
{
    return std::any_of(lines_.begin(), lines_.end(), [](const Line& line) { return line.kind == Kind::Key; });
}

void RegFile::addKey()
{
    if (hasKey())
        return;
    // A blank line separates the new header from non-blank text above it.
    if (!lines_.empty() && !trimRight(lines_.back().text).empty())
        lines_.push_back(Line {});
    lines_.push_back(Line { Kind::Key, "[" + key_ + "]", key_, {} });
}

const RegFile::Value* RegFile::findValue(std::string_view name) const
{
    // When a name appears on several lines, the last one wins, as in values and setValue.
    const Value* found = nullptr;
    forEachValueLine([&](std::size_t i) {
        if (iequals(lines_[i].value.name, name))
            found = &lines_[i].value;
    });
    return found;
}

std::vector<const RegFile::Value*> RegFile::values() const
{
    std::vector<const Value*> all;
    forEachValueLine([&](std::size_t i) { all.push_back(&lines_[i].value); });
    // Keep the last line of each name, in file order.
    std::unordered_set<std::string> seen;
    std::vector<const Value*> result;
    // Walks backwards so that the first occurrence met, the last in the file, claims the name;
    // reversing again restores file order.
    for (auto it = all.rbegin(); it != all.rend(); ++it)
        if (seen.insert(lowerCopy((*it)->name)).second)
            result.push_back(*it);
    return { result.rbegin(), result.rend() };
}

void RegFile::setValue(Value value)
{
    std::size_t existing = lines_.size();
    forEachValueLine([&](std::size_t i) {
        if (iequals(lines_[i].value.name, value.name))
            existing = i;
    });
    // An existing line is rewritten where it stands, and its continuation lines are replaced by
    // the single formatted line.
    if (existing < lines_.size()) {
        Line& line = lines_[existing];
        line.text = formatValue(value);
        line.value = std::move(value);
        return;
    }

    addKey();
    // The end of the key's last section, before the blank lines that close it.
    std::size_t insertAt = lines_.size();
    bool inKey = false;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        const Line& line = lines_[i];
        if (line.kind == Kind::Key || startsWithBracket(line.text)) {
            inKey = isOwnHeader(line);
            if (inKey)
                insertAt = i + 1;
        } else if (inKey && !trimRight(line.text).empty()) {
            insertAt = i + 1;
        }
    }
    Line line { Kind::Value, formatValue(value), {}, std::move(value) };
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(insertAt), std::move(line));
}
