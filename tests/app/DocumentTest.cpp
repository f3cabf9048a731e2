// The document without a sound server, as a user meets it on a machine
// whose audio is gone: the start-up refuses with its message, the recorder
// cannot be set up and says so, Record then fails in words, and the
// commands that have nothing to act on do nothing. Loading a file that is
// no audio reports it and shows the load failure.
#include "app/StartUp.h"
#include "settings/SettingsStore.h"
#include "tests/app/RecordingUi.h"
#include "tests/support/ScratchHome.h"

#include <gtest/gtest.h>

#include <filesystem>

using kestra::test::DocumentSession;
using kestra::test::ScratchHome;

namespace {

class DocumentTest : public testing::Test {
protected:
    void SetUp() override
    {
        home_.set("PULSE_SERVER", "unix:" + (home_.root() / "no-server").string());
        home_.set("XDG_STATE_HOME", (home_.root() / "state").string());
        home_.set("XDG_CACHE_HOME", (home_.root() / "cache").string());
        SettingsStore().ensureDefaults();
        RegisterEngineServices();
    }
    ScratchHome home_;
};

TEST_F(DocumentTest, StartUpWithoutAudioHardwareEndsWithItsMessage)
{
    MessageQueue window;
    kestra::test::RecordingUi ui(window);
    EXPECT_FALSE(StartApplication(ui));
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0].text,
        "Dravik Audio Recorder could not find a functional audio hardware in your system.\nThe application can "
        "not continue.");
    EXPECT_EQ(ui.messages[0].icon, MessageIcon::Error);
    EXPECT_EQ(ui.messages[0].buttons, MessageButtons::Ok);
}

TEST_F(DocumentTest, ARecorderThatCannotBeSetUpSaysSoAndRecordFailsInWords)
{
    DocumentSession s;
    EXPECT_TRUE(s.doc.PrepareRecorder());
    EXPECT_FALSE(s.doc.recorder().HasGraph());
    ASSERT_EQ(s.ui.messages.size(), 1u);
    EXPECT_EQ(s.ui.messages[0].text, CKestraDoc::kSetupFailedMessage);
    EXPECT_EQ(s.ui.messages[0].icon, MessageIcon::None);

    s.doc.OnRecord();
    ASSERT_EQ(s.ui.messages.size(), 2u);
    EXPECT_EQ(s.ui.messages[1].text, CKestraDoc::kStartFailedMessage);
    EXPECT_EQ(s.ui.messages[1].icon, MessageIcon::Error);
    EXPECT_FALSE(s.doc.recording());
    EXPECT_EQ(s.ui.Flags(), "-----"); // no flag changes
    s.PumpFor(std::chrono::milliseconds(100));
    EXPECT_TRUE(s.log.empty());

    // The unused capture file of the failed graph is not left behind.
    s.doc.PrepareRecorder();
    EXPECT_TRUE(FindAbandonedCaptures().empty());
}

TEST_F(DocumentTest, CommandsWithNothingToActOnDoNothing)
{
    DocumentSession s;
    s.doc.OnPause();
    s.doc.OnStop();
    s.doc.OnPlay();
    s.ui.dialogResult = false; // each dialog closed with Cancel
    s.doc.OnAudioFormats();
    s.doc.OnAudioHardware();
    s.doc.OnGeneralOptions();
    s.ui.chosenFile = ""; // the open dialog cancelled
    EXPECT_FALSE(s.doc.LoadAudioFile(true));
    EXPECT_EQ(s.ui.dialogs, (std::vector<std::string> { "formats", "hardware", "general" }));
    EXPECT_EQ(s.ui.openDialogs.size(), 1u);
    EXPECT_EQ(s.ui.openDialogs[0][0], "Select an audio file");
    EXPECT_EQ(s.ui.repaints, 0);
    EXPECT_TRUE(s.ui.messages.empty());
    EXPECT_EQ(s.ui.Flags(), "-----");
    EXPECT_TRUE(s.doc.currentFile().empty());
    s.PumpFor(std::chrono::milliseconds(100));
    EXPECT_TRUE(s.log.empty());
}

TEST_F(DocumentTest, AFileThatIsNoAudioIsReportedAndShownAsNotLoaded)
{
    const std::string file = (home_.tmp() / "notes.wav").string();
    ScratchHome::writeFile(file, "these are not sound");
    DocumentSession s;
    s.ui.chosenFile = file;
    EXPECT_FALSE(s.doc.LoadAudioFile(true));
    s.PumpFor(std::chrono::milliseconds(200));
    EXPECT_EQ(s.doc.currentFile(), file);
    std::string openDirectory;
    SettingsStore().readOpenDirectory(openDirectory);
    EXPECT_EQ(openDirectory, home_.tmp().string()); // remembered for the next dialog
    // Then the recorder is prepared again, which here cannot be set up.
    ASSERT_EQ(s.ui.messages.size(), 2u);
    EXPECT_EQ(s.ui.messages[0].text, "Couldn't process music file " + file + ".\nAborting.");
    EXPECT_EQ(s.ui.messages[0].icon, MessageIcon::Error);
    EXPECT_EQ(s.ui.messages[1].text, CKestraDoc::kSetupFailedMessage);
    EXPECT_EQ(s.ui.loadFailures, 1);
    EXPECT_EQ(s.Count(UM_READING_STARTED), 1);
    EXPECT_EQ(s.Count(UM_WAVEFORM_LOADED), 0);
    EXPECT_FALSE(s.doc.player().HasGraph());
    s.doc.OnPlay();
    EXPECT_EQ(s.Count(UM_PLAYBACK_STARTED), 0);
}

} // namespace
