// The shell's special folders and the temporary folder, from the XDG base and
// user directories.
#pragma once

#include <string>

constexpr int CSIDL_MYMUSIC = 0x000d; // the user's music folder
constexpr int CSIDL_COMMON_APPDATA = 0x0023; // application data shared by all users
constexpr int CSIDL_FLAG_CREATE = 0x8000; // create the folder when it is missing

// The music folder is the XDG user directory MUSIC (user-dirs.dirs in
// $XDG_CONFIG_HOME), else ~/Music. The common application-data folder is the
// first directory of $XDG_DATA_DIRS, else /usr/local/share. Returns false and
// an empty path for an unknown folder or one that cannot be created.
bool GetShellFolderPath(int csidl, std::string& path);

// $TMPDIR when set, else /tmp; always with a trailing '/'.
std::string GetTempPathA();
