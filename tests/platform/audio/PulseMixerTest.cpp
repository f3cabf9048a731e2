// The mixer operations and AudioMixer on the private sound server: devices
// are its sources, volumes are what pactl sees, changes made with pactl reach
// the window, and no server means no device, quickly.
#include "platform/audio/PulseMixer.h"
#include "hardware/AudioMixer.h"
#include "tests/platform/audio/QueueWindow.h"
#include "tests/support/TextOf.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

using kestra::test::outputOf;
// Splits text at each '\n' without a newline at the end. "a\nb\n" gives "a", "b" with no trailing
// empty line, and empty text gives an empty list. A final line without '\n' finds npos, so substr
// takes the rest and start jumps to the end.
std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> result;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        result.push_back(text.substr(start, end - start));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return result;
}

// The mixer device whose name is description, opened with window; -1 when absent.
int32_t selectByName(AudioMixer& mixer, HWND window, const std::string& description)
{
    // Devices whose selection fails are skipped. On a match the mixer stays on that device. When
    // nothing matches, it is left on the last device that opened.
    for (int32_t i = 0; i < mixer.deviceCount(); ++i)
        if (mixer.selectDevice(window, i) && mixer.deviceName() == description)
            return i;
    return -1;
}

class PulseMixerTest : public testing::Test {
protected:
    void SetUp() override
    {
        // PULSE_SERVER points the process at the private server that pactl talks to as well.
        ASSERT_NE(std::getenv("PULSE_SERVER"), nullptr) << "runs against the private sound server";
        // 65536 is PA_VOLUME_NORM, the mixer's full 65535, which the volume test reads back first.
        ASSERT_EQ(std::system("pactl set-source-volume sine 65536"), 0);
    }
    // Puts the sine source back to full for the next test, even after a failed one.
    void TearDown() override { std::system("pactl set-source-volume sine 65536"); }

    // Opens the sine source with window_ and finds its volume control.
    void openSineVolume(AudioMixer& mixer)
    {
        // A fatal assertion here only leaves this helper, so callers wrap it in
        // ASSERT_NO_FATAL_FAILURE to stop the test as well.
        ASSERT_GE(selectByName(mixer, &window_, "Sine source at 440 Hz"), 0);
        std::vector<MixerLine> recordingLines;
        ASSERT_TRUE(mixer.recordingLines(recordingLines));
        std::string shortName;
        ASSERT_TRUE(mixer.findLineVolume(0, shortName));
        EXPECT_EQ(shortName, "Volume");
    }

    QueueWindow window_;
};

TEST_F(PulseMixerTest, DevicesAreTheServersSourcesInItsOrder)
{
    const std::vector<std::string> descriptions
        = lines(outputOf("pactl list sources | sed -n 's/^\\tDescription: //p'"));
    ASSERT_FALSE(descriptions.empty());
    AudioMixer mixer;
    ASSERT_EQ(mixer.deviceCount(), static_cast<int32_t>(descriptions.size()));
    // The C-level count, not just AudioMixer, agrees with the server's sources.
    EXPECT_EQ(mixerGetNumDevs(), descriptions.size());
    for (size_t i = 0; i < descriptions.size(); ++i) {
        ASSERT_TRUE(mixer.selectDevice(&window_, static_cast<int32_t>(i)));
        EXPECT_EQ(mixer.deviceName(), descriptions[i]);
    }
}

TEST_F(PulseMixerTest, ASourceWithoutPortsIsItsOwnRecordingLine)
{
    struct Case {
        const char* description;
        uint32_t componentType;
    };
    for (const Case& c : { Case { "Sine source at 440 Hz", MIXERLINE_COMPONENTTYPE_SRC_UNDEFINED },
             Case { "Monitor of Null Output", MIXERLINE_COMPONENTTYPE_SRC_ANALOG } }) {
        AudioMixer mixer;
        ASSERT_GE(selectByName(mixer, &window_, c.description), 0) << c.description;
        std::vector<MixerLine> recordingLines;
        testing::internal::CaptureStderr();
        ASSERT_TRUE(mixer.recordingLines(recordingLines)) << c.description;
        // A port-less source has no line control of its own, and recordingLines says so on stderr
        // in these exact words.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "no mixer, try MUX\n");
        ASSERT_EQ(recordingLines.size(), 1u);
        // The one line is named after the whole description. A monitor reads as analog and the
        // sine source as undefined, as componentTypeOf decides.
        EXPECT_EQ(recordingLines[0].name, c.description);
        EXPECT_EQ(recordingLines[0].componentType, c.componentType);
        EXPECT_EQ(mixer.selectedLine(), 0);
        EXPECT_TRUE(mixer.selectLine(0));
        EXPECT_EQ(mixer.selectedLine(), 0);
    }
}

