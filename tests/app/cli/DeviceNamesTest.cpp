// Device names on the private sound server with devices that look alike: two
// null sinks both described "USB_Audio" and one with a long non-ASCII
// description. `devices` lists distinct, whole, valid UTF-8 names; the
// capture list and the mixer agree on them index by index; `capture` by each
// name records from that device, and each device's volume moves only its own.
#include "graph/CaptureDeviceList.h"
#include "hardware/AudioMixer.h"
#include "platform/audio/AudioServices.h"
#include "platform/audio/PulseMixer.h"
#include "tests/support/TextOf.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <set>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// The spawned capture runs get this process's environment, so they reach the same sound server
// that PULSE_SERVER names.
extern char** environ;

using namespace std::chrono_literals;

namespace {

using kestra::test::outputOf;
using kestra::test::validUtf8;

// One null sink the suite loads, with the device name the capture list is expected to show for
// that sink's monitor source.
struct AddedDevice {
    const char* sink;
    const char* description;
    std::string name; // the name the recorder shows for its monitor
};

// kLong is defined before kAdded in the same file, so it is constructed first and the c_str()
// pointer stored in kAdded stays valid for the whole run.
const std::string kLong = "xВстроенное_аудио_Аналоговый_стерео";
// The first two sinks share a description, so their expected names add the monitor source in
// parentheses to tell them apart. The third description is used by no other sink, so its name is
// "Monitor of " plus the description alone.
const AddedDevice kAdded[] = {
    { "kestra_usb_a", "USB_Audio", "Monitor of USB_Audio (kestra_usb_a.monitor)" },
    { "kestra_usb_b", "USB_Audio", "Monitor of USB_Audio (kestra_usb_b.monitor)" },
    { "kestra_long", kLong.c_str(), "Monitor of " + kLong },
};

// The monitor source the server creates for a null sink is named after the sink with ".monitor"
// appended, for example kestra_usb_a.monitor.
std::string monitorOf(const AddedDevice& device)
{
    return std::string(device.sink) + ".monitor";
}

class DeviceNamesTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        for (const AddedDevice& device : kAdded) {
            // The module index is the first line of pactl's output. When the load fails, the
            // output is empty, substr keeps an empty string, and SetUp fails every test on it.
            const std::string module = outputOf(std::string("pactl load-module module-null-sink sink_name=")
                + device.sink + " sink_properties=device.description=" + device.description);
            modules_.push_back(module.substr(0, module.find('\n')));
        }
    }
    static void TearDownTestSuite()
    {
        // Empty entries are sinks that never loaded, so there is nothing to unload for them.
        for (const std::string& module : modules_)
            if (!module.empty())
                std::system(("pactl unload-module " + module).c_str());
        modules_.clear();
    }
    void SetUp() override
    {
        // Without PULSE_SERVER, pactl and the recorder would use whatever server the session
        // provides.
        ASSERT_NE(std::getenv("PULSE_SERVER"), nullptr) << "runs against the private sound server";
        for (const std::string& module : modules_)
            ASSERT_FALSE(module.empty()) << "a null sink could not be loaded";
    }

    static std::vector<std::string> modules_;
};

std::vector<std::string> DeviceNamesTest::modules_;

TEST_F(DeviceNamesTest, DevicesListsDistinctWholeValidNames)
{
    const std::string output = outputOf(std::string(KESTRA_CLI) + " devices 2>/dev/null");
    EXPECT_TRUE(validUtf8(output)) << output;
    std::vector<std::string> names;
    size_t start = 0;
    while (start < output.size()) {
        // find returns npos when the last line has no newline; clamping it to size() still reads
        // that line. Setting start to end + 1 then ends the loop.
        const size_t end = std::min(output.find('\n', start), output.size());
        const std::string line = output.substr(start, end - start);
        const size_t colon = line.find(": ");
        // Lines that start with a space are the indented lines under a device, so they are
        // skipped. A line such as "N: NAME" adds NAME.
        if (!line.empty() && line[0] != ' ' && colon != std::string::npos)
            names.push_back(line.substr(colon + 2));
        start = end + 1;
    }
    // The set collapses duplicates, so the sizes match only when every listed name is distinct.
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size()) << output;
    for (const AddedDevice& device : kAdded) {
        EXPECT_NE(std::find(names.begin(), names.end(), device.name), names.end()) << device.name << "\n"
                                                                                   << output;
        // A device without ports is its own recording line, shown whole too.
        EXPECT_NE(output.find("   * " + device.name + "\n"), std::string::npos) << device.name;
    }
    // Descriptions nobody shares are the names exactly.
    EXPECT_NE(std::find(names.begin(), names.end(), "Sine source at 440 Hz"), names.end()) << output;
}

TEST_F(DeviceNamesTest, CaptureListAndMixerAgreeIndexByIndex)
{
    kestra::audio::RegisterAudioServices();
    CaptureDeviceList devices;
    devices.ListNames();
    const std::vector<std::string> names = devices.Names();
    AudioMixer mixer;
    // The counts must match first; otherwise comparing by index would pair the wrong devices or
    // run past one of the lists.
    ASSERT_EQ(mixer.deviceCount(), static_cast<int32_t>(names.size()));
    for (size_t i = 0; i < names.size(); ++i) {
        ASSERT_TRUE(mixer.selectDevice(nullptr, static_cast<int32_t>(i)));
        EXPECT_EQ(mixer.deviceName(), names[i]) << i;
    }
}

