// A user's recording session through the document, on the private sound
// server: Record 2 s, Pause 1 s, Record 1 s, Stop gives the next numbered file
// of the format, holding both stretches, valid for the reference tools and
// loaded as the current file with its waveform; the next recording gets the
// next number; with overwriting chosen it goes to the template's own name.
// Each format is one session (one test), so the formats run side by side.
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
