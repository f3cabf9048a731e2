// kestra-cli devices: the sound devices as the recorder sees them, each with
// its recording lines (the recording one marked) and recording volume.
#include "app/cli/Command.h"
#include "graph/CaptureDeviceList.h"
#include "hardware/AudioMixer.h"
#include "platform/com/Trace.h"
#include "platform/audio/AudioServices.h"

#include <cstdio>

namespace kestra::cli {

int runDevices(std::span<const std::string_view> args)
{
    if (!args.empty()) {
        std::fprintf(stderr, "usage: kestra-cli devices\n");
        return 2;
    }
    AudioMixer mixer;
    // The mixer's notices are for developers here (KESTRA_DEBUG=mixer).
    mixer.setNotices(TraceEnabled("mixer") ? stderr : nullptr);
    const int32_t count = mixer.deviceCount();
    if (count == 0) {
        std::fprintf(stderr, "kestra-cli: no sound device (is a sound server running?)\n");
        return 1;
    }
    // The same index names the capture device and the mixer device; the
    // capture device's name is the full one, which `capture` takes.
    kestra::audio::RegisterAudioServices();
    CaptureDeviceList captureDevices;
    captureDevices.ListNames();
    const std::vector<std::string> names = captureDevices.Names();
    for (int32_t device = 0; device < count; ++device) {
        if (!mixer.selectDevice(nullptr, device))
            continue;
        const size_t index = static_cast<size_t>(device);
        std::printf(
            "%d: %s\n", device, index < names.size() ? names[index].c_str() : mixer.deviceName().c_str());
        std::vector<MixerLine> lines;
        const int32_t recording = mixer.recordingLines(lines) ? mixer.selectedLine() : -1;
        for (size_t i = 0; i < lines.size(); ++i)
            std::printf(
                "   %c %s\n", static_cast<int32_t>(i) == recording ? '*' : ' ', lines[i].name.c_str());
        std::string shortName;
        uint32_t min = 0, max = 0;
        const uint32_t volume
            = mixer.findLineVolume(recording, shortName) ? mixer.volume(min, max) : AudioMixer::kNoVolume;
        if (volume == AudioMixer::kNoVolume)
            std::printf("     recording volume: none\n");
        else
            std::printf("     recording volume: %u (%u to %u)\n", volume, min, max);
    }
    return 0;
}

} // namespace kestra::cli
