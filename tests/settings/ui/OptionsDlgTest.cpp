// The "Configure audio recorder" dialog: the second tab follows the format,
// each format page shows its record (values not in a list leave the list
// without a selection), enables its controls by mode, and OK writes exactly
// "Format" and the records of the pages that were shown; Cancel nothing.
#include "settings/ui/FormatPages.h"
#include "settings/ui/OggPage.h"
#include "settings/ui/OptionsDlg.h"

#include "graph/CompressorList.h"
#include "platform/codecs/EncoderServices.h"
#include "settings/SettingsStore.h"
#include "tests/support/DialogDriver.h"
#include "tests/support/ScratchHome.h"
#include "tests/support/StoredSettings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QRadioButton>
#include <QSlider>
#include <QTest>
#include <gtest/gtest.h>

namespace {

using kestra::test::changedSettings;
using kestra::test::ScratchHome;
using kestra::test::storedDword;
using kestra::test::storedRecord;
using kestra::test::StoredSettings;
using kestra::test::storedSettings;
using Changes = decltype(changedSettings({}, {}));

// Each test runs against the fixture's own ScratchHome, whose registry file the Cancel test reads
// directly; the dialog itself is reached through DialogDriver's open, control, list and choose
// helpers.
class OptionsDlgTest : public ::testing::Test, public kestra::test::DialogDriver<COptionsDlg> {
protected:
    // Runs once for the whole suite, before the first test opens the dialog, so every test sees
    // the same registered encoder services.
    static void SetUpTestSuite() { kestra::codecs::RegisterEncoderServices(); }

    // Opens without a parent. A second call in the same test opens the dialog again, and it then
    // shows the settings just written by OK, as the second halves of the Ogg, WMA and WAV tests
    // rely on.
    void open() { DialogDriver::open(nullptr); }
    // Tests call this before reading or changing any page control, because a page's record is
    // written on OK only when that page was shown.
    void showSecondTab() { dialog->sheet()->setCurrentIndex(1); }
    // OK, and what it wrote.
    Changes okChanges()
    {
        // The snapshot is taken just before accept, so anything the test stored earlier (format,
        // defaults, records) stays out of the result. Only what OK itself wrote is reported.
        const StoredSettings before = storedSettings();
        dialog->accept();
        // For example, clicking wav on stored defaults without showing the page yields the single
        // pair Format → 203.
        return changedSettings(before, storedSettings());
    }

