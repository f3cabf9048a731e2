// AudioMixer against cards of the test driver: selection controls of both
// types, items that cannot be looked up, lines without volume, no devices.
#include "hardware/AudioMixer.h"
#include "tests/hardware/TestMixerDriver.h"
#include "tests/platform/audio/QueueWindow.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

// The cards made here have exactly one selected item, unless `selected` is out of range, in which
// case none is selected. Item i gets volume 1000 * (i + 1), so item 0 has 1000 and item 1 has
// 2000.
std::shared_ptr<TestMixerCard> makeCard(
    DWORD selectType, std::vector<TestMixerItem> items, size_t selected = 0)
{
    auto card = std::make_shared<TestMixerCard>();
    card->selectType = selectType;
    card->items = std::move(items);
    card->selection.assign(card->items.size(), 0);
    if (selected < card->items.size())
        card->selection[selected] = 1;
    for (size_t i = 0; i < card->items.size(); ++i)
        card->volumes.push_back(1000 * static_cast<DWORD>(i + 1));
    return card;
}

const std::vector<TestMixerItem> kFourLines = {
    { "Microphone", MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE },
    { "Line In", MIXERLINE_COMPONENTTYPE_SRC_LINE },
    { "CD Audio", MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC },
    { "Stereo Mix", MIXERLINE_COMPONENTTYPE_SRC_ANALOG },
};

// SetUp installs this test's driver and keeps the one it replaces, and TearDown puts that one
// back. window_ is the window that control-change messages are posted to.
class AudioMixerTest : public testing::Test {
protected:
    void SetUp() override { previous_ = kestra::audio::installMixerDriver(driver_); }
    void TearDown() override { kestra::audio::installMixerDriver(previous_); }

    // What listing the lines of the selected device gives, and writes to stderr.
    struct Listing {
        bool ok;
        std::vector<MixerLine> lines;
        std::string stderrText;
    };
    Listing selectAndList(AudioMixer& mixer, int32_t device)
    {
        // "<not selected>" marks a failed selectDevice, so it can never be mistaken for a listing
        // that printed nothing.
        Listing listing { false, {}, "<not selected>" };
        if (!mixer.selectDevice(&window_, device))
            return listing;
        return list(mixer);
    }
    static Listing list(AudioMixer& mixer)
    {
        Listing listing;
        // stderr is captured only around recordingLines, so the text holds just what listing
        // printed.
        CaptureStderr();
        listing.ok = mixer.recordingLines(listing.lines);
        listing.stderrText = GetCapturedStderr();
        return listing;
    }

    std::shared_ptr<TestMixerDriver> driver_ = std::make_shared<TestMixerDriver>();
    std::shared_ptr<kestra::audio::MixerDriver> previous_;
    QueueWindow window_;
};

TEST_F(AudioMixerTest, MuxOnlyCardListsItsLinesAndSelectsExactlyOne)
{
    auto card = makeCard(MIXERCONTROL_CONTROLTYPE_MUX, kFourLines, 0);
    driver_->cards = { card };
    AudioMixer mixer;
    ASSERT_EQ(mixer.deviceCount(), 1);
    ASSERT_TRUE(mixer.selectDevice(&window_, 0));
    EXPECT_EQ(mixer.deviceName(), "Test Card");

    const Listing listing = list(mixer);
    ASSERT_TRUE(listing.ok);
    // With a MUX-type control, listing prints this line on the way to using it.
    EXPECT_EQ(listing.stderrText, "no mixer, try MUX\n");
    const std::vector<MixerLine>& lines = listing.lines;
    ASSERT_EQ(lines.size(), 4u);
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].name, kFourLines[i].name);
        EXPECT_EQ(lines[i].componentType, kFourLines[i].componentType);
        // Line ids come from the card's source lines, in item order.
        EXPECT_EQ(lines[i].lineId, TestMixerCard::lineId(i));
    }
    EXPECT_EQ(mixer.selectedLine(), 0);

    ASSERT_TRUE(mixer.selectLine(2));
    // A MUX selection is exclusive: choosing item 2 clears item 0.
    EXPECT_EQ(card->selection, (std::vector<DWORD> { 0, 0, 1, 0 }));
    EXPECT_EQ(mixer.selectedLine(), 2);
    // The change reaches the window given at selection, with the control's id.
    EXPECT_TRUE(window_.waitFor(MM_MIXM_CONTROL_CHANGE, TestMixerCard::kSelectId, 0ms));
}

