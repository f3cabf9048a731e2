// A tone of exactly known level played into a sink of the private sound
// server, so that what its monitor records has a known peak: a 1 kHz sine
// whose amplitude is given per channel in dBFS (float samples, stereo). The
// sink, its monitor and the stream all stay at the server's normal volume.
// With a swing, the level moves all the time instead: the amplitude rises and
// falls between a tenth and all of the given one, swingHz times a second.
#pragma once

#include "platform/audio/PulseConnection.h"

#include <string>
#include <vector>

class TonePlayer {
public:
    static constexpr double kFrequency = 1000.0;
    static constexpr uint32_t kRate = 44100;

    // Starts playing into sink at once; ok() tells whether it plays.
    TonePlayer(const std::string& sink, std::vector<double> levelsDb, double swingHz = 0.0);
    ~TonePlayer();
    TonePlayer(const TonePlayer&) = delete;
    TonePlayer& operator=(const TonePlayer&) = delete;

    bool ok() const { return ok_; }

private:
    static void onWrite(pa_stream* stream, size_t bytes, void* self);

    std::vector<float> amplitudes_; // per channel; main loop thread once playing
    const double swingHz_;
    uint64_t frame_ = 0; // main loop thread
    pa_stream* stream_ = nullptr; // with the main loop lock
    bool ok_ = false;
};

// The name the device list shows for the server's source named sourceName
// (empty when there is none).
std::string deviceNameOfSource(const std::string& sourceName);
