#include "platform/win/PrivateFolder.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace xdg {

namespace {

// Creates the missing ancestors of `path` and `path` itself, mode 0700.
// Existing ones are left as they are; only the last is checked by the caller.
int MakeFolders(const std::string& path)
{
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        const std::string ancestor = path.substr(0, slash);
        if (::mkdir(ancestor.c_str(), 0700) != 0 && errno != EEXIST)
            return errno;
    }
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return errno;
    return 0;
}

} // namespace

int MakePrivateFolder(const std::string& folder)
{
    if (folder.empty() || folder[0] != '/')
        return ENOENT;
    if (const int error = MakeFolders(folder))
        return error;
    // Opened without following a link: what is checked is what is used.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return errno == ELOOP ? ENOTDIR : errno;
    struct stat st {};
    int error = 0;
    if (::fstat(fd, &st) != 0)
        error = errno;
    else if (st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        error = EACCES;
    else if ((st.st_mode & 0077) != 0 && ::fchmod(fd, 0700) != 0)
        error = errno;
    ::close(fd);
    return error;
}

} // namespace xdg
