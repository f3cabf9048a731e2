// Access rights of files and folders.
#pragma once

#include <string>

// Lets every user read and write the file, or read, write and enter the
// folder (chmod a+rw, a+rwx for folders). True when the path already allows
// that or the change succeeded; false when it does not exist or the change is
// not permitted.
bool GrantAccessToEveryone(const std::string& path);
