// The "Audio Device Settings" dialog's first page against cards the sound
// server cannot show (test mixer driver): devices and their lines, a device
// without lines, the preview permission of analog and other lines, the
// recording volume both ways, changes made by another program, Cancel
// restoring the line, and OK writing "Current Device" only.
#include "hardware/ui/AudioSrcDlg.h"

#include "settings/SettingsStore.h"
#include "tests/hardware/TestMixerDriver.h"
#include "tests/support/DialogDriver.h"
#include "tests/support/ScratchHome.h"
#include "tests/support/StoredSettings.h"

#include <QComboBox>
#include <QSlider>
#include <QTest>
#include <gtest/gtest.h>

namespace {

using kestra::test::changedSettings;
using kestra::test::ScratchHome;
using kestra::test::storedDword;
using kestra::test::StoredSettings;
using kestra::test::storedSettings;
using Changes = decltype(changedSettings({}, {}));

// Three lines with the microphone selected and distinct volumes (30000, 20000, 10000), so a test
// can tell from the slider which line the dialog is showing.
std::shared_ptr<TestMixerCard> microphoneAndLineIn(const std::string& name)
{
    auto card = std::make_shared<TestMixerCard>();
    card->name = name;
    card->items = {
        { "Microphone", MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE },
        { "Line In", MIXERLINE_COMPONENTTYPE_SRC_LINE },
        { "Stereo Mix", MIXERLINE_COMPONENTTYPE_SRC_ANALOG },
    };
    card->selection = { 1, 0, 0 };
    card->volumes = { 30000, 20000, 10000 };
    return card;
}

class AudioSrcDlgTest : public ::testing::Test, public kestra::test::DialogDriver<CAudioSrcDlg> {
protected:
    void SetUp() override
    {
        // Two cards with equal lines that differ only by name. installMixerDriver returns the
        // driver it replaces, which TearDown puts back.
        driver_->cards = { microphoneAndLineIn("First Card"), microphoneAndLineIn("Second Card") };
        previous_ = kestra::audio::installMixerDriver(driver_);
    }
    void TearDown() override
    {
        // The dialog is destroyed while the test driver is still installed, so its mixer handles
        // are closed against the cards they were opened on.
        dialog.reset();
        kestra::audio::installMixerDriver(previous_);
    }
    void open() { DialogDriver::open(nullptr); }
    QSlider* volume() const { return control<QSlider>("volume"); }
    TestMixerCard& card(size_t i) { return *driver_->cards.at(i); }
    static DWORD preview()
    {
        // readPreviewAudio writes into the reference. If the read leaves it untouched, the
        // starting value comes back, and it matches no expectation in these tests.
        DWORD value = 0xDEAD;
        SettingsStore().readPreviewAudio(value);
        return value;
    }

