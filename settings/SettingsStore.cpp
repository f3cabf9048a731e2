/*
 * Implements the settings store on the registry API: each public read or write goes through
 * open(), which reopens the per-user key, and then through the private query or set helpers, so
 * every call stands alone. query reads into a buffer sized by the caller and rejects values of an
 * unexpected type or length. The typed readers for DWORDs, booleans, strings and binary records
 * build on it, and the named accessors bind a value name to one of them. The template readers
 * derive defaults from the stored format and the shell's music folder, and ensureDefaults writes
 * each missing value.
 */
#include "settings/SettingsStore.h"

#include "platform/win/PathFunctions.h"
#include "platform/win/ShellFolders.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace {

constexpr char kKeyPath[] = "Software\\Dravik Solutions\\Kestra";
constexpr REGSAM kAccess = KEY_READ | KEY_CREATE_SUB_KEY | KEY_SET_VALUE; // 0x2001F

// Bytes, NUL included; a stored template longer than this fails the query and reads as missing.
constexpr DWORD kAudioFilenameCapacity = 32768;
// A folder path of any length Linux allows (PATH_MAX counts the NUL).
constexpr DWORD kOpenDirectoryCapacity = PATH_MAX;

// Fills the numbered pattern, e.g. device 3 gives "Device Settings 3"; 64 bytes hold the text for
// any int.
std::string deviceValueName(int deviceNumber)
{
    char name[64];
    std::snprintf(name, sizeof name, SettingsValue::DeviceSettingsFormat, deviceNumber);
    return name;
}

} // namespace

SettingsStore::~SettingsStore()
{
    close();
}

void SettingsStore::close()
{
    if (key_) {
        RegCloseKey(key_);
        key_ = nullptr;
    }
}

bool SettingsStore::open()
{
    HKEY key = nullptr;
    // Opening is tried first so an existing key is reused; creation runs only when opening fails,
    // with the same access rights.
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kKeyPath, 0, kAccess, &key) != ERROR_SUCCESS
        && RegCreateKeyExA(HKEY_CURRENT_USER, kKeyPath, 0, nullptr, REG_OPTION_NON_VOLATILE, kAccess, nullptr,
               &key, nullptr)
            != ERROR_SUCCESS) {
        return false;
    }
    // The old handle is released only after the new one is obtained, so a failed open keeps the
    // previous key in key_.
    close();
    key_ = key;
    return true;
}

// A value longer than `capacity` makes the registry call fail and a type outside `types` is
// refused, both giving nullopt; otherwise the buffer is cut to the stored length, e.g. a 12-byte
// value queried with capacity 32 returns 12 bytes. key_ must already be open.
std::optional<std::vector<BYTE>> SettingsStore::query(
    const char* name, DWORD capacity, std::initializer_list<DWORD> types)
{
    std::vector<BYTE> data(capacity);
    DWORD type = REG_NONE;
    DWORD size = capacity;
    if (RegQueryValueExA(key_, name, nullptr, &type, data.data(), &size) != ERROR_SUCCESS
        || std::find(types.begin(), types.end(), type) == types.end()) {
        return std::nullopt;
    }
    data.resize(size);
    return data;
}

// Reopens the key before every write so each write stands alone; the size is narrowed to a DWORD.
bool SettingsStore::set(const char* name, DWORD type, const void* data, std::size_t size)
{
    return open()
        && RegSetValueExA(key_, name, 0, type, static_cast<const BYTE*>(data), static_cast<DWORD>(size))
        == ERROR_SUCCESS;
}

bool SettingsStore::readDword(const char* name, DWORD& value)
{
    if (!open())
        return false;
    const auto data = query(name, sizeof(DWORD), { REG_DWORD });
    // Shorter DWORD-typed data, e.g. 2 bytes, is refused too, so `value` is filled only from a
    // full four bytes.
    if (!data || data->size() != sizeof(DWORD))
        return false;
    std::memcpy(&value, data->data(), sizeof(DWORD));
    return true;
}

bool SettingsStore::writeDword(const char* name, DWORD value)
{
    return set(name, REG_DWORD, &value, sizeof value);
}

bool SettingsStore::readBool(const char* name, bool& value)
{
    if (!open())
        return false;
    DWORD number = 0;
    const auto data = query(name, sizeof(DWORD), { REG_DWORD });
    const bool found = data && data->size() == sizeof(DWORD);
    if (found)
        std::memcpy(&number, data->data(), sizeof(DWORD));
    value = number != 0;
    return found;
}

std::optional<std::string> SettingsStore::readString(const char* name, DWORD capacity)
{
    if (!open())
        return std::nullopt;
    const auto data = query(name, capacity, { REG_SZ, REG_EXPAND_SZ });
    // Registry strings need not end in a NUL, so data that is empty or not NUL-terminated reads as
    // missing instead of being read past its end.
    if (!data || data->empty() || data->back() != 0)
        return std::nullopt;
    return std::string(reinterpret_cast<const char*>(data->data())); // up to the first NUL
}

