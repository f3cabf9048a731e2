// Every value under the recorder's settings key, as stored, and what changed
// between two snapshots: for checking that a dialog wrote exactly the values
// it should, byte for byte, and nothing else.
#pragma once

#include "platform/win/Registry.h"

#include <cstring>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace kestra::test {

struct StoredValue {
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
    bool operator==(const StoredValue&) const = default;
};

inline void PrintTo(const StoredValue& value, std::ostream* out)
{
    *out << "type " << value.type << ":";
    for (BYTE b : value.data)
        *out << ' ' << std::hex << static_cast<int>(b) << std::dec;
}

using StoredSettings = std::map<std::string, StoredValue>;

inline StoredSettings storedSettings()
{
    StoredSettings values;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Dravik Solutions\\Kestra", 0, KEY_READ, &key))
        return values;
    std::vector<char> name(16384);
    std::vector<BYTE> data(65536);
    for (DWORD i = 0;; ++i) {
        DWORD nameSize = static_cast<DWORD>(name.size());
        DWORD dataSize = static_cast<DWORD>(data.size());
        DWORD type = 0;
        if (RegEnumValueA(key, i, name.data(), &nameSize, nullptr, &type, data.data(), &dataSize) != ERROR_SUCCESS)
            break;
        values[std::string(name.data(), nameSize)] = StoredValue { type, { data.begin(), data.begin() + dataSize } };
    }
    RegCloseKey(key);
    return values;
}

// The values of `after` that are new or different from `before`; a value
// removed shows as nullopt.
inline std::map<std::string, std::optional<StoredValue>> changedSettings(
    const StoredSettings& before, const StoredSettings& after)
{
    std::map<std::string, std::optional<StoredValue>> changed;
    for (const auto& [name, value] : after) {
        const auto old = before.find(name);
        if (old == before.end() || old->second != value)
            changed[name] = value;
    }
    for (const auto& [name, value] : before) {
        if (!after.contains(name))
            changed[name] = std::nullopt;
    }
    return changed;
}

inline StoredValue storedDword(DWORD value)
{
    StoredValue stored { REG_DWORD, std::vector<BYTE>(sizeof value) };
    std::memcpy(stored.data.data(), &value, sizeof value);
    return stored;
}

inline StoredValue storedText(const std::string& text)
{
    StoredValue stored { REG_SZ, { text.begin(), text.end() } };
    stored.data.push_back(0);
    return stored;
}

// A settings record exactly as the store writes it.
template <typename Record> StoredValue storedRecord(const Record& record)
{
    StoredValue stored { REG_BINARY, std::vector<BYTE>(sizeof record) };
    std::memcpy(stored.data.data(), &record, sizeof record);
    return stored;
}

} // namespace kestra::test
