/*
 * Tests how a recording's output name is picked from a template path and the stored settings. In
 * the template's folder, the highest existing number among files of the stored format decides the
 * next name. An empty result means the template itself is used: the folder is free, overwriting is
 * on, or the folder can't be listed. A recovered recording's name always counts as taken and never
 * replaces a file. The tests also cover the directory iterator behind the listing and the check
 * for numbers longer than three digits.
 */
#include "app/OutputNaming.h"
#include "app/FileIterator.h"
#include "settings/SettingsStore.h"

#include "tests/support/ScratchHome.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using kestra::test::ScratchHome;

// Each test gets a fresh ScratchHome, so settings and entries don't carry over between tests.
class OutputNamingTest : public ::testing::Test {
protected:
    std::filesystem::path folder() const { return home.root() / "rec"; }
    std::string templatePath(const char* extension = ".wav") const
    {
        // For example, the default extension gives "<root>/rec/dravikaudio.wav"; the cases pass
        // ".mp3" when the stored format is Mp3.
        return (folder() / "dravikaudio").string() + extension;
    }
    // Files (and, ending in '/', folders) in the template's folder.
    void makeEntries(std::initializer_list<std::string> names) const
    {
        std::filesystem::create_directories(folder());
        for (const std::string& name : names) {
            // A trailing slash marks a folder: "dravikaudio008.wav/" becomes a directory named
            // "dravikaudio008.wav", which counts as taken but never as a recording.
            if (name.ends_with('/'))
                std::filesystem::create_directory(folder() / name.substr(0, name.size() - 1));
            else
                ScratchHome::writeFile(folder() / name, "");
        }
    }

    ScratchHome home;
};

