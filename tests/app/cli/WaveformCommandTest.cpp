// kestra-cli waveform end to end: the reader graph on the files of peer
// tools (ffmpeg, lame, oggenc), made at test time, with the data file in a
// private working folder that the run leaves empty.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Each test gets its own folder under the system temporary directory. It holds the generated
// audio, the CLI's captured output, and the config and cache folders the CLI is pointed at;
// TearDown removes it all.
class WaveformCommand : public testing::Test {
protected:
    void SetUp() override
    {
        // The process id in the name keeps test binaries running at the same time from sharing a
        // folder.
        dir_ = fs::temp_directory_path() / ("kestra-waveform-cli-" + std::to_string(::getpid()));
        // The cache folder must exist before a test starts, because it is also the mount point for
        // the tmpfs in the disk-full test.
        fs::create_directories(dir_ / "cache");
    }
    void TearDown() override
    {
        // The mount is detached first so that remove_all can delete the cache folder rather than
        // stop at a live mount point.
        if (mounted_)
            ::umount2((dir_ / "cache").c_str(), MNT_DETACH);
        fs::remove_all(dir_);
    }

    fs::path path(const std::string& name) const { return dir_ / name; }

    // Runs a shell command in the test folder; true when it succeeded.
    bool shell(const std::string& command) const
    {
        // The command runs in a subshell after cd, so relative names resolve inside the test
        // folder. Its output is discarded, and any nonzero status, including a failed cd, reads as
        // false.
        return std::system(("cd '" + dir_.string() + "' && (" + command + ") >/dev/null 2>&1").c_str()) == 0;
    }

