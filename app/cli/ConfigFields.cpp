/*
 * Maps named settings records onto their raw bytes so the command line can list and set single
 * fields. recordNamed builds a Record for a name: the struct's size, functions that copy the
 * stored struct into a byte vector and back, and a table of Fields giving each value's offset,
 * width, check and any fields set along with it. ListRecordFields reads the bytes and formats each
 * field. SetRecordField parses the text and builds the field's check, which may enumerate devices,
 * compressors or codecs; only a value that passes is patched into freshly read bytes and written
 * back. The WMA name "format" is not in the table and is handled first, by its position in the
 * stored codec's format list.
 */
#include "app/cli/ConfigFields.h"

#include "graph/CaptureFormats.h"
#include "graph/CompressorList.h"
#include "graph/DeviceEnumerationError.h"
#include "platform/audio/AudioServices.h"
#include "platform/codecs/EncoderServices.h"
#include "settings/SettingsChoices.h"
#include "settings/SettingsStore.h"
#include "wm/ProfileEnumerator.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>

namespace kestra::cli {
namespace {

constexpr std::string_view kDevicePrefix = "Device Settings ";

// Decimal values separated by ", ", e.g. {128, 160} gives "128, 160"; an empty list gives "".
std::string joined(const auto& values)
{
    std::string text;
    for (const auto value : values)
        text += (text.empty() ? "" : ", ") + std::to_string(value);
    return text;
}

// A check of a new value; fills `expected` with the choices in words when the value is not one.
using Check = std::function<bool(long long value, std::string& expected)>;

Check oneOf(std::vector<long long> choices, std::string words = {})
{
    // The message is filled whether or not the value passes, so a caller can ask for it after any
    // failure.
    return [choices = std::move(choices), words = std::move(words)](long long value, std::string& expected) {
        expected = words.empty() ? "one of " + joined(choices) : words;
        return std::find(choices.begin(), choices.end(), value) != choices.end();
    };
}

Check within(long long low, long long high)
{
    // Both ends are included: within(0, 2) accepts 0, 1 and 2, and within(0, -1) accepts nothing.
    return [=](long long value, std::string& expected) {
        expected = "a whole number from " + std::to_string(low) + " to " + std::to_string(high);
        return value >= low && value <= high;
    };
}

template <typename T> std::vector<long long> widened(const std::vector<T>& values)
{
    return { values.begin(), values.end() };
}

// One field of a record: where it lies, how wide it is (an integer of 1, 2
// or 4 bytes, or a double of 8), its check, and what setting it also sets.
struct Field {
    std::string_view name;
    std::size_t offset;
    std::size_t width;
    bool isDouble = false;
    // Made when needed: some checks ask the platform (devices, codecs).
    std::function<Check()> check;
    // Fields set along with this one, from its new value and the record.
    std::function<void(long long value, std::vector<BYTE>& record)> alongWith = {};
    // Set only along with another field.
    std::string_view setWith = {};
};

// A double is truncated toward zero (2.7 reads as 2); width 1 is an unsigned byte, width 2 a
// signed 16-bit value, and any other width is read as 4 bytes.
long long readField(const Field& field, const std::vector<BYTE>& record)
{
    if (field.isDouble) {
        double value = 0;
        std::memcpy(&value, record.data() + field.offset, sizeof value);
        return static_cast<long long>(value);
    }
    switch (field.width) {
    case 1:
        return record[field.offset];
    case 2: {
        int16_t value = 0;
        std::memcpy(&value, record.data() + field.offset, 2);
        return value;
    }
    default: {
        int32_t value = 0;
        std::memcpy(&value, record.data() + field.offset, 4);
        return value;
    }
    }
}

std::string fieldText(const Field& field, const std::vector<BYTE>& record)
{
    if (field.isDouble) {
        double value = 0;
        std::memcpy(&value, record.data() + field.offset, sizeof value);
        char text[64];
        // %g keeps a fractional quality readable, e.g. 0.5 prints "0.5" where readField would give
        // 0.
        std::snprintf(text, sizeof text, "%g", value);
        return text;
    }
    return std::to_string(readField(field, record));
}

void writeField(const Field& field, long long value, std::vector<BYTE>& record)
{
    if (field.isDouble) {
        // Only whole numbers reach here, so a double field can be set only to whole values.
        const double number = static_cast<double>(value);
        std::memcpy(record.data() + field.offset, &number, sizeof number);
        return;
    }
    // The value is cut to 32 bits and then to the field's width, e.g. 300 in a 1-byte field stores
    // 44 (0x12C keeps 0x2C); the checks keep values inside their choices, so this cut does not
    // happen for a value that passed.
    const int32_t number = static_cast<int32_t>(value);
    std::memcpy(record.data() + field.offset, &number, field.width); // little-endian: the low bytes
}

// The Windows Media codecs and the formats of one codec in the WMA page's order.
struct WmaChoices {
    std::vector<std::string> codecs;
    CodecFormatTable table;
    std::vector<CodecFormatEntry> formatsOf(int32_t codec) const
    {
        std::vector<CodecFormatEntry> entries;
        // A codec index outside the names list yields no entries; otherwise the table's entries
        // under that codec's name, in the table's order.
        if (codec >= 0 && codec < static_cast<int32_t>(codecs.size())) {
            const auto [first, last] = table.equal_range(codecs[codec]);
            for (auto it = first; it != last; ++it)
                entries.push_back(it->second);
        }
        return entries;
    }
};

WmaChoices wmaChoices()
{
    // Encoder services are registered before enumerating; each call enumerates anew, so every
    // check and every along-with step sees the current codecs.
    codecs::RegisterEncoderServices();
    WmaChoices choices;
    ProfileEnumerator enumerator;
    enumerator.getCodecNames(choices.codecs);
    enumerator.getFormats(choices.table);
    return choices;
}

// The stored WMA record (the defaults when there is none), read without
// creating the settings: a refused value must leave a fresh account as it is.
WmaSettings storedWmaSettings()
{
    WmaSettings settings;
    HKEY key = nullptr;
    // Only the key's presence is tested: it is closed at once and SettingsStore does the reading.
    if (RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Dravik Solutions\\Kestra", 0, KEY_READ, &key) != ERROR_SUCCESS)
        return settings;
    RegCloseKey(key);
    SettingsStore().readWmaSettings(&settings);
    return settings;
}

// The compressors the WAV page offers, by their index in the enumeration.
std::vector<long long> offeredCompressors()
{
    // The index kept is the compressor's place in the full enumeration, not in the offered list:
    // with names A, B, C and B never offered, the result is {0, 2}.
    codecs::RegisterEncoderServices();
    std::vector<long long> offered;
    try {
        CompressorList list;
        list.ListNames();
        const std::vector<std::wstring> names = list.Names();
        for (size_t i = 0; i < names.size(); ++i)
            if (!IsNeverOfferedCompressor(names[i]))
                offered.push_back(static_cast<long long>(i));
    } catch (const DeviceEnumerationError&) {
    }
    return offered;
}

// One of capture device `device`'s format lists, as the hardware page offers it.
template <typename T> Check captureFormatChoice(int device, std::vector<T> CaptureFormats::*list)
{
    audio::RegisterAudioServices();
    CaptureFormats formats;
    // `list` picks which of the device's lists (rates, channels or bits) the check accepts.
    const CaptureFormatsResult result = ListCaptureFormats(device, formats);
    // When the formats cannot be listed, the check refuses every value and its message says
    // whether the device is missing or has no formats.
    if (result != CaptureFormatsResult::Listed) {
        const std::string number = std::to_string(device);
        const std::string words = "a value that capture device " + number + " offers ("
            + (result == CaptureFormatsResult::NoDevice ? "there is no capture device " + number
                                                        : "it offers no formats")
            + ")";
        return [words](long long, std::string& expected) {
            expected = words;
            return false;
        };
    }
    const std::vector<long long> offered = widened(formats.*list);
    return oneOf(offered, "one of " + joined(offered) + " (what capture device " + std::to_string(device) + " offers)");
}

struct Record {
    std::size_t size;
    // The device number is used only by the Device Settings functions; the others ignore it.
    std::vector<BYTE> (*read)(int device);
    bool (*write)(const std::vector<BYTE>& bytes, int device);
    std::vector<Field> fields;
};

template <typename T, bool (SettingsStore::*Read)(T*)> std::vector<BYTE> readRecord(int)
{
    T settings;
    (SettingsStore().*Read)(&settings);
    std::vector<BYTE> bytes(sizeof settings);
    std::memcpy(bytes.data(), &settings, sizeof settings);
    return bytes;
}

template <typename T, bool (SettingsStore::*Write)(const T&)> bool writeRecord(const std::vector<BYTE>& bytes, int)
{
    T settings;
    // `bytes` must hold at least sizeof(T); it comes from the matching read, so it has that size.
    std::memcpy(&settings, bytes.data(), sizeof settings);
    return (SettingsStore().*Write)(settings);
}

std::vector<BYTE> readDevice(int device)
{
    DeviceSettings settings;
    SettingsStore().readDeviceSettings(&settings, device);
    std::vector<BYTE> bytes(sizeof settings);
    std::memcpy(bytes.data(), &settings, sizeof settings);
    return bytes;
}

bool writeDevice(const std::vector<BYTE>& bytes, int device)
{
    DeviceSettings settings;
    std::memcpy(&settings, bytes.data(), sizeof settings);
    return SettingsStore().writeDeviceSettings(settings, device);
}

template <typename T> std::function<Check()> fixed(const std::vector<T>& choices)
{
    // The list is captured by reference, so it must outlive the returned function, as the constant
    // lists passed below do.
    return [&choices] { return oneOf(widened(choices)); };
}
std::function<Check()> flag()
{
    return [] { return oneOf({ 0, 1 }, "0 or 1"); };
}

// The record a name stands for, with the device number of "Device Settings N".
std::optional<Record> recordNamed(std::string_view name, int& device)
{
    using namespace SettingsChoices;
    // Offsets and widths must match each struct's memory layout, since fields are read and written
    // by memcpy into the struct's bytes.
    if (name == SettingsValue::Mp3Configuration)
        return Record { sizeof(Mp3Settings), readRecord<Mp3Settings, &SettingsStore::readMp3Settings>,
            writeRecord<Mp3Settings, &SettingsStore::writeMp3Settings>,
            {
                { "bitrate", 0, 4, false, fixed(kMp3Bitrates) },
                { "vbrMinBitrate", 4, 4, false, fixed(kMp3Bitrates) },
                { "vbrMaxBitrate", 8, 4, false, fixed(kMp3Bitrates) },
                { "vbrQuality", 12, 4, false, fixed(kMp3Qualities) },
                { "sampleRate", 16, 4, false, fixed(kMp3SampleRates) },
                { "quality", 20, 4, false, fixed(kMp3Qualities) },
                { "channelMode", 24, 4, false, [] { return oneOf({ 1, 2 }, "1 (mono) or 2 (stereo)"); } },
                { "copyrightFlag", 28, 1, false, flag() },
                { "crc", 29, 1, false, flag() },
                { "originalFlag", 30, 1, false, flag() },
                { "constantBitrate", 31, 1, false, flag() },
            } };
    if (name == SettingsValue::OggConfiguration)
        return Record { sizeof(OggSettings), readRecord<OggSettings, &SettingsStore::readOggSettings>,
            writeRecord<OggSettings, &SettingsStore::writeOggSettings>,
            {
                { "minBitrate", 0, 4, false, fixed(kOggBitrates) },
                { "maxBitrate", 4, 4, false, fixed(kOggBitrates) },
                { "nominalBitrate", 8, 4, false, fixed(kOggBitrates) },
                { "useQuality", 12, 4, false, flag() },
                { "quality", 16, 8, true, [] { return within(kOggQualityMin, kOggQualityMax); } },
            } };
    if (name == SettingsValue::WavConfiguration)
        return Record { sizeof(WavSettings), readRecord<WavSettings, &SettingsStore::readWavSettings>,
            writeRecord<WavSettings, &SettingsStore::writeWavSettings>,
            {
                { "compressorIndex", 0, 4, false,
                    [] {
                        std::vector<long long> offered = offeredCompressors();
                        // -1 stands for PCM; the message then drops "-1, " from the front of the
                        // joined list, so offered {0, 2} reads "...compressor: 0, 2".
                        offered.insert(offered.begin(), -1);
                        return oneOf(offered,
                            "-1 (PCM) or the index of an offered compressor: " + joined(offered).substr(4));
                    },
                    [](long long index, std::vector<BYTE>& record) {
                        // The list position: among the offered compressors, -1 for PCM.
                        const std::vector<long long> offered = offeredCompressors();
                        const auto at = std::find(offered.begin(), offered.end(), index);
                        // E.g. offered {0, 2, 5} and index 5 store position 2; -1 (PCM), which is
                        // not in the list, stores -1.
                        const int32_t position = at == offered.end() ? -1 : static_cast<int32_t>(at - offered.begin());
                        std::memcpy(record.data() + 4, &position, 4);
                    } },
                { "compressorListPos", 4, 4, false, {}, {}, "compressorIndex" },
            } };
    if (name == SettingsValue::WmaConfiguration)
        return Record { sizeof(WmaSettings), readRecord<WmaSettings, &SettingsStore::readWmaSettings>,
            writeRecord<WmaSettings, &SettingsStore::writeWmaSettings>,
            {
                { "codecIndex", 0, 4, false,
                    [] { return within(0, static_cast<long long>(wmaChoices().codecs.size()) - 1); },
                    [](long long codec, std::vector<BYTE>& record) {
                        // A codec chosen starts at its first format, as on the WMA page.
                        const std::vector<CodecFormatEntry> formats = wmaChoices().formatsOf(static_cast<int32_t>(codec));
                        // With no formats the codec is stored with format 0 and vbr 0.
                        const int32_t value = formats.empty() ? 0 : formats.front().formatIndex;
                        const int32_t vbr = !formats.empty() && formats.front().vbr ? 1 : 0;
                        std::memcpy(record.data() + 4, &value, 4);
                        std::memcpy(record.data() + 8, &vbr, 4);
                    } },
                { "formatValue", 4, 4, false, {}, {}, "format" },
                { "vbr", 8, 4, false, {}, {}, "format" },
            } };
    if (name.starts_with(kDevicePrefix)) {
        const std::string_view number = name.substr(kDevicePrefix.size());
        // Parses the digits after the prefix: "Device Settings 2" gives device 2; "2a", "+2", "-1"
        // or no digits give no record.
        const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), device);
        if (ec != std::errc() || end != number.data() + number.size() || device < 0 || number.empty())
            return std::nullopt;
        // A copy is captured because `device` refers to the caller's variable and the lambdas run
        // later.
        const int d = device;
        return Record { sizeof(DeviceSettings), readDevice, writeDevice,
            {
                { "sampleRate", 0, 4, false, [d] { return captureFormatChoice(d, &CaptureFormats::rates); } },
                { "channels", 4, 2, false, [d] { return captureFormatChoice(d, &CaptureFormats::channels); } },
                { "bitsPerSample", 6, 2, false, [d] { return captureFormatChoice(d, &CaptureFormats::bits); } },
                { "latency", 8, 4, false, fixed(kLatencies) },
            } };
    }
    return std::nullopt;
}

} // namespace

