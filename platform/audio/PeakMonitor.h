// The level of a capture device as the sound server measures it.
//
// A record stream on the device's source with the server's peak detection
// (PA_STREAM_PEAK_DETECT): the server hands over, kRate times a second and
// one frame at a time, the highest magnitude of each channel over that span,
// so metering costs the process a few bytes a second whatever the source's
// rate. The stream asks for nothing else of the source: it does not move,
// does not set a volume, and a recording from the same source runs beside it
// untouched (each record stream gets its own copy of the audio).
//
// Threads: start, stop and read from one controlling thread (the window's);
// the server's callbacks run on the connection's main loop thread and only
// raise the peaks under mutex_, which read() takes for the copy.
// Lock order: the main loop lock, then mutex_.
#pragma once

#include <pulse/pulseaudio.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace kestra::audio {

class PeakMonitor {
public:
    // Peaks a second the server measures.
    static constexpr uint32_t kRate = 25;

    PeakMonitor() = default;
    ~PeakMonitor();
    PeakMonitor(const PeakMonitor&) = delete;
    PeakMonitor& operator=(const PeakMonitor&) = delete;

    // Meters the capture device shown as deviceName (deviceNames, Sources.h),
    // after stopping what was metered before. False, with the reason in
    // words in error, when there is no server or no such device.
    bool start(const std::string& deviceName, std::string& error);
    void stop();
    bool running() const { return stream_ != nullptr; }

    struct Peaks {
        // The highest magnitude of each channel since the last read, linear
        // (1 is full scale; a float source can go beyond it).
        std::vector<float> channels;
        bool fresh = false; // whether the server measured anything since the last read
        bool lost = false; // the device or the server went away; stop() or start() again
    };
    // The peaks since the last read; empty channels when not running.
    Peaks read();

private:
    static void onRead(pa_stream* stream, size_t bytes, void* self);
    static void onState(pa_stream* stream, void* self);
    void release(); // with the main loop lock

    pa_stream* stream_ = nullptr; // with the main loop lock (changed only by the controlling thread)
    std::mutex mutex_;
    std::vector<float> peaks_; // with mutex_
    bool fresh_ = false; // with mutex_
    bool lost_ = false; // with mutex_
};

} // namespace kestra::audio