TEST_F(PulseMixerTest, VolumeSetThroughTheMixerIsWhatPactlReports)
{
    AudioMixer mixer;
    ASSERT_NO_FATAL_FAILURE(openSineVolume(mixer));
    // min starts above max so that the volume call visibly writes both bounds.
    uint32_t min = 1, max = 0;
    EXPECT_EQ(mixer.volume(min, max), 65535u);
    EXPECT_EQ(min, 0u);
    EXPECT_EQ(max, 65535u);

    // Cleared before the loop, so the change message awaited below can only come from these
    // setVolume calls.
    window_.clear();
    for (uint32_t value : { 32768u, 0u, 1000u, 65535u }) {
        ASSERT_TRUE(mixer.setVolume(value));
        const std::string reported = outputOf("pactl get-source-volume sine");
        // The sine source is mono, so pactl prints one "mono:" channel holding the raw value
        // pulseVolumeOf gives.
        const std::string expected = "mono: " + std::to_string(kestra::audio::pulseVolumeOf(value)) + " /";
        EXPECT_NE(reported.find(expected), std::string::npos) << reported << " expected " << expected;
        EXPECT_EQ(mixer.volume(min, max), value);
    }
    // Our own change is announced too, as anyone's would be.
    EXPECT_TRUE(window_.waitFor(MM_MIXM_CONTROL_CHANGE, kestra::audio::kVolumeControlId, 2s));
}

TEST_F(PulseMixerTest, ChangeMadeWithPactlReachesTheWindow)
{
    AudioMixer mixer;
    ASSERT_NO_FATAL_FAILURE(openSineVolume(mixer));
    window_.clear();

    ASSERT_EQ(std::system("pactl set-source-volume sine 20000"), 0);
    const auto posted = window_.waitFor(MM_MIXM_CONTROL_CHANGE, kestra::audio::kVolumeControlId, 2s);
    ASSERT_TRUE(posted);
    EXPECT_NE(posted->wParam, 0u); // the mixer handle
    uint32_t min, max;
    // The raw 20000 set with pactl must read back through the same conversion the mixer uses.
    EXPECT_EQ(mixer.volume(min, max), kestra::audio::mixerVolumeOf(20000));
}

// No server: counted as no device within two seconds, whether nobody listens
// or a listener never answers.
TEST(PulseMixerNoServerTest, NoDeviceWithinTwoSeconds)
{
    // Each EXPECT_EXIT then runs in a freshly started child, so the child's setenv and server
    // connection leave this process alone.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    char directory[] = "/tmp/kestra-silent-XXXXXX";
    ASSERT_NE(mkdtemp(directory), nullptr);
    const std::string silent = std::string(directory) + "/native";
    // This socket listens but never accepts or replies: a connection to it gets through and then
    // waits for an answer.
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // At most one byte short of sun_path is copied, and the zeroed address keeps the path
    // terminated.
    silent.copy(address.sun_path, sizeof address.sun_path - 1);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 4), 0);

    // The first address has nothing behind it and fails at once; the second connects to the silent
    // listener. The 2500 ms limit leaves half a second over the two seconds for starting up.
    for (const std::string& server : { std::string("unix:/nonexistent/kestra/native"), "unix:" + silent }) {
        EXPECT_EXIT(
            {
                setenv("PULSE_SERVER", server.c_str(), 1);
                const auto start = std::chrono::steady_clock::now();
                AudioMixer mixer;
                const bool none = mixer.deviceCount() == 0 && !mixer.selectDevice(nullptr, 0);
                const bool quick = std::chrono::steady_clock::now() - start < 2500ms;
                std::exit(none && quick ? 0 : 1);
            },
            testing::ExitedWithCode(0), "")
            << server;
    }
    // These clean-up steps are skipped when an ASSERT above ends the test early.
    close(listener);
    unlink(silent.c_str());
    rmdir(directory);
}

} // namespace
