// The "Audio Device Settings" dialog on the private sound server: the sine
// source chosen with a 22050 Hz mono 8-bit capture format records that tone in
// that format; the volume moved in the dialog is what pactl reports and a
// pactl change moves the slider; a device loaded or unloaded while the dialog
// is open appears in or leaves its list.
#include "hardware/ui/AudioSrcDlg.h"

#include "graph/Recorder.h"
#include "platform/audio/AudioServices.h"
#include "platform/audio/PulseMixer.h"
#include "settings/SettingsStore.h"
#include "tests/support/DialogDriver.h"
#include "tests/support/ScratchHome.h"
#include "tests/support/Shell.h"
#include "tests/support/StoredSettings.h"

#include <QComboBox>
#include <QSlider>
#include <QTest>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

namespace {

using kestra::test::changedSettings;
using kestra::test::ScratchHome;
using kestra::test::shell;
using kestra::test::storedDword;
using kestra::test::storedRecord;
using kestra::test::StoredSettings;
using kestra::test::storedSettings;
using Changes = decltype(changedSettings({}, {}));

// The name under which the devices list shows the private server's sine source; chooseDevice finds
// the entry by this exact text.
constexpr auto kSine = "Sine source at 440 Hz";

// The sine source's volume as pactl reports it (its one channel), -1 when unreadable.
long pactlSineVolume()
{
    // Reads pactl's report for the one-channel source and takes the number after "mono:". A line
    // such as "Volume: mono: 20000 / …" gives 20000, because strtol skips the space after the
    // colon and stops at the next non-digit.
    const std::string reported = shell("pactl get-source-volume sine");
    const size_t at = reported.find("mono:");
    return at == std::string::npos ? -1 : std::strtol(reported.c_str() + at + 5, nullptr, 10);
}

// DialogDriver provides the dialog object and its lookups by object name (list, control, choose).
// These tests add only the server checks and the volume reset.
class AudioSrcDlgServerTest : public ::testing::Test, public kestra::test::DialogDriver<CAudioSrcDlg> {
protected:
    void SetUp() override
    {
        // An ASSERT in SetUp stops the test before its body runs. So without PULSE_SERVER none of
        // these tests can reach a sound server other than the private one.
        ASSERT_NE(std::getenv("PULSE_SERVER"), nullptr) << "runs against the private sound server";
        kestra::audio::RegisterAudioServices();
        // 65536 is PulseAudio's normal (100%) volume, so every test starts with the sine source at
        // full. TheVolumeIsThePactlVolumeBothWays relies on this when it expects the slider at its
        // maximum, 65535.
        ASSERT_EQ(std::system("pactl set-source-volume sine 65536"), 0);
    }
    void TearDown() override
    {
        // The dialog goes first so that it no longer follows the server when the volume is reset
        // below.
        dialog.reset();
        std::system("pactl set-source-volume sine 65536");
    }
    void open() { DialogDriver::open(nullptr); }
    QSlider* volume() const { return control<QSlider>("volume"); }
    // Returns the entry's index, because the stored settings key their per-device record and the
    // current device by this index.
    int chooseDevice(const char* name)
    {
        const int index = list("devices")->findText(QString::fromUtf8(name));
        EXPECT_GE(index, 0) << name;
        choose(list("devices"), index);
        return index;
    }

