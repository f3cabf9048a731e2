/*
 * Finds capture files that no process holds under an exclusive flock, then either salvages one
 * into a destination file or deletes it. LockedCapture opens a file without following a link,
 * requires a regular file and takes the same non-blocking exclusive lock a recorder holds, so a
 * failure to lock means a recorder still owns the file. RecoverCapture keeps that lock for the
 * whole run. It writes the salvaged audio through Salvage into a TemporaryFile in the
 * destination's folder, then syncs it and renames it into place without replacing anything. Only
 * after that rename does it unlink the capture, and only if the name still leads to the inode it
 * locked.
 */
#include "app/CaptureRecovery.h"

#include "app/CaptureSalvage.h"
#include "app/CaptureTempFile.h"
#include "app/OutputFile.h"
#include "platform/codecs/AsfSalvage.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <stdio.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A capture file opened (never through a link) and locked like a running
// recorder's for as long as the object lives.
class LockedCapture {
public:
    explicit LockedCapture(const std::string& path)
    {
        // O_NOFOLLOW makes the open fail with ELOOP when the last path part is a symbolic link,
        // which the next lines report in words. O_NONBLOCK keeps the open from waiting on a FIFO
        // put under a capture name, which fstat then rejects as not a regular file.
        fd_ = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0) {
            error_ = errno == ELOOP ? "it is a link" : std::strerror(errno);
            return;
        }
        if (::fstat(fd_, &stat_) != 0 || !S_ISREG(stat_.st_mode)) {
            error_ = "it is not a regular file";
            return;
        }
        // This is the same lock a running recorder's CaptureTempFile holds. LOCK_NB makes a held
        // file fail at once with EWOULDBLOCK rather than wait for the recording to end.
        if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            error_ = errno == EWOULDBLOCK ? "a running recorder is still recording into it" : std::strerror(errno);
            return;
        }
        locked_ = true;
    }
    // Closing the descriptor drops the lock, so the lock lasts exactly as long as this object. The
    // descriptor stays open even when fstat or flock failed, until the destructor runs.
    ~LockedCapture()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    LockedCapture(const LockedCapture&) = delete;
    LockedCapture& operator=(const LockedCapture&) = delete;

    bool Locked() const { return locked_; }
    const std::string& Error() const { return error_; }
    int Descriptor() const { return fd_; }
    const struct stat& Stat() const { return stat_; }

    // Deletes the file under `path` when it is still the one locked.
    bool Remove(const std::string& path, std::string& error) const
    {
        struct stat now {};
        // Device and inode are compared with the file opened in the constructor, so a different
        // file put under the same name since then is not deleted. lstat is used so that a link
        // found there is compared itself, not its target.
        if (::lstat(path.c_str(), &now) != 0 || now.st_dev != stat_.st_dev || now.st_ino != stat_.st_ino) {
            error = "it was replaced by another file";
            return false;
        }
        if (::unlink(path.c_str()) != 0) {
            error = std::strerror(errno);
            return false;
        }
        return true;
    }

private:
    int fd_ = -1;
    struct stat stat_ {};
    bool locked_ = false;
    std::string error_;
};

// The bytes of a file, mapped for reading.
class Mapping {
public:
    Mapping(int fd, std::size_t size)
        : size_(size)
    {
        if (size_ > 0) {
            // The mapping is private and read-only. A zero size is never passed to mmap, which
            // rejects a length of 0; such a file gets an empty span.
            void* data = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
            data_ = data == MAP_FAILED ? nullptr : data;
        }
    }
    ~Mapping()
    {
        if (data_)
            ::munmap(data_, size_);
    }
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;

    // An empty file does not count as a failure: it yields an empty span, and each salvager
    // reports that in its own words.
    bool Failed() const { return size_ > 0 && !data_; }
    std::span<const std::uint8_t> Bytes() const
    {
        return data_ ? std::span(static_cast<const std::uint8_t*>(data_), size_) : std::span<const std::uint8_t>();
    }

private:
    void* data_ = nullptr;
    std::size_t size_;
};

bool Salvage(const AbandonedCapture& capture, const LockedCapture& locked, kestra::TemporaryFile& out, double& seconds,
    std::string& error)
{
    // WMA is salvaged by the ASF code from the path and never mapped here. The capture stays
    // locked through `locked` while that runs.
    if (capture.format == FormatCode::Wma)
        return kestra::codecs::SalvageAsf(capture.path, out.path(), seconds, error);
    // The size is the one fstat gave when the file was opened and locked.
    const Mapping mapping(locked.Descriptor(), static_cast<std::size_t>(locked.Stat().st_size));
    if (mapping.Failed()) {
        error = std::strerror(errno);
        return false;
    }
    switch (capture.format) {
    case FormatCode::Mp3:
        return SalvageMp3(mapping.Bytes(), out.descriptor(), seconds, error);
    case FormatCode::Ogg:
        return SalvageOgg(mapping.Bytes(), out.descriptor(), seconds, error);
    case FormatCode::Wav:
        return SalvageWav(mapping.Bytes(), out.descriptor(), seconds, error);
    default:
        error = "its format is not known";
        return false;
    }
}

} // namespace

