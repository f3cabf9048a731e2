// A user's recording session through the document, on the private sound
// server: Record 2 s, Pause 1 s, Record 1 s, Stop gives the next numbered file
// of the format, holding both stretches, valid for the reference tools and
// loaded as the current file with its waveform; the next recording gets the
// next number; with overwriting chosen it goes to the template's own name.
// Each format is one session (one test), so the formats run side by side.
#include "app/CaptureTempFile.h"
#include "settings/SettingsStore.h"
#include "tests/support/AudioFileCheck.h"
#include "tests/app/DocumentAudioTest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <thread>

using namespace std::chrono_literals;
using kestra::test::DocumentSession;
using kestra::test::ScratchHome;
namespace fs = std::filesystem;

namespace {

using kestra::test::DocumentAudioTest;
using kestra::test::Seconds;
using Clock = std::chrono::steady_clock;
constexpr double kLatency = kestra::test::kLatency;

struct FormatCase {
    const char* name;
    FormatCode format;
    const char* kind; // for the validator
    const char* codec; // as ffprobe names it
};

void PrintTo(const FormatCase& c, std::ostream* out)
{
    *out << c.name;
}

class DocumentRecordingTest : public DocumentAudioTest, public testing::WithParamInterface<FormatCase> { };

TEST_P(DocumentRecordingTest, RecordPauseRecordStopSavesTheNextNumberedFileAndLoadsIt)
{
    const FormatCase& c = GetParam();
    ASSERT_TRUE(SettingsStore().writeFormat(c.format));
    DocumentSession s;
    s.doc.PrepareRecorder();
    ASSERT_TRUE(s.doc.recorder().HasGraph());
    EXPECT_EQ(s.doc.format(), c.format);
    const std::string first = Template();
    EXPECT_EQ(s.doc.destinationPath(), first); // the folder holds no recording yet
    const std::string capture = s.doc.tempPath();
    EXPECT_TRUE(std::filesystem::exists(capture));
    EXPECT_EQ(std::filesystem::path(capture).parent_path(), home_.root() / "state" / "kestra" / "captures");

    // Record 2 s, Pause 1 s, Record 1 s, Stop.
    auto started = Clock::now();
    s.doc.OnRecord();
    EXPECT_EQ(s.ui.Flags(), "rpASe");
    s.PumpFor(2000ms);
    s.doc.OnPause();
    double recorded = Seconds(Clock::now() - started);
    EXPECT_EQ(s.ui.Flags(), "RpaSe");
    EXPECT_TRUE(s.doc.paused());
    s.PumpFor(1000ms);
    started = Clock::now();
    s.doc.OnRecord();
    EXPECT_EQ(s.ui.Flags(), "rpASe");
    s.PumpFor(1000ms);
    recorded += Seconds(Clock::now() - started);
    s.doc.OnStop();
    ASSERT_TRUE(s.PumpUntilMessage(UM_WAVEFORM_LOADED));

    EXPECT_EQ(s.WParams(UM_RECORDING_STARTED), (std::vector<WPARAM> { 0, 1 }));
    EXPECT_EQ(s.Count(UM_RECORDING_PAUSED), 1);
    EXPECT_EQ(s.Count(UM_RECORDING_STOPPED), 1);
    EXPECT_EQ(s.Count(UM_READING_STARTED), 1);
    for (const auto& shown : s.ui.messages)
        ADD_FAILURE() << "message box: " << shown.text;
    EXPECT_EQ(s.ui.loadFailures, 0);

    // The file at the destination, the capture file gone.
    ASSERT_TRUE(std::filesystem::exists(first));
    EXPECT_FALSE(std::filesystem::exists(capture));
    EXPECT_NEAR(kestra::test::probedSeconds(first), recorded, kLatency);
    EXPECT_EQ(kestra::test::probe(first, "stream=codec_name"), c.codec);
    EXPECT_EQ(kestra::test::validationProblems(first, c.kind), "");

    // Loaded as the current file, its waveform read, ready to play.
    EXPECT_EQ(s.doc.currentFile(), first);
    EXPECT_NEAR(s.doc.duration(), recorded, kLatency);
    ASSERT_FALSE(s.doc.samples().empty());
    const auto loudest = std::ranges::max(s.doc.samples(), {}, [](float v) { return std::fabs(v); });
    EXPECT_GT(std::fabs(loudest), 0.5f); // the tone, not silence
    EXPECT_TRUE(s.doc.player().HasGraph());
    EXPECT_EQ(s.ui.Flags(), "RPasE");

    // Ready for the next recording, under the next number.
    EXPECT_TRUE(s.doc.recorder().HasGraph());
    EXPECT_EQ(s.doc.destinationPath(), Numbered(1));
    const double second = RecordFor(s, 1000ms);
    EXPECT_TRUE(std::filesystem::exists(Numbered(1)));
    EXPECT_NEAR(kestra::test::probedSeconds(Numbered(1)), second, kLatency);
    EXPECT_EQ(s.doc.currentFile(), Numbered(1));
    EXPECT_EQ(s.doc.destinationPath(), Numbered(2));

    // Overwriting chosen in the general options: the template's own name again.
    ASSERT_TRUE(SettingsStore().writeOverwrite(true));
    const int repaints = s.ui.repaints;
    s.doc.OnGeneralOptions();
    EXPECT_EQ(s.ui.dialogs, std::vector<std::string> { "general" });
    EXPECT_GT(s.ui.repaints, repaints);
    EXPECT_EQ(s.doc.destinationPath(), first);
    const double third = RecordFor(s, 1000ms);
    EXPECT_NEAR(kestra::test::probedSeconds(first), third, kLatency);
    EXPECT_EQ(kestra::test::validationProblems(first, c.kind), "");
    EXPECT_FALSE(std::filesystem::exists(Numbered(2)));
    EXPECT_EQ(s.doc.destinationPath(), first);
    for (const auto& shown : s.ui.messages)
        ADD_FAILURE() << "message box: " << shown.text;

    // Nothing is left in the capture folder.
    EXPECT_TRUE(FindAbandonedCaptures().empty());
}

INSTANTIATE_TEST_SUITE_P(Formats, DocumentRecordingTest,
    testing::Values(FormatCase { "Wma", FormatCode::Wma, "wma", "wmav2" },
        FormatCase { "Mp3", FormatCode::Mp3, "mp3", "mp3" }, FormatCase { "Ogg", FormatCode::Ogg, "ogg", "vorbis" },
        FormatCase { "Wav", FormatCode::Wav, "wav", "pcm_s16le" }),
    [](const testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.name); });

