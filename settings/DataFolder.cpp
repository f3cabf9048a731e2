/*
 * Finds the machine-wide data folders under the shared application-data folder, creating the two
 * upper levels and opening their access rights, and answers the version and network questions the
 * settings code asks. dataFilePath builds on openDataRoot, which builds on the folder helpers, and
 * openAccess uses the version test to skip rights changes on older systems.
 */
#include "settings/DataFolder.h"

#include "platform/net/ConnectedState.h"
#include "platform/win/AccessRights.h"
#include "platform/win/PathFunctions.h"
#include "platform/win/ShellFolders.h"

#include <cstdio>
#include <cstring>
#include <filesystem>

namespace {

std::string companyFolderPath()
{
    std::string folder;
    if (!GetShellFolderPath(CSIDL_COMMON_APPDATA | CSIDL_FLAG_CREATE, folder))
        folder.assign(1, '/'); // without the shared folder, paths start at the root
    PathAppendA(folder, "Dravik Solutions");
    return folder;
}

std::string dataRootPath(const std::string& company)
{
    std::string root = company;
    PathAppendA(root, "S1");
    return root;
}

// An existing folder counts as created.
bool createFolder(const std::string& path)
{
    std::error_code ec;
    // Errors, including an already existing folder, are ignored; only the directory test decides,
    // so a file at that path yields false.
    std::filesystem::create_directory(path, ec);
    return std::filesystem::is_directory(path, ec);
}

} // namespace

bool openAccess(const std::string& path)
{
    // These arguments pass on the 9x platform from major version 9 and on the NT platform from 5.0
    // with any service pack.
    if (!isWindowsVersionAtLeast(9, 0, 5, 0, 0))
        return true;
    return GrantAccessToEveryone(path);
}

bool openDataRoot(std::string& path)
{
    const std::string company = companyFolderPath();
    if (!createFolder(company))
        return false;
    openAccess(company);
    const std::string root = dataRootPath(company);
    if (!createFolder(root))
        return false;
    // Assigned only once the data root exists; on failure the caller's string is left as it was.
    path = root;
    return openAccess(root);
}

std::string dataFilePath()
{
    std::string root;
    if (!openDataRoot(root))
        root = dataRootPath(companyFolderPath());
    std::string product = root;
    PathAppendA(product, "Kestra");
    // A folder whose rights cannot be changed (installed by another user) still counts when it exists.
    std::error_code ec;
    if (!openAccess(product) && !std::filesystem::is_directory(product, ec))
        return product;
    std::string file = product;
    PathAppendA(file, "kestra.dat");
    openAccess(file);
    return file;
}

bool isVersionAtLeast(const OSVERSIONINFOA& version, DWORD major9x, DWORD minor9x, DWORD majorNt,
    DWORD minorNt, WORD servicePackNt)
{
    switch (version.dwPlatformId) {
    case VER_PLATFORM_WIN32_WINDOWS:
        return version.dwMajorVersion > major9x
            || (version.dwMajorVersion == major9x && version.dwMinorVersion >= minor9x);
    case VER_PLATFORM_WIN32_NT: {
        if (version.dwMajorVersion != majorNt)
            return version.dwMajorVersion > majorNt;
        if (version.dwMinorVersion != minorNt)
            return version.dwMinorVersion > minorNt;
        // Zero-filled and one byte longer than the field, so the text is NUL-terminated even when
        // it fills the whole field.
        char text[sizeof version.szCSDVersion + 1] = {};
        std::memcpy(text, version.szCSDVersion, sizeof version.szCSDVersion);
        int servicePack = 0;
        // A text that does not match leaves 0; "Service Pack 3" yields 3.
        std::sscanf(text, "Service Pack %d", &servicePack);
        return static_cast<WORD>(servicePack) >= servicePackNt;
    }
    default:
        return false;
    }
}

bool isWindowsVersionAtLeast(DWORD major9x, DWORD minor9x, DWORD majorNt, DWORD minorNt, WORD servicePackNt)
{
    OSVERSIONINFOA version {};
    version.dwOSVersionInfoSize = sizeof version;
    return GetVersionExA(&version)
        && isVersionAtLeast(version, major9x, minor9x, majorNt, minorNt, servicePackNt);
}

bool isOnline()
{
    return InternetGetConnectedState();
}
