/*
 * Adds the read and write bits, plus search for folders, and keeps the higher mode bits: a 0640
 * file becomes 0666.
 */
#include "platform/win/AccessRights.h"

#include <sys/stat.h>

bool GrantAccessToEveryone(const std::string& path)
{
    struct stat st { };
    if (::stat(path.c_str(), &st) != 0)
        return false;
    const mode_t wanted = S_ISDIR(st.st_mode) ? 0777 : 0666;
    const mode_t mode = st.st_mode & 07777;
    if ((mode & wanted) == wanted)
        return true;
    return ::chmod(path.c_str(), mode | wanted) == 0;
}
