// A sub-command of kestra-cli. Each command lives in its own source file and
// is listed once in the table of cli/main.cpp.
#pragma once

#include <span>
#include <string_view>

namespace kestra::cli {

// Runs with the arguments after the command name. Returns the process exit
// status: 0 on success, 1 on a failure the command explained on stderr,
// 2 on a usage error.
using CommandFn = int (*)(std::span<const std::string_view> args);

struct Command {
    std::string_view name;
    std::string_view usage; // one line, shown by "kestra-cli help"
    CommandFn run;
};

} // namespace kestra::cli
