// The installation's machine-wide data folder and file, the operating-
// system version test and the connection test.
//
// Folders: the common application-data folder / "Dravik Solutions" (company
// folder) / "S1" (data root) / "Kestra" (product folder) / "kestra.dat" (data
// file). The installation provides the product folder and the data file; the
// recorder never creates them and never reads the file's content itself.
#pragma once

#include "platform/win/Version.h"

#include <string>

// Creates the company folder and the data root when missing and opens their
// access rights. `path` receives the data root; false when a folder can
// neither be created nor found, or the data root's rights cannot be opened.
bool openDataRoot(std::string& path);

// The data file's path, whether or not the file exists; the product folder's
// path when that folder does not exist.
std::string dataFilePath();

// Whether the machine is connected to a network (an interface other than
// the loopback is up with an address). Says nothing of any one server.
bool isOnline();

// Gives every user read and write access to a folder or file (on systems
// older than the NT 5 line, a no-op that succeeds).
bool openAccess(const std::string& path);

// Whether the running system is at least the given version: on the 9x
// platform major.minor against major9x.minor9x; on the NT platform
// major.minor and then the service pack number against the NT arguments.
bool isWindowsVersionAtLeast(DWORD major9x, DWORD minor9x, DWORD majorNt, DWORD minorNt, WORD servicePackNt);
// The same test against a given version.
bool isVersionAtLeast(const OSVERSIONINFOA& version, DWORD major9x, DWORD minor9x, DWORD majorNt,
    DWORD minorNt, WORD servicePackNt);
