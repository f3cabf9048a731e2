// OutputFile: how every command that writes a file the user named writes it,
// so that a failed, interrupted or refused run never destroys anything.
//
// open() checks OUT and creates a temporary file beside it, in OUT's folder
// (".NAME.XXXXXX", so that putting it in place is one rename on one file
// system); the run writes there. commit(), called once the whole result is
// there, gives the temporary file the permissions of the file it replaces (a
// new file gets the usual ones, 0666 less the umask), flushes it to the disk
// and renames it over OUT in one step. Until then OUT is as it was; destroyed
// without commit(), the object removes its temporary file, and only that:
// nothing the run did not create is ever removed or replaced. When OUT is a
// symbolic link to a file, the file it points to is replaced and the link
// stays.
//
// Refused, with a message that names OUT and the reason:
// - OUT that is a folder (or ends in "/");
// - OUT that is one of the run's inputs, under any name (same device and
//   inode);
// - OUT that exists but is not a regular file: a device (such as /dev/full),
//   a FIFO or a socket. Such a file is never written through; a command that
//   streams takes "-" for standard output instead;
// - OUT whose folder does not exist or cannot be written.
//
// "-", where the caller allows it, is standard output: the run writes a
// private temporary file (mode 0600, in the temporary folder) and commit()
// copies it to standard output. Formats whose header is rewritten at the end
// (WAV) cannot be streamed, and their commands refuse "-".
//
// One thread; a helper, not thread-safe.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace kestra {

// A file this run created under a fresh name in a folder, removed again on
// destruction unless it was put in place.
class TemporaryFile {
public:
    TemporaryFile() = default;
    ~TemporaryFile();
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    // Creates folder/.STEM.XXXXXX with `mode` (less the umask). Returns 0 or
    // the system error number.
    int create(const std::filesystem::path& folder, const std::string& stem, unsigned mode);
    const std::filesystem::path& path() const { return path_; }
    int descriptor() const { return fd_; }
    // The file is no longer this object's to remove (it was renamed into place).
    void release() { path_.clear(); }

private:
    std::filesystem::path path_;
    int fd_ = -1;
};

class OutputFile {
public:
    struct Options {
        bool standardOutput = false; // "-" means standard output
        std::vector<std::filesystem::path> inputs; // files OUT must not be
    };

    // Checks OUT and creates the temporary file. Returns false with a message
    // (naming OUT) in `error`; nothing has been changed then.
    bool open(const std::string& out, const Options& options, std::string* error);

    // Where the run writes.
    const std::filesystem::path& temporaryPath() const { return temporary_.path(); }
    // The folder of the temporary file: further scratch files go there.
    const std::filesystem::path& folder() const { return folder_; }
    bool toStandardOutput() const { return standardOutput_; }
    // OUT as the user wrote it, or "standard output", for messages.
    std::string displayName() const;

    // Puts the result in place (or copies it to standard output). Returns
    // false with a message in `error`; OUT is then as it was.
    bool commit(std::string* error);

private:
    std::string name_;
    std::filesystem::path target_; // the file that is replaced or created
    std::filesystem::path folder_;
    bool standardOutput_ = false;
    bool replaces_ = false; // target_ exists
    unsigned mode_ = 0; // of the file replaced
    unsigned owner_ = 0, group_ = 0; // of the file replaced
    TemporaryFile temporary_;
};

} // namespace kestra
