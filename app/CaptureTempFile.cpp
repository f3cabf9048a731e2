#include "app/CaptureTempFile.h"

#include "platform/win/PrivateFolder.h"
#include "platform/win/XdgDirs.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <stdio.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

constexpr const char* kCapturePrefix = "capture-";
// How many fresh names Create tries before it gives up.
constexpr int kNameAttempts = 100;

struct FormatExtension {
    FormatCode format;
    const char* extension;
};
// ".mp3.wav" before ".wav": names are matched from the end, longest first.
constexpr FormatExtension kExtensions[] = {
    { FormatCode::Mp3, ".mp3.wav" },
    { FormatCode::Wma, ".wma" },
    { FormatCode::Ogg, ".ogg" },
    { FormatCode::Wav, ".wav" },
};

bool EndsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Six random letters and digits.
std::string RandomTag()
{
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device random;
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kAlphabet - 2);
    std::string tag(6, ' ');
    for (char& c : tag)
        c = kAlphabet[pick(random)];
    return tag;
}

} // namespace

std::string CaptureFolder(std::string& error)
{
    const std::string state = xdg::stateHome();
    if (state.empty() || state[0] != '/') {
        error = "The folder for recordings in progress cannot be found: the home folder is unknown.";
        return {};
    }
    const std::string folder = state + "/kestra/captures";
    if (const int failure = xdg::MakePrivateFolder(folder)) {
        error = "The folder for recordings in progress, " + folder + ", cannot be used: "
            + (failure == EACCES ? std::string("it belongs to another user or others may write to it")
                    : failure == ENOTDIR ? std::string("it is a link or not a folder")
                                         : std::string(std::strerror(failure)))
            + ".";
        return {};
    }
    return folder;
}

std::string CaptureExtension(FormatCode format)
{
    for (const FormatExtension& e : kExtensions)
        if (e.format == format)
            return e.extension;
    return {};
}

bool CaptureFormatOfName(const std::string& fileName, FormatCode& format)
{
    if (fileName.rfind(kCapturePrefix, 0) != 0)
        return false;
    for (const FormatExtension& e : kExtensions) {
        if (EndsWith(fileName, e.extension) && fileName.size() > std::strlen(kCapturePrefix) + std::strlen(e.extension)) {
            format = e.format;
            return true;
        }
    }
    return false;
}

std::unique_ptr<CaptureTempFile> CaptureTempFile::Create(FormatCode format, std::string& error)
{
    const std::string extension = CaptureExtension(format);
    if (extension.empty()) {
        error = "Recordings in format " + std::to_string(static_cast<int>(format)) + " cannot be made.";
        return nullptr;
    }
    const std::string folder = CaptureFolder(error);
    if (folder.empty())
        return nullptr;
    // Made under a name no search looks at, locked, then given its capture
    // name without replacing anything: it is never seen unheld.
    std::string pending = folder + "/.new-XXXXXX";
    const int fd = ::mkostemp(pending.data(), O_CLOEXEC);
    if (fd < 0) {
        error = "The file for the recording cannot be created in " + folder + ": " + std::strerror(errno) + ".";
        return nullptr;
    }
    auto fail = [&](const char* what, int number) {
        error = std::string(what) + " in " + folder + ": " + std::strerror(number) + ".";
        ::unlink(pending.c_str());
        ::close(fd);
        return nullptr;
    };
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        return fail("The file for the recording cannot be locked", errno);
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        const std::string name = folder + "/" + kCapturePrefix + RandomTag() + extension;
        if (::renameat2(AT_FDCWD, pending.c_str(), AT_FDCWD, name.c_str(), RENAME_NOREPLACE) == 0)
            return std::unique_ptr<CaptureTempFile>(new CaptureTempFile(name, format, fd));
        if (errno != EEXIST)
            return fail("The file for the recording cannot be named", errno);
    }
    return fail("No free name for the recording was found", EEXIST);
}

CaptureTempFile::CaptureTempFile(std::string path, FormatCode format, int fd)
    : path_(std::move(path))
    , format_(format)
    , fd_(fd)
{
}

CaptureTempFile::~CaptureTempFile()
{
    ::close(fd_);
}

bool CaptureTempFile::Remove(std::string& error)
{
    if (::unlink(path_.c_str()) != 0 && errno != ENOENT) {
        error = "The recording's temporary file " + path_ + " cannot be deleted: " + std::strerror(errno) + ".";
        return false;
    }
    return true;
}
