// The mixer driver of the sound server: device i is source i (MixerApi.h
// describes the lines and controls it shows).
#pragma once

#include "platform/audio/MixerDriver.h"
#include "platform/audio/Sources.h"

#include <memory>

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

std::shared_ptr<MixerDriver> makePulseMixerDriver();

} // namespace kestra::audio
