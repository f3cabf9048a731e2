// kestra-cli devices and capture on the private sound server, as a user runs
// them: every device with its lines and volume, and recordings by the names
// devices gives: exact lengths from every kind of source, and what is kept
// when Ctrl-C or a lost server ends a recording early.
#include "tests/support/ChildProcess.h"
#include "tests/support/ScratchHome.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

using kestra::test::ScratchHome;

TEST(AudioCommandsTest, DevicesListsEverySourceWithItsLineAndVolume)
{
    const kestra::test::ProcessResult r = kestra::test::runProcess({ KESTRA_CLI, "devices" });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "") << "the mixer's notices are a developer trace here";
    EXPECT_EQ(r.out,
        "0: Monitor of Null Output\n"
        "   * Monitor of Null Output\n"
        "     recording volume: 65535 (0 to 65535)\n"
        "1: Sine source at 440 Hz\n"
        "   * Sine source at 440 Hz\n"
        "     recording volume: 65535 (0 to 65535)\n"
        "2: Monitor of Tone Output\n"
        "   * Monitor of Tone Output\n"
        "     recording volume: 65535 (0 to 65535)\n");
}

namespace fs = std::filesystem;
using kestra::test::ChildProcess;
using kestra::test::ProcessResult;

fs::path scratchFile(const std::string& name)
{
    return fs::temp_directory_path() / ("kestra-capture-" + std::to_string(getpid()) + "-" + name);
}

// The root mean square of 16-bit samples, full scale 1.
double rms(const std::string& pcm)
{
    double sum = 0;
    const size_t count = pcm.size() / 2;
    for (size_t i = 0; i < count; ++i) {
        int16_t sample = 0;
        std::memcpy(&sample, pcm.data() + 2 * i, 2);
        sum += (sample / 32768.0) * (sample / 32768.0);
    }
    return count ? std::sqrt(sum / static_cast<double>(count)) : 0;
}

// Every kind of source, whatever it hands out when: exactly rate x seconds
// frames. The sine source hands out blocks of two seconds; the monitors
// deliver as time passes, their first audio late.
TEST(AudioCommandsTest, CaptureRecordsExactlyTheRequestedFrames)
{
    const fs::path file = scratchFile("exact.raw");
    for (const char* device : { "Sine source at 440 Hz", "Monitor of Tone Output", "Monitor of Null Output" }) {
        for (const auto& [seconds, frames] : { std::pair { "1", 44100 }, { "3", 132300 }, { "0.5", 22050 } }) {
            SCOPED_TRACE(std::string(device) + " for " + seconds + " s");
            const ProcessResult r = kestra::test::runProcess({ KESTRA_CLI, "capture", device, seconds, file });
            EXPECT_EQ(r.status, 0) << r.err;
            char report[64];
            std::snprintf(report, sizeof report, "%d frames (%.3f s), 0 discontinuities\n", frames, frames / 44100.0);
            EXPECT_EQ(r.out, report);
            ASSERT_EQ(fs::file_size(file), static_cast<uintmax_t>(frames) * 4);
            if (std::string(device) != "Monitor of Null Output") {
                EXPECT_GT(rms(ScratchHome::readFile(file)), 0.05) << "the tone is there";
            }
        }
    }
    fs::remove(file);

    // No such device: said so, with the devices there are; no file.
    const ProcessResult r = kestra::test::runProcess({ KESTRA_CLI, "capture", "No Such Device", "1", file });
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("no capture device named 'No Such Device'; the devices are:\n  Monitor of Null Output"),
        std::string::npos)
        << r.err;
    EXPECT_FALSE(fs::exists(file));
}

// Ctrl-C ends the stream with the audio recorded until then, a complete file.
TEST(AudioCommandsTest, CaptureInterruptedKeepsWhatWasRecorded)
{
    const fs::path file = scratchFile("interrupted.raw");
    ChildProcess run({ KESTRA_CLI, "capture", "Monitor of Tone Output", "10", file });
    std::this_thread::sleep_for(std::chrono::seconds(2));
    run.kill(SIGINT);
    const ProcessResult r = run.wait();
    EXPECT_EQ(r.status, 130) << r.err;
    EXPECT_NE(r.err.find("interrupted; kept"), std::string::npos) << r.err;
    const uintmax_t bytes = fs::file_size(file);
    EXPECT_EQ(bytes % 4, 0u);
    EXPECT_TRUE(r.out.starts_with(std::to_string(bytes / 4) + " frames (")) << r.out;
    // Two seconds, within the capture's latency of half a second (less the
    // start-up of the command itself, which is part of the two seconds).
    EXPECT_NEAR(static_cast<double>(bytes) / 4 / 44100, 2.0, 0.5);
    EXPECT_GT(rms(ScratchHome::readFile(file)), 0.05);
    fs::remove(file);
}

