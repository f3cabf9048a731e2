/*
 * Implements the registry calls on top of one .reg text file per user. Handles are numbers handed
 * out by a process-wide table that maps each one to an OpenKey holding the file, the full key path
 * and the access mask; HKEY_CURRENT_USER has no entry and is built on each lookup. Every call
 * resolves its handle through that table and then parses the file afresh with RegFile, seen from
 * the key's path. Reads use loadFile alone. Writes use modifyFile, which takes an exclusive flock
 * on a sibling .lock file, re-parses, applies a change callback and, only when that reports a
 * change, replaces the file through a temporary file and a rename.
 */
#include "platform/win/Registry.h"

#include "platform/win/RegFile.h"
#include "platform/win/XdgDirs.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

namespace {

constexpr std::string_view kRootName = "HKEY_CURRENT_USER";

// An open key: the file it lives in (fixed when the root was opened), its full
// path and the access it was opened with.
struct OpenKey {
    std::string file;
    std::string path;
    REGSAM access = 0;
};

// The process's open handles. A platform service, so one table per process.
class KeyTable {
public:
    // A function-local static, so the language makes its first construction thread-safe and every
    // caller shares one table.
    static KeyTable& instance()
    {
        static KeyTable table;
        return table;
    }

    HKEY add(OpenKey key)
    {
        std::lock_guard lock(mutex_);
        // Ids start at 0x1000 and only grow, so a closed handle's number is not handed to a later
        // key, and a stale handle reads as ERROR_INVALID_HANDLE.
        const std::uintptr_t id = next_++;
        keys_.emplace(id, std::move(key));
        return reinterpret_cast<HKEY>(id);
    }

    std::optional<OpenKey> find(HKEY key)
    {
        // The root is rebuilt on each lookup with full access and the file path from the current
        // environment; handles opened from it keep the path that was current at that moment.
        if (key == HKEY_CURRENT_USER)
            return OpenKey { RegistryFilePath(), std::string(kRootName), KEY_ALL_ACCESS };
        std::lock_guard lock(mutex_);
        const auto it = keys_.find(reinterpret_cast<std::uintptr_t>(key));
        if (it == keys_.end())
            return std::nullopt;
        // Returned by value, so the caller keeps its copy even if another thread closes the handle
        // meanwhile.
        return it->second;
    }

