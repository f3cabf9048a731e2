// kestra-cli record and play end to end on the private sound server: a
// timed recording, one ended by Ctrl-C, recordings killed outright and
// recovered at the next start in every format, playing a file whole, a
// stretch of it, and Ctrl-C during playback.
#include "tests/support/AudioFileCheck.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/LiveTone.h"
#include "tests/support/ScratchHome.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kestra::test::ChildProcess;
using kestra::test::ProcessResult;
using kestra::test::ScratchHome;

namespace {

using Clock = std::chrono::steady_clock;
// Device name passed to every record run's --device option.
constexpr char kToneMonitor[] = "Monitor of Tone Output";
// One latency period of the default device settings.
constexpr double kLatency = 0.5;

// kestra-cli with a home of its own (settings, music, capture folder).
std::vector<std::string> Cli(const ScratchHome& home, std::vector<std::string> args)
{
    // env sets HOME, the XDG folders and TMPDIR, so settings, the music folder, capture files and
    // temporary files all fall under the scratch home; the caller's arguments follow the CLI path.
    std::vector<std::string> argv = { "env", "HOME=" + home.home().string(),
        "XDG_CONFIG_HOME=" + home.configHome().string(), "XDG_STATE_HOME=" + (home.root() / "state").string(),
        "XDG_CACHE_HOME=" + (home.root() / "cache").string(), "TMPDIR=" + home.tmp().string(), KESTRA_CLI };
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

// Lies under the XDG_STATE_HOME that Cli sets; the tests treat a non-empty folder as a capture in
// progress or left behind, and an empty one as nothing left over.
fs::path CaptureFolder(const ScratchHome& home)
{
    return home.root() / "state" / "kestra" / "captures";
}

// The "FILE<TAB>SECONDS" line of record.
struct Saved {
    std::string file;
    double seconds = -1;
};
// For "/x/a.ogg\t2.013\n", file is "/x/a.ogg" and seconds is 2.013, since stod ignores the
// trailing newline; a line without a tab keeps seconds at -1, so the checks that follow fail.
Saved ParseSaved(const std::string& line)
{
    Saved saved;
    const size_t tab = line.find('\t');
    if (tab == std::string::npos)
        return saved;
    saved.file = line.substr(0, tab);
    saved.seconds = std::stod(line.substr(tab + 1));
    return saved;
}

class RecordPlayCommandTest : public testing::Test {
protected:
    // An ASSERT failing in SetUp stops the test before its body runs.
    void SetUp() override { ASSERT_TRUE(tone_.live()); }
    kestra::test::LiveTone tone_;
};

TEST_F(RecordPlayCommandTest, RecordsForTheSecondsAskedAndPrintsTheFile)
{
    ScratchHome home;
    const ProcessResult r = kestra::test::runProcess(
        Cli(home, { "record", "--format", "ogg", "--device", kToneMonitor, "--seconds", "2" }));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const Saved saved = ParseSaved(r.out);
    // With no file named, record writes a fixed name into the home's Music folder.
    EXPECT_EQ(saved.file, (home.home() / "Music" / "Dravik Audio" / "dravikaudio.ogg").string());
    EXPECT_NEAR(saved.seconds, 2.0, kLatency);
    // The duration of the file itself must agree with the printed seconds to within 0.05 s.
    EXPECT_NEAR(kestra::test::probedSeconds(saved.file), saved.seconds, 0.05);
    EXPECT_EQ(kestra::test::validationProblems(saved.file, "ogg"), "");
    EXPECT_TRUE(fs::is_empty(CaptureFolder(home)));
}

TEST_F(RecordPlayCommandTest, CtrlCEndsTheRecordingAndSavesIt)
{
    ScratchHome home;
    ChildProcess run(Cli(home, { "record", "--format", "mp3", "--device", kToneMonitor }));
    // Two seconds once the capture has begun.
    const auto deadline = Clock::now() + 5s;
    // Polls every 20 ms, for up to 5 s, until a capture file appears, so that the 2 s that follow
    // are counted from the start of capture rather than from the process start.
    while (Clock::now() < deadline && (!fs::exists(CaptureFolder(home)) || fs::is_empty(CaptureFolder(home))))
        std::this_thread::sleep_for(20ms);
    std::this_thread::sleep_for(2s);
    run.kill(SIGINT);
    const ProcessResult r = run.wait();
    // 130 is 128 plus SIGINT's number 2, the shell convention for a run ended by Ctrl-C.
    EXPECT_EQ(r.status, 130) << r.err;
    const Saved saved = ParseSaved(r.out);
    ASSERT_TRUE(fs::exists(saved.file)) << r.out << r.err;
    EXPECT_NEAR(saved.seconds, 2.0, kLatency);
    EXPECT_EQ(kestra::test::validationProblems(saved.file, "mp3"), "");
    EXPECT_TRUE(fs::is_empty(CaptureFolder(home)));
}

// Killed outright after 3 s of recording, in each format at once (each in a
// home of its own): the next start recovers at least 2.5 s into a valid
// file and leaves the capture folder empty.
TEST_F(RecordPlayCommandTest, AKilledRecordingIsRecoveredAtTheNextStart)
{
    // Held through unique_ptr, so that each home and process keeps its address while the vector
    // grows.
    struct Run {
        const char* format;
        const char* kind;
        std::unique_ptr<ScratchHome> home;
        std::unique_ptr<ChildProcess> process;
    };
    std::vector<Run> runs;
    for (const auto& [format, kind] : { std::pair { "wma", "wma" }, { "mp3", "mp3" }, { "ogg", "ogg" }, { "wav", "wav" } }) {
        auto home = std::make_unique<ScratchHome>();
        auto process = std::make_unique<ChildProcess>(Cli(*home, { "record", "--format", format, "--device", kToneMonitor }));
        runs.push_back({ format, kind, std::move(home), std::move(process) });
    }
    // 3 s from the moment each capture file holds audio.
    std::vector<Clock::time_point> started(runs.size(), Clock::time_point::max());
    const auto deadline = Clock::now() + 10s;
    // killed rises once per run, because the process is reset after the kill and the test at 723
    // then skips it; the 10 s deadline ends the loop if some capture never begins.
    for (size_t killed = 0; killed < runs.size() && Clock::now() < deadline;) {
        for (size_t i = 0; i < runs.size(); ++i) {
            const fs::path folder = CaptureFolder(*runs[i].home);
            std::error_code ec;
            // The error_code overloads keep a folder or file that changes between checks from
            // throwing; started is set only once a capture file holds at least one byte.
            if (started[i] == Clock::time_point::max() && fs::exists(folder, ec) && !fs::is_empty(folder, ec)) {
                for (const auto& entry : fs::directory_iterator(folder, ec))
                    if (entry.file_size(ec) > 0)
                        started[i] = Clock::now();
            }
            if (started[i] != Clock::time_point::max() && Clock::now() - started[i] >= 3s && runs[i].process) {
                runs[i].process->kill(SIGKILL);
                // wait must report death by SIGKILL, which confirms the process had no chance to
                // finish the file itself.
                EXPECT_EQ(runs[i].process->wait().signal, SIGKILL) << runs[i].format;
                runs[i].process.reset();
                ++killed;
            }
        }
        std::this_thread::sleep_for(20ms);
    }
    for (Run& run : runs) {
        // A run that never started is still killed so that no child outlives the test.
        if (run.process) { // never began: ended here, and the test fails below
            run.process->kill(SIGKILL);
            run.process->wait();
        }
    }
    for (Run& run : runs) {
        SCOPED_TRACE(run.format);
        // The index of the run is recovered from its address, to find its start time.
        ASSERT_TRUE(started[&run - runs.data()] != Clock::time_point::max()) << "the recording never began";
        ASSERT_FALSE(fs::is_empty(CaptureFolder(*run.home)));
        // The recovery runs in the same home, so it finds the capture folder the killed run left
        // behind.
        const ProcessResult r = kestra::test::runProcess(Cli(*run.home, { "record", "--recover" }));
        EXPECT_EQ(r.status, 0) << r.err;
        const Saved saved = ParseSaved(r.out);
        ASSERT_TRUE(fs::exists(saved.file)) << r.out << r.err;
        EXPECT_EQ(fs::path(saved.file).extension(), std::string(".") + run.format);
        EXPECT_GE(saved.seconds, 2.5);
        EXPECT_GE(kestra::test::probedSeconds(saved.file), 2.5);
        EXPECT_EQ(kestra::test::validationProblems(saved.file, run.kind), "");
        EXPECT_TRUE(fs::is_empty(CaptureFolder(*run.home)));
        // Nothing left: a second start finds nothing to recover.
        const ProcessResult again = kestra::test::runProcess(Cli(*run.home, { "record", "--recover" }));
        EXPECT_EQ(again.status, 0);
        EXPECT_EQ(again.out, "");
    }
}

class PlayCommandTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(sink_.live()); }

