// kestra-cli destination: the file the next recording would be written to.
//
// The template ("Audio Filename") must name a file: a folder or an empty name
// is refused. Its folder is created when missing, as the default one is; a
// folder that cannot be created or written is an error that says so, since
// a recording could not be saved there.
#include "app/ErrorText.h"
#include "app/OutputNaming.h"
#include "app/cli/Command.h"
#include "settings/SettingsStore.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <unistd.h>

namespace kestra::cli {

namespace {

int fail(const std::string& message)
{
    std::fprintf(stderr, "kestra-cli destination: %s\n", message.c_str());
    return 1;
}

} // namespace

int runDestination(std::span<const std::string_view> args)
{
    if (!args.empty()) {
        std::fprintf(stderr, "kestra-cli destination: takes no arguments\n");
        return 2;
    }
    SettingsStore().ensureDefaults();
    std::string templatePath;
    SettingsStore().readAudioFilename(templatePath);
    const std::filesystem::path file(templatePath);
    std::error_code ec;
    const std::string stem = file.stem().string();
    if (file.filename().empty() || stem.empty() || stem == "." || stem == ".."
        || std::filesystem::is_directory(file, ec))
        return fail("the file-name template '" + templatePath
            + "' (\"Audio Filename\") names a folder, not a file; set it with kestra-cli config");

    const std::filesystem::path folder = file.parent_path().empty() ? "." : file.parent_path();
    std::filesystem::create_directories(folder, ec);
    if (ec)
        return fail("cannot create the folder '" + folder.string() + "' for the recordings: " + ErrnoText(ec.value()));
    if (::access(folder.c_str(), W_OK | X_OK) != 0)
        return fail("the folder '" + folder.string() + "' for the recordings cannot be written: " + ErrnoText(errno));

    std::string destination = NextOutputName(templatePath);
    if (destination.empty())
        destination = templatePath;
    std::printf("%s\n", destination.c_str());
    return 0;
}

} // namespace kestra::cli