// The server's name of the source that process pid records from; empty
// when it records nothing within three seconds.
std::string recordedSourceOf(pid_t pid)
{
    // A source output lists the id of the recording process as a property line; this is the text
    // searched for.
    const std::string process = "application.process.id = \"" + std::to_string(pid) + "\"";
    for (auto deadline = std::chrono::steady_clock::now() + 3s; std::chrono::steady_clock::now() < deadline;
         std::this_thread::sleep_for(100ms)) {
        const std::string outputs = outputOf("pactl list source-outputs");
        const size_t at = outputs.find(process);
        if (at == std::string::npos)
            continue;
        // Searching backwards from the property finds the Source line of the same source-output
        // block, which holds the source's index.
        const size_t source = outputs.rfind("\tSource: ", at);
        if (source == std::string::npos)
            continue;
        // 9 is the length of "\tSource: ", so this takes the rest of that line, the source index.
        const std::string index = outputs.substr(source + 9, outputs.find('\n', source) - source - 9);
        const std::string sources = outputOf("pactl list short sources");
        // Rows of the short listing start with the index and a tab. The index is matched only at
        // the very start or after a newline, so index 1 does not match a row for 11.
        const size_t row = sources.find(index + "\t") == 0 ? 0 : sources.find("\n" + index + "\t");
        // The index is not among the sources, so the result is empty at once instead of polling
        // again.
        if (row == std::string::npos)
            return {};
        // The name is the second tab-separated column of the row.
        const size_t name = sources.find('\t', row + 1) + 1;
        return sources.substr(name, sources.find('\t', name) - name);
    }
    return {};
}

TEST_F(DeviceNamesTest, CaptureByEachNameRecordsFromThatDevice)
{
    // The pid in the file name keeps parallel test runs from sharing one capture file.
    const std::filesystem::path file
        = std::filesystem::temp_directory_path() / ("kestra-names-" + std::to_string(getpid()) + ".raw");
    for (const AddedDevice& device : kAdded) {
        SCOPED_TRACE(device.name);
        std::string program = KESTRA_CLI, command = "capture", seconds = "2", path = file.string();
        std::string name = device.name;
        // posix_spawn takes non-const char*, so the arguments are kept in local strings that
        // outlive the call.
        char* argv[] = { program.data(), command.data(), name.data(), seconds.data(), path.data(), nullptr };
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        pid_t pid = 0;
        // posix_spawn does not search PATH, so KESTRA_CLI must be a path to the binary.
        ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        // The source is polled while the two-second capture is still running, within
        // recordedSourceOf's three-second window.
        EXPECT_EQ(recordedSourceOf(pid), monitorOf(device));
        int status = 0;
        // The child is reaped even when the source check failed, so no run outlives its loop step.
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        // The file is removed after each device, so one device's recording is never taken for the
        // next one's.
        std::filesystem::remove(file);
    }
}

TEST_F(DeviceNamesTest, VolumeOfEachDeviceMovesThatDeviceOnly)
{
    kestra::audio::RegisterAudioServices();
    CaptureDeviceList devices;
    devices.ListNames();
    const std::vector<std::string> names = devices.Names();
    auto volumeOf
        = [](const AddedDevice& device) { return outputOf("pactl get-source-volume " + monitorOf(device)); };
    // Each device gets a different value (20000, 30000, 40000), so a volume set earlier is not
    // mistaken for this one.
    uint32_t value = 20000;
    for (const AddedDevice& device : kAdded) {
        SCOPED_TRACE(device.name);
        const auto at = std::find(names.begin(), names.end(), device.name);
        ASSERT_NE(at, names.end());
        // A snapshot of every device, taken before this device's volume is set, is what the other
        // devices are compared against.
        std::vector<std::string> before;
        for (const AddedDevice& other : kAdded)
            before.push_back(volumeOf(other));

        AudioMixer mixer;
        // The index in the capture list is used as the mixer's index;
        // CaptureListAndMixerAgreeIndexByIndex checks that the two agree.
        ASSERT_TRUE(mixer.selectDevice(nullptr, static_cast<int32_t>(at - names.begin())));
        std::vector<MixerLine> lines;
        testing::internal::CaptureStderr(); // "no mixer, try MUX"
        ASSERT_TRUE(mixer.recordingLines(lines));
        testing::internal::GetCapturedStderr();
        std::string shortName;
        // The selected line's volume control must be found before setVolume has a control to act
        // on.
        ASSERT_TRUE(mixer.findLineVolume(mixer.selectedLine(), shortName));
        ASSERT_TRUE(mixer.setVolume(value));

        for (size_t i = 0; i < std::size(kAdded); ++i) {
            const std::string now = volumeOf(kAdded[i]);
            // Addresses tell this device from the others, because two entries share the
            // description "USB_Audio".
            if (&kAdded[i] == &device)
                EXPECT_NE(
                    now.find("front-left: " + std::to_string(kestra::audio::pulseVolumeOf(value)) + " /"),
                    std::string::npos)
                    << now;
            else
                EXPECT_EQ(now, before[i]) << kAdded[i].name;
        }
        value += 10000;
    }
}

} // namespace
