// The recorder's persistent settings: named values under the per-user
// registry key "HKEY_CURRENT_USER\Software\Dravik Solutions\Kestra".
//
// Nothing is cached. Users of a setting make a short-lived store, call one
// read or write per value and let it go; every operation opens the key,
// touches one value and leaves the key open only until the next operation or
// the store's end. A value written by one part is seen by the next reader at
// once, in this process or another.
//
// Reads fill the caller's variable only on success (the caller pre-fills its
// defaults), except where noted. A value of the wrong registry type, or too
// long for its record, reads as missing. Writes report whether the value was
// stored.
//
// A store is used by one thread at a time; any number of stores may exist.
#pragma once

#include "platform/win/Registry.h"
#include "settings/SettingsRecords.h"

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

// The names of the stored values.
namespace SettingsValue {
inline constexpr char Format[] = "Format";
inline constexpr char Mp3Configuration[] = "MP3 Configuration";
inline constexpr char WmaConfiguration[] = "WMA Configuration";
inline constexpr char OggConfiguration[] = "OGG Configuration";
inline constexpr char WavConfiguration[] = "WAV Configuration";
inline constexpr char DeviceSettingsFormat[] = "Device Settings %d";
inline constexpr char CurrentDevice[] = "Current Device";
inline constexpr char PreviewAudio[] = "Preview Audio";
inline constexpr char PlaybackVolume[] = "Playback Vol";
inline constexpr char AudioFilename[] = "Audio Filename";
inline constexpr char OpenDirectory[] = "Open Directory";
inline constexpr char Overwrite[] = "Overwriting Behaviour";
inline constexpr char AutoUpdate[] = "Auto Update";
inline constexpr char ShowToolTips[] = "Show ToolTips";
inline constexpr char LastChecked[] = "Last Checked";
inline constexpr char FirstStartMarker[] = "Virgin";
} // namespace SettingsValue

class SettingsStore {
public:
    SettingsStore() = default;
    ~SettingsStore();
    SettingsStore(const SettingsStore&) = delete;
    SettingsStore& operator=(const SettingsStore&) = delete;

    // Opens the key, creating it when missing; closes a key left open before.
    bool open();

    // Stores 200 into `format` first, so a missing value yields 200.
    bool readFormat(FormatCode& format);
    bool writeFormat(FormatCode format);

    // Records may be stored shorter than the record: such a value fills only
    // its own length of the pre-filled record.
    bool readMp3Settings(Mp3Settings* settings);
    bool writeMp3Settings(const Mp3Settings& settings);
    bool readWmaSettings(WmaSettings* settings);
    bool writeWmaSettings(const WmaSettings& settings);
    bool readOggSettings(OggSettings* settings);
    bool writeOggSettings(const OggSettings& settings);
    bool readWavSettings(WavSettings* settings);
    bool writeWavSettings(const WavSettings& settings);

    // True whenever the key opened: a missing value leaves the pre-filled record as it is.
    bool readDeviceSettings(DeviceSettings* settings, int deviceNumber);
    bool writeDeviceSettings(const DeviceSettings& settings, int deviceNumber);

    bool readCurrentDevice(DWORD& device);
    bool writeCurrentDevice(DWORD device);
    // Bit 0: the chosen line may be monitored; bit 1: the user wants to monitor.
    bool readPreviewAudio(DWORD& preview);
    bool writePreviewAudio(DWORD preview);
    bool readPlaybackVolume(DWORD& volume);
    bool writePlaybackVolume(DWORD volume);

    // The output file-name template. A stored template gets the extension of
    // the stored format in place of its own (one without an extension stays as
    // it is); without one, the default is the music folder's "Dravik Audio"
    // sub-folder (created here) with "dravikaudio" and the format's extension.
    bool readAudioFilename(std::string& path);
    bool writeAudioFilename(const std::string& path);
    // The last folder a file was opened from; when missing, the template
    // (a file path: the caller takes its folder).
    bool readOpenDirectory(std::string& path);
    bool writeOpenDirectory(const std::string& path);

    // Booleans once the key is open always store into the caller's variable;
    // a missing value or one of the wrong type yields false.
    bool readOverwrite(bool& overwrite);
    bool writeOverwrite(bool overwrite);
    bool readAutoUpdate(bool& autoUpdate);
    bool writeAutoUpdate(bool autoUpdate);
    bool readShowToolTips(bool& show);
    bool writeShowToolTips(bool show);

    // Seconds since 1970-01-01 UTC, low 32 bits.
    bool readLastChecked(DWORD& time);
    bool writeLastChecked(std::int64_t time);
    // Whether the first-start marker exists; writing stores a pseudo-random number.
    bool readFirstStartMarker();
    bool writeFirstStartMarker();

    // ".wma", ".mp3", ".ogg" or ".wav" for the stored format (200 when
    // missing), empty for any other code.
    std::string formatExtension();

    // Writes every missing default, as the recorder does once at start-up.
    void ensureDefaults();

private:
    std::optional<std::vector<BYTE>> query(
        const char* name, DWORD capacity, std::initializer_list<DWORD> types);
    bool set(const char* name, DWORD type, const void* data, std::size_t size);
    bool readDword(const char* name, DWORD& value);
    bool writeDword(const char* name, DWORD value);
    bool readBool(const char* name, bool& value);
    std::optional<std::string> readString(const char* name, DWORD capacity);
    bool writeString(const char* name, const std::string& text);
    template <typename Record> bool readRecord(const char* name, Record* record);
    template <typename Record> bool writeRecord(const char* name, const Record& record);
    void close();

    HKEY key_ = nullptr;
};

// ".wma", ".mp3", ".ogg" or ".wav" for a format code, empty for any other.
std::string FormatExtension(FormatCode format);
