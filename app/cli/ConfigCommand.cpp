// kestra-cli config: lists every stored setting with its registry type and
// value (tab-separated: NAME, TYPE, VALUE), or sets one:
//   kestra-cli config "Playback Vol" 55
//   kestra-cli config "Audio Filename" /home/me/Music/take.wav
//   kestra-cli config "WAV Configuration" ffffffffffffffff
// DWORDs are decimal, booleans 0 or 1, records their exact bytes in hex (as
// the listing shows them). A record's fields are listed and set by name,
// within the choices the settings dialogs offer (ConfigFields.h):
//   kestra-cli config "MP3 Configuration"
//   kestra-cli config "MP3 Configuration" bitrate 160
#include "app/cli/Command.h"
#include "app/cli/ConfigFields.h"
#include "settings/SettingsStore.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace kestra::cli {
namespace {

// Decides how parseValue checks the text and which field of ParsedValue the write reads.
enum class Kind { Dword, Boolean, Format, Text, Record };

// One parsed value: number for Dword, Boolean and Format, text for Text, bytes for Record; the
// fields a kind does not use stay empty.
struct ParsedValue {
    DWORD number = 0;
    std::string text;
    std::vector<BYTE> bytes;
};

using WriteFn = bool (*)(SettingsStore&, const ParsedValue&, int deviceNumber);

// One row of the settings table: the name matched on the command line, how its value is parsed,
// and the store call that writes it. Rows that give no limit keep the default, which accepts any
// DWORD.
struct Setting {
    std::string_view name;
    Kind kind;
    std::size_t recordSize; // Kind::Record
    WriteFn write;
    // Kind::Dword: the highest value the setting's owner works with;
    // Kind::Text: the longest text, in bytes.
    std::uint32_t limit = 0xFFFFFFFF;
};

// Copies sizeof(Record) bytes; parseValue has pushed exactly recordSize bytes, and each row sets
// recordSize to the size of the record it copies.
template <typename Record> Record recordFrom(const ParsedValue& value)
{
    Record record;
    std::memcpy(&record, value.bytes.data(), sizeof record);
    return record;
}

// The lambda captures nothing, so it converts to the plain WriteFn pointer the table stores; the
// member function is fixed at compile time.
template <typename Record, bool (SettingsStore::*Write)(const Record&)>
constexpr Setting recordSetting(std::string_view name)
{
    return { name, Kind::Record, sizeof(Record), [](SettingsStore& store, const ParsedValue& value, int) {
                return (store.*Write)(recordFrom<Record>(value));
            } };
}

// highest becomes the row's limit, which parseValue checks before any write.
template <bool (SettingsStore::*Write)(DWORD)>
constexpr Setting dwordSetting(std::string_view name, std::uint32_t highest)
{
    return { name, Kind::Dword, 0,
        [](SettingsStore& store, const ParsedValue& value, int) { return (store.*Write)(value.number); },
        highest };
}

// Any nonzero number writes true, though parseValue only lets 0 and 1 through.
template <bool (SettingsStore::*Write)(bool)> constexpr Setting booleanSetting(std::string_view name)
{
    return { name, Kind::Boolean, 0, [](SettingsStore& store, const ParsedValue& value, int) {
                return (store.*Write)(value.number != 0);
            } };
}

// longest is a byte count, compared with the text's size as given.
template <bool (SettingsStore::*Write)(const std::string&)>
constexpr Setting textSetting(std::string_view name, std::uint32_t longest)
{
    return { name, Kind::Text, 0,
        [](SettingsStore& store, const ParsedValue& value, int) { return (store.*Write)(value.text); },
        longest };
}

// Matched as a prefix, trailing space included, with the device number after it: "Device Settings
// 3" matches, "Device Settings3" does not.
constexpr std::string_view kDevicePrefix = "Device Settings ";

// findSetting returns the first matching row; the order also sets how rows are listed when a name
// is unknown.
const Setting kSettings[] = {
    { SettingsValue::Format, Kind::Format, 0,
        [](SettingsStore& store, const ParsedValue& value, int) {
            // parseValue has already limited the number to 200–203, so the cast gets one of those
            // codes.
            return store.writeFormat(static_cast<FormatCode>(value.number));
        } },
    recordSetting<Mp3Settings, &SettingsStore::writeMp3Settings>(SettingsValue::Mp3Configuration),
    recordSetting<WmaSettings, &SettingsStore::writeWmaSettings>(SettingsValue::WmaConfiguration),
    recordSetting<OggSettings, &SettingsStore::writeOggSettings>(SettingsValue::OggConfiguration),
    recordSetting<WavSettings, &SettingsStore::writeWavSettings>(SettingsValue::WavConfiguration),
    { kDevicePrefix, Kind::Record, sizeof(DeviceSettings),
        [](SettingsStore& store, const ParsedValue& value, int device) {
            return store.writeDeviceSettings(recordFrom<DeviceSettings>(value), device);
        } },
    // A device index; the two bits of the preview setting; the volume slider's positions.
    dwordSetting<&SettingsStore::writeCurrentDevice>(SettingsValue::CurrentDevice, 0x7FFFFFFF),
    dwordSetting<&SettingsStore::writePreviewAudio>(SettingsValue::PreviewAudio, 3),
    dwordSetting<&SettingsStore::writePlaybackVolume>(SettingsValue::PlaybackVolume, 100),
    // The template names a file the system must be able to open (PATH_MAX,
    // with its terminating NUL); the store reads "Open Directory" into 256 bytes.
    textSetting<&SettingsStore::writeAudioFilename>(SettingsValue::AudioFilename, PATH_MAX - 1),
    textSetting<&SettingsStore::writeOpenDirectory>(SettingsValue::OpenDirectory, 255),
    booleanSetting<&SettingsStore::writeOverwrite>(SettingsValue::Overwrite),
    booleanSetting<&SettingsStore::writeAutoUpdate>(SettingsValue::AutoUpdate),
    booleanSetting<&SettingsStore::writeShowToolTips>(SettingsValue::ShowToolTips),
    { SettingsValue::LastChecked, Kind::Dword, 0,
        [](SettingsStore& store, const ParsedValue& value, int) {
            // No limit is given, so any value from 0 to 4294967295 is accepted.
            return store.writeLastChecked(value.number);
        } },
};

// Decimal only, with no sign or spaces. "55" gives 55; "55x" fails because ptr stops before the
// end, and a value past the DWORD range fails with result_out_of_range.
bool parseDword(std::string_view text, DWORD& number)
{
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, number);
    return !text.empty() && ec == std::errc() && ptr == end;
}