TEST_F(AudioMixerTest, MixerTypeControlKeepsOtherLinesSelected)
{
    auto card = makeCard(MIXERCONTROL_CONTROLTYPE_MIXER, kFourLines, 0);
    driver_->cards = { card };
    AudioMixer mixer;
    const Listing listing = selectAndList(mixer, 0);
    ASSERT_TRUE(listing.ok);
    EXPECT_EQ(listing.stderrText, "");

    ASSERT_TRUE(mixer.selectLine(2));
    // A MIXER-type control adds item 2 to the selection and leaves item 0 set. selectedLine still
    // reports 0.
    EXPECT_EQ(card->selection, (std::vector<DWORD> { 1, 0, 1, 0 }));
    EXPECT_EQ(mixer.selectedLine(), 0);
}

TEST_F(AudioMixerTest, ItemWithoutLineFallsBackToTheWaveInDestination)
{
    auto items = kFourLines;
    // One item's list text gets an id that the layout has no source line for.
    items[1].lookupFails = true;
    driver_->cards = { makeCard(MIXERCONTROL_CONTROLTYPE_MUX, items) };
    AudioMixer mixer;
    const Listing listing = selectAndList(mixer, 0);
    ASSERT_TRUE(listing.ok);
    const std::vector<MixerLine>& lines = listing.lines;
    ASSERT_EQ(lines.size(), 4u);
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].name, items[i].name);
        // The failed lookup of item 1 alone is enough for all four lines to be listed with the
        // fallback type and the wave-in destination's id. Each line's volume is then the
        // destination's Master control.
        EXPECT_EQ(lines[i].componentType, AudioMixer::kFallbackComponentType);
        EXPECT_EQ(lines[i].lineId, TestMixerCard::kWaveInId);
        std::string shortName;
        ASSERT_TRUE(mixer.findLineVolume(static_cast<int32_t>(i), shortName));
        EXPECT_EQ(shortName, "Master");
    }
    // min and max start out inverted, so the test can see that volume() overwrote both with the
    // Master control's range, 0..65535.
    uint32_t min = 1, max = 0;
    EXPECT_EQ(mixer.volume(min, max), 40000u);
    EXPECT_EQ(min, 0u);
    EXPECT_EQ(max, 65535u);
}

TEST_F(AudioMixerTest, LinesAreKeptUntilAnotherDeviceIsSelected)
{
    auto card = makeCard(MIXERCONTROL_CONTROLTYPE_MIXER, kFourLines);
    driver_->cards = { card };
    AudioMixer mixer;
    ASSERT_TRUE(mixer.selectDevice(&window_, 0));
    std::vector<MixerLine> first, second;
    ASSERT_TRUE(mixer.recordingLines(first));
    const int queries = card->layoutQueries;
    ASSERT_TRUE(mixer.recordingLines(second));
    // An unchanged layoutQueries count shows the second listing was served from the lines kept in
    // the mixer.
    EXPECT_EQ(card->layoutQueries, queries);
    EXPECT_EQ(second.size(), first.size());

    // Selecting the same device index again still drops the kept lines and forces a new layout
    // query.
    ASSERT_TRUE(mixer.selectDevice(&window_, 0));
    ASSERT_TRUE(mixer.recordingLines(second));
    EXPECT_GT(card->layoutQueries, queries);
}

TEST_F(AudioMixerTest, SelectingABadIndexLeavesTheOpenDevice)
{
    auto second = makeCard(MIXERCONTROL_CONTROLTYPE_MUX, { { "Mic" } });
    second->name = "Second Card";
    driver_->cards = { makeCard(MIXERCONTROL_CONTROLTYPE_MUX, kFourLines), second };
    AudioMixer mixer;
    const Listing listing = selectAndList(mixer, 1);
    ASSERT_TRUE(listing.ok);
    // With two cards, 2 and 3 are past the end and -1 is negative. Each refusal leaves the second
    // card open, along with its line selection.
    for (int32_t bad : { 2, 3, -1 })
        EXPECT_FALSE(mixer.selectDevice(&window_, bad)) << bad;
    EXPECT_EQ(mixer.deviceName(), "Second Card");
    EXPECT_EQ(mixer.selectedLine(), 0);
}

