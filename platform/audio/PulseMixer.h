// The mixer driver of the sound server: device i is source i (MixerApi.h
// describes the lines and controls it shows).
#pragma once

#include "platform/audio/MixerDriver.h"
#include "platform/audio/Sources.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestra::audio {

// Line and control ids of a source's mixer device.
inline constexpr DWORD kWaveInLineId = 0xFFFF0000;
inline constexpr DWORD kSelectControlId = 1;
inline constexpr DWORD kVolumeControlId = 2;

// The mixer component type of a source's recording line: its port's type,
// the analog-mix type for a monitor.
DWORD componentTypeOf(const SourceInfo& source, int port);

// Source volume (pa_volume_t) and mixer volume (0 ... 65535, where 65535 is
// the server's normal volume) converted into each other, rounded.
DWORD mixerVolumeOf(pa_volume_t volume);
pa_volume_t pulseVolumeOf(DWORD volume);

// Ends following a source when it goes (SourceServer::follow).
class SourceFollowing {
public:
    virtual ~SourceFollowing() = default;
};

// What the mixer asks of the sound server about its sources. The server's
// own answers through libpulse (pulseSourceServer); tests put in one that
// answers with sources shaped as libpulse reports them (pa_source_info with
// its ports and active port, through toSourceInfo), for what the private
// server cannot make: null sinks' monitors have no ports.
class SourceServer {
public:
    virtual ~SourceServer() = default;

    // Every source in the server's order; nullopt when no server answers.
    virtual std::optional<std::vector<SourceInfo>> sources() = 0;
    virtual bool setPort(uint32_t source, const std::string& port) = 0;
    virtual bool setVolume(uint32_t source, const pa_cvolume& volume) = 0;

    // Receives each new state of a followed source as the server reports
    // it, nullopt when the source is removed. Calls come one at a time (on
    // the server's thread) and must not block.
    using SourceChanged = std::function<void(const std::optional<SourceInfo>& now)>;
    virtual std::unique_ptr<SourceFollowing> follow(uint32_t source, SourceChanged changed) = 0;
};

// The sound server of the process's connection.
std::shared_ptr<SourceServer> pulseSourceServer();

// The mixer driver whose device i is server's source i.
std::shared_ptr<MixerDriver> makePulseMixerDriver(std::shared_ptr<SourceServer> server);

} // namespace kestra::audio
