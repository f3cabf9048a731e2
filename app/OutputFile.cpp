/*
 * Stages each output in a scratch file that only a final rename puts in place. TemporaryFile owns
 * the scratch descriptor and name, and unlinks the name when destroyed unless release() cleared
 * it. open() checks OUT and creates that file beside the resolved target; commit() applies
 * permissions, syncs and renames. For standard output, commit copies the scratch file out and
 * never releases it, so it is deleted afterwards.
 */
#include "app/OutputFile.h"

#include "app/ErrorText.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace kestra {

namespace {

namespace fs = std::filesystem;

// What a file that is not a regular one is, in words.
const char* kindOf(mode_t mode)
{
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "a device";
    if (S_ISFIFO(mode))
        return "a FIFO (named pipe)";
    if (S_ISSOCK(mode))
        return "a socket";
    return "not a regular file";
}

// Repeats write until every byte is out. A partial write advances the pointer and EINTR retries; a
// zero-byte write fails rather than looping forever.
bool writeAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

} // namespace

TemporaryFile::~TemporaryFile()
{
    if (fd_ >= 0)
        ::close(fd_);
    // After release() the path is empty, so a file renamed into place is not unlinked.
    if (!path_.empty())
        ::unlink(path_.c_str());
}

int TemporaryFile::create(const fs::path& folder, const std::string& stem, unsigned mode)
{
    std::random_device random;
    // O_EXCL makes open fail on any existing name, so an existing file is never opened. A
    // collision draws six fresh characters from the 62 letters and digits, for up to 100 tries,
    // and then gives EEXIST; any other error ends the search at once.
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[8];
        static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
        for (int i = 0; i < 6; ++i)
            suffix[i] = kLetters[random() % (sizeof kLetters - 1)];
        suffix[6] = 0;
        const fs::path candidate = folder / ("." + stem + "." + suffix);
        const int fd = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0) {
            fd_ = fd;
            path_ = candidate;
            return 0;
        }
        if (errno != EEXIST)
            return errno;
    }
    return EEXIST;
}

bool OutputFile::open(const std::string& out, const Options& options, std::string* error)
{
    // Set first, so displayName can name OUT in messages even when open fails.
    name_ = out;
    // Without options.standardOutput, "-" is an ordinary file name. An empty TMPDIR counts as
    // unset and falls back to /tmp.
    if (out == "-" && options.standardOutput) {
        standardOutput_ = true;
        const char* tmp = std::getenv("TMPDIR");
        folder_ = tmp && *tmp ? tmp : "/tmp";
        if (const int e = temporary_.create(folder_, "kestra-output", 0600)) {
            *error = "cannot make a temporary file in '" + folder_.string() + "': " + ErrnoText(e);
            return false;
        }
        return true;
    }
    const std::string quoted = "'" + out + "'";
    if (out.empty()) {
        *error = "the output file name is empty";
        return false;
    }
    // A trailing slash is refused here, before stat could resolve the path to the folder.
    if (out.back() == '/') {
        *error = quoted + " is a folder; give a file name";
        return false;
    }

    target_ = out;
    struct stat existing {};
    // stat follows symbolic links, so existing describes the file a link points to. A dangling
    // link gives ENOENT and is handled as a new file, so the rename replaces the link itself.
    if (::stat(out.c_str(), &existing) == 0) {
        if (!S_ISREG(existing.st_mode)) {
            *error = quoted + " is " + kindOf(existing.st_mode) + ", not a regular file; "
                + (S_ISDIR(existing.st_mode) ? "give a file name"
                                             : "it is left alone (use - to write to standard output)");
            return false;
        }
        for (const fs::path& input : options.inputs) {
            struct stat in {};
            // Inputs that cannot be stat'ed are skipped. Matching device and inode catches the
            // same file reached through another name or a hard link.
            if (::stat(input.c_str(), &in) == 0 && in.st_dev == existing.st_dev && in.st_ino == existing.st_ino) {
                *error = quoted + " is the input file; choose another name for the output";
                return false;
            }
        }
        // Through a symbolic link: the file it points to is replaced.
        std::error_code ec;
        target_ = fs::canonical(out, ec);
        if (ec)
            target_ = out;
        replaces_ = true;
        // 07777 keeps the permission, setuid, setgid and sticky bits and drops the file-type bits.
        mode_ = existing.st_mode & 07777;
        owner_ = existing.st_uid;
        group_ = existing.st_gid;
    } else if (errno != ENOENT) {
        *error = "cannot write " + quoted + ": " + ErrnoText(errno);
        return false;
    }

    // The folder comes from the resolved target, so the scratch file sits beside the real file and
    // the rename stays on one file system. A bare name such as "out.wav" has an empty parent, read
    // as ".".
    folder_ = target_.parent_path();
    if (folder_.empty())
        folder_ = ".";
    struct stat folder {};
    if (::stat(folder_.c_str(), &folder) != 0) {
        *error = "cannot write " + quoted + ": "
            + (errno == ENOENT ? "the folder '" + folder_.string() + "' does not exist" : ErrnoText(errno));
        return false;
    }
    if (!S_ISDIR(folder.st_mode)) {
        *error = "cannot write " + quoted + ": '" + folder_.string() + "' is not a folder";
        return false;
    }
    if (const int e = temporary_.create(folder_, target_.filename().string(), 0666)) {
        *error = "cannot write " + quoted + ": "
            + (e == EACCES || e == EPERM ? "permission denied in the folder '" + folder_.string() + "'"
                                         : ErrnoText(e));
        return false;
    }
    return true;
}

std::string OutputFile::displayName() const
{
    return standardOutput_ ? "standard output" : "'" + name_ + "'";
}

bool OutputFile::commit(std::string* error)
{
    const int fd = temporary_.descriptor();
    if (standardOutput_) {
        char buffer[1 << 16];
        // Reads from offset 0 wherever the descriptor's offset was left, and copies in 64 KiB
        // chunks until read returns 0.
        if (::lseek(fd, 0, SEEK_SET) != 0) {
            *error = "cannot read back the output: " + ErrnoText(errno);
            return false;
        }
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                *error = "cannot read back the output: " + ErrnoText(errno);
                return false;
            }
            if (n == 0)
                return true;
            if (!writeAll(STDOUT_FILENO, buffer, static_cast<size_t>(n))) {
                *error = "cannot write to standard output: " + ErrnoText(errno);
                return false;
            }
        }
    }
    // Short-circuit evaluation skips fchown unless the effective user is root, while fchmod runs
    // in every case. Either failing stops the commit before anything is renamed.
    if (replaces_) {
        // The owner can be handed on only by a privileged user; the permissions always.
        if ((::geteuid() == 0 && ::fchown(fd, owner_, group_) != 0) || ::fchmod(fd, mode_) != 0) {
            *error = "cannot give " + displayName() + " its permissions: " + ErrnoText(errno);
            return false;
        }
    }
    // Syncing before the rename means the name never points at data that is not yet on disk.
    if (::fsync(fd) != 0) {
        *error = "cannot write " + displayName() + ": " + ErrnoText(errno);
        return false;
    }
    // rename replaces target_ in one step. On failure the scratch file is still owned and is
    // removed at destruction, so OUT stays as it was.
    if (::rename(temporary_.path().c_str(), target_.c_str()) != 0) {
        *error = "cannot put " + displayName() + " in place: " + ErrnoText(errno);
        return false;
    }
    // Without this, the destructor would unlink the file just put in place; the descriptor is
    // still closed there.
    temporary_.release();
    return true;
}

} // namespace kestra