std::vector<AbandonedCapture> FindAbandonedCaptures()
{
    std::string error;
    const std::string folder = CaptureFolder(error);
    // When the folder cannot be found or used, the list is simply empty and CaptureFolder's
    // message is dropped.
    if (folder.empty())
        return {};
    // closedir is the deleter, so the directory is closed on every return path.
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), &::closedir);
    if (!dir)
        return {};
    std::vector<std::pair<timespec, AbandonedCapture>> found;
    while (const dirent* entry = ::readdir(dir.get())) {
        FormatCode format {};
        // Names are filtered before anything is opened, so "." and ".." and unrelated files are
        // never locked. A folder or link with a capture name fails inside LockedCapture and is
        // skipped.
        if (!CaptureFormatOfName(entry->d_name, format))
            continue;
        const std::string path = folder + "/" + entry->d_name;
        // The lock is released at the end of each iteration, so the list only reflects the moment
        // of the scan; RecoverCapture and DiscardCapture lock the file again themselves.
        const LockedCapture capture(path);
        if (capture.Locked())
            found.push_back({ capture.Stat().st_mtim,
                AbandonedCapture { path, format, static_cast<std::uintmax_t>(capture.Stat().st_size) } });
    }
    // Oldest modification time first, compared by seconds and then nanoseconds. std::sort is not
    // stable, so captures with equal times come in no fixed order.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        return a.first.tv_sec != b.first.tv_sec ? a.first.tv_sec < b.first.tv_sec : a.first.tv_nsec < b.first.tv_nsec;
    });
    std::vector<AbandonedCapture> captures;
    for (auto& [time, capture] : found)
        captures.push_back(std::move(capture));
    return captures;
}

RecoveryResult RecoverCapture(const AbandonedCapture& capture, const std::string& destination)
{
    RecoveryResult result;
    const std::string failed = "The interrupted recording " + capture.path + " could not be saved to " + destination + ": ";
    const std::string kept = ". It is kept.";
    // This lock is held until return, through the salvage, the rename and the deletion, so no
    // recorder or second run can take the capture meanwhile.
    const LockedCapture locked(capture.path);
    if (!locked.Locked()) {
        result.message = failed + locked.Error() + kept;
        return result;
    }
    struct stat st {};
    // lstat makes a link at the destination count as existing, even a dangling one. A destination
    // that names an existing folder gets its own wording.
    if (::lstat(destination.c_str(), &st) == 0) {
        result.message = failed + (S_ISDIR(st.st_mode) ? "it is a folder" : "it exists already and is not replaced") + kept;
        return result;
    }
    // Only ENOENT means the destination is free. Any other lstat error, such as EACCES, stops the
    // recovery.
    if (errno != ENOENT) {
        result.message = failed + std::strerror(errno) + kept;
        return result;
    }
    const std::filesystem::path target(destination);
    // A bare file name has no parent path, so the temporary file goes to the current folder. It is
    // made beside the destination because renameat2 cannot move a file across file systems.
    const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
    kestra::TemporaryFile out;
    // create returns an errno value, 0 on success.
    if (const int error = out.create(folder, target.filename().string(), 0666)) {
        result.message = failed + "a file cannot be written in " + folder.string() + " (" + std::strerror(error) + ")" + kept;
        return result;
    }
    std::string error;
    double seconds = 0;
    // `seconds` is only used when the salvage succeeded.
    if (!Salvage(capture, locked, out, seconds, error)) {
        result.message = failed + error + kept;
        return result;
    }
    // Complete on the disk before it takes the destination's name, which
    // nothing else may have taken meanwhile.
    if (::fsync(out.descriptor()) != 0
        || ::renameat2(AT_FDCWD, out.path().c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) != 0) {
        // errno comes from whichever call failed. EEXIST means a file took the destination's name
        // after the lstat check, and RENAME_NOREPLACE refused to replace it.
        result.message = failed + (errno == EEXIST ? "it exists already and is not replaced" : std::strerror(errno)) + kept;
        return result;
    }
    // release is called only after the file has its final name.
    out.release();
    result.ok = true;
    result.seconds = seconds;
    // A failed deletion leaves ok true. The audio is saved, and the message only reports that the
    // capture is still there.
    if (!locked.Remove(capture.path, error))
        result.message = "The interrupted recording was saved to " + destination + ", but " + capture.path
            + " could not be deleted: " + error + ".";
    return result;
}

bool DiscardCapture(const AbandonedCapture& capture, std::string& error)
{
    const LockedCapture locked(capture.path);
    // reason starts as the lock's error; Remove overwrites it only when the lock was held and the
    // deletion then fails.
    std::string reason = locked.Error();
    if (locked.Locked() && locked.Remove(capture.path, reason))
        return true;
    error = "The interrupted recording " + capture.path + " could not be deleted: " + reason + ".";
    return false;
}