    ScratchHome home;
    std::shared_ptr<TestMixerDriver> driver_ = std::make_shared<TestMixerDriver>();
    std::shared_ptr<kestra::audio::MixerDriver> previous_;
};

TEST_F(AudioSrcDlgTest, FirstUseShowsTheFirstDeviceAndOkWritesTheCurrentDeviceOnly)
{
    open();
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Audio Device Settings"));
    EXPECT_EQ(dialog->sheet()->tabText(0), QStringLiteral("Audio Device"));
    EXPECT_EQ(dialog->sheet()->tabText(1), QStringLiteral("Device Settings"));
    ASSERT_EQ(list("devices")->count(), 2);
    EXPECT_EQ(list("devices")->itemText(1), QStringLiteral("Second Card"));
    EXPECT_EQ(list("devices")->currentIndex(), 0);
    ASSERT_EQ(list("ports")->count(), 3);
    EXPECT_EQ(list("ports")->currentText(), QStringLiteral("Microphone"));
    EXPECT_TRUE(volume()->isEnabled());
    EXPECT_EQ(volume()->maximum(), 65535);
    EXPECT_EQ(volume()->value(), 30000);
    // A tenth of the 65535 range, in integer division: 65535 / 10 = 6553.
    EXPECT_EQ(volume()->tickInterval(), 6553);
    EXPECT_EQ(preview(), 1u); // the microphone may be monitored

    const StoredSettings before = storedSettings();
    dialog->accept();
    // Opening and accepting with the first device changes only "Current Device", stored as 0.
    EXPECT_EQ(changedSettings(before, storedSettings()), (Changes { { SettingsValue::CurrentDevice, storedDword(0) } }));
}

TEST_F(AudioSrcDlgTest, AStoredDeviceThatIsGoneShowsTheFirst)
{
    // Index 5 does not exist with two cards, so the dialog falls back to the first device and
    // reports 0 until another is chosen.
    SettingsStore().writeCurrentDevice(5);
    open();
    EXPECT_EQ(list("devices")->currentIndex(), 0);
    EXPECT_EQ(dialog->currentDevice(), 0);
    choose(list("devices"), 1);
    EXPECT_EQ(dialog->currentDevice(), 1);
    const StoredSettings before = storedSettings();
    dialog->accept();
    EXPECT_EQ(changedSettings(before, storedSettings()), (Changes { { SettingsValue::CurrentDevice, storedDword(1) } }));
}

TEST_F(AudioSrcDlgTest, ADeviceWithoutLinesDisablesTheVolumeAndKeepsThePreviewSetting)
{
    struct Case {
        const char* what;
        DWORD selectType;
        std::vector<TestMixerItem> items;
    };
    // Both cards end up with no lines to list: with select type 0 the one item is not offered, and
    // a selection control with no items offers nothing.
    const Case cases[] = {
        { "no selection control", 0, { { "Microphone" } } },
        { "a selection control without items", MIXERCONTROL_CONTROLTYPE_MUX, {} },
    };
    for (const Case& c : cases) {
        auto bare = std::make_shared<TestMixerCard>();
        bare->selectType = c.selectType;
        bare->items = c.items;
        bare->selection.assign(c.items.size(), 0);
        bare->volumes.assign(c.items.size(), 0);
        driver_->cards = { bare };
        SettingsStore().writePreviewAudio(2);
        open();
        EXPECT_EQ(list("ports")->count(), 0) << c.what;
        EXPECT_FALSE(volume()->isEnabled()) << c.what;
        // With no line the disabled slider sits at 32768, and the stored preview value 2 is left
        // as it was.
        EXPECT_EQ(volume()->value(), 32768) << c.what;
        EXPECT_EQ(preview(), 2u) << c.what;
        dialog->accept();
        DWORD device = 9;
        SettingsStore().readCurrentDevice(device);
        EXPECT_EQ(device, 0u);
    }
}

TEST_F(AudioSrcDlgTest, ChoosingALineSetsThePreviewPermissionAndKeepsTheUsersChoice)
{
    struct Case {
        int port;
        DWORD stored;
        DWORD written;
    };
    // Per the expectations, choosing the microphone or line in sets bit 0 of the stored value and
    // the analog mix clears it, while other bits stay. For example, 3 with the mix gives 2, and 2
    // with line in gives 3.
    const Case cases[] = {
        { 2, 3, 2 }, // the analog mix: never monitored
        { 2, 1, 0 },
        { 1, 2, 3 }, // line in
        { 0, 0, 1 }, // microphone
    };
    for (const Case& c : cases) {
        open();
        // Written after opening, so the value under test is the one the line choice produces, not
        // the one opening the dialog wrote.
        SettingsStore().writePreviewAudio(c.stored);
        choose(list("ports"), c.port);
        EXPECT_EQ(preview(), c.written) << "port " << c.port;
        // Choosing a port selects that item on the card's selection control (value 1). The slider
        // then shows that line's own volume.
        EXPECT_EQ(card(0).selection[c.port], 1u);
        EXPECT_EQ(volume()->value(), static_cast<int>(card(0).volumes[c.port]));
        dialog->accept();
    }
}

TEST_F(AudioSrcDlgTest, TheVolumeFollowsTheMixerBothWays)
{
    open();
    volume()->setValue(45000);
    EXPECT_EQ(card(0).volumes[0], 45000u); // heard at once

    // Another program: its own handle on the same card.
    AudioMixer other;
    ASSERT_TRUE(other.selectDevice(nullptr, 0));
    std::vector<MixerLine> lines;
    ASSERT_TRUE(other.recordingLines(lines));
    std::string shortName;
    ASSERT_TRUE(other.findLineVolume(0, shortName));
    ASSERT_TRUE(other.setVolume(12345));
    QTRY_COMPARE_WITH_TIMEOUT(volume()->value(), 12345, 2000);
    EXPECT_EQ(card(0).volumes[0], 12345u); // following does not write back

    ASSERT_TRUE(other.selectLine(1));
    // A line chosen by the other program moves the dialog's port list, and its slider takes that
    // line's volume, 20000.
    QTRY_COMPARE_WITH_TIMEOUT(list("ports")->currentIndex(), 1, 2000);
    EXPECT_EQ(volume()->value(), 20000);
}

TEST_F(AudioSrcDlgTest, CancelMakesTheLineThatRecordedRecordAgain)
{
    SettingsStore().writePreviewAudio(1); // as the microphone allows
    // The settings file's bytes before the dialog opens, compared after Cancel to show that
    // nothing stayed changed.
    const std::string file = home.readRegistry();
    open();
    choose(list("ports"), 2);
    EXPECT_EQ(preview(), 0u);
    volume()->setValue(5000);
    // Cancel selects the microphone again and restores the preview value the mix had cleared, so
    // the stored bytes match the snapshot exactly.
    dialog->reject();
    EXPECT_EQ(card(0).selection, (std::vector<DWORD> { 1, 0, 0 }));
    EXPECT_EQ(card(0).volumes[2], 5000u); // the volume stays as set: it is system-wide
    EXPECT_EQ(home.readRegistry(), file); // the permission follows the line back
}

TEST_F(AudioSrcDlgTest, FallbackLinesMayBeMonitoredAndDriveTheMasterVolume)
{
    // Line In's lookup fails, yet all three items are still listed.
    auto card = microphoneAndLineIn("Odd Card");
    card->items[1].lookupFails = true;
    driver_->cards = { card };
    open();
    EXPECT_EQ(list("ports")->count(), 3);
    choose(list("ports"), 2); // the analog mix, seen through the fallback
    // The mix reached through the fallback is treated as a line that may be monitored (1), unlike
    // the analog mix in the permission test above.
    EXPECT_EQ(preview(), 1u);
    volume()->setValue(777);
    // With no line volume to use, the slider drives the card's master volume.
    EXPECT_EQ(card->masterVolume, 777u);
}

} // namespace
