#include "app/OutputNaming.h"

#include "app/FileIterator.h"
#include "settings/SettingsStore.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

namespace {

// The number a recording's name carries. Three-character numbers are read
// from the three characters before the extension, as far as they are digits
// ("007" is 7, "7ab" is 7, "abc" is 0); the unnumbered name reads the end of
// the base name the same way. Longer numbers are read whole.
long outputNumber(const dkhelp::CSpawnFileIterator& files, const std::string& name)
{
    const std::size_t stemLength = name.size() - files.extension().size();
    const std::size_t numberLength = stemLength - files.baseName().size();
    if (numberLength > 3)
        return std::stol(name.substr(files.baseName().size(), numberLength)); // digits only, see Accept
    const std::size_t start = stemLength >= 3 ? stemLength - 3 : 0;
    long number = 0;
    for (std::size_t i = start; i < stemLength && name[i] >= '0' && name[i] <= '9'; ++i)
        number = number * 10 + (name[i] - '0');
    return number;
}

// The template with its extension replaced by `suffix` (appended when it has none).
std::string withSuffix(const std::string& templatePath, const std::string& suffix)
{
    const std::size_t slash = templatePath.rfind('/');
    const std::size_t dot = templatePath.rfind('.');
    const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    return templatePath.substr(0, hasExtension ? dot : std::string::npos) + suffix;
}


// The numbered name after the highest in the template's folder for files
// with `extension`; empty when there is none yet.
std::string nextNumberedName(const std::string& templatePath, const std::string& extension)
{
    // The template's folder: "/" for a file at the root, "." for a bare name.
    const std::size_t slash = templatePath.rfind('/');
    const std::string folder(slash == std::string::npos ? std::string_view(".")
            : slash == 0                                ? std::string_view("/")
                                                        : std::string_view(templatePath).substr(0, slash));
    dkhelp::CSpawnFileIterator files(folder, templatePath, extension);
    std::string name = files.First();
    if (name.empty())
        return {};

    // Names shorter than the first one listed are passed over: the
    // unnumbered name counts only when it comes first.
    const std::size_t firstLength = name.size();
    long highest = 0;
    for (; !name.empty(); name = files.Next()) {
        if (name.size() >= firstLength)
            highest = std::max(highest, outputNumber(files, name));
    }

    for (long number = highest + 1;; ++number) {
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, "%03ld", number);
        std::string candidate = withSuffix(templatePath, suffix + files.extension());
        std::error_code ec;
        if (!std::filesystem::exists(std::filesystem::symlink_status(candidate, ec)))
            return candidate;
    }
}

} // namespace

std::string NextOutputName(const std::string& templatePath)
{
    bool overwrite = false;
    SettingsStore().readOverwrite(overwrite);
    if (overwrite)
        return {};
    return nextNumberedName(templatePath, SettingsStore().formatExtension());
}

std::string UnusedOutputName(FormatCode format)
{
    std::string templatePath;
    SettingsStore().readAudioFilename(templatePath);
    const std::string extension = FormatExtension(format);
    templatePath = withSuffix(templatePath, extension);
    std::string next = nextNumberedName(templatePath, extension);
    return next.empty() ? templatePath : next;
}
