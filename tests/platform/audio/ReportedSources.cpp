#include "tests/platform/audio/ReportedSources.h"

#include <algorithm>
#include <stdexcept>

using kestra::audio::SourceInfo;

namespace {

// The source as libpulse hands it to an info callback.
SourceInfo reported(const ReportedSources::Source& source)
{
    // ports is sized once and never grows, so each &ports[i] stays valid. The pa_source_info built
    // below points into these locals and into source's strings, so it is only valid until this
    // function returns, after the conversion.
    std::vector<pa_source_port_info> ports(source.ports.size());
    std::vector<pa_source_port_info*> portList; // null-terminated, as libpulse builds it
    pa_source_port_info* active = nullptr;
    for (size_t i = 0; i < ports.size(); ++i) {
        ports[i].name = source.ports[i].name.c_str();
        ports[i].description = source.ports[i].description.c_str();
        // Priorities fall with position: with three ports they are 300, 200 and 100, so the first
        // listed port ranks highest.
        ports[i].priority = static_cast<uint32_t>(100 * (ports.size() - i));
        ports[i].available = PA_PORT_AVAILABLE_UNKNOWN;
        ports[i].type = source.ports[i].type;
        portList.push_back(&ports[i]);
        // If activePort names no listed port, active stays null and the info reports no active
        // port.
        if (source.ports[i].name == source.activePort)
            active = &ports[i];
    }
    // The null terminator is pushed after every port, and data() is taken only below, so growth of
    // portList cannot leave a stale pointer.
    portList.push_back(nullptr);

    pa_source_info info {};
    info.name = source.name.c_str();
    info.index = source.index;
    info.description = source.description.c_str();
    info.sample_spec = { PA_SAMPLE_S16LE, 44100, 2 };
    pa_channel_map_init_stereo(&info.channel_map);
    // Every channel gets the single stored volume. setVolume keeps only the loudest channel, so a
    // request of unequal channels comes back equal at that maximum.
    pa_cvolume_set(&info.volume, 2, source.volume);
    info.monitor_of_sink = PA_INVALID_INDEX;
    info.base_volume = PA_VOLUME_NORM;
    info.state = PA_SOURCE_IDLE;
    info.n_volume_steps = PA_VOLUME_NORM + 1;
    info.card = PA_INVALID_INDEX;
    info.n_ports = static_cast<uint32_t>(ports.size());
    // A source without ports is reported with a null ports array and n_ports 0.
    info.ports = ports.empty() ? nullptr : portList.data();
    info.active_port = active;
    return kestra::audio::toSourceInfo(info);
}

} // namespace

class ReportedSources::Following final : public kestra::audio::SourceFollowing {
public:
    Following(ReportedSources& server, int id)
        : server_(server)
        , id_(id)
    { }
    ~Following() override { server_.followers_.erase(id_); }

private:
    ReportedSources& server_;
    const int id_;
};

// Throws std::out_of_range for an unknown index. source(), changePorts, setPort and setVolume all
// go through here.
ReportedSources::Source& ReportedSources::find(uint32_t index)
{
    const auto it = std::find_if(
        sources_.begin(), sources_.end(), [index](const Source& s) { return s.index == index; });
    if (it == sources_.end())
        throw std::out_of_range("no source " + std::to_string(index));
    return *it;
}

void ReportedSources::announce(const Source& source)
{
    const SourceInfo now = reported(source);
    for (const auto& [id, follower] : followers_)
        if (follower.first == source.index)
            follower.second(now);
}

void ReportedSources::changePorts(uint32_t index, std::vector<Port> ports, std::string activePort)
{
    Source& source = find(index);
    source.ports = std::move(ports);
    source.activePort = std::move(activePort);
    announce(source);
}

std::optional<std::vector<SourceInfo>> ReportedSources::sources()
{
    std::vector<SourceInfo> all;
    for (const Source& source : sources_)
        all.push_back(reported(source));
    return all;
}

bool ReportedSources::setPort(uint32_t index, const std::string& port)
{
    // The counter rises before the lookup, so refused requests are counted, and so are requests
    // for an unknown index, which then throw.
    ++portRequests_;
    Source& source = find(index);
    // A refused port leaves activePort unchanged and notifies no follower.
    if (std::none_of(source.ports.begin(), source.ports.end(), [&](const Port& p) { return p.name == port; }))
        return false; // the server refuses a port the source does not have
    source.activePort = port;
    announce(source);
    return true;
}

bool ReportedSources::setVolume(uint32_t index, const pa_cvolume& volume)
{
    Source& source = find(index);
    source.volume = pa_cvolume_max(&volume);
    announce(source);
    return true;
}

std::unique_ptr<kestra::audio::SourceFollowing> ReportedSources::follow(
    uint32_t source, SourceChanged changed)
{
    // Ids start at 1 and only grow, so an id freed by a destroyed Following is never handed out
    // again.
    const int id = nextFollower_++;
    followers_.emplace(id, std::make_pair(source, std::move(changed)));
    return std::make_unique<Following>(*this, id);
}
