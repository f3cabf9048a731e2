/*
 * Converts libpulse source records to SourceInfo, reads the full source list over the shared
 * connection, and derives the display names used to pick a source by name. querySources expects
 * the caller to hold the connection lock, while listSources takes the lock itself. deviceNames and
 * sourceNamed work only on a list already read.
 */
#include "platform/audio/Sources.h"

#include <algorithm>
#include <map>
#include <set>

namespace kestra::audio {

SourceInfo toSourceInfo(const pa_source_info& info)
{
    SourceInfo source;
    source.index = info.index;
    // Null strings become empty. A missing description falls back to the name, and a missing port
    // description falls back to the port's name.
    source.name = info.name ? info.name : "";
    source.description = info.description ? info.description : source.name;
    source.monitor = info.monitor_of_sink != PA_INVALID_INDEX;
    // Stops at the first null port pointer. The active port is matched by pointer, so activePort
    // stays -1 when it matches no listed port.
    for (uint32_t i = 0; i < info.n_ports && info.ports && info.ports[i]; ++i) {
        const pa_source_port_info& port = *info.ports[i];
        source.ports.push_back({ port.name ? port.name : "",
            port.description ? port.description : (port.name ? port.name : ""), port.type });
        if (info.ports[i] == info.active_port)
            source.activePort = static_cast<int>(i);
    }
    source.volume = info.volume;
    source.sampleSpec = info.sample_spec;
    source.channelMap = info.channel_map;
    return source;
}

namespace {

void collect(pa_context*, const pa_source_info* info, int eol, void* data)
{
    // The final call (eol nonzero) adds nothing. data is querySources' vector, which stays alive
    // until complete() returns.
    if (eol == 0 && info)
        static_cast<std::vector<SourceInfo>*>(data)->push_back(toSourceInfo(*info));
}

} // namespace

std::optional<std::vector<SourceInfo>> querySources(PulseConnection& connection)
{
    pa_context* context = connection.context();
    if (!context)
        return std::nullopt;
    std::vector<SourceInfo> sources;
    // A list that fails or times out gives nullopt, never a partial list.
    if (!connection.complete(pa_context_get_source_info_list(context, &collect, &sources)))
        return std::nullopt;
    return sources;
}

std::vector<SourceInfo> listSources()
{
    PulseConnection& connection = PulseConnection::instance();
    PulseConnection::Lock lock(connection);
    return querySources(connection).value_or(std::vector<SourceInfo> {});
}

std::vector<std::string> deviceNames(const std::vector<SourceInfo>& sources)
{
    std::map<std::string, size_t> sharing;
    for (const SourceInfo& source : sources)
        ++sharing[source.description];
    // taken starts with every unshared description, so a made-up name cannot equal another
    // source's exact name. Sources "Mic"/a, "Mic"/b and one described "Mic (a)" get "Mic (a) #2",
    // "Mic (b)" and "Mic (a)".
    std::set<std::string> taken;
    for (const auto& [description, count] : sharing)
        if (count == 1)
            taken.insert(description);
    std::vector<std::string> names;
    for (const SourceInfo& source : sources) {
        if (sharing[source.description] == 1) {
            names.push_back(source.description);
            continue;
        }
        const std::string told = source.description + " (" + source.name + ")";
        std::string name = told;
        for (int n = 2; taken.contains(name); ++n)
            name = told + " #" + std::to_string(n);
        taken.insert(name);
        names.push_back(std::move(name));
    }
    return names;
}

const SourceInfo* sourceNamed(const std::vector<SourceInfo>& sources, const std::string& deviceName)
{
    const std::vector<std::string> names = deviceNames(sources);
    const auto named = std::find(names.begin(), names.end(), deviceName);
    // The pointer is into sources and stays valid only while that vector is unchanged.
    return named == names.end() ? nullptr : &sources[static_cast<size_t>(named - names.begin())];
}

} // namespace kestra::audio
