// The desktop install: `cmake --install` staged into a temporary DESTDIR puts
// the programs, the desktop entry and the application icon where the
// desktops look for them, desktop-file-validate accepts
// the entry, and what the entry names (program, icon, file types) is there.
#include "tests/support/Shell.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;
using kestra::test::shell;

namespace {

// The keys of the [Desktop Entry] group.
std::map<std::string, std::string> desktopEntry(const fs::path& file)
{
    std::map<std::string, std::string> keys;
    std::ifstream in(file);
    std::string line;
    bool inGroup = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line.front() == '[')
            inGroup = line == "[Desktop Entry]";
        else if (inGroup && line.find('=') != std::string::npos)
            keys[line.substr(0, line.find('='))] = line.substr(line.find('=') + 1);
    }
    return keys;
}

std::string firstLine(const fs::path& file)
{
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

class DesktopInstallTest : public testing::Test {
protected:
    void SetUp() override
    {
        root_ = fs::temp_directory_path() / ("kestra-install-" + std::to_string(getpid()));
        fs::remove_all(root_);
        int status = -1;
        const std::string output = shell("DESTDIR='" + root_.string() + "' cmake --install '" KESTRA_BUILD_DIR
                                          "' --prefix /usr",
            &status);
        ASSERT_EQ(status, 0) << output;
    }
    void TearDown() override { fs::remove_all(root_); }

    fs::path root_;
};

TEST_F(DesktopInstallTest, TheEntryIsValidAndEverythingItNamesIsInstalled)
{
    const fs::path prefix = root_ / "usr";
    const fs::path entry = prefix / "share/applications/kestra.desktop";
    ASSERT_TRUE(fs::is_regular_file(entry));
    int status = -1;
    const std::string verdict = shell("desktop-file-validate '" + entry.string() + "'", &status);
    EXPECT_EQ(status, 0) << verdict;
    EXPECT_EQ(verdict, "") << "hints and warnings count too";

    std::map<std::string, std::string> keys = desktopEntry(entry);
    EXPECT_EQ(keys["Type"], "Application");
    EXPECT_EQ(keys["Name"], "Dravik Audio Recorder");
    // The program, started with the file to open.
    EXPECT_EQ(keys["Exec"], keys["TryExec"] + " %f");
    const fs::path program = prefix / "bin" / keys["TryExec"];
    EXPECT_TRUE(fs::is_regular_file(program)) << program;
    EXPECT_EQ(access(program.c_str(), X_OK), 0);
    EXPECT_TRUE(fs::is_regular_file(prefix / "bin/kestra-cli"));
    // Its icon, scalable, in the theme every desktop falls back to.
    const fs::path icon = prefix / "share/icons/hicolor/scalable/apps" / (keys["Icon"] + ".svg");
    EXPECT_TRUE(fs::is_regular_file(icon)) << icon;
    EXPECT_EQ(firstLine(icon).rfind("<svg", 0), 0U);
    // Filed under audio recorders, offered for the files the recorder opens.
    EXPECT_EQ(keys["Categories"], "AudioVideo;Audio;Recorder;");
    for (const char* type : { "audio/x-wav", "audio/mpeg", "audio/ogg", "audio/x-vorbis+ogg", "audio/x-ms-wma" })
        EXPECT_NE((";" + keys["MimeType"]).find(std::string(";") + type + ";"), std::string::npos) << type;
}

TEST_F(DesktopInstallTest, NothingLandsOutsideThePrefix)
{
    for (const auto& item : fs::recursive_directory_iterator(root_)) {
        const std::string relative = fs::relative(item.path(), root_).string();
        EXPECT_TRUE(relative == "usr" || relative.rfind("usr/", 0) == 0) << relative;
    }
}

} // namespace