    ScratchHome home;
};

TEST_F(OptionsDlgTest, TheSecondTabFollowsTheStoredAndTheChosenFormat)
{
    struct Case {
        DWORD stored;
        const char* button; // checked, or null
        const char* title; // the second tab's, or null for none
    };
    // Codes 200 to 203 map to the four format pages in this order; rows run in sequence, and each
    // one reopens the dialog after storing its code.
    const Case cases[] = {
        { 200, "wma", "WMA Settings" },
        { 201, "mp3", "MP3 Settings" },
        { 202, "ogg", "OGG Settings" },
        { 203, "wav", "WAV Settings" },
        { 250, nullptr, nullptr }, // a code without a page changes nothing
    };
    for (const Case& c : cases) {
        // The cast lets the table hold raw DWORDs, so a code such as 250 can be stored too.
        SettingsStore().writeFormat(static_cast<FormatCode>(c.stored));
        open();
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Configure audio recorder"));
        EXPECT_EQ(dialog->sheet()->tabText(0), QStringLiteral("Audio Format"));
        // Exactly one radio button is checked for a known code, and none for 250. A null c.button
        // short-circuits before a std::string is built from it.
        for (const char* name : { "wma", "mp3", "ogg", "wav" })
            EXPECT_EQ(control<QRadioButton>(name)->isChecked(), c.button && std::string(name) == c.button)
                << c.stored << " " << name;
        if (c.title) {
            ASSERT_EQ(dialog->sheet()->count(), 2);
            EXPECT_EQ(dialog->sheet()->tabText(1).toStdString(), c.title);
        } else {
            EXPECT_EQ(dialog->sheet()->count(), 1);
        }
    }
    // The dialog here is the one opened for 250, with a single tab. Clicking mp3 adds the settings
    // tab, and switching to ogg retitles it without adding a third.
    control<QRadioButton>("mp3")->click();
    EXPECT_EQ(dialog->sheet()->tabText(1), QStringLiteral("MP3 Settings"));
    control<QRadioButton>("ogg")->click();
    EXPECT_EQ(dialog->sheet()->tabText(1), QStringLiteral("OGG Settings"));
    EXPECT_EQ(dialog->sheet()->count(), 2);
}

TEST_F(OptionsDlgTest, OkWithoutVisitingTheSettingsPageWritesTheFormatOnly)
{
    // Defaults are stored first so the dialog opens on a known format. Choosing wav then changes
    // it, and no page record is written because the WAV page is never shown.
    SettingsStore().ensureDefaults();
    open();
    control<QRadioButton>("wav")->click();
    EXPECT_EQ(okChanges(), (Changes { { SettingsValue::Format, storedDword(203) } }));
}

TEST_F(OptionsDlgTest, CancelWritesNothing)
{
    SettingsStore store;
    store.ensureDefaults();
    store.writeFormat(FormatCode::Mp3);
    open();
    showSecondTab();
    // Changes are made on two pages and the format is switched, so OK here would write Format and
    // both page records.
    control<QRadioButton>("vbr")->click();
    control<QCheckBox>("copyright")->setChecked(true);
    dialog->sheet()->setCurrentIndex(0);
    control<QRadioButton>("ogg")->click();
    showSecondTab();
    control<QRadioButton>("bitrateBased")->click();
    // The registry file's whole text is compared, so any change to the file made by Cancel fails
    // the test.
    const std::string file = home.readRegistry();
    dialog->reject();
    EXPECT_EQ(home.readRegistry(), file);
}

TEST_F(OptionsDlgTest, Mp3PageEnablesByModeAndWritesItsRecord)
{
    SettingsStore().writeFormat(FormatCode::Mp3);
    // Tool tips are switched on so the slider's tip text can be checked below.
    SettingsStore().writeShowToolTips(true);
    open(); // first use: no record, the defaults show
    showSecondTab();
    EXPECT_EQ(list("bitrate")->currentText(), QStringLiteral("128"));
    EXPECT_EQ(list("minimum")->currentText(), QStringLiteral("64"));
    EXPECT_EQ(list("maximum")->currentText(), QStringLiteral("128"));
    EXPECT_EQ(list("vbrQuality")->currentText(), QStringLiteral("4"));
    EXPECT_EQ(list("sampleRate")->currentText(), QStringLiteral("44100"));
    EXPECT_EQ(control<QSlider>("quality")->value(), 5);
    EXPECT_FALSE(control<QCheckBox>("crc")->isChecked());
    EXPECT_TRUE(control<QRadioButton>("stereo")->isChecked());
    // The MP3 bitrate list offers 14 entries.
    EXPECT_EQ(list("bitrate")->count(), 14);

    struct Enabling {
        const char* mode;
        bool bitrate;
        bool vbrLists;
    };
    // vbr runs first and cbr second, so each click changes the enabling from the other mode's
    // state rather than from the defaults.
    for (const Enabling& e : { Enabling { "vbr", false, true }, Enabling { "cbr", true, false } }) {
        control<QRadioButton>(e.mode)->click();
        EXPECT_EQ(list("bitrate")->isEnabled(), e.bitrate) << e.mode;
        for (const char* name : { "minimum", "maximum", "vbrQuality" })
            EXPECT_EQ(list(name)->isEnabled(), e.vbrLists) << e.mode << " " << name;
    }

    // Back to vbr, which is the mode the expected record holds.
    control<QRadioButton>("vbr")->click();
    list("minimum")->setCurrentText(QStringLiteral("96"));
    list("maximum")->setCurrentText(QStringLiteral("256"));
    list("vbrQuality")->setCurrentText(QStringLiteral("2"));
    list("sampleRate")->setCurrentText(QStringLiteral("48000"));
    control<QSlider>("quality")->setValue(1);
    // Position 1 gives the same "Best, slow" tip as position 0 in the tip table.
    EXPECT_EQ(control<QSlider>("quality")->toolTip(), QStringLiteral("Encoding Quality: Best, slow"));
    control<QCheckBox>("original")->setChecked(true);
    control<QCheckBox>("crc")->setChecked(true);
    control<QRadioButton>("mono")->click();
    // The first six values follow the controls set above: bitrate 128 (the untouched default),
    // minimum 96, maximum 256, VBR quality 2, rate 48000 and quality 1. The last five carry the
    // mode, channel and check-box choices in the structure's own field order.
    Mp3Settings expected { 128, 96, 256, 2, 48000, 1, 1, 0, 1, 1, 0 };
    // "Format" is written as stored: unchanged.
    EXPECT_EQ(okChanges(), (Changes { { SettingsValue::Mp3Configuration, storedRecord(expected) } }));
}

TEST_F(OptionsDlgTest, Mp3ValuesNotInTheTablesShowNoSelectionAndAreKept)
{
    SettingsStore store;
    store.writeFormat(FormatCode::Mp3);
    // Bitrate 8, VBR quality 12 and rate 22050 are absent from their lists, while the other values
    // match list entries.
    Mp3Settings stored { 8, 64, 128, 12, 22050, 5, 2, 1, 0, 0, 1 };
    store.writeMp3Settings(stored);
    open();
    showSecondTab();
    // An unmatched value leaves the index at -1 instead of selecting a default, and OK then writes
    // the stored value back.
    EXPECT_EQ(list("bitrate")->currentIndex(), -1);
    EXPECT_EQ(list("vbrQuality")->currentIndex(), -1);
    EXPECT_EQ(list("sampleRate")->currentIndex(), -1);
    EXPECT_TRUE(control<QCheckBox>("copyright")->isChecked());
    EXPECT_EQ(okChanges(), Changes {}); // nothing the user chose differs from the record
}

TEST_F(OptionsDlgTest, Mp3QualityTipsByPosition)
{
    // Positions 0 through 9 have tips, while 10 and -1 fall outside that range and give an empty
    // string.
    const std::pair<int, const char*> cases[] = {
        { 0, "Encoding Quality: Best, slow" },
        { 3, "Encoding Quality: Near-best, not too slow" },
        { 4, "Encoding Quality: Good, fast" },
        { 7, "Encoding Quality: Decent, very fast" },
        { 9, "Encoding Quality: Low, lightning fast" },
        { 10, "" },
        { -1, "" },
    };
    // qualityTip is called on the class, so no dialog is needed.
    for (const auto& [position, tip] : cases)
        EXPECT_EQ(CTabPage3::qualityTip(position).toStdString(), tip) << position;
}

TEST_F(OptionsDlgTest, OggFirstUseShowsQualityBasedWithTheListsDisabled)
{
    SettingsStore().writeFormat(FormatCode::Ogg);
    open();
    showSecondTab();
    EXPECT_TRUE(control<QRadioButton>("qualityBased")->isChecked());
    EXPECT_EQ(control<QSlider>("quality")->value(), 0); // 0.5 truncated
    EXPECT_TRUE(control<QSlider>("quality")->isEnabled());
    EXPECT_EQ(list("minimum")->currentText(), QStringLiteral("64"));
    EXPECT_EQ(list("average")->currentText(), QStringLiteral("112"));
    EXPECT_EQ(list("maximum")->currentText(), QStringLiteral("128"));
    // While the quality-based strategy is checked, all three bitrate lists are disabled.
    for (const char* name : { "minimum", "average", "maximum" })
        EXPECT_FALSE(list(name)->isEnabled()) << name;
}

TEST_F(OptionsDlgTest, OggBitrateAndQualityStrategiesWriteTheirRecords)
{
    SettingsStore().writeFormat(FormatCode::Ogg);
    SettingsStore().writeShowToolTips(true);
    open();
    showSecondTab();
    // Switching strategy swaps the enabling: the slider turns off and the lists turn on.
    control<QRadioButton>("bitrateBased")->click();
    EXPECT_FALSE(control<QSlider>("quality")->isEnabled());
    EXPECT_TRUE(list("average")->isEnabled());
    list("minimum")->setCurrentText(QStringLiteral("96"));
    list("average")->setCurrentText(QStringLiteral("128"));
    list("maximum")->setCurrentText(QStringLiteral("160"));
    // Record order is minimum 96, maximum 160, average 128, then strategy 0 (bitrate-based) and
    // quality 0.0. This differs from the order the lists were set in.
    OggSettings byBitrate { 96, 160, 128, 0, 0.0 };
    EXPECT_EQ(okChanges(), (Changes { { SettingsValue::OggConfiguration, storedRecord(byBitrate) } }));

    // Reopening reads the record just written, which restores the bitrate-based strategy.
    open();
    showSecondTab();
    EXPECT_TRUE(control<QRadioButton>("bitrateBased")->isChecked());
    control<QRadioButton>("qualityBased")->click();
    control<QSlider>("quality")->setValue(73);
    EXPECT_EQ(control<QSlider>("quality")->toolTip(), QStringLiteral("Ogg Quality level: 73"));
    // The bitrates are kept from the first half. Strategy becomes 1 and quality 73.0, taken from
    // the slider position.
    OggSettings byQuality { 96, 160, 128, 1, 73.0 };
    EXPECT_EQ(okChanges(), (Changes { { SettingsValue::OggConfiguration, storedRecord(byQuality) } }));
}

TEST_F(OptionsDlgTest, OggBitratesNotInTheListAreKept)
{
    SettingsStore store;
    store.writeFormat(FormatCode::Ogg);
    // Minimum 48 and average 400 match no list entry.
    store.writeOggSettings(OggSettings { 48, 128, 400, 0, 0.0 });
    open();
    showSecondTab();
    EXPECT_EQ(list("minimum")->currentIndex(), -1);
    EXPECT_EQ(list("average")->currentIndex(), -1);
    list("maximum")->setCurrentText(QStringLiteral("500"));
    // Only maximum changes to 500; the unmatched 48 and 400 are written back as stored.
    EXPECT_EQ(okChanges(), (Changes { { SettingsValue::OggConfiguration, storedRecord(OggSettings { 48, 500, 400, 0, 0.0 }) } }));
}

TEST_F(OptionsDlgTest, WmaPageListsTheCodecsFormatsAndWritesTheChosenEntry)
{
    open(); // first use: format 200, codec 0, format 24 constant bitrate
    showSecondTab();
    // At least two codecs are needed so that choosing index 1 below is valid.
    ASSERT_GE(list("codecs")->count(), 2);
    EXPECT_EQ(list("codecs")->currentText(), QStringLiteral("Windows Media Audio 9"));
    EXPECT_EQ(list("formats")->currentIndex(), 24);
    EXPECT_EQ(list("formats")->currentText(), QStringLiteral("128 kbps, 44 kHz, stereo CBR"));
    EXPECT_TRUE(control<QLabel>("description")->text().startsWith(QStringLiteral("Generic Windows Media codec")));

    // Another codec: its formats, the first selected.
    choose(list("codecs"), 1);
    // Choosing another codec refills the format list and selects its first entry.
    EXPECT_EQ(list("formats")->currentIndex(), 0);
    list("formats")->setCurrentIndex(3);
    // WmaSettings holds codec 1, format 3 and 0 for constant bitrate. Format 200 shows as a change
    // because nothing was stored before this first use.
    EXPECT_EQ(okChanges(),
        (Changes { { SettingsValue::WmaConfiguration, storedRecord(WmaSettings { 1, 3, 0 }) },
            { SettingsValue::Format, storedDword(200) } }));
}

TEST_F(OptionsDlgTest, WmaEntryNotInTheListIsKept)
{
    SettingsStore store;
    store.ensureDefaults();
    const WmaSettings stored { 0, 24, 1 }; // no variable-bitrate entry 24
    store.writeWmaSettings(stored);
    open();
    showSecondTab();
    EXPECT_EQ(list("formats")->currentIndex(), -1);
    EXPECT_EQ(okChanges(), Changes {});

    // Codec 7 does not exist, so the codec list has no selection and the record is again kept
    // unchanged.
    store.writeWmaSettings(WmaSettings { 7, 24, 0 }); // no codec 7
    open();
    showSecondTab();
    EXPECT_EQ(list("codecs")->currentIndex(), -1);
    EXPECT_EQ(okChanges(), Changes {});
}

TEST_F(OptionsDlgTest, WavPageChoosesPcmOrACompressorByItsEnumerationIndex)
{
    SettingsStore store;
    store.writeFormat(FormatCode::Wav);
    open(); // first use: uncompressed, the list disabled
    showSecondTab();
    EXPECT_TRUE(control<QRadioButton>("uncompressed")->isChecked());
    EXPECT_FALSE(list("compressors")->isEnabled());
    // ADPCM is looked up by name because its position depends on the compressors the platform
    // enumerates.
    const int adpcm = list("compressors")->findText(QStringLiteral("Microsoft ADPCM"));
    ASSERT_GE(adpcm, 0);
    control<QRadioButton>("compressed")->click();
    EXPECT_TRUE(list("compressors")->isEnabled());
    list("compressors")->setCurrentIndex(adpcm);
    // Nothing is excluded from the platform's compressors, so list position and index agree.
    EXPECT_EQ(okChanges(),
        (Changes { { SettingsValue::WavConfiguration, storedRecord(WavSettings { adpcm, adpcm }) } }));

    // Reopening restores the compressed choice and the ADPCM position from the record just
    // written.
    open();
    showSecondTab();
    EXPECT_TRUE(control<QRadioButton>("compressed")->isChecked());
    EXPECT_EQ(list("compressors")->currentIndex(), adpcm);
    control<QRadioButton>("uncompressed")->click();
    EXPECT_FALSE(list("compressors")->isEnabled());
    // Going back to uncompressed writes a default-constructed WavSettings.
    EXPECT_EQ(okChanges(), (Changes { { SettingsValue::WavConfiguration, storedRecord(WavSettings {}) } }));
}

TEST_F(OptionsDlgTest, CompressorsNeverOfferedAreExcludedWhateverTheirCase)
{
    // Matching ignores case, as "microsoft g.723.1" shows, but is otherwise exact: the trailing
    // space in "IAC2 " is enough to keep that name offered.
    const std::pair<const wchar_t*, bool> cases[] = {
        { L"IAC2", true },
        { L"Vorbis Encoder", true },
        { L"Windows Media Audio V2", true },
        { L"microsoft g.723.1", true },
        { L"ACELP.net", true },
        { L"Microsoft ADPCM", false },
        { L"IAC2 ", false },
        { L"GSM 6.10", false },
    };
    for (const auto& [name, excluded] : cases)
        EXPECT_EQ(IsNeverOfferedCompressor(name), excluded) << std::string(name, name + wcslen(name));
}

} // namespace
