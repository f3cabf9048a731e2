// A listener on a null sink's monitor asking for short blocks. A null sink
// renders in blocks as long as its streams allow (up to two seconds) and
// hands its monitor each block when it ends; once the listener heard the
// first block, the sink runs in real time, as a sound card would: the tone
// sink's tone comes live for any recorder of "Monitor of Tone Output", and
// the default sink ("null") plays a stream out, and completes it, in time.
#pragma once

#include <csignal>
#include <cstdio>
#include <string>

namespace kestra::test {

class LiveTone {
public:
    explicit LiveTone(const std::string& monitor = "tone.monitor")
    {
        pipe_ = popen(("sh -c 'echo $$; exec parec --latency-msec=20 -d " + monitor + " --raw' 2>/dev/null").c_str(), "r");
        if (!pipe_ || std::fscanf(pipe_, "%d", &pid_) != 1)
            return;
        char first[64];
        live_ = std::fread(first, 1, sizeof first, pipe_) == sizeof first;
    }
    ~LiveTone()
    {
        if (pid_ > 0)
            ::kill(pid_, SIGTERM);
        if (pipe_)
            pclose(pipe_);
    }
    LiveTone(const LiveTone&) = delete;
    LiveTone& operator=(const LiveTone&) = delete;

    bool live() const { return live_; }

private:
    FILE* pipe_ = nullptr;
    int pid_ = -1;
    bool live_ = false;
};

} // namespace kestra::test
