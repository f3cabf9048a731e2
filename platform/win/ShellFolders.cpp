/*
 * Resolves the shell's special folders from the XDG settings. The music folder comes from the last
 * usable XDG_MUSIC_DIR line of user-dirs.dirs, else ~/Music; the shared data folder is the first
 * absolute entry of XDG_DATA_DIRS. With the create flag, the folder is made and must be a
 * directory before it is returned.
 */
#include "platform/win/ShellFolders.h"

#include "platform/win/XdgDirs.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>

namespace {

// The MUSIC entry of user-dirs.dirs: XDG_MUSIC_DIR="$HOME/Music" or an
// absolute path. Empty when the file has none, or names the home folder
// itself (which means the folder is switched off).
std::string userMusicDir()
{
    std::ifstream in(xdg::configHome() + "/user-dirs.dirs");
    constexpr std::string_view kKey = "XDG_MUSIC_DIR=\"";
    std::string line;
    std::string found;
    while (std::getline(in, line)) {
        std::string_view s(line);
        // Leading spaces and tabs are skipped; lines not starting with the key, comments among
        // them, are ignored.
        while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
            s.remove_prefix(1);
        if (!s.starts_with(kKey))
            continue;
        s.remove_prefix(kKey.size());
        std::string value;
        bool closed = false;
        // A backslash takes the next character literally; the value ends at the first unescaped
        // quote, and anything after it is ignored.
        for (std::size_t i = 0; i < s.size() && !closed; ++i) {
            if (s[i] == '\\' && i + 1 < s.size())
                value += s[++i];
            else if (s[i] == '"')
                closed = true;
            else
                value += s[i];
        }
        if (!closed)
            continue;
        // substr(5) keeps the slash, so "$HOME/Music" becomes the home folder plus "/Music". Any
        // other form clears an earlier match, so the last entry decides.
        if (value.starts_with("$HOME/"))
            found = xdg::homeFolder() + value.substr(5);
        else if (value.starts_with('/'))
            found = value;
        else
            found.clear();
    }
    // Trailing slashes are removed so that "$HOME/" compares equal to the home folder; a lone "/"
    // is kept.
    while (found.size() > 1 && found.back() == '/')
        found.pop_back();
    return found == xdg::homeFolder() ? std::string() : found;
}

std::string commonAppDataDir()
{
    const char* dirs = std::getenv("XDG_DATA_DIRS");
    std::string_view list = dirs ? dirs : "";
    while (!list.empty()) {
        const std::size_t colon = list.find(':');
        const std::string_view dir = list.substr(0, colon);
        // Relative and empty entries are skipped: ":share:/usr/share" gives /usr/share.
        if (dir.starts_with('/'))
            return std::string(dir);
        if (colon == std::string_view::npos)
            break;
        list.remove_prefix(colon + 1);
    }
    return "/usr/local/share";
}

} // namespace

bool GetShellFolderPath(int csidl, std::string& path)
{
    path.clear();
    std::string folder;
    // The create flag is masked off before the folder is chosen.
    switch (csidl & ~CSIDL_FLAG_CREATE) {
    case CSIDL_MYMUSIC:
        folder = userMusicDir();
        if (folder.empty())
            folder = xdg::homeFolder() + "/Music";
        break;
    case CSIDL_COMMON_APPDATA:
        folder = commonAppDataDir();
        break;
    default:
        return false;
    }
    if (csidl & CSIDL_FLAG_CREATE) {
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        // Creation errors are ignored; only whether a directory exists afterwards decides the
        // result.
        if (!std::filesystem::is_directory(folder, ec))
            return false;
    }
    path = std::move(folder);
    return true;
}

std::string GetTempPathA()
{
    const char* tmp = std::getenv("TMPDIR");
    std::string path = (tmp && *tmp) ? tmp : "/tmp";
    // path is never empty here, so back() is defined.
    if (path.back() != '/')
        path += '/';
    return path;
}