bool SettingsStore::writeString(const char* name, const std::string& text)
{
    // The +1 stores the terminating NUL that readString requires.
    return set(name, REG_SZ, text.c_str(), text.size() + 1);
}

template <typename Record> bool SettingsStore::readRecord(const char* name, Record* record)
{
    if (!open())
        return false;
    const auto data = query(name, sizeof(Record), { REG_BINARY });
    if (!data)
        return false;
    // The query is capped at sizeof(Record), so at most one record is copied; a shorter value
    // overwrites only its leading bytes, e.g. 8 stored bytes of an Mp3Settings set just bitrate
    // and vbrMinBitrate.
    std::memcpy(record, data->data(), data->size());
    return true;
}

template <typename Record> bool SettingsStore::writeRecord(const char* name, const Record& record)
{
    return set(name, REG_BINARY, &record, sizeof record);
}

bool SettingsStore::readFormat(FormatCode& format)
{
    format = FormatCode::Wma;
    DWORD number = 0;
    if (!readDword(SettingsValue::Format, number))
        return false;
    // Through int32 so every bit pattern survives: 0xFFFFFFFF becomes -1, a code with no
    // extension.
    format = static_cast<FormatCode>(static_cast<std::int32_t>(number));
    return true;
}

bool SettingsStore::writeFormat(FormatCode format)
{
    return writeDword(SettingsValue::Format, static_cast<DWORD>(format));
}

bool SettingsStore::readMp3Settings(Mp3Settings* settings)
{
    return readRecord(SettingsValue::Mp3Configuration, settings);
}

bool SettingsStore::writeMp3Settings(const Mp3Settings& settings)
{
    return writeRecord(SettingsValue::Mp3Configuration, settings);
}

bool SettingsStore::readWmaSettings(WmaSettings* settings)
{
    return readRecord(SettingsValue::WmaConfiguration, settings);
}

bool SettingsStore::writeWmaSettings(const WmaSettings& settings)
{
    return writeRecord(SettingsValue::WmaConfiguration, settings);
}

bool SettingsStore::readOggSettings(OggSettings* settings)
{
    return readRecord(SettingsValue::OggConfiguration, settings);
}

bool SettingsStore::writeOggSettings(const OggSettings& settings)
{
    return writeRecord(SettingsValue::OggConfiguration, settings);
}

bool SettingsStore::readWavSettings(WavSettings* settings)
{
    return readRecord(SettingsValue::WavConfiguration, settings);
}

bool SettingsStore::writeWavSettings(const WavSettings& settings)
{
    return writeRecord(SettingsValue::WavConfiguration, settings);
}

bool SettingsStore::readDeviceSettings(DeviceSettings* settings, int deviceNumber)
{
    if (!open())
        return false;
    // The record read's own result is ignored, so only a failed open reports false.
    readRecord(deviceValueName(deviceNumber).c_str(), settings);
    return true;
}

bool SettingsStore::writeDeviceSettings(const DeviceSettings& settings, int deviceNumber)
{
    return writeRecord(deviceValueName(deviceNumber).c_str(), settings);
}

bool SettingsStore::readCurrentDevice(DWORD& device)
{
    return readDword(SettingsValue::CurrentDevice, device);
}

bool SettingsStore::writeCurrentDevice(DWORD device)
{
    return writeDword(SettingsValue::CurrentDevice, device);
}

bool SettingsStore::readPreviewAudio(DWORD& preview)
{
    return readDword(SettingsValue::PreviewAudio, preview);
}

bool SettingsStore::writePreviewAudio(DWORD preview)
{
    return writeDword(SettingsValue::PreviewAudio, preview);
}

bool SettingsStore::readPlaybackVolume(DWORD& volume)
{
    return readDword(SettingsValue::PlaybackVolume, volume);
}

bool SettingsStore::writePlaybackVolume(DWORD volume)
{
    return writeDword(SettingsValue::PlaybackVolume, volume);
}

bool SettingsStore::readAudioFilename(std::string& path)
{
    // Read first because both the stored and the default template take this extension; it is empty
    // when the stored code is unknown.
    const std::string extension = formatExtension();
    if (auto stored = readString(SettingsValue::AudioFilename, kAudioFilenameCapacity)) {
        // The extension runs from the last dot of the file name, unless that
        // dot starts the name (".take" is a name, not an extension). A name
        // without one gets the format's, so that the recordings are numbered
        // and typed like any other. A template that names a folder (no name,
        // or an existing folder) is left as it is, for its users to refuse.
        const std::size_t nameStart = stored->rfind('/') == std::string::npos ? 0 : stored->rfind('/') + 1;
        const std::size_t dot = stored->rfind('.');
        // Example with the WMA format: "/rec/take.mp3" has nameStart 5 and its dot at 9, so ".mp3"
        // is replaced, giving "/rec/take.wma"; "/rec/take" has no dot after nameStart, so
        // extensionStart is its length 9 and ".wma" is appended.
        const std::size_t extensionStart = dot != std::string::npos && dot > nameStart ? dot : stored->size();
        std::error_code ec;
        // A trailing slash makes nameStart equal to the length, which also marks a folder.
        const bool folder = nameStart == stored->size() || std::filesystem::is_directory(*stored, ec);
        // Left unchanged when it already ends in the extension; with an empty extension any old
        // one is cut off.
        if (!folder && stored->compare(extensionStart, std::string::npos, extension) != 0)
            stored->replace(extensionStart, std::string::npos, extension);
        path = std::move(*stored);
        return true;
    }

    std::string folder;
    GetShellFolderPath(CSIDL_MYMUSIC | CSIDL_FLAG_CREATE, folder); // empty on failure, as if at the root
    folder += "/Dravik Audio";
    std::error_code ec;
    std::filesystem::create_directory(folder, ec);
    // Only the append's result decides the return value; the template is built either way.
    const bool appended = PathAppendA(folder, "dravikaudio");
    path = folder + extension;
    return appended;
}

