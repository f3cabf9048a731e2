// The recorder's private working folders (the waveform data, the capture
// files): folders of the current user that no one else may enter, so that
// nobody else can read what is recorded or place a link or a file of theirs
// under a name the recorder uses.
#pragma once

#include <string>

namespace xdg {

// Makes `folder` (an absolute path) ready for private use: its missing
// ancestors are created mode 0700 (as the XDG base directories ask), the
// folder itself mode 0700. An existing folder must be a real folder (not a
// symbolic link) of this user that others cannot write; read or search
// rights of others are taken away. Returns 0, or the system error number
// (EACCES for a folder that is not safe to use, ENOTDIR for a link or a
// file).
int MakePrivateFolder(const std::string& folder);

} // namespace xdg