// Two documents (two recorders, as two running programs) record at once:
// each into its own capture file, each to its own destination.
TEST_F(DocumentAudioTest, TwoRecordersAtOnceRecordToTwoDifferentFiles)
{
    ASSERT_TRUE(SettingsStore().writeFormat(FormatCode::Wav));
    DocumentSession a;
    DocumentSession b;
    a.doc.PrepareRecorder();
    b.doc.PrepareRecorder();
    ASSERT_NE(a.doc.tempPath(), b.doc.tempPath());
    // Both computed the same next name: the second to stop takes the next one.
    EXPECT_EQ(a.doc.destinationPath(), b.doc.destinationPath());
    a.doc.OnRecord();
    std::this_thread::sleep_for(500ms);
    b.doc.OnRecord();
    a.PumpFor(1000ms);
    b.doc.OnStop();
    a.doc.OnStop();
    ASSERT_TRUE(a.PumpUntilMessage(UM_WAVEFORM_LOADED));
    ASSERT_TRUE(b.PumpUntilMessage(UM_WAVEFORM_LOADED));
    EXPECT_EQ(b.doc.currentFile(), Template());
    EXPECT_EQ(a.doc.currentFile(), Numbered(1));
    EXPECT_NEAR(kestra::test::probedSeconds(b.doc.currentFile()), 1.0, kLatency);
    EXPECT_NEAR(kestra::test::probedSeconds(a.doc.currentFile()), 1.5, kLatency);
    EXPECT_TRUE(a.ui.messages.empty());
    EXPECT_TRUE(b.ui.messages.empty());
}

} // namespace