bool SettingsStore::writeAudioFilename(const std::string& path)
{
    return writeString(SettingsValue::AudioFilename, path);
}

bool SettingsStore::readOpenDirectory(std::string& path)
{
    if (auto stored = readString(SettingsValue::OpenDirectory, kOpenDirectoryCapacity)) {
        path = std::move(*stored);
        return true;
    }
    // A missing folder falls back to the template, whose read result becomes the return value.
    return readAudioFilename(path);
}

bool SettingsStore::writeOpenDirectory(const std::string& path)
{
    return writeString(SettingsValue::OpenDirectory, path);
}

bool SettingsStore::readOverwrite(bool& overwrite)
{
    return readBool(SettingsValue::Overwrite, overwrite);
}

bool SettingsStore::writeOverwrite(bool overwrite)
{
    return writeDword(SettingsValue::Overwrite, overwrite ? 1 : 0);
}

bool SettingsStore::readAutoUpdate(bool& autoUpdate)
{
    return readBool(SettingsValue::AutoUpdate, autoUpdate);
}

bool SettingsStore::writeAutoUpdate(bool autoUpdate)
{
    return writeDword(SettingsValue::AutoUpdate, autoUpdate ? 1 : 0);
}

bool SettingsStore::readShowToolTips(bool& show)
{
    return readBool(SettingsValue::ShowToolTips, show);
}

bool SettingsStore::writeShowToolTips(bool show)
{
    return writeDword(SettingsValue::ShowToolTips, show ? 1 : 0);
}

bool SettingsStore::readLastChecked(DWORD& time)
{
    return readDword(SettingsValue::LastChecked, time);
}

bool SettingsStore::writeLastChecked(std::int64_t time)
{
    // Only the low 32 bits are stored: 0x100000005 is stored as 5.
    return writeDword(SettingsValue::LastChecked, static_cast<DWORD>(time & 0xFFFFFFFF));
}

bool SettingsStore::readFirstStartMarker()
{
    DWORD marker = 0;
    return readDword(SettingsValue::FirstStartMarker, marker);
}

bool SettingsStore::writeFirstStartMarker()
{
    return writeDword(SettingsValue::FirstStartMarker, static_cast<DWORD>(std::rand()));
}

std::string SettingsStore::formatExtension()
{
    FormatCode format;
    readFormat(format);
    // readFormat's result is not needed because it pre-sets the WMA code, so a missing format
    // gives ".wma".
    return FormatExtension(format);
}

std::string FormatExtension(FormatCode format)
{
    switch (format) {
    case FormatCode::Wma:
        return ".wma";
    case FormatCode::Mp3:
        return ".mp3";
    case FormatCode::Ogg:
        return ".ogg";
    case FormatCode::Wav:
        return ".wav";
    }
    // Reached for codes outside the four enumerators, which a stored number can produce.
    return {};
}

// Each value is written only when its read fails, so a value of the wrong type or a record too
// long for its struct is also replaced by the default, while readable stored values are left
// alone.
void SettingsStore::ensureDefaults()
{
    bool flag = false;
    DWORD number = 0;
    if (!readAutoUpdate(flag))
        writeAutoUpdate(false);
    if (!readCurrentDevice(number))
        writeCurrentDevice(0);
    DeviceSettings device;
    readDeviceSettings(&device, 0); // never fails once the key opens, so nothing is written
    std::string audioTemplate;
    readAudioFilename(audioTemplate); // creates the music sub-folder; nothing is written
    FormatCode format;
    if (!readFormat(format))
        writeFormat(FormatCode::Wma);
    if (Mp3Settings mp3; !readMp3Settings(&mp3))
        writeMp3Settings(Mp3Settings {});
    if (OggSettings ogg; !readOggSettings(&ogg))
        writeOggSettings(OggSettings {});
    if (!readOverwrite(flag))
        writeOverwrite(false);
    if (!readPlaybackVolume(number))
        writePlaybackVolume(70);
    if (!readPreviewAudio(number))
        writePreviewAudio(0);
    if (!readShowToolTips(flag))
        writeShowToolTips(true);
    if (WavSettings wav; !readWavSettings(&wav))
        writeWavSettings(WavSettings {});
    if (WmaSettings wma; !readWmaSettings(&wma))
        writeWmaSettings(WmaSettings {});
}