    ScratchHome home;
};

TEST_F(AudioSrcDlgServerTest, TheChosenSourceAndFormatAreWhatTheRecorderRecords)
{
    open();
    const int sine = chooseDevice(kSine);
    // The formats page is the sheet's second tab. Its lists are filled for the device chosen on
    // the first page.
    dialog->sheet()->setCurrentIndex(1);
    // The capture source's formats: its rates, 1 and 2 channels, 8 and 16 bits.
    EXPECT_GE(list("rates")->findText(QStringLiteral("22050")), 0);
    EXPECT_EQ(list("channels")->count(), 2);
    EXPECT_EQ(list("channels")->itemText(0), QStringLiteral("1"));
    EXPECT_EQ(list("bits")->count(), 2);
    EXPECT_EQ(list("bits")->itemText(0), QStringLiteral("8"));
    ASSERT_EQ(list("latencies")->count(), 7);
    EXPECT_EQ(list("latencies")->itemText(0), QStringLiteral("500"));
    // First use: the pre-filled record shows.
    EXPECT_EQ(list("rates")->currentText(), QStringLiteral("44100"));
    EXPECT_EQ(list("latencies")->currentText(), QStringLiteral("500"));

    list("rates")->setCurrentText(QStringLiteral("22050"));
    list("channels")->setCurrentText(QStringLiteral("1"));
    list("bits")->setCurrentText(QStringLiteral("8"));
    list("latencies")->setCurrentText(QStringLiteral("100"));
    // Snapshot of the stored settings. After accept, changedSettings must report exactly the
    // current device and that device's record, e.g. "Device Settings 3" holding {22050, 1, 8, 100}
    // if the sine source is entry 3.
    const StoredSettings before = storedSettings();
    dialog->accept();
    EXPECT_EQ(changedSettings(before, storedSettings()),
        (Changes {
            { SettingsValue::CurrentDevice, storedDword(sine) },
            { "Device Settings " + std::to_string(sine), storedRecord(DeviceSettings { 22050, 1, 8, 100 }) },
        }));

    // Recording as the document does: WAV, PCM, from the stored settings.
    SettingsStore().writeWavSettings(WavSettings {});
    const std::string path = (home.tmp() / "sine.wav").string();
    Recorder recorder;
    recorder.format = static_cast<int>(FormatCode::Wav);
    recorder.SetOutput(path, nullptr, 0);
    ASSERT_EQ(recorder.Build(), S_OK);
    ASSERT_EQ(recorder.Run(), S_OK);
    // Records for 2.5 s, about 55125 one-byte samples at 22050 Hz mono 8-bit.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    ASSERT_EQ(recorder.Stop(), S_OK);
    recorder.Teardown();

    std::ifstream in(path, std::ios::binary);
    const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // More than the 44-byte header plus one second of 8-bit mono audio (22050 bytes), so a few
    // samples cannot pass as a recording.
    ASSERT_GT(file.size(), 44u + 22050u);
    WORD tag = 0, channels = 0, bits = 0;
    DWORD rate = 0;
    // Offsets in the standard 44-byte WAV header: format tag at 20, channels at 22, sample rate at
    // 24, bits per sample at 34. A tag of 1 is PCM.
    std::memcpy(&tag, file.data() + 20, 2);
    std::memcpy(&channels, file.data() + 22, 2);
    std::memcpy(&rate, file.data() + 24, 4);
    std::memcpy(&bits, file.data() + 34, 2);
    EXPECT_EQ(tag, 1);
    EXPECT_EQ(channels, 1);
    EXPECT_EQ(rate, 22050u);
    EXPECT_EQ(bits, 8);
    // The tone: rising crossings of the unsigned 8-bit middle, 440 a second.
    const size_t data = file.find("data") + 8;
    ASSERT_LT(data, file.size());
    const auto* samples = reinterpret_cast<const unsigned char*>(file.data() + data);
    const size_t count = file.size() - data;
    int crossings = 0;
    unsigned char low = 255, high = 0;
    for (size_t i = 1; i < count; ++i) {
        // Counts upward crossings of 128, the middle of unsigned 8-bit samples; a 440 Hz tone
        // crosses once per cycle.
        crossings += samples[i - 1] < 128 && samples[i] >= 128;
        low = std::min(low, samples[i]);
        high = std::max(high, samples[i]);
    }
    // A spread of more than 40 between the lowest and highest sample rules out silence or a
    // constant level.
    EXPECT_GT(high - low, 40) << "a tone, not silence";
    // Crossings per second = crossings × 22050 / samples. For example, 1100 crossings in 55125
    // samples gives 440.
    EXPECT_NEAR(crossings * 22050.0 / static_cast<double>(count), 440.0, 10.0);
}

TEST_F(AudioSrcDlgServerTest, StoredValuesNotOfferedShowNoSelectionAndAreKept)
{
    open();
    const int sine = chooseDevice(kSine);
    // None of 22051 Hz, 24 bits or 75 ms is in the page's lists. Only 2 channels is offered.
    const DeviceSettings stored { 22051, 2, 24, 75 }; // a rate, width and latency never offered
    SettingsStore().writeDeviceSettings(stored, sine);
    dialog->sheet()->setCurrentIndex(1);
    // An index of -1 means the combo box shows no selection, instead of snapping to a neighbouring
    // offered value.
    EXPECT_EQ(list("rates")->currentIndex(), -1);
    EXPECT_EQ(list("channels")->currentText(), QStringLiteral("2"));
    EXPECT_EQ(list("bits")->currentIndex(), -1);
    EXPECT_EQ(list("latencies")->currentIndex(), -1);
    list("channels")->setCurrentText(QStringLiteral("1"));
    dialog->accept();
    DeviceSettings written;
    SettingsStore().readDeviceSettings(&written, sine);
    // Only the channel count the user changed is rewritten. The values the page could not show
    // come back exactly as stored.
    EXPECT_EQ(storedRecord(written), storedRecord(DeviceSettings { 22051, 1, 24, 75 }));
}

TEST_F(AudioSrcDlgServerTest, TheVolumeIsThePactlVolumeBothWays)
{
    open();
    chooseDevice(kSine);
    ASSERT_TRUE(volume()->isEnabled());
    // The pactl volume 65536 set in SetUp shows as the slider's maximum, 65535.
    EXPECT_EQ(volume()->value(), 65535);

    volume()->setValue(30000);
    // pulseVolumeOf maps a slider value to the pactl volume the dialog sets, so both sides are
    // converted the same way.
    EXPECT_EQ(pactlSineVolume(), static_cast<long>(kestra::audio::pulseVolumeOf(30000)));

    ASSERT_EQ(std::system("pactl set-source-volume sine 20000"), 0);
    // QTRY polls while running the event loop, for up to 3 s, until the server's change
    // notification has reached the slider.
    QTRY_COMPARE_WITH_TIMEOUT(volume()->value(), static_cast<int>(kestra::audio::mixerVolumeOf(20000)), 3000);
    EXPECT_EQ(pactlSineVolume(), 20000); // following does not write back
}

TEST_F(AudioSrcDlgServerTest, ADeviceLoadedWhileOpenAppearsAndUnloadedGoes)
{
    open();
    chooseDevice(kSine);
    const int before = list("devices")->count();
    // Loading a null sink adds a monitor source. pactl prints the new module's number, which atoi
    // turns into the id used to unload it.
    const std::string module = shell(
        "pactl load-module module-null-sink sink_name=dialog_test sink_properties=device.description=DialogTest",
        nullptr, false);
    const int id = std::atoi(module.c_str());
    ASSERT_GT(id, 0) << module;
    // Unloads the module if an assertion ends the test early. Stderr is discarded because on the
    // normal path the explicit unload below has already removed it.
    struct Unload {
        int id;
        ~Unload() { std::system(("pactl unload-module " + std::to_string(id) + " 2>/dev/null").c_str()); }
    } unload { id };

    // The dialog lists the null sink's monitor under the description given at load time.
    const QString added = QStringLiteral("Monitor of DialogTest");
    QTRY_VERIFY_WITH_TIMEOUT(list("devices")->findText(added) >= 0, 3000);
    EXPECT_EQ(list("devices")->count(), before + 1);
    EXPECT_EQ(list("devices")->currentText(), QString::fromUtf8(kSine)); // the chosen device stays chosen

    ASSERT_EQ(std::system(("pactl unload-module " + std::to_string(id)).c_str()), 0);
    QTRY_VERIFY_WITH_TIMEOUT(list("devices")->findText(added) < 0, 3000);
    EXPECT_EQ(list("devices")->count(), before);
    EXPECT_EQ(list("devices")->currentText(), QString::fromUtf8(kSine));
}

} // namespace