namespace {

// The recording cannot be copied to its destination (its folder is a file):
// the user is told where and why, the capture file stays (held while the
// document lives) and is offered for recovery at the next start.
TEST_F(DocumentAudioTest, AFailedSaveIsReportedAndTheRecordingKeptForRecovery)
{
    ASSERT_TRUE(SettingsStore().writeFormat(FormatCode::Wav));
    const fs::path blocked = home_.root() / "blocked";
    ScratchHome::writeFile(blocked, "a file where the folder should be");
    ASSERT_TRUE(SettingsStore().writeAudioFilename((blocked / "take.wav").string()));
    std::string capture;
    {
        DocumentSession s;
        s.doc.PrepareRecorder();
        capture = s.doc.tempPath();
        const std::string destination = s.doc.destinationPath();
        EXPECT_EQ(destination, (blocked / "take.wav").string());
        s.doc.OnRecord();
        s.PumpFor(1000ms);
        s.doc.OnStop();
        s.PumpFor(300ms);
        ASSERT_EQ(s.ui.messages.size(), 1u);
        EXPECT_EQ(s.ui.messages[0].icon, MessageIcon::Error);
        EXPECT_TRUE(s.ui.messages[0].text.starts_with("The recording could not be saved to " + destination + ":\n"))
            << s.ui.messages[0].text;
        EXPECT_NE(s.ui.messages[0].text.find("not a folder"), std::string::npos) << s.ui.messages[0].text;
        EXPECT_EQ(s.Count(UM_READING_STARTED), 0);
        EXPECT_TRUE(s.doc.currentFile().empty());
        EXPECT_TRUE(fs::exists(capture));
        // The next recording is ready, in a capture file of its own; the kept
        // one is still held.
        EXPECT_TRUE(s.doc.recorder().HasGraph());
        EXPECT_NE(s.doc.tempPath(), capture);
        EXPECT_TRUE(FindAbandonedCaptures().empty());
    }
    const std::vector<AbandonedCapture> abandoned = FindAbandonedCaptures();
    ASSERT_EQ(abandoned.size(), 1u);
    EXPECT_EQ(abandoned[0].path, capture);

    // The next start offers it; the user says Yes.
    ASSERT_TRUE(SettingsStore().writeAudioFilename((home_.home() / "take.wav").string()));
    MessageQueue window;
    kestra::test::RecordingUi ui(window);
    ui.answers = { MessageResult::Yes };
    EXPECT_TRUE(StartApplication(ui));
    ASSERT_EQ(ui.messages.size(), 2u);
    EXPECT_EQ(ui.messages[0].icon, MessageIcon::Question);
    EXPECT_EQ(ui.messages[0].buttons, MessageButtons::YesNoCancel);
    EXPECT_TRUE(ui.messages[1].text.starts_with("The recording was saved to " + (home_.home() / "take.wav").string()))
        << ui.messages[1].text;
    EXPECT_NEAR(kestra::test::probedSeconds((home_.home() / "take.wav").string()), 1.0, kLatency);
    EXPECT_EQ(kestra::test::validationProblems((home_.home() / "take.wav").string(), "wav"), "");
    EXPECT_FALSE(fs::exists(capture));
}

// At start-up each abandoned capture is offered: No deletes it, Cancel keeps
// it for the next start.
TEST_F(DocumentAudioTest, StartUpDeletesADeclinedCaptureAndKeepsAPostponedOne)
{
    const std::string wav = (home_.tmp() / "tone.wav").string();
    int status = -1;
    kestra::test::shell("ffmpeg -v error -f lavfi -i sine=duration=1 '" + wav + "'", &status);
    ASSERT_EQ(status, 0);
    std::vector<std::string> captures;
    for (int i = 0; i < 2; ++i) {
        std::string error;
        const auto capture = CaptureTempFile::Create(FormatCode::Wav, error);
        ASSERT_TRUE(capture) << error;
        fs::copy_file(wav, capture->Path(), fs::copy_options::overwrite_existing);
        captures.push_back(capture->Path());
    } // unlocked: abandoned
    MessageQueue window;
    kestra::test::RecordingUi ui(window);
    ui.answers = { MessageResult::No, MessageResult::Cancel };
    EXPECT_TRUE(StartApplication(ui));
    EXPECT_EQ(ui.messages.size(), 2u);
    EXPECT_EQ(fs::exists(captures[0]) + fs::exists(captures[1]), 1); // one deleted, one kept
    EXPECT_EQ(FindAbandonedCaptures().size(), 1u);
    std::string music;
    SettingsStore().readAudioFilename(music);
    EXPECT_FALSE(fs::exists(music)); // nothing was recovered
}

} // namespace