// The setting a name stands for; "Device Settings N" sets `deviceNumber`.
const Setting* findSetting(std::string_view name, int& deviceNumber)
{
    // The device row needs the prefix followed by a decimal number; every other row needs an exact
    // match.
    for (const Setting& setting : kSettings) {
        if (setting.name != kDevicePrefix) {
            if (setting.name == name)
                return &setting;
        } else if (name.starts_with(kDevicePrefix)) {
            DWORD number = 0;
            // A bad or too large number ends the search with no match instead of trying later
            // rows. 0x7FFFFFFF is the largest value an int holds, so "Device Settings 2147483648"
            // is refused.
            if (!parseDword(name.substr(kDevicePrefix.size()), number) || number > 0x7FFFFFFF)
                return nullptr;
            deviceNumber = static_cast<int>(number);
            return &setting;
        }
    }
    return nullptr;
}

// Checks the value against the setting's kind; explains a mismatch on stderr.
bool parseValue(const Setting& setting, std::string_view name, std::string_view text, ParsedValue& value)
{
    // Prints the complaint and returns false, so each case ends in "|| fail(...)" and a passing
    // check never prints.
    const auto fail = [&](const char* expected) {
        // The value as given, on one line and shortened: control characters as '?'.
        std::string shown(text.substr(0, 60));
        std::ranges::replace_if(
            shown, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }, '?');
        std::fprintf(stderr, "kestra-cli config: \"%.*s\" takes %s, not \"%s%s\"\n",
            static_cast<int>(name.size()), name.data(), expected, shown.c_str(), text.size() > 60 ? "..." : "");
        return false;
    };
    switch (setting.kind) {
    case Kind::Dword: {
        const std::string expected = "a whole number from 0 to " + std::to_string(setting.limit);
        // parseDword already refuses anything above 4294967295, and limit narrows that further:
        // 101 fails for the playback volume row, whose limit is 100.
        return (parseDword(text, value.number) && value.number <= setting.limit) || fail(expected.c_str());
    }
    case Kind::Boolean:
        // Only the exact texts "0" and "1" pass, so "01" and "true" are refused.
        return ((text == "0" || text == "1") && parseDword(text, value.number)) || fail("0 or 1");
    case Kind::Format:
        // The range is checked after parsing, so "199" and "204" get the same message as "abc".
        return (parseDword(text, value.number) && value.number >= 200 && value.number <= 203)
            || fail("a format code: 200 (WMA), 201 (MP3), 202 (Ogg Vorbis) or 203 (WAV)");
    case Kind::Text: {
        value.text = std::string(text);
        const std::string expected = "a non-empty text of at most " + std::to_string(setting.limit)
            + " bytes without control characters (tabs, line ends)";
        const bool control = std::ranges::any_of(
            text, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
        // The text is stored before it is checked, but on refusal the caller returns without
        // writing. The size counts bytes, so a character encoded in several bytes counts each one.
        return (!text.empty() && text.size() <= setting.limit && !control) || fail(expected.c_str());
    }
    case Kind::Record: {
        const std::string expected = std::to_string(setting.recordSize) + " bytes in hex ("
            + std::to_string(setting.recordSize * 2) + " hex digits)";
        // Two hex digits per byte: an 8-byte record needs exactly 16 digits.
        if (text.size() != setting.recordSize * 2)
            return fail(expected.c_str());
        for (std::size_t i = 0; i < text.size(); i += 2) {
            BYTE byte = 0;
            const char* pair = text.data() + i;
            // from_chars must consume both digits, so a non-hex character fails. Either case is
            // accepted: "fF" gives 255.
            if (std::from_chars(pair, pair + 2, byte, 16).ptr != pair + 2)
                return fail(expected.c_str());
            value.bytes.push_back(byte);
        }
        return true;
    }
    }
    return false;
}

