/*
 * Places capture files in a private state folder and names them so that recovery can tell their
 * format from the name. Create first makes a pending file under a name beginning "new" and takes a
 * non-blocking exclusive flock through a duplicate of its descriptor. It then renames the file to
 * "capture-" plus a tag plus the format's extension without replacing anything, and on a name
 * clash it tries again with a fresh file. The returned object keeps that duplicate descriptor, so
 * the lock lasts until it is destroyed; Remove only unlinks. CaptureFormatOfName and
 * CaptureExtension read the same extension table.
 */
#include "app/CaptureTempFile.h"

#include "app/OutputFile.h"
#include "platform/win/PrivateFolder.h"
#include "platform/win/XdgDirs.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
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

} // namespace

std::string CaptureFolder(std::string& error)
{
    const std::string state = xdg::stateHome();
    // The state folder must be an absolute path; an empty or relative one is refused.
    if (state.empty() || state[0] != '/') {
        error = "The folder for recordings in progress cannot be found: the home folder is unknown.";
        return {};
    }
    const std::string folder = state + "/kestra/captures";
    // MakePrivateFolder returns an errno value, 0 on success; EACCES and ENOTDIR get their own
    // wording.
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
    // An empty result is how Create detects a format that has no capture extension.
    return {};
}

bool CaptureFormatOfName(const std::string& fileName, FormatCode& format)
{
    if (fileName.rfind(kCapturePrefix, 0) != 0)
        return false;
    for (const FormatExtension& e : kExtensions) {
        // Something must sit between the prefix and the extension, so "capture-.ogg" is not taken
        // as a capture.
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
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        kestra::TemporaryFile pending;
        // The pending name lacks the capture prefix, so CaptureFormatOfName never matches it while
        // it is still unlocked.
        if (const int failure = pending.create(folder, "new", 0600)) {
            error = "The file for the recording cannot be created in " + folder + ": " + std::strerror(failure) + ".";
            return nullptr;
        }
        // The lock belongs to the open file, which the duplicate keeps open
        // when the pending file's own descriptor is closed.
        const int fd = ::fcntl(pending.descriptor(), F_DUPFD_CLOEXEC, 0);
        // flock locks the open file description, which both descriptors share, so holding fd keeps
        // the lock after pending's descriptor is closed.
        if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            error = "The file for the recording cannot be locked in " + folder + ": " + std::strerror(errno) + ".";
            if (fd >= 0)
                ::close(fd);
            return nullptr;
        }
        // ".new.XXXXXX": the random part names the capture.
        const std::string tag = pending.path().extension().string().substr(1);
        const std::string name = folder + "/" + kCapturePrefix + tag + extension;
        // RENAME_NOREPLACE makes the rename fail with EEXIST rather than take over an existing
        // capture; only that error leads to another attempt.
        if (::renameat2(AT_FDCWD, pending.path().c_str(), AT_FDCWD, name.c_str(), RENAME_NOREPLACE) == 0) {
            pending.release();
            // The duplicate descriptor, with its lock, now belongs to the new object.
            return std::unique_ptr<CaptureTempFile>(new CaptureTempFile(name, format, fd));
        }
        const int failure = errno;
        ::close(fd);
        if (failure != EEXIST) {
            error = "The file for the recording cannot be named in " + folder + ": " + std::strerror(failure) + ".";
            return nullptr;
        }
    }
    error = "No free name for the recording was found in " + folder + ".";
    return nullptr;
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
    // A file that is already gone counts as deleted, so calling Remove twice still succeeds.
    if (::unlink(path_.c_str()) != 0 && errno != ENOENT) {
        error = "The recording's temporary file " + path_ + " cannot be deleted: " + std::strerror(errno) + ".";
        return false;
    }
    return true;
}
