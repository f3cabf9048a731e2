// A progress line on standard error while a command works: what it does, how
// far it is and how fast ("encoding 'in.wav': 42% (12.3 s of 29.0 s of audio,
// 35.1x real time)"), redrawn in place at most ten times a second and cleared
// at the end. Only when standard error is a terminal; silent otherwise, so
// that scripts and logs see only the messages that matter.
#pragma once

#include <chrono>
#include <string>

namespace kestra::cli {

class ProgressLine {
public:
    // `what`: the activity ("encoding 'in.wav'"); `totalSeconds`: the audio
    // the whole run handles, 0 when unknown (then only what was done shows).
    ProgressLine(std::string what, double totalSeconds);
    ~ProgressLine();
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    // `doneSeconds` of audio handled so far. From the command's thread.
    void update(double doneSeconds);

private:
    using Clock = std::chrono::steady_clock;
    const std::string what_;
    const double total_;
    const bool shown_;
    const Clock::time_point start_ = Clock::now();
    Clock::time_point lastDrawn_ {};
    bool drawn_ = false;
};

} // namespace kestra::cli