    // A tone of `seconds` in a WAV file.
    std::string Tone(double seconds)
    {
        // std::to_string(2.0) gives "2.000000", so each length gets a file name of its own.
        const std::string path = (home_.tmp() / ("tone" + std::to_string(seconds) + ".wav")).string();
        int status = -1;
        // ffmpeg's lavfi sine generator writes the WAV file; its exit status is collected through
        // the out-parameter.
        kestra::test::shell("ffmpeg -v error -f lavfi -i sine=frequency=1000:sample_rate=44100:duration="
                + std::to_string(seconds) + " '" + path + "'",
            &status);
        EXPECT_EQ(status, 0);
        return path;
    }
    kestra::test::LiveTone sink_ { "null.monitor" }; // the default sink in real time
    ScratchHome home_;
};

TEST_F(PlayCommandTest, PlaysTheFileOrAStretchAndReturnsWhenDone)
{
    struct Case {
        std::vector<std::string> range;
        double seconds;
        const char* printed;
    };
    const std::string file = Tone(2.0);
    const Case cases[] = {
        { {}, 2.0, "from 0.000 to 2.000" },
        { { "--from", "0.5", "--to", "1.25" }, 0.75, "from 0.500 to 1.250" },
        { { "--from", "1.5" }, 0.5, "from 1.500 to 2.000" },
        { { "--to", "9" }, 2.0, "from 0.000 to 2.000" }, // the end is the file's
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = { KESTRA_CLI, "play", file };
        args.insert(args.end(), c.range.begin(), c.range.end());
        const auto started = Clock::now();
        const ProcessResult r = kestra::test::runProcess(args);
        const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "played " + file + " " + c.printed + "\n");
        // The audio, then the output's draining and the command's own start.
        EXPECT_GE(elapsed, c.seconds * 0.95);
        EXPECT_LE(elapsed, c.seconds * 1.05 + 1.0);
    }
}

TEST_F(PlayCommandTest, CtrlCStopsThePlayback)
{
    const std::string file = Tone(10.0);
    ChildProcess run({ KESTRA_CLI, "play", file });
    // 1.5 s into a 10 s file, so playback is still under way when SIGINT arrives.
    std::this_thread::sleep_for(1500ms);
    const auto interrupted = Clock::now();
    run.kill(SIGINT);
    const ProcessResult r = run.wait();
    EXPECT_EQ(r.status, 130) << r.err;
    EXPECT_LT(Clock::now() - interrupted, 2s);
    // An interrupted playback prints no "played" line.
    EXPECT_EQ(r.out, "");
}

TEST_F(PlayCommandTest, AFileThatIsNoAudioIsRefusedInWords)
{
    const fs::path file = home_.tmp() / "notes.wav";
    // Text under a .wav name checks that the refusal depends on the content, not on the extension.
    ScratchHome::writeFile(file, "not audio at all");
    const ProcessResult r = kestra::test::runProcess({ KESTRA_CLI, "play", file.string() });
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Couldn't process music file " + file.string()), std::string::npos) << r.err;
}

} // namespace
