// A sound server for the mixer's tests that answers as libpulse reports
// sources: each source is handed out as a pa_source_info whose ports array
// and active port point into its port records, turned into SourceInfo by the
// same toSourceInfo the server's answers go through. It stands in for
// sources the private server cannot make (null sinks' monitors have no
// ports). Changes, the mixer's own and another program's, reach the
// followers at once, on the calling thread.
#pragma once

#include "platform/audio/PulseMixer.h"

#include <map>
#include <string>
#include <vector>

class ReportedSources final : public kestra::audio::SourceServer {
public:
    struct Port {
        std::string name;
        std::string description;
        pa_device_port_type_t type = PA_DEVICE_PORT_TYPE_UNKNOWN;
    };
    struct Source {
        uint32_t index = 0;
        std::string name;
        std::string description;
        std::vector<Port> ports;
        std::string activePort; // empty: no port is active
        pa_volume_t volume = PA_VOLUME_NORM;
    };

    explicit ReportedSources(std::vector<Source> sources)
        : sources_(std::move(sources))
    { }

    const Source& source(uint32_t index) { return find(index); }
    int portRequests() const { return portRequests_; }

    // Another program changes a source's ports and which one is active.
    void changePorts(uint32_t index, std::vector<Port> ports, std::string activePort);

    std::optional<std::vector<kestra::audio::SourceInfo>> sources() override;
    bool setPort(uint32_t source, const std::string& port) override;
    bool setVolume(uint32_t source, const pa_cvolume& volume) override;
    std::unique_ptr<kestra::audio::SourceFollowing> follow(uint32_t source, SourceChanged changed) override;

private:
    class Following;

    Source& find(uint32_t index);
    void announce(const Source& source);

    std::vector<Source> sources_;
    std::map<int, std::pair<uint32_t, SourceChanged>> followers_;
    int nextFollower_ = 1;
    int portRequests_ = 0;
};
