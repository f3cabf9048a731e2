// The text of a .reg file held in memory, line by line, seen through one key.
//
// Each line is kept as it was read unless it is changed: a key header
// ("[HKEY_CURRENT_USER\...]"), a value line ("name"=... with a quoted string,
// dword:, hex: or hex(N): data, hex lines continued with a trailing
// backslash), or anything else, which is carried along verbatim and means
// nothing. Only the value lines of the key in view are parsed; all others are
// carried verbatim, so that a large file costs little more than reading it.
// A value line belongs to the key of the header above it; after a line that
// starts with "[" but is no header it belongs to none. Names of keys and
// values compare without regard to ASCII letter case; when a key holds a value
// name twice, the later line counts.
//
// Files headed "Windows Registry Editor Version 5.00" hold the string types in
// hex form as UTF-16LE; those headed "REGEDIT4" hold them as bytes. Values are
// bytes here (the ANSI view), text is UTF-8; bytes that are not UTF-8 survive
// the round trip through UTF-16 as lone surrogates U+DC80...U+DCFF.
//
// Not thread-safe; every use parses its own copy.
#pragma once

#include "platform/win/WinDef.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class RegFile {
public:
    struct Value {
        std::string name;
        DWORD type = 0;
        std::vector<BYTE> data;
    };

    // `key` is the full key path, "HKEY_CURRENT_USER\Software\...".
    // A new, empty file with its header line.
    explicit RegFile(std::string key);
    // Parses whatever `text` holds; never fails.
    static RegFile parse(std::string_view text, std::string key);
    std::string serialize() const;

    // The key exists when it has a header of its own or a sub-key has one.
    bool hasKey() const;
    // Appends a header for the key unless it exists.
    void addKey();

    const Value* findValue(std::string_view name) const;
    // The key's values in file order, each name once.
    std::vector<const Value*> values() const;
    // Replaces the value of that name in place, or adds it at the end of the
    // key's last section (adding the key when needed).
    void setValue(Value value);

private:
    enum class Kind { Raw, Key, Value };
    struct Line {
        Kind kind = Kind::Raw;
        // As read (several physical lines for continued hex or a raw block), or as written.
        std::string text;
        std::string keyPath; // Kind::Key: the key in view or one of its sub-keys
        Value value; // Kind::Value
    };

    std::optional<Value> parseValueData(std::string name, std::string_view data) const;
    std::string formatValue(const Value& value) const;
    bool isOwnHeader(const Line& line) const;
    bool isKeyOrSubKey(std::string_view path) const;
    // Calls fn(index) for every value line of the key, in order.
    template <typename Fn> void forEachValueLine(Fn fn) const;

    std::string key_;
    std::vector<Line> lines_;
    bool unicode_ = true; // string types in hex form are UTF-16LE
};
