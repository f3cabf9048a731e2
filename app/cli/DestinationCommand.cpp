// kestra-cli destination: the file the next recording would be written to.
#include "app/OutputNaming.h"
#include "app/cli/Command.h"
#include "settings/SettingsStore.h"

#include <cstdio>

namespace kestra::cli {

int runDestination(std::span<const std::string_view> args)
{
    if (!args.empty()) {
        std::fprintf(stderr, "kestra-cli destination: takes no arguments\n");
        return 2;
    }
    SettingsStore().ensureDefaults();
    std::string templatePath;
    SettingsStore().readAudioFilename(templatePath);
    std::string destination = NextOutputName(templatePath);
    if (destination.empty())
        destination = templatePath;
    std::printf("%s\n", destination.c_str());
    return 0;
}

} // namespace kestra::cli
