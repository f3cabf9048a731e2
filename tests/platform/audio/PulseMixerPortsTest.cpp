// The mixer's sound-server layer on sources with ports, as libpulse reports
// them (the private server's sources have none): the ports are the
// recording lines, choosing a line switches the active port, another
// program's switch arrives as a selection change, and a vanished active port
// neither leaves a stale line selected nor lets a stale list pick the wrong
// port. And device and line names: unique, whole where the user reads them,
// cut at a character boundary in the fixed fields.
#include "hardware/AudioMixer.h"
#include "platform/audio/PulseMixer.h"
#include "tests/platform/audio/QueueWindow.h"
#include "tests/platform/audio/ReportedSources.h"
#include "tests/support/TextOf.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace std::chrono_literals;
using kestra::audio::kSelectControlId;
using kestra::audio::kWaveInLineId;
using kestra::test::validUtf8;

namespace {

constexpr uint32_t kBuiltIn = 7;
const ReportedSources::Port kMic { "analog-input-mic", "Microphone", PA_DEVICE_PORT_TYPE_MIC };
const ReportedSources::Port kLineIn { "analog-input-linein", "Line In", PA_DEVICE_PORT_TYPE_LINE };
const ReportedSources::Port kHeadset { "analog-input-headset-mic", "Headset Microphone",
    PA_DEVICE_PORT_TYPE_HEADSET };

class PulseMixerPortsTest : public testing::Test {
protected:
    void SetUp() override { previous_ = kestra::audio::installMixerDriver(makePulseMixerDriver(server_)); }
    void TearDown() override { kestra::audio::installMixerDriver(previous_); }

    static std::shared_ptr<ReportedSources> builtInCard()
    {
        return std::make_shared<ReportedSources>(std::vector<ReportedSources::Source> {
            { 3, "alsa_output.pci-0000_00_1f.3.analog-stereo.monitor", "Monitor of Built-in Audio", {}, {} },
            { kBuiltIn, "alsa_input.pci-0000_00_1f.3.analog-stereo", "Built-in Audio Analog Stereo",
                { kMic, kLineIn, kHeadset }, kLineIn.name },
        });
    }

    // Opens the built-in source (device 1) with window_ and lists its lines.
    std::vector<MixerLine> open(AudioMixer& mixer)
    {
        std::vector<MixerLine> lines;
        testing::internal::CaptureStderr(); // "no mixer, try MUX"
        const bool listed = mixer.selectDevice(&window_, 1) && mixer.recordingLines(lines);
        testing::internal::GetCapturedStderr();
        EXPECT_TRUE(listed);
        return lines;
    }

    static std::vector<std::string> namesOf(const std::vector<MixerLine>& lines)
    {
        std::vector<std::string> names;
        for (const MixerLine& line : lines)
            names.push_back(line.name);
        return names;
    }

    bool posted(UINT message, LPARAM id) { return window_.waitFor(message, id, 0ms).has_value(); }

