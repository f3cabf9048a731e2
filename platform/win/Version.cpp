/*
 * Reports the running kernel's release as an NT-platform version, parsed from the release string
 * that uname returns.
 */
#include "platform/win/Version.h"

#include <cstdio>
#include <cstring>
#include <sys/utsname.h>

BOOL GetVersionExA(OSVERSIONINFOA* info)
{
    if (!info || info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOA))
        return 0;
    utsname name {};
    if (::uname(&name) != 0)
        return 0;
    unsigned major = 0, minor = 0, build = 0;
    // Fewer than two numbers fails; a missing third leaves build 0, and text after the numbers,
    // such as "-18", is ignored.
    if (std::sscanf(name.release, "%u.%u.%u", &major, &minor, &build) < 2)
        return 0;
    // Everything after the size field is cleared, so szCSDVersion is empty.
    std::memset(reinterpret_cast<char*>(info) + sizeof(DWORD), 0, sizeof(OSVERSIONINFOA) - sizeof(DWORD));
    info->dwMajorVersion = major;
    info->dwMinorVersion = minor;
    info->dwBuildNumber = build;
    info->dwPlatformId = VER_PLATFORM_WIN32_NT;
    return 1;
}
