// Recordings killed for real: a recorder process (kestra_capture_driver, the
// product's Recorder with the stored settings of each format, recording into
// a CaptureTempFile from the private sound server) is killed with SIGKILL
// after 3 s. Its capture file is not offered while the process holds it, is
// offered once it is gone, and is recovered into a file the reference tools
// accept with at least 2.5 s of audio. Two recorders at once record to two
// files.
#include "app/CaptureRecovery.h"
#include "graph/CaptureDeviceList.h"
#include "platform/audio/AudioServices.h"
#include "settings/SettingsStore.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ScratchHome.h"
#include "tests/support/Shell.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <signal.h>
#include <sstream>
#include <thread>

using namespace std::chrono_literals;
using kestra::test::ChildProcess;
using kestra::test::ScratchHome;
using kestra::test::shell;

namespace {

// Must match a device name the sound server lists; SetUp fails when it is absent.
constexpr char kSine[] = "Sine source at 440 Hz";
constexpr auto kRecordFor = 3s;
// The recovered audio may fall short of kRecordFor, and 2.5 s of the 3 s slept is the least that
// is accepted.
constexpr double kLeastRecovered = 2.5;

bool Offered(const std::string& path)
{
    const std::vector<AbandonedCapture> found = FindAbandonedCaptures();
    return std::any_of(found.begin(), found.end(), [&](const AbandonedCapture& c) { return c.path == path; });
}

// Returns the entry whose path matches exactly, so the test can also check the format it reports.
std::optional<AbandonedCapture> Abandoned(const std::string& path)
{
    for (const AbandonedCapture& c : FindAbandonedCaptures())
        if (c.path == path)
            return c;
    return std::nullopt;
}

double ProbedSeconds(const std::string& path)
{
    // ffprobe prints only the container duration as a bare number, which stod parses; any other
    // output records a failure and returns -1, so the later EXPECT_NEAR fails as well.
    const std::string out = shell("ffprobe -v error -show_entries format=duration -of default=nw=1:nk=1 '" + path + "'");
    try {
        return std::stod(out);
    } catch (const std::exception&) {
        ADD_FAILURE() << "ffprobe on " << path << ": " << out;
        return -1;
    }
}

// A running recorder process and the capture file it records into.
class RecorderProcess {
public:
    RecorderProcess(FormatCode format, const std::filesystem::path& ready)
        : ready_(ready)
        , child_({ KESTRA_CAPTURE_DRIVER, std::to_string(static_cast<int>(format)), ready.string() })
    {
    }

    // Waits until the graph runs; the capture file's path (empty when the
    // process did not get there).
    std::string WaitUntilRecording()
    {
        for (auto waited = 0ms; waited < 20s; waited += 50ms) {
            // The driver writes the path to READY_FILE.part and then renames it, so this file
            // appears only with its whole contents; polling every 50 ms gives up after 20 s.
            if (std::filesystem::exists(ready_))
                return ScratchHome::readFile(ready_);
            std::this_thread::sleep_for(50ms);
        }
        return {};
    }

    kestra::test::ProcessResult Kill()
    {
        // SIGKILL cannot be caught, so the driver gets no chance to finish its capture file; wait
        // reaps the process and returns its signal and stderr.
        child_.kill(SIGKILL);
        return child_.wait();
    }

private:
    std::filesystem::path ready_;
    ChildProcess child_;
};

class CaptureKillTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Points the state directory into the scratch home, so state written during the test stays
        // inside it.
        home_.set("XDG_STATE_HOME", (home_.home() / ".local/state").string());
        kestra::audio::RegisterAudioServices();
        CaptureDeviceList devices;
        devices.ListNames();
        const std::vector<std::string> names = devices.Names();
        const auto found = std::find(names.begin(), names.end(), kSine);
        ASSERT_NE(found, names.end());
        // The stored device is the sine source's position in the listed names, and the driver
        // records from the stored device.
        ASSERT_TRUE(SettingsStore().writeCurrentDevice(static_cast<DWORD>(found - names.begin())));
    }

    std::filesystem::path scratch(const std::string& name) const { return home_.tmp() / name; }

    ScratchHome home_;
};

struct KillCase {
    const char* name;
    FormatCode format;
    const char* extension;
};

// Lets gtest print a parameter by its name.
void PrintTo(const KillCase& c, std::ostream* out)
{
    *out << c.name;
}

class CaptureKillFormatTest : public CaptureKillTest, public testing::WithParamInterface<KillCase> { };

