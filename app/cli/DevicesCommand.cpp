// kestra-cli devices: the sound devices as the recorder sees them, each with
// its recording lines (the recording one marked) and recording volume; or,
// as the audio hardware dialog does, chooses a device's recording line or
// sets its recording volume, in the sound server, at once and for every
// program:
//   kestra-cli devices 1 line 0
//   kestra-cli devices 1 volume 32768
// Choosing a line also stores whether it may be monitored (bit 0 of
// "Preview Audio"), as the dialog does.
#include "app/cli/Command.h"
#include "graph/CaptureDeviceList.h"
#include "hardware/AudioMixer.h"
#include "platform/com/Trace.h"
#include "platform/audio/AudioServices.h"
#include "settings/SettingsStore.h"

#include <charconv>
#include <cstdio>
#include <string>

namespace kestra::cli {
namespace {

bool parseNumber(std::string_view text, uint32_t& number)
{
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
    return !text.empty() && ec == std::errc() && end == text.data() + text.size();
}

int usage()
{
    std::fprintf(stderr, "usage: kestra-cli devices [DEVICE line LINE | DEVICE volume VOLUME]\n");
    return 2;
}

// "devices DEVICE line LINE" and "devices DEVICE volume VOLUME".
int setDevice(AudioMixer& mixer, int32_t count, std::span<const std::string_view> args)
{
    uint32_t device = 0;
    uint32_t value = 0;
    const std::string_view what = args[1];
    if ((what != "line" && what != "volume") || !parseNumber(args[0], device) || !parseNumber(args[2], value))
        return usage();
    if (device >= static_cast<uint32_t>(count) || !mixer.selectDevice(nullptr, static_cast<int32_t>(device))) {
        std::fprintf(stderr, "kestra-cli devices: there is no device %u; the devices are 0 to %d\n", device, count - 1);
        return 2;
    }
    std::vector<MixerLine> lines;
    if (!mixer.recordingLines(lines) || lines.empty()) {
        std::fprintf(stderr, "kestra-cli devices: device %u has no recording lines\n", device);
        return 1;
    }
    if (what == "line") {
        if (value >= lines.size()) {
            std::fprintf(stderr, "kestra-cli devices: device %u has the lines 0 to %zu, not %u\n", device,
                lines.size() - 1, value);
            return 2;
        }
        if (!mixer.selectLine(static_cast<int32_t>(value))) {
            std::fprintf(stderr, "kestra-cli devices: the sound server did not change device %u's line\n", device);
            return 1;
        }
        SettingsStore store;
        store.ensureDefaults();
        DWORD preview = 0;
        store.readPreviewAudio(preview);
        store.writePreviewAudio(AudioMixer::mayBeMonitored(lines[value]) ? preview | 1 : preview & ~1u);
        return 0;
    }
    std::string shortName;
    uint32_t min = 0;
    uint32_t max = 0;
    const int32_t line = mixer.selectedLine();
    if (line < 0 || !mixer.findLineVolume(line, shortName) || mixer.volume(min, max) == AudioMixer::kNoVolume) {
        std::fprintf(stderr, "kestra-cli devices: device %u's recording line has no volume\n", device);
        return 1;
    }
    if (value < min || value > max) {
        std::fprintf(stderr, "kestra-cli devices: device %u's recording volume goes from %u to %u, not %u\n", device,
            min, max, value);
        return 2;
    }
    if (!mixer.setVolume(value)) {
        std::fprintf(stderr, "kestra-cli devices: the sound server did not change device %u's volume\n", device);
        return 1;
    }
    return 0;
}

} // namespace

int runDevices(std::span<const std::string_view> args)
{
    if (!args.empty() && args.size() != 3)
        return usage();
    AudioMixer mixer;
    // The mixer's notices are for developers here (KESTRA_DEBUG=mixer).
    mixer.setNotices(TraceEnabled("mixer") ? stderr : nullptr);
    const int32_t count = mixer.deviceCount();
    if (count == 0) {
        std::fprintf(stderr, "kestra-cli: no sound device (is a sound server running?)\n");
        return 1;
    }
    if (!args.empty())
        return setDevice(mixer, count, args);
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
