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
};

// All sources in the server's order; nullopt when there is no server or it
// does not answer. Call with the connection's lock held.
std::optional<std::vector<SourceInfo>> querySources(PulseConnection& connection);

// One source by its server index; nullopt when it is gone or there is no
// server. Call with the connection's lock held.
std::optional<SourceInfo> querySource(PulseConnection& connection, uint32_t index);

// The same answer as querySources: from a callback of a source info request,
// on the main loop thread.
SourceInfo toSourceInfo(const pa_source_info& info);

// All sources of the process's connection; empty when there is no server.
// Any thread except the main loop's.
std::vector<SourceInfo> listSources();

} // namespace kestra::audio
