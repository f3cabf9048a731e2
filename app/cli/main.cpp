// kestra-cli: a command-line companion to the recorder for scripted use.
#include "app/cli/Command.h"

#include <array>
#include <cstdio>
#include <string_view>
#include <vector>

namespace kestra::cli {
// Sub-commands, one per source file.
int GraphThroughput(std::span<const std::string_view> args);
}  // namespace kestra::cli

namespace {

using kestra::cli::Command;

const std::array<Command, 1> kCommands{{
    {"graph-throughput", "graph-throughput SECONDS OUT   write PCM through source, tee, transform and File Writer",
     kestra::cli::GraphThroughput},
}};

int printUsage(FILE* out)
{
    std::fprintf(out, "usage: kestra-cli COMMAND [ARGS...]\n\ncommands:\n");
    for (const Command& c : kCommands)
        std::fprintf(out, "  %.*s\n", static_cast<int>(c.usage.size()), c.usage.data());
    return out == stdout ? 0 : 2;
}

}  // namespace

int main(int argc, char* argv[])
{
    if (argc < 2)
        return printUsage(stderr);
    const std::string_view name = argv[1];
    if (name == "help" || name == "--help" || name == "-h")
        return printUsage(stdout);
    const std::vector<std::string_view> args(argv + 2, argv + argc);
    for (const Command& c : kCommands)
        if (c.name == name)
            return c.run(args);
    std::fprintf(stderr, "kestra-cli: unknown command '%s'\n", argv[1]);
    return printUsage(stderr);
}
