// Runs a shell command line the way a user would at a prompt and collects
// what it prints (standard error too, unless withErrors is false) and its
// exit status (-1 when it did not exit normally).
#pragma once

#include <cstdio>
#include <string>
#include <sys/wait.h>

namespace kestra::test {

inline std::string shell(const std::string& command, int* status = nullptr, bool withErrors = true)
{
    std::string output;
    FILE* pipe = popen((command + (withErrors ? " 2>&1" : " 2>/dev/null")).c_str(), "r");
    if (!pipe)
        return output;
    char buffer[4096];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
        output.append(buffer, n);
    const int rc = pclose(pipe);
    if (status)
        *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return output;
}

} // namespace kestra::test