bool IsRecordWithFields(std::string_view name)
{
    // The device number is parsed but not needed here.
    int device = 0;
    return recordNamed(name, device).has_value();
}

bool ListRecordFields(std::string_view name, std::vector<std::pair<std::string, std::string>>& fields)
{
    int device = 0;
    const std::optional<Record> record = recordNamed(name, device);
    if (!record)
        return false;
    // The bytes are read once and every field is formatted from them, in the table's order.
    const std::vector<BYTE> bytes = record->read(device);
    fields.clear();
    for (const Field& field : record->fields)
        fields.emplace_back(std::string(field.name), fieldText(field, bytes));
    return true;
}

FieldResult SetRecordField(std::string_view name, std::string_view fieldName, std::string_view text,
    const std::function<void()>& checked, std::string& message)
{
    int device = 0;
    const std::optional<Record> record = recordNamed(name, device);
    if (!record) {
        message = "\"" + std::string(name) + "\" is not a record with fields";
        return FieldResult::Refused;
    }
    // The WMA format: an entry of the codec's list, by its position there.
    if (name == SettingsValue::WmaConfiguration && fieldName == "format") {
        // The stored record is read without creating settings, so a refused position leaves an
        // account with no settings as it was.
        const WmaSettings stored = storedWmaSettings();
        const std::vector<CodecFormatEntry> formats = wmaChoices().formatsOf(stored.codecIndex);
        long long position = -1;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), position);
        // E.g. a codec with 3 formats accepts "0" to "2"; "3", "-1", "" or "1x" are refused, and a
        // codec with no formats refuses all with the range "0 to -1".
        if (ec != std::errc() || end != text.data() + text.size() || position < 0
            || position >= static_cast<long long>(formats.size())) {
            message = "\"format\" takes the position of one of codec " + std::to_string(stored.codecIndex)
                + "'s formats, from 0 to " + std::to_string(static_cast<long long>(formats.size()) - 1) + ", not \""
                + std::string(text) + "\"";
            return FieldResult::Refused;
        }
        checked();
        // Built from the stored codec and the chosen entry, so setting "format" never changes the
        // codec.
        const WmaSettings chosen { stored.codecIndex, formats[position].formatIndex, formats[position].vbr ? 1 : 0 };
        if (!SettingsStore().writeWmaSettings(chosen)) {
            message = "cannot store \"" + std::string(name) + "\"";
            return FieldResult::Failed;
        }
        return FieldResult::Stored;
    }
    const Field* field = nullptr;
    // Without a match `field` stays null; the table's names are distinct, so at most one matches.
    for (const Field& f : record->fields)
        if (f.name == fieldName)
            field = &f;
    if (!field) {
        std::string names;
        for (const Field& f : record->fields)
            names += (names.empty() ? "" : ", ") + std::string(f.name);
        // "format" is listed too, since it is settable though not in the table.
        if (name == SettingsValue::WmaConfiguration)
            names += ", format";
        message = "\"" + std::string(name) + "\" has no field \"" + std::string(fieldName) + "\"; its fields are "
            + names;
        return FieldResult::Refused;
    }
    // Fields set only through another are refused before their check is asked for; their check is
    // empty, so field->check() below is reached only by fields that have one.
    if (!field->setWith.empty()) {
        message = "\"" + std::string(fieldName) + "\" is set by \"" + std::string(field->setWith) + "\"";
        return FieldResult::Refused;
    }
    long long value = 0;
    std::string expected;
    // Building the check may enumerate devices, compressors or codecs, so it is done once, before
    // parsing.
    const Check check = field->check();
    // from_chars takes an optional leading '-' and decimal digits only; the whole text must be
    // used, so " 5", "+5" and "5k" fail.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || !check(value, expected)) {
        // Run again only to fill `expected`: when parsing failed, || skipped the check; `value` is
        // then still 0.
        check(value, expected);
        message = "\"" + std::string(fieldName) + "\" takes " + expected + ", not \"" + std::string(text) + "\"";
        return FieldResult::Refused;
    }
    checked();
    // The record is read after checked(), so it reflects what checked() wrote, and the other
    // fields keep their stored values.
    std::vector<BYTE> bytes = record->read(device);
    writeField(*field, value, bytes);
    // Runs after writeField so dependent bytes (WAV list position, WMA format and vbr) are derived
    // from the new value and overwrite their old ones.
    if (field->alongWith)
        field->alongWith(value, bytes);
    if (!record->write(bytes, device)) {
        message = "cannot store \"" + std::string(name) + "\"";
        return FieldResult::Failed;
    }
    return FieldResult::Stored;
}

} // namespace kestra::cli
