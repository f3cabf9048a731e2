// The recording time: a high-resolution elapsed-time counter that can be held
// and resumed, so a paused recording keeps its counted time.
#pragma once

#include <chrono>

class Stopwatch {
public:
    using Clock = std::chrono::steady_clock;

    // Counting from zero.
    void Restart()
    {
        elapsed_ = {};
        start_ = Clock::now();
        running_ = true;
    }
    // Counting on from the time held.
    void Resume()
    {
        start_ = Clock::now();
        running_ = true;
    }
    // The time counted so far, in seconds.
    double Elapsed()
    {
        if (running_) {
            const Clock::time_point now = Clock::now();
            elapsed_ += now - start_;
            start_ = now;
        }
        return std::chrono::duration<double>(elapsed_).count();
    }
    // Holds the time counted so far.
    double Pause()
    {
        const double seconds = Elapsed();
        running_ = false;
        return seconds;
    }

private:
    Clock::time_point start_ {};
    Clock::duration elapsed_ {};
    bool running_ = false;
};
