// The operating-system version query. Linux answers as the NT platform with
// the running kernel's version (6.1.0-18 is major 6, minor 1, build 0) and no
// service pack.
#pragma once

#include "platform/win/WinDef.h"

constexpr DWORD VER_PLATFORM_WIN32s = 0;
constexpr DWORD VER_PLATFORM_WIN32_WINDOWS = 1;
constexpr DWORD VER_PLATFORM_WIN32_NT = 2;

struct OSVERSIONINFOA {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    char szCSDVersion[128]; // service-pack text, "Service Pack 2"; empty without one
};
static_assert(sizeof(OSVERSIONINFOA) == 148);

// Fills `info`, whose dwOSVersionInfoSize must be sizeof(OSVERSIONINFOA).
BOOL GetVersionExA(OSVERSIONINFOA* info);
