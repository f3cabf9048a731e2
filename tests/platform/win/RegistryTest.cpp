/*
 * Tests the Win32 registry calls for HKEY_CURRENT_USER, which keep values in a text file of the
 * .reg format under a scratch home. The fixture's Key, set and query open the key for a single
 * call and close it again, so every step goes through the file. query uses the two-call size
 * protocol. Tests also read and write that file directly through ScratchHome. They cover key
 * creation, the written form of each value type, size and access errors, enumeration order,
 * foreign and damaged files, a large file, two writing processes, a folder that cannot be made,
 * and a symbolic link.
 */
#include "platform/win/Registry.h"

#include "tests/support/ScratchHome.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <random>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using kestra::test::ScratchHome;

// kKey is the key most tests work on. kHeader is the exact file text after only that key has been
// created, as the first test asserts; other tests prepend it to build whole files.
constexpr char kKey[] = "Software\\Dravik Solutions\\Kestra";
constexpr char kHeader[]
    = "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Dravik Solutions\\Kestra]\n";

// Type and raw bytes of one value. The defaulted equality lets whole values, and optionals of
// them, be compared in EXPECT_EQ, including against std::nullopt for a missing value.
struct StoredValue {
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
    bool operator==(const StoredValue&) const = default;
};

// Copies exactly the view's bytes. A literal with an embedded or trailing NUL needs an explicit
// length, such as 24 for the audio filename, or the view stops at the first NUL; bytes("ab") is
// therefore two bytes with no terminator.
std::vector<BYTE> bytes(std::string_view s)
{
    return { s.begin(), s.end() };
}

// The four bytes of v in host byte order, which is the layout RegSetValueExA receives for
// REG_DWORD.
std::vector<BYTE> dword(DWORD v)
{
    std::vector<BYTE> b(4);
    std::memcpy(b.data(), &v, 4);
    return b;
}

class RegistryTest : public ::testing::Test {
protected:
    // A key opened (or created) for one operation, closed again, as the settings store does.
    class Key {
    public:
        // RegCreateKeyExA makes the key when it is missing, so set works on a fresh account. rc
        // keeps the result, and handle stays null when creation fails, which the destructor checks
        // before closing.
        explicit Key(REGSAM access = KEY_READ | KEY_SET_VALUE)
        {
            rc = RegCreateKeyExA(HKEY_CURRENT_USER, kKey, 0, nullptr, REG_OPTION_NON_VOLATILE, access,
                nullptr, &handle, nullptr);
        }
        ~Key()
        {
            if (handle)
                RegCloseKey(handle);
        }
        HKEY handle = nullptr;
        LONG rc;
    };

    // Returns the open error when the key cannot be made, otherwise RegSetValueExA's code. The
    // size is the vector's length, so an empty vector stores a zero-length value.
    static LONG set(const char* name, DWORD type, const std::vector<BYTE>& data)
    {
        Key key;
        if (key.rc != ERROR_SUCCESS)
            return key.rc;
        return RegSetValueExA(key.handle, name, 0, type, data.data(), static_cast<DWORD>(data.size()));
    }

    // The first call passes a null buffer to learn the type and size. The second fills a buffer of
    // exactly that size. Any nonzero code from opening or from either call yields nullopt, which
    // is how the tests see damaged entries as missing.
    static std::optional<StoredValue> query(const char* name)
    {
        Key key(KEY_READ);
        StoredValue value;
        DWORD size = 0;
        if (key.rc != ERROR_SUCCESS
            || RegQueryValueExA(key.handle, name, nullptr, &value.type, nullptr, &size))
            return std::nullopt;
        value.data.resize(size);
        if (RegQueryValueExA(key.handle, name, nullptr, &value.type, value.data.data(), &size)
            != ERROR_SUCCESS)
            return std::nullopt;
        return value;
    }

    // A scratch home on a memory file system where there is one: every write
    // is flushed to disk, which makes tests that write much or often slow.
    static std::unique_ptr<ScratchHome> inMemory()
    {
        // Returns null when /dev/shm is absent or not writable; callers then use the fixture's
        // home instead.
        if (std::filesystem::is_directory("/dev/shm") && ::access("/dev/shm", W_OK) == 0)
            return std::make_unique<ScratchHome>("/dev/shm");
        return nullptr;
    }