// The sound server goes away mid-capture: a message, exit 1, and the audio
// captured until then kept. The server is one of the test's own.
TEST(AudioCommandsTest, CaptureKeepsWhatWasRecordedWhenTheServerGoesAway)
{
    ScratchHome home;
    const fs::path server = home.root() / "server";
    ASSERT_EQ(std::system(("bash '" KESTRA_SOURCE_DIR "/scripts/sound-server.sh' start '" + server.string()
                              + "' >/dev/null")
                              .c_str()),
        0);
    home.set("PULSE_SERVER", "unix:" + (server / "native").string());
    const fs::path file = home.root() / "lost.raw";
    ChildProcess run({ KESTRA_CLI, "capture", "Sine source at 440 Hz", "10", file });
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const pid_t serverPid = std::stoi(ScratchHome::readFile(server / "pid"));
    ASSERT_EQ(kill(serverPid, SIGKILL), 0);
    const ProcessResult r = run.wait();
    std::system(("bash '" KESTRA_SOURCE_DIR "/scripts/sound-server.sh' stop '" + server.string() + "' >/dev/null 2>&1")
            .c_str());
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("lost the capture device 'Sine source at 440 Hz'"), std::string::npos) << r.err;
    // What the source had handed out by then: the two seconds, give or take
    // its two-second blocks.
    const double seconds = static_cast<double>(fs::file_size(file)) / 4 / 44100;
    EXPECT_GE(seconds, 1.5);
    EXPECT_LE(seconds, 4.5);
    EXPECT_GT(rms(ScratchHome::readFile(file)), 0.05);
}

} // namespace

namespace {

// A capture device's record fields take the formats that device offers (as
// the audio hardware dialog lists them), and nothing else.
TEST(AudioCommandsTest, ConfigSetsADevicesCaptureFormatWithinWhatItOffers)
{
    kestra::test::ScratchHome home;
    const auto config = [](std::vector<std::string> args) {
        args.insert(args.begin(), { KESTRA_CLI, "config" });
        return kestra::test::runProcess(std::move(args));
    };
    for (const auto& [field, value] :
        { std::pair { "sampleRate", "22050" }, { "channels", "1" }, { "bitsPerSample", "8" }, { "latency", "100" } }) {
        const kestra::test::ProcessResult r = config({ "Device Settings 1", field, value });
        EXPECT_EQ(r.status, 0) << field << ": " << r.err;
    }
    EXPECT_EQ(config({ "Device Settings 1" }).out, "sampleRate\t22050\nchannels\t1\nbitsPerSample\t8\nlatency\t100\n");
    for (const auto& [field, value] : { std::pair { "sampleRate", "22051" }, { "channels", "3" },
             { "bitsPerSample", "24" } }) {
        const kestra::test::ProcessResult r = config({ "Device Settings 1", field, value });
        EXPECT_EQ(r.status, 2) << field;
        EXPECT_NE(r.err.find("capture device 1 offers"), std::string::npos) << r.err;
    }
    const kestra::test::ProcessResult missing = config({ "Device Settings 7", "sampleRate", "22050" });
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.err.find("there is no capture device 7"), std::string::npos) << missing.err;
}

} // namespace

namespace {

// What the audio hardware dialog sets in the sound server, devices sets too:
// a device's recording line (with its preview permission) and its volume.
TEST(AudioCommandsTest, DevicesChoosesALineAndSetsTheVolumeAsTheDialogDoes)
{
    kestra::test::ScratchHome home;
    const auto cli = [](std::vector<std::string> args) {
        args.insert(args.begin(), KESTRA_CLI);
        return kestra::test::runProcess(std::move(args));
    };
    const auto preview = [&] {
        const std::string listing = cli({ "config" }).out;
        const size_t at = listing.find("Preview Audio\tREG_DWORD\t");
        return at == std::string::npos ? -1 : std::atoi(listing.c_str() + at + 24);
    };
    struct Restore {
        ~Restore() { std::system("pactl set-source-volume sine 65536"); }
    } restore;

    EXPECT_EQ(cli({ "devices", "1", "volume", "30000" }).status, 0);
    const kestra::test::ProcessResult volume = kestra::test::runProcess({ "pactl", "get-source-volume", "sine" });
    EXPECT_NE(volume.out.find("mono: 30000 /"), std::string::npos) << volume.out;

    EXPECT_EQ(cli({ "devices", "0", "line", "0" }).status, 0); // a sink's monitor: never previewed
    EXPECT_EQ(preview(), 0);
    ASSERT_EQ(cli({ "config", "Preview Audio", "2" }).status, 0);
    EXPECT_EQ(cli({ "devices", "1", "line", "0" }).status, 0); // the sine source may be
    EXPECT_EQ(preview(), 3);

    const std::string before = home.readRegistry();
    const std::vector<std::vector<std::string>> mistakes = {
        { "devices", "1", "volume", "65536" },
        { "devices", "1", "volume", "-1" },
        { "devices", "1", "line", "1" },
        { "devices", "9", "line", "0" },
        { "devices", "1", "loudness", "1" },
        { "devices", "1" },
    };
    for (const auto& args : mistakes) {
        const kestra::test::ProcessResult r = cli(args);
        EXPECT_EQ(r.status, 2) << args[1] << " " << args.back();
        EXPECT_FALSE(r.err.empty());
    }
    EXPECT_EQ(home.readRegistry(), before);
    EXPECT_NE(kestra::test::runProcess({ "pactl", "get-source-volume", "sine" }).out.find("mono: 30000 /"),
        std::string::npos);
}

} // namespace
