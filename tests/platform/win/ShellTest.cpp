/*
 * Tests how Win32 shell, path, access-rights and version calls answer on Linux. GetShellFolderPath
 * maps CSIDL codes to the XDG music and data directories, and GetTempPathA reads TMPDIR.
 * PathAppendA joins paths, GrantAccessToEveryone sets permission bits, and GetVersionExA reports
 * the running kernel. Each test sets environment variables and files through a ScratchHome and
 * then checks the paths and modes on disk.
 */
#include "platform/win/AccessRights.h"
#include "platform/win/PathFunctions.h"
#include "platform/win/ShellFolders.h"
#include "platform/win/Version.h"

#include "tests/support/ScratchHome.h"

#include <gtest/gtest.h>

#include <climits>
#include <sys/stat.h>
#include <sys/utsname.h>

namespace {

using kestra::test::ScratchHome;

TEST(ShellFolders, MusicFolderFollowsTheUserDirectories)
{
    // A music entry that is empty after $HOME/, commented out, or neither starting with $HOME nor
    // absolute falls back to Music under home. Escaped quotes inside the value are unescaped.
    struct Case {
        const char* userDirs; // null: no user-dirs.dirs
        std::string expected; // below the home folder, or absolute
    } cases[] = {
        { nullptr, "Music" },
        { "# written by "
          "xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_MUSIC_DIR=\"$HOME/Musik\"\n",
            "Musik" },
        { "XDG_MUSIC_DIR=\"$HOME/My \\\"Tunes\\\"\"\n", "My \"Tunes\"" },
        { "XDG_MUSIC_DIR=\"$HOME/\"\n", "Music" }, // switched off
        { "#XDG_MUSIC_DIR=\"$HOME/Other\"\n", "Music" },
        { "XDG_MUSIC_DIR=\"relative/path\"\n", "Music" },
        { "XDG_MUSIC_DIR=\"/ABSOLUTE/sounds\"\n", "/ABSOLUTE/sounds" },
    };
    // Each case gets a fresh ScratchHome, so the previous case's user-dirs.dirs and created folder
    // do not carry over.
    for (const Case& c : cases) {
        ScratchHome home;
        std::filesystem::create_directories(home.configHome());
        std::string userDirs = c.userDirs ? c.userDirs : "";
        std::string expected = (home.home() / c.expected).string();
        // The absolute row cannot name a fixed path, so it is rewritten to a folder under the
        // scratch root, and the written user-dirs.dirs names that folder.
        if (c.expected.starts_with("/ABSOLUTE")) {
            expected = (home.root() / "sounds").string();
            userDirs = "XDG_MUSIC_DIR=\"" + expected + "\"\n";
        }
        if (c.userDirs)
            ScratchHome::writeFile(home.configHome() / "user-dirs.dirs", userDirs);
        SCOPED_TRACE(userDirs);

        // Without CSIDL_FLAG_CREATE the path is only reported, and the folder must not exist yet.
        // With the flag, the same path comes back and now exists as a folder.
        std::string path;
        ASSERT_TRUE(GetShellFolderPath(CSIDL_MYMUSIC, path));
        EXPECT_EQ(path, expected);
        EXPECT_FALSE(std::filesystem::exists(path));
        ASSERT_TRUE(GetShellFolderPath(CSIDL_MYMUSIC | CSIDL_FLAG_CREATE, path));
        EXPECT_EQ(path, expected);
        EXPECT_TRUE(std::filesystem::is_directory(path));
    }
}

TEST(ShellFolders, CommonAppDataIsTheFirstDataDirectory)
{
    ScratchHome home;
    std::string path;
    // Only the first entry of the colon-separated list is used, and with the create flag it is
    // made.
    home.set("XDG_DATA_DIRS", (home.root() / "first").string() + ":" + (home.root() / "second").string());
    ASSERT_TRUE(GetShellFolderPath(CSIDL_COMMON_APPDATA | CSIDL_FLAG_CREATE, path));
    EXPECT_EQ(path, (home.root() / "first").string());
    EXPECT_TRUE(std::filesystem::is_directory(path));

    // A relative first entry is skipped in favour of the next absolute one.
    home.set("XDG_DATA_DIRS", "relative:" + (home.root() / "second").string());
    ASSERT_TRUE(GetShellFolderPath(CSIDL_COMMON_APPDATA, path));
    EXPECT_EQ(path, (home.root() / "second").string());

    home.unset("XDG_DATA_DIRS");
    ASSERT_TRUE(GetShellFolderPath(CSIDL_COMMON_APPDATA, path));
    // With the variable unset, the answer is /usr/local/share, the first entry of the XDG default
    // list.
    EXPECT_EQ(path, "/usr/local/share");

    // A folder that cannot be made, and a folder the shell does not know.
    ScratchHome::writeFile(home.root() / "file", "");
    // share lies below a plain file, so creating it fails; the call returns false and clears path.
    home.set("XDG_DATA_DIRS", (home.root() / "file" / "share").string());
    EXPECT_FALSE(GetShellFolderPath(CSIDL_COMMON_APPDATA | CSIDL_FLAG_CREATE, path));
    EXPECT_EQ(path, "");
    // A code the function does not handle returns false.
    EXPECT_FALSE(GetShellFolderPath(0x0005, path));
}

TEST(ShellFolders, TempPathEndsInASlash)
{
    ScratchHome home;
    home.set("TMPDIR", "/var/tmp");
    // A missing trailing slash is added and an existing one is not doubled. With TMPDIR unset the
    // answer is /tmp/.
    EXPECT_EQ(GetTempPathA(), "/var/tmp/");
    home.set("TMPDIR", "/var/tmp/");
    EXPECT_EQ(GetTempPathA(), "/var/tmp/");
    home.unset("TMPDIR");
    EXPECT_EQ(GetTempPathA(), "/tmp/");
}

TEST(PathFunctions, PathAppendJoinsWithOneSlash)
{
    struct Case {
        std::string path, more, expected;
    } cases[] = {
        { "/music/Dravik Audio", "dravikaudio", "/music/Dravik Audio/dravikaudio" },
        { "/music/", "dravikaudio", "/music/dravikaudio" },
        { "/music", "/S1", "/music/S1" },
        { "/", "Dravik Solutions", "/Dravik Solutions" },
        { "", "Dravik Solutions", "Dravik Solutions" },
        { "/music", "", "/music" },
    };
    // Exactly one slash joins the parts: a trailing slash on path or a leading one on more is not
    // doubled. An empty path yields more as it is, and an empty more leaves path unchanged.
    for (const Case& c : cases) {
        std::string path = c.path;
        EXPECT_TRUE(PathAppendA(path, c.more));
        EXPECT_EQ(path, c.expected);
    }
    std::string path = "/music";
    // A join longer than PATH_MAX fails and leaves path as it was.
    EXPECT_FALSE(PathAppendA(path, std::string(PATH_MAX, 'x')));
    EXPECT_EQ(path, "/music");
}

TEST(AccessRights, EveryoneMayReadAndWrite)
{
    ScratchHome home;
    const auto folder = home.root() / "folder";
    const auto file = folder / "kestra.dat";
    std::filesystem::create_directory(folder);
    ScratchHome::writeFile(file, "data");
    ::chmod(folder.c_str(), 0700);
    ::chmod(file.c_str(), 0600);

    // The folder becomes 0777 and the file 0666, whatever their earlier modes; a missing path
    // returns false.
    EXPECT_TRUE(GrantAccessToEveryone(folder.string()));
    EXPECT_TRUE(GrantAccessToEveryone(file.string()));
    struct stat st { };
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0777u);
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0666u);
    EXPECT_FALSE(GrantAccessToEveryone((folder / "missing").string()));
}

TEST(Version, TheRunningKernelAnswersAsTheNtPlatform)
{
    utsname name {};
    ASSERT_EQ(::uname(&name), 0);
    unsigned major = 0, minor = 0;
    ASSERT_EQ(std::sscanf(name.release, "%u.%u", &major, &minor), 2);

    // The platform is NT, and major and minor come from the kernel release; a release such as
    // 6.8.0 gives 6 and 8. The service pack text is empty.
    OSVERSIONINFOA info {};
    info.dwOSVersionInfoSize = sizeof info;
    ASSERT_TRUE(GetVersionExA(&info));
    EXPECT_EQ(info.dwPlatformId, VER_PLATFORM_WIN32_NT);
    EXPECT_EQ(info.dwMajorVersion, major);
    EXPECT_EQ(info.dwMinorVersion, minor);
    EXPECT_STREQ(info.szCSDVersion, "");

    // A size field that does not match the structure is refused.
    info.dwOSVersionInfoSize = 100;
    EXPECT_FALSE(GetVersionExA(&info));
}

} // namespace
