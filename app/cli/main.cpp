// kestra-cli: a command-line companion to the recorder for scripted use.
#include "app/cli/Command.h"

#include <cstdio>
#include <string_view>
#include <vector>

namespace {

using kestra::cli::Command;

// main compares each entry's name to the command in this order, and printUsage prints the usage
// texts in the same order.
const Command kCommands[] = {
    { "config",
        "config [NAME VALUE]  list the stored settings, or set one; config RECORD [FIELD VALUE] lists a"
        " record's fields, or sets one within the settings dialogs' choices",
        kestra::cli::runConfig },
    { "destination", "destination          print the file the next recording would be written to",
        kestra::cli::runDestination },
    { "encode",
        "encode --format mp3|wav|ogg|wma IN OUT  decode an audio file (WAV, MP3, Ogg, WMA, ...) and run it"
        " through a recording's chain (OUT - is standard output, for mp3 and ogg)",
        kestra::cli::runEncode },
    { "devices", "devices [DEVICE line LINE | DEVICE volume VOLUME]  list the sound devices, their recording lines and"
        " volume, or choose a device's recording line or set its volume",
        kestra::cli::runDevices },
    { "capture",
        "capture DEVICE SECONDS OUT  record SECONDS of 44.1 kHz stereo 16-bit PCM from a capture device"
        " (OUT - is standard output)",
        kestra::cli::runCapture },
    { "waveform",
        "waveform [--points] FILE  the waveform of an audio file: its duration, number of points and peak"
        " (--points: every point, -1 to 1)",
        kestra::cli::runWaveform },
    { "record",
        "record [--format wma|mp3|ogg|wav] [--device NAME] [--seconds N]  record as the recorder does (until"
        " Ctrl-C without --seconds; --format and --device are stored as the settings); print the file and its"
        " duration. record --recover: save the recordings an interrupted recorder left behind",
        kestra::cli::runRecord },
    { "play", "play FILE [--from S] [--to S]  play an audio file, or a stretch of it, on the default output",
        kestra::cli::runPlay },
};

// Returns 0 when help was asked for on standard output, and 2 when the usage goes to standard
// error because the command line was wrong.
int printUsage(FILE* out)
{
    std::fprintf(out, "usage: kestra-cli COMMAND [ARGS...]\n\ncommands:\n");
    for (const Command& c : kCommands)
        std::fprintf(out, "  %.*s\n", static_cast<int>(c.usage.size()), c.usage.data());
    return out == stdout ? 0 : 2;
}

} // namespace

int main(int argc, char* argv[])
{
    // With no command at all, the usage goes to standard error with status 2.
    if (argc < 2)
        return printUsage(stderr);
    const std::string_view name = argv[1];
    if (name == "help" || name == "--help" || name == "-h")
        return printUsage(stdout);
    // The command receives only its own arguments, without the program's name and the command's
    // name.
    const std::vector<std::string_view> args(argv + 2, argv + argc);
    // The first entry whose name matches exactly runs, and its return value becomes the exit
    // status.
    for (const Command& c : kCommands)
        if (c.name == name)
            return c.run(args);
    // An unknown command is named, then the usage follows with status 2.
    std::fprintf(stderr, "kestra-cli: unknown command '%s'\n", argv[1]);
    return printUsage(stderr);
}
