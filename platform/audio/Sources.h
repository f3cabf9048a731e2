// The sound server's sources (capture devices, monitors included) as the
// recorder sees them: in the server's order, each with its ports.
#pragma once

#include "platform/audio/PulseConnection.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestra::audio {

struct SourcePort {
    std::string name;
    std::string description;
    uint32_t type = PA_DEVICE_PORT_TYPE_UNKNOWN; // pa_device_port_type_t
};

struct SourceInfo {
    uint32_t index = PA_INVALID_INDEX; // the server's index, stable while the source exists
    std::string name;
    std::string description;
    bool monitor = false; // the monitor of a sink ("what you hear")
    std::vector<SourcePort> ports;
    int activePort = -1; // position in ports, -1 when the source has none
    pa_cvolume volume {};
    pa_sample_spec sampleSpec {};
    pa_channel_map channelMap {};
};

// All sources in the server's order; nullopt when there is no server or it
// does not answer. Call with the connection's lock held.
std::optional<std::vector<SourceInfo>> querySources(PulseConnection& connection);

// The same answer as querySources: from a callback of a source info request,
// on the main loop thread.
SourceInfo toSourceInfo(const pa_source_info& info);

// All sources of the process's connection; empty when there is no server.
// Any thread except the main loop's.
std::vector<SourceInfo> listSources();

// The names the recorder shows for sources (as capture devices and as mixer
// devices alike), in their order and unique within the list, so that a name
// binds to the device it was shown for. A description that no other source
// shares is the name exactly, so a stored choice keeps finding its device;
// sources that share one are told apart by their server names,
// "Description (server.name)", with " #2", " #3", ... added should even that
// be taken.
std::vector<std::string> deviceNames(const std::vector<SourceInfo>& sources);

// The source shown as deviceName (deviceNames) among sources; null when none.
const SourceInfo* sourceNamed(const std::vector<SourceInfo>& sources, const std::string& deviceName);

} // namespace kestra::audio
