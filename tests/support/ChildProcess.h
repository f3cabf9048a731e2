// Runs a program as a user runs it: a separate process with the test's
// environment, its standard output and standard error collected, its exit
// status (or the signal that ended it) reported.
#pragma once

#include <cerrno>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace kestra::test {

struct ProcessResult {
    int status = -1; // the exit status; -1 when the process did not exit normally
    int signal = 0; // the signal that ended it, or 0
    std::string out;
    std::string err;
};

// A started child process, until wait() collects it.
class ChildProcess {
public:
    // `argv[0]` is the program's path (searched in PATH when it has no '/').
    explicit ChildProcess(std::vector<std::string> argv)
    {
        std::vector<char*> args;
        for (std::string& a : argv)
            args.push_back(a.data());
        args.push_back(nullptr);
        int out[2], err[2];
        if (::pipe(out) != 0 || ::pipe(err) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        posix_spawn_file_actions_addclose(&actions, err[0]);
        if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        ::close(err[1]);
        out_ = out[0];
        err_ = err[0];
    }
    ~ChildProcess()
    {
        if (pid_ > 0)
            wait();
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    void kill(int signal) const
    {
        if (pid_ > 0)
            ::kill(pid_, signal);
    }

    // Reads both outputs to their end and collects the process.
    ProcessResult wait()
    {
        ProcessResult result;
        pollfd fds[2] = { { out_, POLLIN, 0 }, { err_, POLLIN, 0 } };
        std::string* texts[2] = { &result.out, &result.err };
        for (int open = 2; open > 0;) {
            if (::poll(fds, 2, -1) < 0 && errno != EINTR)
                break;
            for (int i = 0; i < 2; ++i) {
                if (fds[i].fd < 0 || fds[i].revents == 0)
                    continue;
                char buffer[65536];
                const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
                if (n > 0) {
                    texts[i]->append(buffer, static_cast<size_t>(n));
                } else if (n == 0 || errno != EINTR) {
                    ::close(fds[i].fd);
                    fds[i].fd = -1;
                    --open;
                }
            }
        }
        int status = 0;
        if (pid_ > 0 && ::waitpid(pid_, &status, 0) == pid_) {
            if (WIFEXITED(status))
                result.status = WEXITSTATUS(status);
            else if (WIFSIGNALED(status))
                result.signal = WTERMSIG(status);
        }
        pid_ = -1;
        return result;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
};

inline ProcessResult runProcess(std::vector<std::string> argv)
{
    return ChildProcess(std::move(argv)).wait();
}

} // namespace kestra::test
