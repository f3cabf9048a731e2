// A listener on the private sound server's tone sink's monitor asking for
// short blocks. The null sink renders in blocks as long as its streams allow
// (up to two seconds) and hands its monitor each block when it ends; once the
// listener heard the first block, the tone comes in real time, as from a
// sound card, for any recorder of "Monitor of Tone Output".
#pragma once

#include <csignal>
#include <cstdio>

namespace kestra::test {

class LiveTone {
public:
    LiveTone()
    {
        pipe_ = popen("sh -c 'echo $$; exec parec --latency-msec=20 -d tone.monitor --raw' 2>/dev/null", "r");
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