    std::shared_ptr<ReportedSources> server_ = builtInCard();
    std::shared_ptr<kestra::audio::MixerDriver> previous_;
    QueueWindow window_;
};

TEST_F(PulseMixerPortsTest, PortsAreTheRecordingLinesAndTheActiveOneRecords)
{
    AudioMixer mixer;
    ASSERT_EQ(mixer.deviceCount(), 2);
    const std::vector<MixerLine> lines = open(mixer);
    EXPECT_EQ(mixer.deviceName(), "Built-in Audio Analog Stereo");
    ASSERT_EQ(namesOf(lines), (std::vector<std::string> { "Microphone", "Line In", "Headset Microphone" }));
    EXPECT_EQ(lines[0].componentType, MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE);
    EXPECT_EQ(lines[1].componentType, MIXERLINE_COMPONENTTYPE_SRC_LINE);
    EXPECT_EQ(lines[2].componentType, MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE);
    EXPECT_EQ(mixer.selectedLine(), 1);
}

TEST_F(PulseMixerPortsTest, SelectingALineSwitchesTheActivePort)
{
    AudioMixer mixer;
    open(mixer);
    const std::string portOf[] = { kMic.name, kLineIn.name, kHeadset.name };
    for (int32_t line : { 2, 0, 1 }) {
        window_.clear();
        ASSERT_TRUE(mixer.selectLine(line)) << line;
        EXPECT_EQ(server_->source(kBuiltIn).activePort, portOf[line]);
        EXPECT_EQ(mixer.selectedLine(), line);
        // Announced like anyone's change: the selection moved, the lines did not.
        EXPECT_TRUE(posted(MM_MIXM_CONTROL_CHANGE, kSelectControlId)) << line;
        EXPECT_FALSE(posted(MM_MIXM_LINE_CHANGE, kWaveInLineId)) << line;
    }
    // The line that already records is not asked for again.
    const int requests = server_->portRequests();
    EXPECT_TRUE(mixer.selectLine(1));
    EXPECT_EQ(server_->portRequests(), requests);
}

TEST_F(PulseMixerPortsTest, PortSwitchedByAnotherProgramArrivesAsASelectionChange)
{
    AudioMixer mixer;
    const std::vector<MixerLine> lines = open(mixer);
    window_.clear();
    server_->changePorts(kBuiltIn, { kMic, kLineIn, kHeadset }, kHeadset.name);

    const auto change = window_.waitFor(MM_MIXM_CONTROL_CHANGE, kSelectControlId, 0ms);
    ASSERT_TRUE(change);
    EXPECT_NE(change->wParam, 0u); // the mixer handle
    EXPECT_FALSE(posted(MM_MIXM_LINE_CHANGE, kWaveInLineId));
    EXPECT_EQ(mixer.selectedLine(), 2);
    std::vector<MixerLine> kept;
    ASSERT_TRUE(mixer.recordingLines(kept));
    EXPECT_EQ(namesOf(kept), namesOf(lines));
}

TEST_F(PulseMixerPortsTest, ActivePortThatDisappears)
{
    struct Case {
        const char* what;
        std::string activeAfter; // what the server makes active instead
        int32_t selectedAfter;
    };
    const Case cases[] = {
        { "the server activates another port", kMic.name, 0 },
        { "no port is active", "", -1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        server_ = builtInCard();
        kestra::audio::installMixerDriver(makePulseMixerDriver(server_));
        AudioMixer mixer;
        open(mixer);
        window_.clear();
        server_->changePorts(kBuiltIn, { kMic, kHeadset }, c.activeAfter);

        EXPECT_TRUE(posted(MM_MIXM_LINE_CHANGE, kWaveInLineId));
        EXPECT_TRUE(posted(MM_MIXM_CONTROL_CHANGE, kSelectControlId));
        // The list kept from before no longer fits: choosing from it is
        // refused rather than switching to whatever port now has that place.
        EXPECT_FALSE(mixer.selectLine(2));
        EXPECT_FALSE(mixer.selectLine(1));
        EXPECT_EQ(server_->source(kBuiltIn).activePort, c.activeAfter);
        EXPECT_EQ(server_->portRequests(), 0);

        // Opened again, as the page does on a line change: the lines as they are.
        const std::vector<MixerLine> lines = open(mixer);
        EXPECT_EQ(namesOf(lines), (std::vector<std::string> { "Microphone", "Headset Microphone" }));
        EXPECT_EQ(mixer.selectedLine(), c.selectedAfter);
        ASSERT_TRUE(mixer.selectLine(1));
        EXPECT_EQ(server_->source(kBuiltIn).activePort, kHeadset.name);
        EXPECT_EQ(mixer.selectedLine(), 1);
    }
}

TEST_F(PulseMixerPortsTest, NamesAreUniqueWholeAndCutAtACharacterBoundary)
{
    const std::string longName = "Monitor of xВстроенное_аудио_Аналоговый_стерео";
    server_ = std::make_shared<ReportedSources>(std::vector<ReportedSources::Source> {
        { 1, "usb_a.monitor", "Monitor of USB_Audio", {}, {} },
        { 2, "long.monitor", longName, {}, {} },
        { 3, "usb_b.monitor", "Monitor of USB_Audio", {}, {} },
    });
    kestra::audio::installMixerDriver(makePulseMixerDriver(server_));
    const std::string expected[]
        = { "Monitor of USB_Audio (usb_a.monitor)", longName, "Monitor of USB_Audio (usb_b.monitor)" };
    AudioMixer mixer;
    ASSERT_EQ(mixer.deviceCount(), 3);
    for (int32_t device = 0; device < 3; ++device) {
        const std::string& name = expected[device];
        SCOPED_TRACE(name);
        std::vector<MixerLine> lines;
        testing::internal::CaptureStderr();
        ASSERT_TRUE(mixer.selectDevice(&window_, device));
        ASSERT_TRUE(mixer.recordingLines(lines));
        testing::internal::GetCapturedStderr();
        // Whole where the user reads them: a port-less source is its own line.
        EXPECT_EQ(mixer.deviceName(), name);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].name, name);

        // The fixed fields hold as much as fits, ending on a whole character.
        MIXERCAPSA caps {};
        ASSERT_EQ(mixerGetDevCapsA(static_cast<UINT_PTR>(device), &caps, sizeof caps), MMSYSERR_NOERROR);
        MIXERCONTROLDETAILS_LISTTEXTA text {};
        MIXERCONTROLDETAILS details {};
        details.cbStruct = sizeof details;
        details.dwControlID = kSelectControlId;
        details.cChannels = 1;
        details.cMultipleItems = 1;
        details.cbDetails = sizeof text;
        details.paDetails = &text;
        ASSERT_EQ(mixerGetControlDetailsA(reinterpret_cast<HMIXEROBJ>(static_cast<uintptr_t>(device)),
                      &details, MIXER_OBJECTF_MIXER | MIXER_GETCONTROLDETAILSF_LISTTEXT),
            MMSYSERR_NOERROR);
        struct Field {
            const char* field;
            std::string text;
            size_t capacity;
        };
        for (const Field& f : { Field { "szPname", caps.szPname, sizeof caps.szPname },
                 Field { "szName", text.szName, sizeof text.szName } }) {
            SCOPED_TRACE(f.field);
            EXPECT_TRUE(validUtf8(f.text)) << f.text;
            EXPECT_EQ(name.compare(0, f.text.size(), f.text), 0) << f.text;
            if (f.text.size() < name.size()) // cut: at most a partial character short of full
                EXPECT_GT(f.text.size() + 4, f.capacity - 1) << f.text;
            else
                EXPECT_EQ(f.text, name);
        }
    }
}

} // namespace