// Names only the types this listing tells apart; any other type prints as REG_OTHER with its data
// in hex.
const char* typeName(DWORD type)
{
    switch (type) {
    case REG_NONE:
        return "REG_NONE";
    case REG_SZ:
        return "REG_SZ";
    case REG_EXPAND_SZ:
        return "REG_EXPAND_SZ";
    case REG_BINARY:
        return "REG_BINARY";
    case REG_DWORD:
        return "REG_DWORD";
    default:
        return "REG_OTHER";
    }
}

void printValue(const std::string& name, DWORD type, const std::vector<BYTE>& data)
{
    std::printf("%s\t%s\t", name.c_str(), typeName(type));
    // A DWORD prints in decimal only when its data is exactly four bytes; otherwise it falls
    // through to the hex dump.
    if (type == REG_DWORD && data.size() == sizeof(DWORD)) {
        DWORD number = 0;
        std::memcpy(&number, data.data(), sizeof number);
        std::printf("%u\n", number);
    } else if ((type == REG_SZ || type == REG_EXPAND_SZ) && !data.empty() && data.back() == 0) {
        std::printf("%s\n", reinterpret_cast<const char*>(data.data()));
    } else {
        for (BYTE b : data)
            std::printf("%02x", b);
        std::printf("\n");
    }
}

int listSettings()
{
    HKEY key = nullptr;
    // A missing or unreadable key is reported with the registry file's path and exit status 1.
    if (RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Dravik Solutions\\Kestra", 0, KEY_READ, &key)
        != ERROR_SUCCESS) {
        std::fprintf(
            stderr, "kestra-cli config: cannot read the settings in %s\n", RegistryFilePath().c_str());
        return 1;
    }
    LONG rc = ERROR_SUCCESS;
    for (DWORD index = 0;; ++index) {
        // 16384 characters holds the longest value name the registry API allows.
        std::vector<char> name(16384);
        DWORD nameSize = static_cast<DWORD>(name.size());
        DWORD type = REG_NONE;
        DWORD dataSize = 0;
        // The first call passes no data buffer; it only learns the value's size in dataSize.
        rc = RegEnumValueA(key, index, name.data(), &nameSize, nullptr, &type, nullptr, &dataSize);
        if (rc != ERROR_SUCCESS)
            break;
        std::vector<BYTE> data(dataSize);
        // The first call overwrote nameSize with the name's length, so it is reset to the buffer
        // size before asking again.
        nameSize = static_cast<DWORD>(name.size());
        rc = RegEnumValueA(key, index, name.data(), &nameSize, nullptr, &type, data.data(), &dataSize);
        if (rc != ERROR_SUCCESS)
            break;
        // The second call may report fewer bytes than the first, so trailing zeros are trimmed
        // before printing.
        data.resize(dataSize);
        printValue(std::string(name.data(), nameSize), type, data);
    }
    RegCloseKey(key);
    // Any stop other than running out of values is a read failure, even after some values were
    // printed.
    if (rc != ERROR_NO_MORE_ITEMS) {
        std::fprintf(
            stderr, "kestra-cli config: cannot read the settings in %s\n", RegistryFilePath().c_str());
        return 1;
    }
    return 0;
}

