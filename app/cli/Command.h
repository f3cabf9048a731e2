// A sub-command of kestra-cli. Each command lives in its own source file and
// is listed once in the table of cli/main.cpp.
#pragma once

#include <span>
#include <string_view>

namespace kestra::cli {

// Runs with the arguments after the command name. Returns the process exit
// status: 0 on success (the output holds what was asked for), 1 on a failure
// the command explained on stderr in words (ErrorText), 2 on a usage error,
// 128 + the signal when SIGINT or SIGTERM ended the run (Interruption). A
// command that writes a file writes it through OutputFile. A command first checks its arguments, then writes the
// missing default settings as the recorder's start-up does, then works; a
// usage error changes nothing.
using CommandFn = int (*)(std::span<const std::string_view> args);

struct Command {
    std::string_view name;
    std::string_view usage; // one line, shown by "kestra-cli help"
    CommandFn run;
};

// The commands, one source file each.
int runConfig(std::span<const std::string_view> args); // ConfigCommand.cpp
int runDestination(std::span<const std::string_view> args); // DestinationCommand.cpp
int runEncode(std::span<const std::string_view> args); // EncodeCommand.cpp
int runDevices(std::span<const std::string_view> args); // DevicesCommand.cpp
int runCapture(std::span<const std::string_view> args); // CaptureCommand.cpp
int runWaveform(std::span<const std::string_view> args); // WaveformCommand.cpp
int runRecord(std::span<const std::string_view> args); // RecordCommand.cpp
int runPlay(std::span<const std::string_view> args); // PlayCommand.cpp

} // namespace kestra::cli