    int cli(const std::string& args)
    {
        // KESTRA_CLI is joined to the neighbouring literals at compile time, so it has to be a
        // string literal. The XDG variables send the CLI's config and cache into the test folder,
        // which puts its working folder at cache/kestra.
        const std::string command = "cd '" + dir_.string() + "' && XDG_CONFIG_HOME='" + path("config").string()
            + "' XDG_CACHE_HOME='" + path("cache").string() + "' '" KESTRA_CLI "' waveform " + args + " >out 2>err";
        const int status = std::system(command.c_str());
        out_ = read("out");
        err_ = read("err");
        // Returns the CLI's exit code, or -1 when it ended by a signal rather than by exiting;
        // out_ and err_ are refreshed on every call.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string read(const std::string& name) const
    {
        std::ifstream in(path(name), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // The value of "name VALUE" in the output.
    double figure(const std::string& name) const
    {
        const size_t at = out_.find(name + " ");
        // Parses the number just after the first "name " in the output; -1 marks a name that is
        // not in the output.
        return at == std::string::npos ? -1.0 : std::strtod(out_.c_str() + at + name.size() + 1, nullptr);
    }

    bool workingFolderIsEmpty() const
    {
        // A working folder the CLI never created counts as empty.
        return !fs::exists(path("cache/kestra")) || fs::is_empty(path("cache/kestra"));
    }

    fs::path dir_;
    bool mounted_ = false;
    std::string out_;
    std::string err_;
};

struct PeerFile {
    const char* name;
    const char* make; // in the test folder, from tone.wav (3 s, 44.1 kHz stereo)
    int rate;
    int channels;
    int bytesPerSample; // of the decoded PCM
};

// Points per second as the dump spaces them: one frame plus the step, in
// whole frames, per point.
double PointsPerSecond(int rate, int channels, int bytesPerSample)
{
    // Example: 44100 Hz stereo 16-bit picks 100, a frame of 4 bytes and a step of 44100 / 200 =
    // 220, already a multiple of 4, so 44100 * 4 / 224 = 787.5 points per second.
    const int table = rate <= 11999 ? 40 : rate <= 31999 ? 60 : rate < 48000 ? 100 : 300;
    const int frame = channels * bytesPerSample;
    int step = rate / (table * channels);
    // Rounds the step down to whole frames: for mono22k, 22050 / 60 = 367 becomes 366 with a
    // 2-byte frame, giving 22050 * 2 / 368 ≈ 119.8 points per second.
    step -= step % frame;
    return double(rate) * frame / (step + frame);
}

TEST_F(WaveformCommand, PeerFilesGiveTheirDurationPointsAndFullScalePeaks)
{
    // Generates the 3 s, 44.1 kHz stereo 16-bit source that every other entry below is converted
    // from.
    ASSERT_TRUE(shell("ffmpeg -y -f lavfi -i sine=frequency=440:duration=3:sample_rate=44100 -af volume=6 -ac 2 "
                      "-c:a pcm_s16le tone.wav"));
    // make is a shell command run in the test folder; "true" leaves tone.wav as generated. rate,
    // channels and bytesPerSample describe the decoded PCM that PointsPerSecond spaces points for,
    // so tone8.wav counts with 1-byte samples.
    const PeerFile files[] = {
        { "tone.wav", "true", 44100, 2, 2 },
        { "tone8.wav", "ffmpeg -y -i tone.wav -c:a pcm_u8 tone8.wav", 44100, 2, 1 },
        { "mono22k.wav", "ffmpeg -y -i tone.wav -ac 1 -ar 22050 mono22k.wav", 22050, 1, 2 },
        { "tone.mp3", "lame --quiet tone.wav tone.mp3", 44100, 2, 2 },
        { "tone.ogg", "oggenc -Q tone.wav -o tone.ogg", 44100, 2, 2 },
        // Not named .ogg: the reader looks at the first bytes.
        { "ogg.audio", "oggenc -Q tone.wav -o ogg.audio", 44100, 2, 2 },
        { "tone.wma", "ffmpeg -y -i tone.wav -c:a wmav2 -b:a 128k tone.wma", 44100, 2, 2 },
    };
    for (const PeerFile& f : files) {
        SCOPED_TRACE(f.name);
        ASSERT_TRUE(shell(f.make));
        ASSERT_EQ(0, cli(std::string("--points ") + f.name)) << err_;
        const double duration = figure("duration");
        EXPECT_NEAR(3.0, duration, 0.03);
        const double points = figure("points");
        // The point count may differ by two from duration times the rate PointsPerSecond gives for
        // that file's decoded PCM.
        EXPECT_NEAR(duration * PointsPerSecond(f.rate, f.channels, f.bytesPerSample), points, 2.0);
        EXPECT_EQ(1.0, figure("peak"));
        std::istringstream lines(out_);
        std::string line;
        // The first three lines are skipped; every line after them is read as one point value.
        for (int i = 0; i < 3; ++i)
            std::getline(lines, line);
        // Low and high start at 0, so the exact -1 and 1 checks below need points at both
        // full-scale ends.
        float low = 0;
        float high = 0;
        size_t count = 0;
        while (std::getline(lines, line)) {
            const float v = std::strtof(line.c_str(), nullptr);
            low = std::min(low, v);
            high = std::max(high, v);
            ++count;
        }
        // The number of point lines must equal the points figure, truncated to a whole number.
        EXPECT_EQ(size_t(points), count);
        EXPECT_EQ(-1.0f, low);
        EXPECT_EQ(1.0f, high);
        // Checked after each file, so a dump left behind shows up at the file that made it.
        EXPECT_TRUE(workingFolderIsEmpty());
    }
}

TEST_F(WaveformCommand, QuietFilesAreDrawnAgainstATenthOfFullScale)
{
    // A tone peaking at 1/20 of full scale is drawn at no more than half the
    // height (the points catch the tone near, not always at, its peak).
    ASSERT_TRUE(shell("ffmpeg -y -f lavfi -i sine=frequency=440:duration=2:sample_rate=44100 -af volume=0.4 -ac 2 "
                      "quiet.wav && lame --quiet quiet.wav quiet.mp3"));
    for (const char* name : { "quiet.wav", "quiet.mp3" }) {
        SCOPED_TRACE(name);
        ASSERT_EQ(0, cli(name)) << err_;
        // A tone at 1/20 of full scale, drawn against a tenth, reaches at most half height; the
        // lower bound of 0.3 allows for points that miss the crest.
        EXPECT_GT(figure("peak"), 0.3);
        EXPECT_LE(figure("peak"), 0.51);
    }
    ASSERT_TRUE(shell("ffmpeg -y -f lavfi -i anullsrc=r=44100:cl=mono -t 1 -c:a pcm_s16le silence.wav"));
    ASSERT_EQ(0, cli("silence.wav")) << err_;
    // Pure silence reports a peak of exactly 0.
    EXPECT_EQ(0.0, figure("peak"));
}

TEST_F(WaveformCommand, FilesThatCannotBeProcessedAndUsageMistakes)
{
    std::ofstream(path("text.wav")) << "this is not audio\n";
    for (const char* name : { "text.wav", "missing.mp3" }) {
        SCOPED_TRACE(name);
        // A text file with a .wav name and a file that does not exist both give exit code 1, the
        // same message, no output, and nothing left in the working folder.
        EXPECT_EQ(1, cli(name));
        EXPECT_NE(err_.find(std::string("Couldn't process music file ") + name + ".\nAborting."), std::string::npos)
            << err_;
        EXPECT_TRUE(out_.empty());
        EXPECT_TRUE(workingFolderIsEmpty());
    }
    // Each usage mistake exits with 2 and prints the usage line: no arguments, an option with no
    // file, an unknown option, two files, and a repeated option.
    for (const char* args : { "", "--points", "--peaks text.wav", "text.wav text.wav", "--points --points text.wav" }) {
        SCOPED_TRACE(args);
        EXPECT_EQ(2, cli(args));
        EXPECT_NE(err_.find("usage: kestra-cli waveform"), std::string::npos);
    }
}

TEST_F(WaveformCommand, AFullWorkingFolderStopsTheRunWithTheMessage)
{
    // Mounting needs root, so without it the test is skipped, not failed.
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a tiny tmpfs as the working folder needs root";
    // An 8 KiB tmpfs over the cache folder makes the working folder run out of space; mounted_
    // tells TearDown to unmount it.
    if (::mount("tmpfs", path("cache").c_str(), "tmpfs", 0, "size=8k,mode=0700") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    mounted_ = true;
    // 20 s of 48 kHz stereo is about 3.8 MB as 16-bit PCM, far more than the 8 KiB mount holds.
    ASSERT_TRUE(shell("ffmpeg -y -f lavfi -i sine=frequency=440:duration=20:sample_rate=48000 -ac 2 long.wav"));
    EXPECT_EQ(1, cli("long.wav"));
    EXPECT_NE(err_.find("The disk containing dump file has run out of space"), std::string::npos) << err_;
    EXPECT_TRUE(out_.empty());
    // Even a run that fails on a full disk must leave its working folder empty.
    EXPECT_TRUE(workingFolderIsEmpty());
}

} // namespace