    // The file the tests inspect and overwrite directly is home.registryFile().
    ScratchHome home;
};

TEST_F(RegistryTest, OpenFailsOnAFreshAccountAndCreateMakesTheFile)
{
    HKEY key = nullptr;
    // Opening, unlike creating, never makes the key, and a failed open writes no file.
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, kKey, 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(std::filesystem::exists(home.registryFile()));

    DWORD disposition = 0;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_READ, nullptr, &key, &disposition),
        ERROR_SUCCESS);
    // The disposition tells a new key from an existing one. The first create reports a new key and
    // writes only the header; the second, further down, reports an existing key.
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    EXPECT_EQ(home.readRegistry(), kHeader);

    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_READ, nullptr, &key, &disposition),
        ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
    RegCloseKey(key);
    // Key names ignore letter case; parents of a key exist with it.
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "software\\DRAVIK SOLUTIONS\\kestra", 0, KEY_READ, &key),
        ERROR_SUCCESS);
    RegCloseKey(key);
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software", 0, KEY_READ, &key), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    // Once closed, a handle is no longer valid, so a second close returns ERROR_INVALID_HANDLE.
    EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
}

// Every type is written in its .reg form and reads back byte for byte.
TEST_F(RegistryTest, ValuesRoundTripInTheirRegForm)
{
    // Strings that are a single line and end in NUL are written quoted, with backslash and quote
    // escaped in both name and data. A string type with a newline inside, or with no terminator,
    // is written as hex(1) or hex(2) in UTF-16 little-endian. A two-byte UTF-8 sequence becomes
    // one unit, and each byte that is not UTF-8 becomes a unit with high byte dc. A DWORD that is
    // not four bytes long falls back to hex(4), and the empty name is written as @.
    struct Case {
        const char* name;
        DWORD type;
        std::vector<BYTE> data;
        const char* line; // as stored in the file
    } cases[] = {
        { "Format", REG_DWORD, dword(200), "\"Format\"=dword:000000c8" },
        { "Last Checked", REG_DWORD, dword(0xfedcba98), "\"Last Checked\"=dword:fedcba98" },
        { "WAV Configuration", REG_BINARY, bytes(std::string_view("\xff\xff\xff\xff\x00\x01\x02\x7f", 8)),
            "\"WAV Configuration\"=hex:ff,ff,ff,ff,00,01,02,7f" },
        { "Empty", REG_BINARY, {}, "\"Empty\"=hex:" },
        { "Audio Filename", REG_SZ, bytes(std::string_view("/home/me/Musik/take.wav\0", 24)),
            "\"Audio Filename\"=\"/home/me/Musik/take.wav\"" },
        { "Quoted \"name\"", REG_SZ, bytes(std::string_view("C:\\dir \"x\"\0", 11)),
            "\"Quoted \\\"name\\\"\"=\"C:\\\\dir \\\"x\\\"\"" },
        { "Two lines", REG_SZ, bytes(std::string_view("a\nb\0", 4)),
            "\"Two lines\"=hex(1):61,00,0a,00,62,00,00,00" },
        { "No NUL", REG_SZ, bytes("ab"), "\"No NUL\"=hex(1):61,00,62,00" },
        { "Expand", REG_EXPAND_SZ, bytes(std::string_view("%H\xc3\xa9\0", 5)),
            "\"Expand\"=hex(2):25,00,48,00,e9,00,00,00" },
        // Bytes that are not UTF-8 survive the UTF-16 form.
        { "Latin-1", REG_EXPAND_SZ, bytes(std::string_view("\xe9t\xe9\0", 4)),
            "\"Latin-1\"=hex(2):e9,dc,74,00,e9,dc,00,00" },
        { "Short dword", REG_DWORD, bytes("\x01\x02"), "\"Short dword\"=hex(4):01,02" },
        { "", REG_SZ, bytes(std::string_view("default\0", 8)), "@=\"default\"" },
    };
    // All values are set first and the file is read once, so every line must survive the later
    // writes. Each line is searched with a newline on both sides, so it must fill a whole line.
    for (const Case& c : cases)
        ASSERT_EQ(set(c.name, c.type, c.data), ERROR_SUCCESS) << c.name;
    const std::string text = home.readRegistry();
    for (const Case& c : cases) {
        EXPECT_NE(text.find(std::string("\n") + c.line + "\n"), std::string::npos) << c.line << "\n" << text;
        EXPECT_EQ(query(c.name), (StoredValue { c.type, c.data })) << c.name;
    }
    // A value written again replaces its line in place.
    ASSERT_EQ(set("format", REG_DWORD, dword(203)), ERROR_SUCCESS);
    EXPECT_EQ(query("FORMAT"), (StoredValue { REG_DWORD, dword(203) }));
    const std::string after = home.readRegistry();
    // Setting "format" reaches the "Format" value. The old data c8 is gone, and the new line
    // starts at the offset where the old one started, now spelled with the new name. 203 is cb in
    // hex.
    EXPECT_EQ(after.find("000000c8"), std::string::npos);
    EXPECT_EQ(after.find("\"format\"=dword:000000cb"), text.find("\"Format\"=dword:000000c8"));
}