TEST_F(AudioMixerTest, LineWithoutVolumeKeepsThePreviousControl)
{
    auto items = kFourLines;
    items[3].hasVolume = false;
    auto card = makeCard(MIXERCONTROL_CONTROLTYPE_MIXER, items);
    driver_->cards = { card };
    AudioMixer mixer;
    ASSERT_TRUE(mixer.selectDevice(&window_, 0));
    std::vector<MixerLine> lines;
    ASSERT_TRUE(mixer.recordingLines(lines));
    std::string shortName;
    ASSERT_TRUE(mixer.findLineVolume(1, shortName));
    EXPECT_EQ(shortName, "Vol 1");
    EXPECT_FALSE(mixer.findLineVolume(3, shortName));
    EXPECT_EQ(shortName, "Vol 1");
    uint32_t min, max;
    EXPECT_EQ(mixer.volume(min, max), 2000u);

    ASSERT_TRUE(mixer.setVolume(12345));
    EXPECT_EQ(card->volumes[1], 12345u);
    EXPECT_EQ(mixer.volume(min, max), 12345u);
    EXPECT_TRUE(window_.waitFor(MM_MIXM_CONTROL_CHANGE, TestMixerCard::volumeId(1), 0ms));
}

TEST_F(AudioMixerTest, OutOfRangeLinesChangeNothing)
{
    auto card = makeCard(MIXERCONTROL_CONTROLTYPE_MUX, kFourLines, 1);
    driver_->cards = { card };
    AudioMixer mixer;
    const Listing listing = selectAndList(mixer, 0);
    ASSERT_TRUE(listing.ok);
    std::string shortName;
    // 4 is one past the last of the four lines. Neither selectLine nor findLineVolume may touch
    // the card's selection.
    for (int32_t bad : { -1, 4 }) {
        EXPECT_FALSE(mixer.selectLine(bad)) << bad;
        EXPECT_FALSE(mixer.findLineVolume(bad, shortName)) << bad;
    }
    EXPECT_EQ(card->selection, (std::vector<DWORD> { 0, 1, 0, 0 }));
}

TEST_F(AudioMixerTest, CardsWithoutRecordingLinesFailTheListing)
{
    struct Case {
        const char* what;
        bool hasWaveIn;
        DWORD selectType;
        std::vector<TestMixerItem> items;
        const char* stderrText;
    };
    const Case cases[] = {
        { "no wave-in destination", false, MIXERCONTROL_CONTROLTYPE_MUX, kFourLines, "" },
        { "no selection control", true, 0, kFourLines, "no mixer, try MUX\n" },
        { "no items", true, MIXERCONTROL_CONTROLTYPE_MIXER, {}, "No recording lines found. Exiting.\n" },
    };
    for (const Case& c : cases) {
        auto card = makeCard(c.selectType, c.items);
        card->hasWaveIn = c.hasWaveIn;
        driver_->cards = { card };
        AudioMixer mixer;
        ASSERT_TRUE(mixer.selectDevice(&window_, 0)) << c.what;
        // Each listing is run twice, to show that a failure is not kept as an empty success and
        // that the message repeats each time.
        for (int attempt = 0; attempt < 2; ++attempt) {
            const Listing listing = list(mixer);
            EXPECT_FALSE(listing.ok) << c.what;
            EXPECT_EQ(listing.stderrText, c.stderrText) << c.what;
            EXPECT_TRUE(listing.lines.empty()) << c.what;
        }
        // After a failed listing, no line counts as selected.
        EXPECT_EQ(mixer.selectedLine(), -1) << c.what;
    }
}

TEST_F(AudioMixerTest, NoDevice)
{
    // The fixture's driver has no cards here.
    AudioMixer mixer;
    EXPECT_EQ(mixer.deviceCount(), 0);
    EXPECT_FALSE(mixer.selectDevice(&window_, 0));
    EXPECT_EQ(mixer.deviceName(), "");
    std::vector<MixerLine> lines;
    EXPECT_FALSE(mixer.recordingLines(lines));
    uint32_t min, max;
    EXPECT_EQ(mixer.volume(min, max), AudioMixer::kNoVolume);
}

} // namespace