TEST_P(CaptureKillFormatTest, KilledRecordingIsRecoveredIntoAValidFile)
{
    const KillCase& c = GetParam();
    RecorderProcess recorder(c.format, scratch("ready"));
    const std::string capture = recorder.WaitUntilRecording();
    // Kill both stops a driver that never became ready and puts its stderr in the failure message.
    ASSERT_FALSE(capture.empty()) << recorder.Kill().err;
    std::this_thread::sleep_for(kRecordFor);
    // Checked after the 3 s of recording, while the process still holds the file.
    EXPECT_FALSE(Offered(capture)) << "held by the running recorder";
    const kestra::test::ProcessResult ended = recorder.Kill();
    // Any other signal, or an ordinary exit, means the driver ended on its own before the kill.
    ASSERT_EQ(ended.signal, SIGKILL) << ended.err;

    const std::optional<AbandonedCapture> abandoned = Abandoned(capture);
    ASSERT_TRUE(abandoned);
    EXPECT_EQ(abandoned->format, c.format);
    const std::string destination = scratch(std::string("recovered") + c.extension).string();
    const RecoveryResult result = RecoverCapture(*abandoned, destination);
    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_EQ(result.message, "");
    // Recovery consumes the capture file, which must be gone once the destination is written.
    EXPECT_FALSE(std::filesystem::exists(capture));
    EXPECT_GE(result.seconds, kLeastRecovered);
    // The duration ffprobe measures must agree with the reported one to within 0.1 s.
    EXPECT_NEAR(ProbedSeconds(destination), result.seconds, 0.1);

    int status = -1;
    if (c.format == FormatCode::Ogg) {
        const std::string report = shell("oggz-validate '" + destination + "'", &status);
        EXPECT_EQ(status, 0) << report;
    } else if (c.format == FormatCode::Mp3) {
        const std::string report = shell("mp3val '" + destination + "'", &status);
        EXPECT_EQ(status, 0) << report;
        std::istringstream lines(report);
        // Any ERROR line fails the test; a WARNING line passes only when it is the note about
        // missing tags.
        for (std::string line; std::getline(lines, line);) {
            EXPECT_FALSE(line.starts_with("ERROR")) << line;
            if (line.starts_with("WARNING")) {
                EXPECT_TRUE(line.ends_with("No supported tags in the file")) << line;
            }
        }
    }
    // Every format decodes whole, without a complaint.
    const std::string report = shell("ffmpeg -v error -i '" + destination + "' -f null -", &status);
    // The null muxer decodes everything and discards it; with -v error any decoding complaint
    // lands in the report, so the report must be empty.
    EXPECT_EQ(status, 0) << report;
    EXPECT_EQ(report, "");
}

// The name lambda makes each test name end in Wma, Mp3, Ogg or Wav.
INSTANTIATE_TEST_SUITE_P(Formats, CaptureKillFormatTest,
    testing::Values(KillCase { "Wma", FormatCode::Wma, ".wma" }, KillCase { "Mp3", FormatCode::Mp3, ".mp3" },
        KillCase { "Ogg", FormatCode::Ogg, ".ogg" }, KillCase { "Wav", FormatCode::Wav, ".wav" }),
    [](const testing::TestParamInfo<KillCase>& info) { return std::string(info.param.name); });

// Two recorders at once: two files, each held by its own process; killing
// one abandons that one alone.
TEST_F(CaptureKillTest, TwoRecordersRecordToTwoFilesEachHeldByItsOwn)
{
    // Both drivers are started before either is awaited, so they record at the same time.
    RecorderProcess first(FormatCode::Wav, scratch("first"));
    RecorderProcess second(FormatCode::Wav, scratch("second"));
    const std::string firstCapture = first.WaitUntilRecording();
    const std::string secondCapture = second.WaitUntilRecording();
    ASSERT_FALSE(firstCapture.empty());
    ASSERT_FALSE(secondCapture.empty());
    EXPECT_NE(firstCapture, secondCapture);
    std::this_thread::sleep_for(1s);
    // While both drivers run, neither capture file is offered.
    EXPECT_TRUE(FindAbandonedCaptures().empty());

    first.Kill();
    EXPECT_TRUE(Offered(firstCapture));
    EXPECT_FALSE(Offered(secondCapture));
    // A capture still held by a live process, handed straight to RecoverCapture, must be refused.
    const AbandonedCapture held { secondCapture, FormatCode::Wav, 0 };
    const RecoveryResult refused = RecoverCapture(held, scratch("second.wav").string());
    EXPECT_FALSE(refused.ok);
    EXPECT_NE(refused.message.find("a running recorder is still recording into it"), std::string::npos)
        << refused.message;
    // The refusal leaves the capture in place and creates no destination file.
    EXPECT_TRUE(std::filesystem::exists(secondCapture));
    EXPECT_FALSE(std::filesystem::exists(scratch("second.wav")));
    second.Kill();
    EXPECT_TRUE(Offered(secondCapture));
}

} // namespace
