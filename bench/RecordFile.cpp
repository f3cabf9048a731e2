// kestra-record-file DEVICE FORMAT SECONDS OUT: records SECONDS from the
// capture device DEVICE (a name as `kestra-cli devices` lists it) into OUT
// through the recorder's own graph (Recorder, built from the stored settings
// for FORMAT: wma, mp3, ogg or wav), in real time, and stops it as the
// recorder does (the capture's stream ended and drained). Every SECONDS/30
// (at least each second) it samples its resident anonymous memory. Prints
// the seconds between Run and Stop, the memory samples (the last one after
// Stop) and the CPU time it used. The
// recording benchmark runs it beside the reference tools recording the same
// source.
#include "app/ErrorText.h"
#include "graph/CaptureDeviceList.h"
#include "graph/Recorder.h"
#include "platform/audio/AudioServices.h"
#include "platform/codecs/EncoderServices.h"
#include "settings/SettingsStore.h"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr struct {
    const char* name;
    FormatCode code;
} kFormats[] = { { "wma", FormatCode::Wma }, { "mp3", FormatCode::Mp3 }, { "ogg", FormatCode::Ogg },
    { "wav", FormatCode::Wav } };

// The process's resident anonymous memory (its heap and stacks; the pages
// of its libraries' code, mapped in as they are first run, are left out).
long residentAnonKiB()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("RssAnon:"))
            return std::strtol(line.c_str() + 8, nullptr, 10);
    return -1;
}

double cpuSeconds(const timeval& time)
{
    return double(time.tv_sec) + double(time.tv_usec) / 1e6;
}

int record(const std::string& device, FormatCode format, double seconds, const std::string& out)
{
    kestra::audio::RegisterAudioServices();
    kestra::codecs::RegisterEncoderServices();

    CaptureDeviceList devices;
    devices.ListNames();
    const std::vector<std::string> names = devices.Names();
    const auto named = std::find(names.begin(), names.end(), device);
    if (named == names.end()) {
        std::fprintf(stderr, "kestra-record-file: no capture device is named \"%s\"\n", device.c_str());
        return 1;
    }
    SettingsStore store;
    if (!store.writeCurrentDevice(static_cast<DWORD>(named - names.begin()))) {
        std::fprintf(stderr, "kestra-record-file: the settings cannot be written\n");
        return 1;
    }
    WmaSettings wma; // the defaults unless stored
    store.readWmaSettings(&wma);

    Recorder recorder;
    recorder.format = static_cast<int>(format);
    recorder.wmaCodecIndex = wma.codecIndex;
    recorder.wmaFormatValue = wma.formatValue;
    recorder.wmaVbr = wma.vbr != 0;
    recorder.SetOutput(out, nullptr, 0);
    HRESULT hr = recorder.Build();
    if (SUCCEEDED(hr))
        hr = recorder.Run();
    if (FAILED(hr)) {
        std::fprintf(stderr, "kestra-record-file: the recording graph did not start: %s\n",
            kestra::ErrorText(hr).c_str());
        return 1;
    }
    const auto started = Clock::now();
    const auto end = started + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    const auto interval
        = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(std::max(1.0, seconds / 30)));
    std::vector<std::pair<double, long>> samples;
    HRESULT failure = S_OK;
    for (auto next = started; failure == S_OK && next < end;) {
        samples.emplace_back(std::chrono::duration<double>(next - started).count(), residentAnonKiB());
        next = std::min(end, next + interval);
        std::this_thread::sleep_until(next);
        failure = recorder.HandleEvents();
    }
    const auto stopping = Clock::now();
    const HRESULT stopped = recorder.Stop();
    const auto done = Clock::now();
    samples.emplace_back(std::chrono::duration<double>(done - started).count(), residentAnonKiB());

    std::printf("recorded %.3f s (Run to Stop); Stop took %.3f s\n",
        std::chrono::duration<double>(stopping - started).count(),
        std::chrono::duration<double>(done - stopping).count());
    for (const auto& [at, kib] : samples)
        std::printf("rss %.1f s %ld KiB\n", at, kib);
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("cpu %.3f s; peak memory %ld KiB\n", cpuSeconds(usage.ru_utime) + cpuSeconds(usage.ru_stime),
        usage.ru_maxrss);
    if (failure != S_OK || FAILED(stopped)) {
        std::fprintf(stderr, "kestra-record-file: the recording failed: %s\n",
            kestra::ErrorText(failure != S_OK ? failure : stopped).c_str());
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    const auto format = argc == 5 ? std::find_if(std::begin(kFormats), std::end(kFormats),
                                        [&](const auto& f) { return std::string(argv[2]) == f.name; })
                                  : std::end(kFormats);
    char* rest = nullptr;
    const double seconds = argc == 5 ? std::strtod(argv[3], &rest) : 0;
    if (format == std::end(kFormats) || !rest || *rest || seconds <= 0) {
        std::fprintf(stderr, "usage: kestra-record-file DEVICE wma|mp3|ogg|wav SECONDS OUT\n");
        return 2;
    }
    return record(argv[1], format->code, seconds, argv[4]);
}
