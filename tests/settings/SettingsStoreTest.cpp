/*
 * Tests SettingsStore, which keeps the application's settings as values under a single registry
 * key. The tests cover defaults on a first start, round trips of every value, values of the wrong
 * type or length, the filename template and its extension, and a key that cannot be made.
 * storedValues and storeRaw use direct registry calls to inspect and plant values outside the
 * store. hex, dword and text build the expected bytes.
 */
#include "settings/SettingsStore.h"

#include "tests/support/ScratchHome.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>

namespace {

using kestra::test::ScratchHome;

struct StoredValue {
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
    bool operator==(const StoredValue&) const = default;
};

// Reads pairs of hex digits into bytes; an odd trailing digit is dropped, so "44ac0" gives 44,ac.
std::vector<BYTE> hex(std::string_view digits)
{
    std::vector<BYTE> out;
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(static_cast<BYTE>(std::stoi(std::string(digits.substr(i, 2)), nullptr, 16)));
    return out;
}

std::vector<BYTE> dword(DWORD v)
{
    std::vector<BYTE> b(4);
    std::memcpy(b.data(), &v, 4);
    return b;
}

// Appends the NUL that string values carry, so text("1") is two bytes.
std::vector<BYTE> text(std::string_view s)
{
    std::vector<BYTE> b(s.begin(), s.end());
    b.push_back(0);
    return b;
}

class SettingsStoreTest : public ::testing::Test {
protected:
    // Every value under the key, as stored.
    static std::map<std::string, StoredValue> storedValues()
    {
        std::map<std::string, StoredValue> values;
        HKEY key = nullptr;
        if (RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Dravik Solutions\\Kestra", 0, KEY_READ, &key))
            return values;
        // Both buffers hold 256 bytes. The loop ends at the first call that does not succeed,
        // including a value too large for these buffers, so the map then stops early. Sizes are
        // reset on each pass because each call overwrites them.
        char name[256];
        BYTE data[256];
        DWORD nameSize = sizeof name, dataSize = sizeof data, type = 0;
        for (DWORD i = 0;
             RegEnumValueA(key, i, name, &nameSize, nullptr, &type, data, &dataSize) == ERROR_SUCCESS;
             ++i, nameSize = sizeof name, dataSize = sizeof data) {
            // Indexing by name relies on the NUL that RegEnumValueA writes after it.
            values[name] = StoredValue { type, std::vector<BYTE>(data, data + dataSize) };
        }
        RegCloseKey(key);
        return values;
    }

    // Stores a raw value of any type, as a damaged or foreign file could hold it.
    static void storeRaw(const char* name, DWORD type, const std::vector<BYTE>& data)
    {
        HKEY key = nullptr;
        // A failed ASSERT here returns only from this helper; the test that called it goes on.
        ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Dravik Solutions\\Kestra", 0, nullptr, 0,
                      KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
        ASSERT_EQ(
            RegSetValueExA(key, name, 0, type, data.data(), static_cast<DWORD>(data.size())), ERROR_SUCCESS);
        RegCloseKey(key);
    }

    // The expected default template under home's Music folder, with the extension appended.
    std::string musicTemplate(const char* extension) const
    {
        return (home.home() / "Music" / "Dravik Audio" / "dravikaudio").string() + extension;
    }

    ScratchHome home;
};

TEST_F(SettingsStoreTest, FreshAccountGetsTheDefaultsByteForByte)
{
    SettingsStore().ensureDefaults();
    // Map equality means these values and no others are stored, so the template path is not among
    // them.
    const std::map<std::string, StoredValue> expected = {
        { "Auto Update", { REG_DWORD, dword(0) } },
        { "Current Device", { REG_DWORD, dword(0) } },
        { "Format", { REG_DWORD, dword(200) } },
        { "MP3 Configuration",
            { REG_BINARY,
                hex("80000000"
                    "40000000"
                    "80000000"
                    "04000000"
                    "44ac0000"
                    "05000000"
                    "02000000"
                    "00000001") } },
        { "OGG Configuration",
            { REG_BINARY,
                hex("40000000"
                    "80000000"
                    "70000000"
                    "01000000"
                    "000000000000e03f") } },
        { "Overwriting Behaviour", { REG_DWORD, dword(0) } },
        { "Playback Vol", { REG_DWORD, dword(70) } },
        { "Preview Audio", { REG_DWORD, dword(0) } },
        { "Show ToolTips", { REG_DWORD, dword(1) } },
        { "WAV Configuration", { REG_BINARY, hex("ffffffffffffffff") } },
        { "WMA Configuration", { REG_BINARY, hex("000000001800000000000000") } },
    };
    EXPECT_EQ(storedValues(), expected);
    // The template's folder is made, the template itself is not stored.
    EXPECT_TRUE(std::filesystem::is_directory(home.home() / "Music" / "Dravik Audio"));

    // A second start changes nothing, and values the user set stay.
    SettingsStore().writePlaybackVolume(30);
    SettingsStore().ensureDefaults();
    DWORD volume = 0;
    EXPECT_TRUE(SettingsStore().readPlaybackVolume(volume));
    EXPECT_EQ(volume, 30u);
    // The count is unchanged, so the second ensureDefaults added nothing.
    EXPECT_EQ(storedValues().size(), expected.size());
}

TEST_F(SettingsStoreTest, EveryValueReadsBackWhatWasWritten)
{
    SettingsStore store;
    Mp3Settings mp3;
    mp3.bitrate = 320;
    mp3.constantBitrate = 0;
    OggSettings ogg;
    // A negative fraction checks that the quality round-trips exactly when compared with ==.
    ogg.quality = -0.1;
    WmaSettings wma { 3, 64, 1 };
    WavSettings wav { 2, 5 };
    DeviceSettings device { 48000, 1, 24, 200 };
    ASSERT_TRUE(store.writeFormat(FormatCode::Ogg));
    ASSERT_TRUE(store.writeMp3Settings(mp3));
    ASSERT_TRUE(store.writeOggSettings(ogg));
    ASSERT_TRUE(store.writeWmaSettings(wma));
    ASSERT_TRUE(store.writeWavSettings(wav));
    ASSERT_TRUE(store.writeDeviceSettings(device, 3));
    ASSERT_TRUE(store.writeCurrentDevice(3));
    ASSERT_TRUE(store.writePreviewAudio(3));
    ASSERT_TRUE(store.writePlaybackVolume(55));
    ASSERT_TRUE(store.writeAudioFilename("/rec/take.ogg"));
    ASSERT_TRUE(store.writeOpenDirectory("/rec/in"));
    ASSERT_TRUE(store.writeOverwrite(true));
    ASSERT_TRUE(store.writeAutoUpdate(true));
    ASSERT_TRUE(store.writeShowToolTips(false));
    ASSERT_TRUE(store.writeLastChecked(0x100000005LL)); // low 32 bits are kept
    // The first-start marker reads false until it is written.
    EXPECT_FALSE(store.readFirstStartMarker());
    ASSERT_TRUE(store.writeFirstStartMarker());
    EXPECT_TRUE(store.readFirstStartMarker());

    SettingsStore reader;
    FormatCode format;
    Mp3Settings mp3Read;
    OggSettings oggRead;
    WmaSettings wmaRead;
    WavSettings wavRead;
    DeviceSettings deviceRead, otherDevice;
    DWORD currentDevice = 0, preview = 0, volume = 0, lastChecked = 0;
    std::string audioFilename, openDirectory;
    bool overwrite = false, autoUpdate = false, toolTips = true;
    EXPECT_TRUE(reader.readFormat(format));
    EXPECT_EQ(format, FormatCode::Ogg);
    EXPECT_TRUE(reader.readMp3Settings(&mp3Read));
    // Records are compared byte for byte, as stored.
    EXPECT_EQ(std::memcmp(&mp3Read, &mp3, sizeof mp3), 0);
    EXPECT_TRUE(reader.readOggSettings(&oggRead));
    EXPECT_EQ(oggRead.quality, -0.1);
    EXPECT_TRUE(reader.readWmaSettings(&wmaRead));
    EXPECT_EQ(std::memcmp(&wmaRead, &wma, sizeof wma), 0);
    EXPECT_TRUE(reader.readWavSettings(&wavRead));
    EXPECT_EQ(std::memcmp(&wavRead, &wav, sizeof wav), 0);
    EXPECT_TRUE(reader.readDeviceSettings(&deviceRead, 3));
    EXPECT_EQ(std::memcmp(&deviceRead, &device, sizeof device), 0);
    EXPECT_TRUE(reader.readDeviceSettings(&otherDevice, 0)); // missing: the pre-filled record stands
    EXPECT_EQ(otherDevice.sampleRate, 44100);
    EXPECT_EQ(otherDevice.latency, 500);
    EXPECT_TRUE(reader.readCurrentDevice(currentDevice));
    EXPECT_EQ(currentDevice, 3u);
    EXPECT_TRUE(reader.readPreviewAudio(preview));
    EXPECT_EQ(preview, 3u);
    EXPECT_TRUE(reader.readPlaybackVolume(volume));
    EXPECT_EQ(volume, 55u);
    EXPECT_TRUE(reader.readAudioFilename(audioFilename));
    EXPECT_EQ(audioFilename, "/rec/take.ogg");
    EXPECT_TRUE(reader.readOpenDirectory(openDirectory));
    EXPECT_EQ(openDirectory, "/rec/in");
    EXPECT_TRUE(reader.readOverwrite(overwrite));
    EXPECT_TRUE(overwrite);
    EXPECT_TRUE(reader.readAutoUpdate(autoUpdate));
    EXPECT_TRUE(autoUpdate);
    EXPECT_TRUE(reader.readShowToolTips(toolTips));
    EXPECT_FALSE(toolTips);
    EXPECT_TRUE(reader.readLastChecked(lastChecked));
    EXPECT_EQ(lastChecked, 5u);
    // formatExtension follows the stored Ogg format.
    EXPECT_EQ(reader.formatExtension(), ".ogg");
}

// A value of the wrong registry type reads as missing: the caller's value
// stands (readFormat yields 200, booleans false).
TEST_F(SettingsStoreTest, WrongTypesReadAsMissing)
{
    // Every numeric, flag and record value is planted as a string, the filename as a DWORD and the
    // folder as binary, so each read meets a type it does not accept.
    for (const char* name : { "Format", "Current Device", "Preview Audio", "Playback Vol", "Last Checked",
             "Virgin", "Overwriting Behaviour", "Auto Update", "Show ToolTips", "MP3 Configuration",
             "WMA Configuration", "OGG Configuration", "WAV Configuration", "Device Settings 0" })
        storeRaw(name, REG_SZ, text("1"));
    storeRaw("Audio Filename", REG_DWORD, dword(1));
    storeRaw("Open Directory", REG_BINARY, text("/rec"));

    SettingsStore store;
    FormatCode format = FormatCode::Wav;
    EXPECT_FALSE(store.readFormat(format));
    // format starts as Wav, so the Wma result shows that readFormat wrote its default into it.
    EXPECT_EQ(format, FormatCode::Wma);
    DWORD number = 77;
    EXPECT_FALSE(store.readCurrentDevice(number));
    EXPECT_FALSE(store.readPreviewAudio(number));
    EXPECT_FALSE(store.readPlaybackVolume(number));
    EXPECT_FALSE(store.readLastChecked(number));
    // One variable passes through four failed reads, and none of them changes it.
    EXPECT_EQ(number, 77u);
    EXPECT_FALSE(store.readFirstStartMarker());
    for (auto read :
        { &SettingsStore::readOverwrite, &SettingsStore::readAutoUpdate, &SettingsStore::readShowToolTips }) {
        bool flag = true;
        EXPECT_FALSE((store.*read)(flag));
        // Flags are set to false on failure, unlike numbers.
        EXPECT_FALSE(flag);
    }
    Mp3Settings mp3;
    WmaSettings wma;
    OggSettings ogg;
    WavSettings wav;
    DeviceSettings device;
    EXPECT_FALSE(store.readMp3Settings(&mp3));
    EXPECT_FALSE(store.readWmaSettings(&wma));
    EXPECT_FALSE(store.readOggSettings(&ogg));
    EXPECT_FALSE(store.readWavSettings(&wav));
    // The device read still returns true at index 0, keeping the pre-filled record.
    EXPECT_TRUE(store.readDeviceSettings(&device, 0));
    EXPECT_EQ(mp3.bitrate, 128); // untouched by the string's bytes
    EXPECT_EQ(wma.codecIndex, 0);
    EXPECT_EQ(ogg.minBitrate, 64);
    EXPECT_EQ(wav.compressorIndex, -1);
    EXPECT_EQ(device.sampleRate, 44100);
    std::string path;
    // Path reads return true with the music template and the default format's extension, .wma,
    // because Format cannot be read.
    EXPECT_TRUE(store.readAudioFilename(path));
    EXPECT_EQ(path, musicTemplate(".wma"));
    EXPECT_TRUE(store.readOpenDirectory(path));
    EXPECT_EQ(path, musicTemplate(".wma"));

    // Start-up replaces what it reads as missing.
    store.ensureDefaults();
    const auto values = storedValues();
    EXPECT_EQ(values.at("Show ToolTips"), (StoredValue { REG_DWORD, dword(1) }));
    EXPECT_EQ(values.at("Format"), (StoredValue { REG_DWORD, dword(200) }));
    EXPECT_EQ(
        values.at("Device Settings 0"), (StoredValue { REG_SZ, text("1") })); // never written by start-up
}

TEST_F(SettingsStoreTest, RecordLengthsAndStringTerminators)
{
    SettingsStore store;
    // A shorter value fills only its own length.
    storeRaw("WMA Configuration", REG_BINARY, hex("07000000"));
    WmaSettings wma;
    EXPECT_TRUE(store.readWmaSettings(&wma));
    // Four bytes set codecIndex to 7, and the following formatValue keeps its default of 24.
    EXPECT_EQ(wma.codecIndex, 7);
    EXPECT_EQ(wma.formatValue, 24);
    // A longer one fails and leaves the defaults.
    storeRaw("MP3 Configuration", REG_BINARY, std::vector<BYTE>(40, 0));
    Mp3Settings mp3;
    EXPECT_FALSE(store.readMp3Settings(&mp3));
    EXPECT_EQ(mp3.bitrate, 128);
    storeRaw("Device Settings 1", REG_BINARY, std::vector<BYTE>(13, 0));
    DeviceSettings device;
    // Unlike the MP3 record, the 13-byte device value reads as success, and channels is 2 after
    // it.
    EXPECT_TRUE(store.readDeviceSettings(&device, 1));
    EXPECT_EQ(device.channels, 2);

    // Strings must end in NUL; the expandable type is accepted as it is.
    std::string path;
    // Five bytes without a terminator read as missing; the template comes back, and the call still
    // returns true.
    storeRaw("Audio Filename", REG_SZ, { 'x', '.', 'w', 'm', 'a' });
    EXPECT_TRUE(store.readAudioFilename(path));
    EXPECT_EQ(path, musicTemplate(".wma"));
    // REG_EXPAND_SZ comes back verbatim, with $HOME not expanded.
    storeRaw("Audio Filename", REG_EXPAND_SZ, text("$HOME/take.wma"));
    EXPECT_TRUE(store.readAudioFilename(path));
    EXPECT_EQ(path, "$HOME/take.wma");

    // A folder of any length Linux allows is remembered.
    const std::string longFolder = "/" + std::string(300, 'd') + "/" + std::string(200, 'e');
    // The path is 502 characters: a slash, 300 characters, a slash and 200 more.
    ASSERT_TRUE(store.writeOpenDirectory(longFolder));
    EXPECT_TRUE(store.readOpenDirectory(path));
    EXPECT_EQ(path, longFolder);
}

// The stored template takes the stored format's extension.
TEST_F(SettingsStoreTest, TemplateTakesTheFormatsExtension)
{
    // Only the extension of the last path component is replaced, whatever its letter case, and
    // only after its last dot. A name without one gets the format's extension appended, including
    // a name that starts with a dot. An unknown format code removes the extension and adds none.
    struct Case {
        const char* stored; // null: none stored
        FormatCode format;
        std::string expected; // "~" stands for the music folder's template
    } cases[] = {
        { "/rec/take.wav", FormatCode::Wma, "/rec/take.wma" },
        { "/x.wav/take.wav", FormatCode::Wma, "/x.wav/take.wma" },
        // A name without an extension gets the format's (it would otherwise
        // name a file of any kind, and the numbering would not apply).
        { "/rec/take", FormatCode::Mp3, "/rec/take.mp3" },
        { "/rec.d/take", FormatCode::Mp3, "/rec.d/take.mp3" },
        { "/rec/.take", FormatCode::Mp3, "/rec/.take.mp3" },
        { "/rec/take.WAV", FormatCode::Wav, "/rec/take.wav" },
        { "/rec/take.mp3", FormatCode::Mp3, "/rec/take.mp3" },
        { "/rec/take.old.flac", FormatCode::Ogg, "/rec/take.old.ogg" },
        { "/rec/take.wav", static_cast<FormatCode>(7), "/rec/take" },
        { nullptr, FormatCode::Mp3, "~.mp3" },
        { nullptr, FormatCode::Wav, "~.wav" },
    };
    // Each case makes its own ScratchHome, so rows with no stored name see a fresh account. The
    // expected template is built from caseHome, the home made last.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored ? c.stored : "(none)");
        ScratchHome caseHome;
        SettingsStore store;
        ASSERT_TRUE(store.writeFormat(c.format));
        if (c.stored) {
            ASSERT_TRUE(store.writeAudioFilename(c.stored));
        }
        std::string path;
        EXPECT_TRUE(store.readAudioFilename(path));
        const std::string expected = c.expected.starts_with('~')
            ? (caseHome.home() / "Music" / "Dravik Audio" / "dravikaudio").string() + c.expected.substr(1)
            : c.expected;
        EXPECT_EQ(path, expected);
    }
}

TEST_F(SettingsStoreTest, FormatExtensions)
{
    SettingsStore store;
    EXPECT_EQ(store.formatExtension(), ".wma"); // nothing stored
    const std::pair<FormatCode, const char*> cases[] = {
        { FormatCode::Wma, ".wma" },
        { FormatCode::Mp3, ".mp3" },
        { FormatCode::Ogg, ".ogg" },
        { FormatCode::Wav, ".wav" },
        { static_cast<FormatCode>(0), "" },
        { static_cast<FormatCode>(204), "" },
    };
    // Codes outside the four known formats, such as 0 and 204, give an empty extension.
    for (const auto& [format, extension] : cases) {
        ASSERT_TRUE(store.writeFormat(format));
        EXPECT_EQ(store.formatExtension(), extension);
    }
}

// Without a usable key every read fails, every write reports failure, and
// start-up runs on the built-in defaults.
TEST_F(SettingsStoreTest, KeyThatCannotBeMade)
{
    std::filesystem::create_directories(home.configHome().parent_path());
    ScratchHome::writeFile(home.configHome(), "a file where the folder belongs");

    SettingsStore store;
    // ensureDefaults runs first, and the last line checks that it left the plain file untouched.
    store.ensureDefaults();
    EXPECT_FALSE(store.open());
    EXPECT_FALSE(store.writePlaybackVolume(50));
    EXPECT_FALSE(store.writeMp3Settings(Mp3Settings {}));
    EXPECT_FALSE(store.writeDeviceSettings(DeviceSettings {}, 0));
    DWORD volume = 70;
    EXPECT_FALSE(store.readPlaybackVolume(volume));
    EXPECT_EQ(volume, 70u);
    DeviceSettings device;
    // Here the device read fails, whereas a wrong-typed value at index 0 read as true.
    EXPECT_FALSE(store.readDeviceSettings(&device, 0));
    std::string path;
    // Path reads still succeed, with the template built from the defaults.
    EXPECT_TRUE(store.readAudioFilename(path));
    EXPECT_EQ(path, musicTemplate(".wma"));
    EXPECT_EQ(ScratchHome::readFile(home.configHome()), "a file where the folder belongs");
}

} // namespace
