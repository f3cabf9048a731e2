/*
 * Tests the data-folder helpers. They cover version checks against injected and running versions,
 * creating the shared data root, and finding the data file path with permissions opened to all
 * users. modeOf and version build inputs and read results, and each test's ScratchHome supplies
 * the data directory in which folders are made.
 */
#include "settings/DataFolder.h"

#include "tests/support/ScratchHome.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sys/stat.h>

namespace {

using kestra::test::ScratchHome;

mode_t modeOf(const std::filesystem::path& path)
{
    struct stat st { };
    // Returns 0 when stat fails, so a missing path never matches an expected mode.
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

OSVERSIONINFOA version(DWORD platform, DWORD major, DWORD minor, const char* servicePack = "")
{
    OSVERSIONINFOA info {};
    info.dwOSVersionInfoSize = sizeof info;
    info.dwPlatformId = platform;
    info.dwMajorVersion = major;
    info.dwMinorVersion = minor;
    // strncpy stops one byte short of the buffer, and the zeroed struct supplies the terminator
    // even for a long string.
    std::strncpy(info.szCSDVersion, servicePack, sizeof info.szCSDVersion - 1);
    return info;
}

TEST(DataFolder, VersionTestAgainstInjectedVersions)
{
    // The thresholds are a major and minor for the 9x platform and a major, minor and service pack
    // for NT. Each version is judged only by the set for its own platform, and Win32s never
    // passes.
    struct Case {
        OSVERSIONINFOA version;
        DWORD major9x, minor9x, majorNt, minorNt;
        WORD servicePackNt;
        bool expected;
    } cases[] = {
        // Windows 2000 or later, as the access-rights call asks.
        { version(VER_PLATFORM_WIN32_NT, 5, 0), 9, 0, 5, 0, 0, true },
        { version(VER_PLATFORM_WIN32_NT, 4, 0, "Service Pack 6"), 9, 0, 5, 0, 0, false },
        { version(VER_PLATFORM_WIN32_NT, 6, 18), 9, 0, 5, 0, 0, true },
        { version(VER_PLATFORM_WIN32_WINDOWS, 4, 90), 9, 0, 5, 0, 0, false },
        { version(VER_PLATFORM_WIN32_WINDOWS, 4, 10), 4, 10, 5, 0, 0, true },
        { version(VER_PLATFORM_WIN32_WINDOWS, 4, 0), 4, 10, 5, 0, 0, false },
        { version(VER_PLATFORM_WIN32_WINDOWS, 5, 0), 4, 10, 5, 0, 0, true },
        // NT: a higher minor wins whatever the service pack; equal versions compare service packs.
        { version(VER_PLATFORM_WIN32_NT, 5, 1), 9, 0, 5, 0, 3, true },
        { version(VER_PLATFORM_WIN32_NT, 5, 0, "Service Pack 4"), 9, 0, 5, 0, 3, true },
        { version(VER_PLATFORM_WIN32_NT, 5, 0, "Service Pack 2"), 9, 0, 5, 0, 3, false },
        { version(VER_PLATFORM_WIN32_NT, 5, 0, "Beta"), 9, 0, 5, 0, 1, false },
        { version(VER_PLATFORM_WIN32_NT, 4, 9), 9, 0, 5, 0, 0, false },
        { version(VER_PLATFORM_WIN32_NT, 5, 0, "Service Pack 65537"), 9, 0, 5, 0, 2, false }, // 16 bits: 1
        { version(VER_PLATFORM_WIN32s, 9, 9), 0, 0, 0, 0, 0, false },
    };
    // On NT a higher minor passes whatever the service pack. At an equal version, the number in
    // szCSDVersion is compared as 16 bits: "Service Pack 65537" becomes 1, below the required 2.
    // Text with no number, such as "Beta", does not reach 1.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.version.dwPlatformId << " " << c.version.dwMajorVersion << "."
                                        << c.version.dwMinorVersion << " '" << c.version.szCSDVersion << "'");
        EXPECT_EQ(isVersionAtLeast(c.version, c.major9x, c.minor9x, c.majorNt, c.minorNt, c.servicePackNt),
            c.expected);
    }
}

TEST(DataFolder, RunningSystemCountsAsItsKernelVersion)
{
    OSVERSIONINFOA running {};
    running.dwOSVersionInfoSize = sizeof running;
    ASSERT_TRUE(GetVersionExA(&running));
    // The running system reports NT with the kernel's version, so the 5.0 test follows the kernel
    // major. Its own version passes only with service pack 0, because its service pack text is
    // empty.
    EXPECT_EQ(isWindowsVersionAtLeast(9, 0, 5, 0, 0), running.dwMajorVersion >= 5);
    EXPECT_TRUE(isWindowsVersionAtLeast(9, 0, running.dwMajorVersion, running.dwMinorVersion, 0));
    EXPECT_FALSE(isWindowsVersionAtLeast(9, 0, running.dwMajorVersion, running.dwMinorVersion, 1));
}

TEST(DataFolder, DataRootIsCreatedOpenToEveryone)
{
    ScratchHome home;
    std::string root;
    // The root and the folder above it are created with mode 0777.
    ASSERT_TRUE(openDataRoot(root));
    const auto company = home.dataDir() / "Dravik Solutions";
    EXPECT_EQ(root, (company / "S1").string());
    EXPECT_EQ(modeOf(company), 0777u);
    EXPECT_EQ(modeOf(company / "S1"), 0777u);
    // Existing folders count as created.
    ASSERT_TRUE(openDataRoot(root));
}

TEST(DataFolder, DataFileIsNeverCreated)
{
    ScratchHome home;
    const auto product = home.dataDir() / "Dravik Solutions" / "S1" / "Kestra";
    // Without the product folder the answer is the folder itself.
    EXPECT_EQ(dataFilePath(), product.string());
    EXPECT_FALSE(std::filesystem::exists(product));

    std::filesystem::create_directory(product);
    ::chmod(product.c_str(), 0755);
    // Once the product folder exists, the data file path is returned without making the file, and
    // the folder is widened from 0755 to 0777.
    EXPECT_EQ(dataFilePath(), (product / "kestra.dat").string());
    EXPECT_FALSE(std::filesystem::exists(product / "kestra.dat"));
    EXPECT_EQ(modeOf(product), 0777u);

    ScratchHome::writeFile(product / "kestra.dat", "installation data");
    ::chmod((product / "kestra.dat").c_str(), 0600);
    EXPECT_EQ(dataFilePath(), (product / "kestra.dat").string());
    // An existing file is widened from 0600 to 0666, and its content stays as it was.
    EXPECT_EQ(modeOf(product / "kestra.dat"), 0666u);
    EXPECT_EQ(ScratchHome::readFile(product / "kestra.dat"), "installation data");
}

TEST(DataFolder, DataRootThatCannotBeMade)
{
    ScratchHome home;
    // A plain file where the first folder belongs makes openDataRoot fail and leave root as
    // passed. dataFilePath still returns the product folder path.
    ScratchHome::writeFile(home.dataDir() / "Dravik Solutions", "a file where the folder belongs");
    std::string root = "unchanged";
    EXPECT_FALSE(openDataRoot(root));
    EXPECT_EQ(root, "unchanged");
    EXPECT_EQ(dataFilePath(), (home.dataDir() / "Dravik Solutions" / "S1" / "Kestra").string());
}

} // namespace