// "config RECORD": its fields; "config RECORD FIELD VALUE": sets one.
int recordFields(std::span<const std::string_view> args)
{
    const std::string_view name = args[0];
    // Checked first, so one or three arguments naming a plain setting are a usage error (exit 2)
    // with nothing written.
    if (!IsRecordWithFields(name)) {
        std::fprintf(stderr,
            "kestra-cli config: \"%.*s\" is not a record; records are MP3 Configuration, OGG Configuration, "
            "WAV Configuration, WMA Configuration and Device Settings N\n",
            static_cast<int>(name.size()), name.data());
        return 2;
    }
    if (args.size() == 1) {
        SettingsStore().ensureDefaults();
        std::vector<std::pair<std::string, std::string>> fields;
        ListRecordFields(name, fields);
        for (const auto& [field, value] : fields)
            std::printf("%s\t%s\n", field.c_str(), value.c_str());
        return 0;
    }
    std::string message;
    // ensureDefaults is handed to SetRecordField as a callback rather than called here;
    // SetRecordField decides when it runs.
    switch (SetRecordField(name, args[1], args[2], [] { SettingsStore().ensureDefaults(); }, message)) {
    case FieldResult::Stored:
        return 0;
    // A refused value is a usage error (2); a store that fails exits with 1.
    case FieldResult::Refused:
        std::fprintf(stderr, "kestra-cli config: %s\n", message.c_str());
        return 2;
    case FieldResult::Failed:
        std::fprintf(stderr, "kestra-cli config: %s in %s\n", message.c_str(), RegistryFilePath().c_str());
        return 1;
    }
    return 1;
}

} // namespace

int runConfig(std::span<const std::string_view> args)
{
    // With no arguments, the missing defaults are written, then every stored value is listed.
    if (args.empty()) {
        SettingsStore().ensureDefaults();
        return listSettings();
    }
    // One argument lists a record's fields and three set one field; two arguments are NAME VALUE,
    // handled below.
    if (args.size() == 1 || args.size() == 3)
        return recordFields(args);
    if (args.size() != 2) {
        std::fprintf(stderr, "usage: kestra-cli config [NAME VALUE | RECORD [FIELD VALUE]]\n");
        return 2;
    }
    const std::string_view name = args[0];
    int deviceNumber = 0;
    // deviceNumber is set only when the name matched the device row; the other rows ignore it.
    const Setting* setting = findSetting(name, deviceNumber);
    if (!setting) {
        std::fprintf(stderr, "kestra-cli config: no setting \"%.*s\"; settings are:\n",
            static_cast<int>(name.size()), name.data());
        for (const Setting& s : kSettings)
            std::fprintf(stderr, "  %.*s%s\n", static_cast<int>(s.name.size()), s.name.data(),
                s.name == kDevicePrefix ? "0 (or the number of another device)" : "");
        return 2;
    }
    ParsedValue value;
    // parseValue has already printed the reason; the store has not been opened yet, so nothing is
    // written.
    if (!parseValue(*setting, name, args[1], value))
        return 2;

    SettingsStore store;
    // The missing defaults are written only after the arguments have passed, so a usage error
    // changes nothing.
    store.ensureDefaults();
    // A write the store refuses is reported with the registry file's path and exit status 1.
    if (!setting->write(store, value, deviceNumber)) {
        std::fprintf(stderr, "kestra-cli config: cannot store \"%.*s\" in %s\n",
            static_cast<int>(name.size()), name.data(), RegistryFilePath().c_str());
        return 1;
    }
    return 0;
}

} // namespace kestra::cli