TEST_F(OutputNamingTest, NumbersFollowTheHighestExistingRecording)
{
    struct Case {
        const char* what;
        std::initializer_list<std::string> entries;
        FormatCode format;
        // Stored as a bare name and joined to folder() at check time, so the table doesn't repeat
        // the scratch path.
        std::string expected; // bare name; empty: the template itself
    } cases[] = {
        { "empty folder", {}, FormatCode::Wav, "" },
        { "template only", { "dravikaudio.wav" }, FormatCode::Wav, "dravikaudio001.wav" },
        { "gap is not filled", { "dravikaudio.wav", "dravikaudio001.wav", "dravikaudio007.wav" },
            FormatCode::Wav, "dravikaudio008.wav" },
        { "numbered only", { "dravikaudio002.wav" }, FormatCode::Wav, "dravikaudio003.wav" },
        { "base name is case-sensitive", { "DRAVIKAUDIO003.WAV" }, FormatCode::Wav, "" },
        { "extension is not", { "dravikaudio003.WAV" }, FormatCode::Wav, "dravikaudio004.wav" },
        { "two or four digits do not count", { "dravikaudio03.wav", "dravikaudio0003.wav" }, FormatCode::Wav,
            "" },
        { "other formats do not count", { "dravikaudio.wav", "dravikaudio005.wav" }, FormatCode::Mp3, "" },
        { "own format among others", { "dravikaudio.mp3", "dravikaudio005.wav" }, FormatCode::Mp3,
            "dravikaudio001.mp3" },
        { "other names do not count",
            { "dravikaudio.wav.bak", "notes.txt", "dravikaudio009.wav.part", "other005.wav" },
            FormatCode::Wav, "" },
        { "three letters count as zero", { "dravikaudioabc.wav" }, FormatCode::Wav, "dravikaudio001.wav" },
        { "digits are read as far as they go", { "dravikaudio4x2.wav" }, FormatCode::Wav,
            "dravikaudio005.wav" },
        { "folders never count", { "dravikaudio.wav/", "dravikaudio006.wav/" }, FormatCode::Wav, "" },
        // Beyond 999 the numbering goes on with more digits.
        { "after 999", { "dravikaudio998.wav", "dravikaudio999.wav" }, FormatCode::Wav,
            "dravikaudio1000.wav" },
        { "after 1000", { "dravikaudio.wav", "dravikaudio999.wav", "dravikaudio1000.wav" }, FormatCode::Wav,
            "dravikaudio1001.wav" },
        { "long numbers", { "dravikaudio002.wav", "dravikaudio12345.WAV" }, FormatCode::Wav,
            "dravikaudio12346.wav" },
        { "long number with a leading zero", { "dravikaudio002.wav", "dravikaudio01000.wav" },
            FormatCode::Wav, "dravikaudio003.wav" },
        { "long number with letters", { "dravikaudio002.wav", "dravikaudio1000x.wav" }, FormatCode::Wav,
            "dravikaudio003.wav" },
        // The name is never one that exists.
        { "folder in the way", { "dravikaudio007.wav", "dravikaudio008.wav/" }, FormatCode::Wav,
            "dravikaudio009.wav" },
        { "unnumbered names in the way", { "dravikaudio.wav", "dravikaudio001.wav/", "dravikaudio002.wav/" },
            FormatCode::Wav, "dravikaudio003.wav" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ec;
        // Clears the previous case's entries so each case sees only its own. The error_code
        // overload keeps a failed removal from throwing.
        std::filesystem::remove_all(folder(), ec);
        makeEntries(c.entries);
        // Written before every case, since which extension counts depends on the stored format:
        // "other formats do not count" finds no .mp3 entries and expects the template.
        ASSERT_TRUE(SettingsStore().writeFormat(c.format));
        const std::string templ = templatePath(c.format == FormatCode::Mp3 ? ".mp3" : ".wav");
        // An empty bare name must stay empty, not become the folder path, because NextOutputName
        // returns "" for the template itself.
        const std::string expected = c.expected.empty() ? "" : (folder() / c.expected).string();
        EXPECT_EQ(NextOutputName(templ), expected);
    }
}

TEST_F(OutputNamingTest, OverwritingAlwaysUsesTheTemplate)
{
    makeEntries({ "dravikaudio.wav", "dravikaudio001.wav" });
    SettingsStore().writeFormat(FormatCode::Wav);
    // With overwriting on, existing files don't matter and the template is returned as is.
    ASSERT_TRUE(SettingsStore().writeOverwrite(true));
    EXPECT_EQ(NextOutputName(templatePath()), "");
    ASSERT_TRUE(SettingsStore().writeOverwrite(false));
    // Overwriting off: the highest existing number is 001, so the next name is 002.
    EXPECT_EQ(NextOutputName(templatePath()), (folder() / "dravikaudio002.wav").string());
}

// A recovered recording is named in its own format, whatever is stored, and
// never replaces a recording, even with overwriting chosen.
TEST_F(OutputNamingTest, UnusedNamesFollowTheirOwnFormatAndReplaceNothing)
{
    makeEntries({ "dravikaudio.wav", "dravikaudio004.wav", "dravikaudio.ogg" });
    ASSERT_TRUE(SettingsStore().writeAudioFilename(templatePath(".wav")));
    ASSERT_TRUE(SettingsStore().writeFormat(FormatCode::Wav));
    ASSERT_TRUE(SettingsStore().writeOverwrite(true));
    // Worked example: wav has 004, so the next is 005. ogg has only the bare template, so it gets
    // 001. No mp3 exists, so the full template name with .mp3 is returned rather than "".
    EXPECT_EQ(UnusedOutputName(FormatCode::Wav), (folder() / "dravikaudio005.wav").string());
    EXPECT_EQ(UnusedOutputName(FormatCode::Ogg), (folder() / "dravikaudio001.ogg").string());
    EXPECT_EQ(UnusedOutputName(FormatCode::Mp3), (folder() / "dravikaudio.mp3").string());
}

TEST_F(OutputNamingTest, FolderThatCannotBeListedGivesTheTemplate)
{
    SettingsStore().writeFormat(FormatCode::Wav);
    // A missing folder and a path through a plain file both fail to list, and both give the
    // template.
    EXPECT_EQ(NextOutputName((home.root() / "missing" / "dravikaudio.wav").string()), "");
    ScratchHome::writeFile(home.root() / "plain", "");
    EXPECT_EQ(NextOutputName((home.root() / "plain" / "dravikaudio.wav").string()), "");
}

// A template without an extension: the number and the format's extension are appended.
TEST_F(OutputNamingTest, TemplateWithoutExtension)
{
    makeEntries({ "take.wav", "take001.wav" });
    SettingsStore().writeFormat(FormatCode::Wav);
    // The template "take" gets the number 002 after take001.wav, and then the stored format's
    // extension.
    EXPECT_EQ(NextOutputName((folder() / "take").string()), (folder() / "take002.wav").string());
}

TEST_F(OutputNamingTest, FileIteratorListsEveryEntryOnce)
{
    makeEntries({ "a.wav", "b.txt", "sub/" });
    dkhelp::CFileIterator files(folder().string());
    std::vector<std::string> names;
    // First() starts the listing and Next() continues it. An empty name ends the loop, so the
    // folder's own entries never include "".
    for (std::string name = files.First(); !name.empty(); name = files.Next())
        names.push_back(name);
    // Sorted because the listing order is not fixed.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string> { "a.wav", "b.txt", "sub" }));
    // Calling past the end keeps returning "" and doesn't wrap around.
    EXPECT_EQ(files.Next(), "");
    // Each First() lists the folder anew.
    makeEntries({ "c.ogg" });
    names.clear();
    for (std::string name = files.First(); !name.empty(); name = files.Next())
        names.push_back(name);
    // Four, not one, shows that First() reads the folder again, including the earlier entries.
    EXPECT_EQ(names.size(), 4u);

    dkhelp::CFileIterator missing((home.root() / "missing").string());
    EXPECT_EQ(missing.First(), "");
}

TEST(OutputNumbers, LongNumbers)
{
    // Per these cases, a long number is four to nine digits, all of them digits, with no leading
    // zero. "999" is too short and "1000000000" is too long.
    for (const char* yes : { "1000", "1001", "99999", "999999999" })
        EXPECT_TRUE(dkhelp::isLongOutputNumber(yes)) << yes;
    for (const char* no : { "", "999", "0999", "01000", "1000000000", "12a4", "-1000", " 1000" })
        EXPECT_FALSE(dkhelp::isLongOutputNumber(no)) << no;
}

} // namespace