    bool remove(HKEY key)
    {
        std::lock_guard lock(mutex_);
        // erase reports the count removed, which is 0 for an unknown or already closed handle.
        return keys_.erase(reinterpret_cast<std::uintptr_t>(key)) == 1;
    }

private:
    std::mutex mutex_;
    std::unordered_map<std::uintptr_t, OpenKey> keys_; // with mutex_
    std::uintptr_t next_ = 0x1000; // with mutex_; never meets the predefined keys
};

class UniqueFd {
public:
    explicit UniqueFd(int fd)
        : fd_(fd)
    { }
    ~UniqueFd()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    int get() const { return fd_; }
    // Closes now, reporting whether the close succeeded.
    bool close()
    {
        // fd_ is cleared before closing, so the destructor does not close the descriptor again
        // even when this close fails.
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

LONG errorFromErrno(int error, LONG fallback)
{
    // Permission failures, including a read-only filesystem, become ERROR_ACCESS_DENIED; every
    // other errno takes the caller's fallback code.
    return (error == EACCES || error == EPERM || error == EROFS) ? ERROR_ACCESS_DENIED : fallback;
}

// Reads the whole file, seen through `key`; a file that does not exist reads
// as a new, empty file.
LONG loadFile(const std::string& file, const std::string& key, RegFile& out)
{
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        // A missing file is a normal first run: an empty RegFile with only its header, so opening
        // fails with not found and creating adds the key.
        if (errno == ENOENT) {
            out = RegFile(key);
            return ERROR_SUCCESS;
        }
        return errorFromErrno(errno, ERROR_READ_FAULT);
    }
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        // Reads interrupted by a signal are retried; reading goes on in 64 KiB chunks until read
        // returns 0 at end of file.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return ERROR_READ_FAULT;
        if (n == 0)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    out = RegFile::parse(text, key);
    return ERROR_SUCCESS;
}

bool writeAll(int fd, const std::string& text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // Treating a zero-byte write as failure keeps the loop from spinning on a write that makes
        // no progress.
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Replaces `file` with `text`: a temporary file beside it, flushed to disk,
// renamed over it. The caller holds the lock.
LONG replaceFile(const std::string& file, const std::string& text)
{
    // Write through a symbolic link to its target rather than replacing the link.
    std::error_code ec;
    // canonical fails when the file does not exist yet; the given path is then used as it is.
    const std::filesystem::path resolved = std::filesystem::canonical(file, ec);
    const std::string target = ec ? file : resolved.string();

    // A new file gets 0600; an existing one keeps all its permission bits, including those above
    // 0777.
    mode_t mode = 0600;
    struct stat st { };
    if (::stat(target.c_str(), &st) == 0)
        mode = st.st_mode & 07777;

    const std::string temp = target + ".tmp";
    UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
    if (fd.get() < 0)
        return errorFromErrno(errno, ERROR_WRITE_FAULT);
    // fchmod is repeated because open's mode is filtered by the umask and ignored when a leftover
    // .tmp already exists; fsync puts the new contents on disk before the rename makes them
    // visible under the real name.
    const bool written = ::fchmod(fd.get(), mode) == 0 && writeAll(fd.get(), text) && ::fsync(fd.get()) == 0;
    // The temporary file is closed before the rename and removed on any failure, leaving the old
    // file untouched.
    if (!fd.close() || !written || ::rename(temp.c_str(), target.c_str()) != 0) {
        ::unlink(temp.c_str());
        return ERROR_WRITE_FAULT;
    }
    // Make the rename itself durable.
    UniqueFd dir(
        ::open(std::filesystem::path(target).parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // A directory that cannot be opened or synced is ignored, since the file has already been
    // replaced.
    if (dir.get() >= 0)
        ::fsync(dir.get());
    return ERROR_SUCCESS;
}

// Changes the file under its lock: the file is re-read inside the lock, so a
// value another process wrote meanwhile is kept. `change(file, changed)` sets
// `changed` when there is something to write.
template <typename Change> LONG modifyFile(const std::string& file, const std::string& key, Change change)
{
    std::error_code ec;
    // Errors are ignored here; a directory that cannot be made shows up as the lock file's open
    // failure below.
    std::filesystem::create_directories(std::filesystem::path(file).parent_path(), ec);
    // The lock lives as long as its descriptor, to the end of this call.
    UniqueFd lock(::open((file + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (lock.get() < 0)
        return errorFromErrno(errno, ERROR_WRITE_FAULT);
    // flock waits until other writers release the lock; a signal restarts the wait instead of
    // failing.
    while (::flock(lock.get(), LOCK_EX) != 0)
        if (errno != EINTR)
            return ERROR_WRITE_FAULT;

    RegFile content(key);
    // Loading only once the lock is held means the change applies to the latest contents, not to
    // what the caller read before.
    if (const LONG rc = loadFile(file, key, content); rc != ERROR_SUCCESS)
        return rc;
    bool changed = false;
    // The callback's error is returned as it is; when nothing changed the call succeeds without
    // touching the file.
    if (const LONG rc = change(content, changed); rc != ERROR_SUCCESS || !changed)
        return rc;
    return replaceFile(file, content.serialize());
}

bool validName(const char* name)
{
    // A CR or LF in a value name would split its line in the file.
    return std::strpbrk(name, "\n\r") == nullptr;
}

// The full path of `subKey` below `parent`; nothing when the name cannot be stored.
std::optional<std::string> childPath(const std::string& parent, const char* subKey)
{
    // A null or empty subKey names the parent itself.
    if (!subKey || !*subKey)
        return parent;
    // Brackets would break the header syntax and line breaks would split the line.
    if (std::strpbrk(subKey, "[]\n\r"))
        return std::nullopt;
    std::string_view sub(subKey);
    // Trailing backslashes are dropped, so "Software\App\" gives "Software\App"; a leading one, or
    // a name of backslashes only, is refused.
    while (!sub.empty() && sub.back() == '\\')
        sub.remove_suffix(1);
    if (sub.empty() || sub.front() == '\\')
        return std::nullopt;
    return parent + "\\" + std::string(sub);
}

// Reads the file of a key opened for queries.
LONG loadForQuery(HKEY key, OpenKey& open, RegFile& content)
{
    auto found = KeyTable::instance().find(key);
    if (!found)
        return ERROR_INVALID_HANDLE;
    // The root passes this check, since it is built with KEY_ALL_ACCESS.
    if (!(found->access & KEY_QUERY_VALUE))
        return ERROR_ACCESS_DENIED;
    open = std::move(*found);
    return loadFile(open.file, open.path, content);
}

LONG copyOut(const std::vector<BYTE>& value, BYTE* data, DWORD* size)
{
    // Without a size pointer no data can be returned, so asking for data is invalid; with data
    // also null the call only checks that the value exists.
    if (!size)
        return data ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
    const DWORD needed = static_cast<DWORD>(value.size());
    // Example: a 4-byte REG_DWORD with *size 2 gives ERROR_MORE_DATA and *size 4; with data null,
    // *size becomes 4 and the call succeeds.
    if (data && *size < needed) {
        *size = needed;
        return ERROR_MORE_DATA;
    }
    if (data && needed > 0)
        std::memcpy(data, value.data(), needed);
    *size = needed;
    return ERROR_SUCCESS;
}

} // namespace

std::string RegistryFilePath()
{
    // Derived on each call, so a change to XDG_CONFIG_HOME or HOME moves later lookups of the
    // root.
    return xdg::configHome() + "/kestra/user.reg";
}

LONG RegOpenKeyExA(HKEY key, const char* subKey, DWORD, REGSAM access, HKEY* result)
{
    if (!result)
        return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    const auto parent = KeyTable::instance().find(key);
    if (!parent)
        return ERROR_INVALID_HANDLE;
    // A null or empty subKey yields the parent's own path, so this also opens a second handle to
    // an existing key.
    const auto path = childPath(parent->path, subKey);
    if (!path)
        return ERROR_FILE_NOT_FOUND;
    // Parsing through the child path lets hasKey answer for that key; a header of one of its
    // sub-keys alone is enough.
    RegFile content(*path);
    if (const LONG rc = loadFile(parent->file, *path, content); rc != ERROR_SUCCESS)
        return rc;
    if (!content.hasKey())
        return ERROR_FILE_NOT_FOUND;
    *result = KeyTable::instance().add(OpenKey { parent->file, *path, access });
    return ERROR_SUCCESS;
}

LONG RegCreateKeyExA(HKEY key, const char* subKey, DWORD, const char*, DWORD, REGSAM access, const void*,
    HKEY* result, DWORD* disposition)
{
    if (!result)
        return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    const auto parent = KeyTable::instance().find(key);
    if (!parent)
        return ERROR_INVALID_HANDLE;
    const auto path = childPath(parent->path, subKey);
    if (!path)
        return ERROR_INVALID_PARAMETER;

    bool created = false;
    RegFile content(*path);
    // A first read without the lock avoids locking and rewriting when the key already exists.
    LONG rc = loadFile(parent->file, *path, content);
    if (rc == ERROR_SUCCESS && !content.hasKey()) {
        rc = modifyFile(parent->file, *path, [&](RegFile& file, bool& changed) {
            // Rechecked inside the lock: if another process created the key since the first read,
            // nothing is written and the disposition reports an existing key.
            changed = created = !file.hasKey();
            file.addKey();
            return ERROR_SUCCESS;
        });
    }
    if (rc != ERROR_SUCCESS)
        return rc;
    if (disposition)
        *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    *result = KeyTable::instance().add(OpenKey { parent->file, *path, access });
    return ERROR_SUCCESS;
}

LONG RegCloseKey(HKEY key)
{
    // The root is never in the table, so closing it always succeeds.
    if (key == HKEY_CURRENT_USER)
        return ERROR_SUCCESS;
    return KeyTable::instance().remove(key) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LONG RegQueryValueExA(HKEY key, const char* valueName, DWORD*, DWORD* type, BYTE* data, DWORD* size)
{
    OpenKey open;
    // The empty key path is replaced when loadForQuery assigns a file parsed through the handle's
    // path.
    RegFile content({});
    if (const LONG rc = loadForQuery(key, open, content); rc != ERROR_SUCCESS)
        return rc;
    // A null name reads the default value, stored under the empty name.
    const RegFile::Value* value = content.findValue(valueName ? valueName : "");
    if (!value)
        return ERROR_FILE_NOT_FOUND;
    if (type)
        *type = value->type;
    return copyOut(value->data, data, size);
}

LONG RegSetValueExA(HKEY key, const char* valueName, DWORD, DWORD type, const BYTE* data, DWORD size)
{
    const auto open = KeyTable::instance().find(key);
    if (!open)
        return ERROR_INVALID_HANDLE;
    if (!(open->access & KEY_SET_VALUE))
        return ERROR_ACCESS_DENIED;
    // A size without a buffer is refused; a null name stands for the default value and is
    // accepted.
    if ((!data && size > 0) || (valueName && !validName(valueName)))
        return ERROR_INVALID_PARAMETER;
    // The data is copied before the lock is taken; with data null and size 0 the range is empty.
    RegFile::Value value { valueName ? valueName : "", type, std::vector<BYTE>(data, data + size) };
    return modifyFile(open->file, open->path, [&](RegFile& file, bool& changed) {
        file.setValue(std::move(value));
        // changed is set every time, so the file is rewritten even when the value is the same.
        changed = true;
        return ERROR_SUCCESS;
    });
}

LONG RegEnumValueA(
    HKEY key, DWORD index, char* name, DWORD* nameSize, DWORD*, DWORD* type, BYTE* data, DWORD* dataSize)
{
    if (!name || !nameSize)
        return ERROR_INVALID_PARAMETER;
    OpenKey open;
    RegFile content({});
    if (const LONG rc = loadForQuery(key, open, content); rc != ERROR_SUCCESS)
        return rc;
    // Each call re-reads the file, so an index refers to the file as it is now; a write between
    // calls can shift the values.
    const auto values = content.values();
    if (index >= values.size())
        return ERROR_NO_MORE_ITEMS;
    const RegFile::Value& value = *values[index];
    // The buffer must also hold the NUL: a 5-character name needs *nameSize of at least 6,
    // otherwise ERROR_MORE_DATA reports 5.
    if (*nameSize <= value.name.size()) {
        *nameSize = static_cast<DWORD>(value.name.size());
        return ERROR_MORE_DATA;
    }
    std::memcpy(name, value.name.c_str(), value.name.size() + 1);
    *nameSize = static_cast<DWORD>(value.name.size());
    if (type)
        *type = value.type;
    // The name has already been written even when copying the data then fails with
    // ERROR_MORE_DATA.
    return copyOut(value.data, data, dataSize);
}