TEST_F(RegistryTest, QueriesFollowTheSizeProtocol)
{
    ASSERT_EQ(set("MP3 Configuration", REG_BINARY, std::vector<BYTE>(32, 7)), ERROR_SUCCESS);
    Key key(KEY_READ);
    ASSERT_EQ(key.rc, ERROR_SUCCESS);

    DWORD type = 0, size = 0;
    // A null data buffer reports the type and the full size without an error.
    EXPECT_EQ(
        RegQueryValueExA(key.handle, "MP3 Configuration", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_BINARY);
    EXPECT_EQ(size, 32u);

    BYTE small[12] = {};
    size = sizeof small;
    // A 12-byte buffer for 32 bytes of data gives ERROR_MORE_DATA and sets size to the 32 needed.
    EXPECT_EQ(
        RegQueryValueExA(key.handle, "MP3 Configuration", nullptr, &type, small, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 32u);

    BYTE big[40] = {};
    size = sizeof big;
    // A 40-byte buffer receives the 32 bytes and size drops to 32. big[32] still being 0 shows
    // nothing was written past the data.
    EXPECT_EQ(RegQueryValueExA(key.handle, "MP3 Configuration", nullptr, &type, big, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 32u);
    EXPECT_EQ(big[31], 7);
    EXPECT_EQ(big[32], 0);

    EXPECT_EQ(RegQueryValueExA(key.handle, "Missing", nullptr, &type, big, &size), ERROR_FILE_NOT_FOUND);
    // A key opened for reading only cannot write.
    EXPECT_EQ(RegSetValueExA(key.handle, "Format", 0, REG_DWORD, big, 4), ERROR_ACCESS_DENIED);
    // An integer never returned as a handle is refused with ERROR_INVALID_HANDLE.
    EXPECT_EQ(
        RegQueryValueExA(reinterpret_cast<HKEY>(std::uintptr_t(12345)), "Format", nullptr, &type, big, &size),
        ERROR_INVALID_HANDLE);
}

TEST_F(RegistryTest, EnumeratesValuesInFileOrder)
{
    // B is written before A, and enumeration returns B then A: values come in file order, not
    // sorted by name.
    ASSERT_EQ(set("B", REG_DWORD, dword(1)), ERROR_SUCCESS);
    ASSERT_EQ(set("A", REG_SZ, bytes(std::string_view("x\0", 2))), ERROR_SUCCESS);
    Key key(KEY_READ);
    std::vector<std::string> names;
    // name holds 7 characters plus a NUL. nameSize is reset before each call because each call
    // overwrites it with the length written, and the loop uses that length to build the string.
    char name[8];
    DWORD nameSize = sizeof name;
    for (DWORD i = 0;
         RegEnumValueA(key.handle, i, name, &nameSize, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
         ++i, nameSize = sizeof name) {
        names.emplace_back(name, nameSize);
    }
    EXPECT_EQ(names, (std::vector<std::string> { "B", "A" }));
    // A buffer of 1 has room only for the NUL, so even the one-letter name B gets ERROR_MORE_DATA.
    nameSize = 1;
    EXPECT_EQ(
        RegEnumValueA(key.handle, 0, name, &nameSize, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
}

// A file saved by hand or by another tool: CRLF lines, comments, a header of
// the older format, continued hex lines, other keys, repeated names.
TEST_F(RegistryTest, ReadsForeignFiles)
{
    // The Other key holds its own Format, which must not be read. The MP3 line continues after a
    // trailing backslash onto an indented line. Under the REGEDIT4 header, hex(2) is one byte per
    // character, so 41,42,00 reads as three bytes. Format appears twice, and the later line, ca
    // (202), wins.
    home.writeRegistry(
        "REGEDIT4\r\n\r\n; exported\r\n[HKEY_CURRENT_USER\\Software\\Other]\r\n\"Format\"=dword:00000001\r\n"
        "\r\n[HKEY_CURRENT_USER\\Software\\Dravik Solutions\\Kestra]\r\n"
        "\"MP3 Configuration\"=hex:80,00,00,00,40,00,00,00,\\\r\n  80,00,00,00,04,00,00,00\r\n"
        "\"Expand\"=hex(2):41,42,00\r\n"
        "\"Format\"=dword:000000c9\r\n\"Format\"=dword:000000ca\r\n");
    EXPECT_EQ(query("MP3 Configuration"),
        (StoredValue {
            REG_BINARY, bytes(std::string_view("\x80\0\0\0\x40\0\0\0\x80\0\0\0\x04\0\0\0", 16)) }));
    EXPECT_EQ(query("Expand"), (StoredValue { REG_EXPAND_SZ, bytes(std::string_view("AB\0", 3)) }));
    EXPECT_EQ(query("Format"), (StoredValue { REG_DWORD, dword(202) }));
    // Writing keeps the older format's byte strings and the other lines as they were.
    ASSERT_EQ(set("Expand", REG_EXPAND_SZ, bytes(std::string_view("C\xe9\0", 3))), ERROR_SUCCESS);
    const std::string written = home.readRegistry();
    // Under the REGEDIT4 header, the rewritten value keeps one byte per character, 43,e9,00, and
    // ends in a plain newline. The CRLF lines before it stay unchanged.
    EXPECT_NE(written.find("\n\"Expand\"=hex(2):43,e9,00\n"), std::string::npos) << written;
    EXPECT_TRUE(
        written.starts_with("REGEDIT4\r\n\r\n; exported\r\n[HKEY_CURRENT_USER\\Software\\Other]\r\n"));

    // A UTF-16 file as the Windows registry editor saves it.
    std::string utf16 = "\xff\xfe";
    // Each character is followed by a zero byte after the ff,fe mark, which gives UTF-16
    // little-endian; this widening is exact because the text is ASCII only.
    for (char c : std::string_view("Windows Registry Editor Version 5.00\r\n\r\n"
                                   "[HKEY_CURRENT_USER\\Software\\Dravik Solutions\\Kestra]\r\n\"Playback "
                                   "Vol\"=dword:00000046\r\n")) {
        utf16 += c;
        utf16 += '\0';
    }
    home.writeRegistry(utf16);
    EXPECT_EQ(query("Playback Vol"), (StoredValue { REG_DWORD, dword(70) }));
}

// Damaged files: whatever cannot be parsed reads as missing and stays in the
// file as it was; everything else keeps working.
TEST_F(RegistryTest, DamagedFilesNeverStopReadingOrWriting)
{
    // A fixed seed keeps the 4096 random bytes the same on every run.
    std::mt19937 random(42);
    std::string garbage(4096, '\0');
    for (char& c : garbage)
        c = static_cast<char>(random());
    const std::string good = std::string(kHeader) + "\"Playback Vol\"=dword:00000046\n";

    // Each case appends one damaged entry after a good Playback Vol line. The damaged name must
    // read as missing, while the good value still reads as 70 whenever goodVolume is nonzero. For
    // the whole-file garbage case there is no good line to check.
    struct Case {
        const char* what;
        std::string text;
        const char* damagedName; // reads as missing
        DWORD goodVolume; // 0: no good value expected
    } cases[] = {
        { "truncated in a hex line", good + "\"MP3 Configuration\"=hex:80,00,00,00,40,0", "MP3 Configuration",
            70 },
        { "truncated in a continued line", good + "\"MP3 Configuration\"=hex:80,00,\\\n  40,",
            "MP3 Configuration", 70 },
        { "truncated dword", good + "\"Format\"=dword:000000", "Format", 70 },
        { "unclosed quote",
            good + "\"Audio Filename\"=\"/home/me/Music/take.wav\n\"Format\"=dword:000000c9\n",
            "Audio Filename", 70 },
        { "unclosed name", good + "\"Audio Filename=\"x\"\n", "Audio Filename", 70 },
        { "binary garbage", garbage, "Format", 0 },
        { "garbage inside the key", good + garbage + "\n\"Format\"=dword:000000c9\n", "MP3 Configuration",
            70 },
        { "unclosed header",
            good + "[HKEY_CURRENT_USER\\Software\\Dravik Solutions\\Kestra\n\"Format\"=dword:000000c9\n",
            "Format", 70 },
        { "odd string in UTF-16 form", good + "\"Expand\"=hex(2):41,42,00\n", "Expand", 70 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case replaces the whole file, so no case sees another's writes.
        home.writeRegistry(c.text);
        EXPECT_EQ(query(c.damagedName), std::nullopt);
        if (c.goodVolume) {
            EXPECT_EQ(query("Playback Vol"), (StoredValue { REG_DWORD, dword(c.goodVolume) }));
        }

        // Both a new name and the damaged name itself must be writable. The damaged lines must
        // stay in the file, so the value 9 read back below has to come from a line the write
        // added.
        ASSERT_EQ(set("Preview Audio", REG_DWORD, dword(3)), ERROR_SUCCESS);
        ASSERT_EQ(set(c.damagedName, REG_DWORD, dword(9)), ERROR_SUCCESS);
        EXPECT_EQ(query("Preview Audio"), (StoredValue { REG_DWORD, dword(3) }));
        EXPECT_EQ(query(c.damagedName), (StoredValue { REG_DWORD, dword(9) }));
        if (c.goodVolume) {
            EXPECT_EQ(query("Playback Vol"), (StoredValue { REG_DWORD, dword(c.goodVolume) }));
        }
        // The damaged text is still there, line by line.
        const std::string after = home.readRegistry();
        // Splits the original text on newlines, including a last piece with no newline after it,
        // and requires each piece somewhere in the new file. For the garbage cases these pieces
        // hold NUL and other raw bytes.
        for (std::size_t start = 0; start < c.text.size();) {
            const std::size_t end = std::min(c.text.find('\n', start), c.text.size());
            const std::string line = c.text.substr(start, end - start);
            EXPECT_NE(after.find(line), std::string::npos) << line;
            start = end + 1;
        }
    }
}

TEST_F(RegistryTest, TenMegabyteFileStaysUsable)
{
    const auto memoryHome = inMemory();
    // Uses the memory-backed home when there is one. This local reference decides which home's
    // file is written and read below.
    const ScratchHome& home = memoryHome ? *memoryHome : this->home;
    std::string text = std::string(kHeader) + "\"Playback Vol\"=dword:00000046\n\n";
    // Each round adds a foreign key, a value under it and a line that is not registry syntax,
    // until the text reaches 10 MiB, 10,485,760 bytes.
    for (int i = 0; text.size() < 10 * 1024 * 1024; ++i) {
        text += "[HKEY_CURRENT_USER\\Software\\Other\\" + std::to_string(i) + "]\n";
        text += "\"Value " + std::to_string(i) + "\"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f\n";
        text += "not a registry line at all " + std::string(64, 'x') + "\n";
    }
    home.writeRegistry(text);

    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(query("Playback Vol"), (StoredValue { REG_DWORD, dword(70) }));
    ASSERT_EQ(set("Format", REG_DWORD, dword(201)), ERROR_SUCCESS);
    EXPECT_EQ(query("Format"), (StoredValue { REG_DWORD, dword(201) }));
    // One read, one write and one more read together must finish within 60 seconds.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));

    const std::string after = home.readRegistry();
    // The file grows by exactly one line; 201 is c9 in hex. The last 2000 bytes are unchanged, so
    // the new line is not appended at the end of the file.
    EXPECT_EQ(after.size(), text.size() + std::string("\"Format\"=dword:000000c9\n").size());
    EXPECT_EQ(after.substr(after.size() - 2000), text.substr(text.size() - 2000));
}

// Two processes write 1000 times each. Before each write a process checks that
// its previous value is still there: a write that read the file before the
// other process's last change and replaced it afterwards would undo that change.
TEST_F(RegistryTest, TwoProcessesWritingLoseNothing)
{
    constexpr int kWrites = 1000;
    // Each child runs this after fork under its own name. The first pass skips the check because
    // nothing has been written yet.
    auto writer = [](const char* name) {
        for (DWORD i = 0; i < kWrites; ++i) {
            if (i > 0 && query(name) != StoredValue { REG_DWORD, dword(i - 1) })
                return 1;
            if (set(name, REG_DWORD, dword(i)) != ERROR_SUCCESS)
                return 2;
        }
        return 0;
    };
    const auto memoryHome = inMemory();
    // The path is taken before forking, so that the parent can check afterwards that no .tmp file
    // is left next to it.
    const auto registryFile = memoryHome ? memoryHome->registryFile() : home.registryFile();
    const char* names[] = { "Writer A", "Writer B" };
    pid_t children[2];
    for (int p = 0; p < 2; ++p) {
        children[p] = fork();
        ASSERT_GE(children[p], 0);
        // _exit ends the child without running atexit handlers or static destructors, which belong
        // to the parent's test run.
        if (children[p] == 0)
            _exit(writer(names[p]));
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "1: a write was lost, 2: a write failed";
    }
    for (const char* name : names)
        EXPECT_EQ(query(name), (StoredValue { REG_DWORD, dword(kWrites - 1) }));
    EXPECT_FALSE(std::filesystem::exists(registryFile.string() + ".tmp"));
    EXPECT_TRUE(std::filesystem::exists(registryFile));
}

TEST_F(RegistryTest, WriteFailsCleanlyWhenTheFolderCannotBeMade)
{
    // The configuration folder is a plain file.
    std::filesystem::create_directories(home.configHome().parent_path());
    // configHome is a plain file, so no folder can be made below it. Create must return an error,
    // leave key null and leave that file's content as it was.
    ScratchHome::writeFile(home.configHome(), "not a folder");
    HKEY key = nullptr;
    EXPECT_NE(RegCreateKeyExA(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
        ERROR_SUCCESS);
    EXPECT_EQ(key, nullptr);
    EXPECT_EQ(ScratchHome::readFile(home.configHome()), "not a folder");
}

TEST_F(RegistryTest, WritesThroughASymbolicLink)
{
    const auto target = home.root() / "dotfiles" / "user.reg";
    std::filesystem::create_directories(target.parent_path());
    ScratchHome::writeFile(target, kHeader);
    std::filesystem::create_directories(home.registryFile().parent_path());
    // registryFile is a link to target. After a write the link must still be a link, and the new
    // line, ca for 202, must be in target, so the write goes through the link instead of replacing
    // it.
    std::filesystem::create_symlink(target, home.registryFile());

    ASSERT_EQ(set("Format", REG_DWORD, dword(202)), ERROR_SUCCESS);
    EXPECT_TRUE(std::filesystem::is_symlink(home.registryFile()));
    EXPECT_NE(ScratchHome::readFile(target).find("\"Format\"=dword:000000ca"), std::string::npos);
}

} // namespace
