// How sources and volumes of the sound server map onto the mixer's terms,
// and the device names the recorder shows for sources.
#include "platform/audio/PulseMixer.h"

#include <gtest/gtest.h>

namespace {

using kestra::audio::componentTypeOf;
using kestra::audio::SourceInfo;

// Each port type maps onto a mixer component type, and headset microphones count as microphones.
// The second argument of componentTypeOf is 0 here, the place of the case's one port in
// source.ports.
TEST(PulseMixerMappingTest, ComponentTypeFollowsThePortType)
{
    struct Case {
        uint32_t portType;
        DWORD componentType;
    };
    const Case cases[] = {
        { PA_DEVICE_PORT_TYPE_MIC, MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE },
        { PA_DEVICE_PORT_TYPE_HEADSET, MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE },
        { PA_DEVICE_PORT_TYPE_LINE, MIXERLINE_COMPONENTTYPE_SRC_LINE },
        { PA_DEVICE_PORT_TYPE_SPDIF, MIXERLINE_COMPONENTTYPE_SRC_DIGITAL },
        { PA_DEVICE_PORT_TYPE_AUX, MIXERLINE_COMPONENTTYPE_SRC_AUXILIARY },
        { PA_DEVICE_PORT_TYPE_PHONE, MIXERLINE_COMPONENTTYPE_SRC_TELEPHONE },
        { PA_DEVICE_PORT_TYPE_UNKNOWN, MIXERLINE_COMPONENTTYPE_SRC_UNDEFINED },
    };
    // The SourceInfo is made afresh on each pass, so the monitor flag set for the second check
    // never carries into the next case's first check.
    for (const Case& c : cases) {
        SourceInfo source;
        source.ports = { { "port", "Port", c.portType } };
        EXPECT_EQ(componentTypeOf(source, 0), c.componentType) << c.portType;
        // A monitor is the analog mix whatever its ports say.
        source.monitor = true;
        // Every port type, from microphone to unknown, gives the analog type once monitor is set,
        // so the flag is checked before the port.
        EXPECT_EQ(componentTypeOf(source, 0), MIXERLINE_COMPONENTTYPE_SRC_ANALOG) << c.portType;
    }
    // A source with no ports, asked with -1 (no port), falls back to undefined rather than reading
    // a port.
    EXPECT_EQ(componentTypeOf(SourceInfo {}, -1), MIXERLINE_COMPONENTTYPE_SRC_UNDEFINED);
}

// PA_VOLUME_NORM is the mixer's 65535. Louder volumes are clamped to 65535 rather than wrapping.
TEST(PulseMixerMappingTest, VolumesMapOntoTheMixerScale)
{
    using kestra::audio::mixerVolumeOf;
    using kestra::audio::pulseVolumeOf;
    EXPECT_EQ(mixerVolumeOf(PA_VOLUME_NORM), 65535u);
    EXPECT_EQ(mixerVolumeOf(PA_VOLUME_NORM * 2), 65535u); // amplified reads as full
    EXPECT_EQ(mixerVolumeOf(PA_VOLUME_MUTED), 0u);
    EXPECT_EQ(pulseVolumeOf(65535), PA_VOLUME_NORM);
    EXPECT_EQ(pulseVolumeOf(0), PA_VOLUME_MUTED);
    // The round trip must be exact, not just close: it checks 0, 97, 194 and so on up to 65475,
    // and 65535 is covered by the checks above.
    for (DWORD value = 0; value <= 65535; value += 97)
        EXPECT_EQ(mixerVolumeOf(pulseVolumeOf(value)), value);
}

// deviceNames keeps a description that only one source has and adds " (server name)" where several
// share it. If that result equals another source's own description, the result gets " #2". Names
// stay in the sources' order.
TEST(PulseMixerMappingTest, DeviceNamesAreUniqueAndKeepUniqueDescriptions)
{
    using kestra::audio::deviceNames;
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> sources; // server name, description
        std::vector<std::string> names;
    };
    // In the fourth case a and b share "X" and become "X (a)" and "X (b)". c's description "X (a)"
    // is its own and stays whole, so a's told-apart name takes " #2".
    const Case cases[] = {
        { "no source", {}, {} },
        { "unique descriptions are kept exactly", { { "a", "Built-in Audio" }, { "b", "USB_Audio" } },
            { "Built-in Audio", "USB_Audio" } },
        { "a shared description is told apart by server names, unique ones stay",
            { { "usb_a", "USB_Audio" }, { "hda", "Built-in Audio" }, { "usb_b", "USB_Audio" } },
            { "USB_Audio (usb_a)", "Built-in Audio", "USB_Audio (usb_b)" } },
        { "a told-apart name that another description already is gets a number",
            { { "a", "X" }, { "b", "X" }, { "c", "X (a)" } }, { "X (a) #2", "X (b)", "X (a)" } },
        { "three alike", { { "hdmi", "HDMI" }, { "hdmi.1", "HDMI" }, { "hdmi.2", "HDMI" } },
            { "HDMI (hdmi)", "HDMI (hdmi.1)", "HDMI (hdmi.2)" } },
    };
    for (const Case& c : cases) {
        // Only name and description are set. Ports and the monitor flag keep their defaults, so
        // only these two fields can decide the names.
        std::vector<SourceInfo> sources;
        for (const auto& [name, description] : c.sources) {
            sources.emplace_back();
            sources.back().name = name;
            sources.back().description = description;
        }
        EXPECT_EQ(deviceNames(sources), c.names) << c.what;
    }
}

} // namespace
