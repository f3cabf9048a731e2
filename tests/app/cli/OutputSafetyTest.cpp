// What a run of kestra-cli does to the file the user named as its output
// (OUT), for every kind of OUT, with `encode` and `capture`, as root and as an
// unprivileged user: a failed run changes or removes nothing that existed
// before and leaves no temporary file behind, the message names the cause,
// and the exit status is right.
//
// The capture runs meet no sound server (PULSE_SERVER points nowhere), so
// each of them fails after its OUT was checked: what is left is what the
// failure did to OUT.
#include "tests/support/ChildProcess.h"
#include "tests/support/ScratchHome.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using kestra::test::ProcessResult;
using kestra::test::ScratchHome;

// A 16-bit PCM WAV file of a tone.
void writeWav(const fs::path& path, uint16_t channels, uint32_t frames)
{
    std::vector<int16_t> pcm(size_t { frames } * channels);
    for (size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = static_cast<int16_t>(8000 * std::sin(static_cast<double>(i / channels) * 0.06));
    const uint32_t rate = 44100, dataBytes = static_cast<uint32_t>(pcm.size() * 2), riff = 36 + dataBytes;
    const uint32_t fmtSize = 16, byteRate = rate * channels * 2;
    const uint16_t tag = 1, align = static_cast<uint16_t>(channels * 2), bits = 16;
    std::ofstream out(path, std::ios::binary);
    auto put = [&](const void* p, size_t n) { out.write(static_cast<const char*>(p), std::streamsize(n)); };
    put("RIFF", 4), put(&riff, 4), put("WAVEfmt ", 8), put(&fmtSize, 4), put(&tag, 2), put(&channels, 2);
    put(&rate, 4), put(&byteRate, 4), put(&align, 2), put(&bits, 2), put("data", 4), put(&dataBytes, 4);
    put(pcm.data(), dataBytes);
}

// Every entry under a folder: its kind and, for files, their size and a hash of their bytes.
using Snapshot = std::map<std::string, std::string>;

Snapshot snapshot(const fs::path& folder)
{
    Snapshot entries;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const fs::file_status status = entry.symlink_status();
        std::string value = std::to_string(static_cast<int>(status.type()));
        if (fs::is_regular_file(status)) {
            const std::string bytes = ScratchHome::readFile(entry.path());
            value += ":" + std::to_string(bytes.size()) + ":" + std::to_string(std::hash<std::string> {}(bytes));
        }
        entries[fs::relative(entry.path(), folder).string()] = value;
    }
    return entries;
}

enum class User { Root, Unprivileged };

class OutputSafety : public testing::TestWithParam<User> {
protected:
    void SetUp() override
    {
        if (GetParam() == User::Root && ::geteuid() != 0)
            GTEST_SKIP() << "the root half of this test runs only as root (this run is unprivileged; "
                            "the unprivileged half covers it)";
        if (GetParam() == User::Unprivileged && ::geteuid() == 0) {
            if (::access("/usr/bin/setpriv", X_OK) != 0)
                GTEST_SKIP() << "running as root without setpriv: cannot drop privileges for the "
                                "unprivileged half";
            m_prefix = { "/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups" };
        }
        m_home.set("PULSE_SERVER", "unix:" + (m_home.root() / "no-server").string());
        m_work = m_home.root() / "work";
        fs::create_directories(m_work / "folder");
        fs::create_directories(m_work / "read-only");
        writeWav(m_work / "in.wav", 2, 22050);
        writeWav(m_work / "six.wav", 6, 4410);
        ScratchHome::writeFile(m_work / "keep.mp3", "keep");
        ScratchHome::writeFile(m_work / "keep.raw", "keep");
        ASSERT_EQ(::mkfifo((m_work / "fifo").c_str(), 0666), 0);
        // The device: a node like /dev/full (1, 7) of the scratch home's own
        // where one can be made, so that a fault never reaches the system's;
        // else /dev/full itself for the unprivileged user, who cannot replace it.
        struct stat full {};
        if (::mknod((m_work / "full").c_str(), S_IFCHR | 0666, makedev(1, 7)) == 0)
            m_device = "full";
        else if (::stat("/dev/full", &full) == 0 && S_ISCHR(full.st_mode) && !m_prefix.empty())
            m_device = "/dev/full";
        if (!m_prefix.empty()) {
            // The unprivileged user owns the scratch home, as a user owns theirs.
            fs::permissions(m_home.root(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec
                    | fs::perms::others_read | fs::perms::others_exec);
            for (const auto& entry : fs::recursive_directory_iterator(m_home.root()))
                ASSERT_EQ(::lchown(entry.path().c_str(), 65534, 65534), 0) << entry.path();
            ASSERT_EQ(::lchown(m_home.root().c_str(), 65534, 65534), 0);
        }
        fs::permissions(m_work / "read-only", fs::perms::owner_read | fs::perms::owner_exec
                | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    }

    // Whether the user the CLI runs as may write in a read-only folder.
    bool privileged() const { return m_prefix.empty() && ::geteuid() == 0; }

    ProcessResult cli(std::vector<std::string> args) const
    {
        std::vector<std::string> argv = m_prefix;
        argv.push_back(KESTRA_CLI);
        argv.insert(argv.end(), args.begin(), args.end());
        return kestra::test::runProcess(std::move(argv));
    }

    std::string path(const std::string& name) const
    {
        return name == "-" || name.starts_with("/") ? name : (m_work / name).string();
    }

    struct Case {
        const char* name;
        std::string out;
        bool encodeOnly; // capture takes no input file
        int status; // encode's exit status
        std::string message; // in encode's error message
        std::string captureMessage; // in capture's, when it differs (the missing server)
        std::string created; // the file a successful run adds
    };

    std::vector<Case> cases() const
    {
        const std::string noServer = "no sound server answered";
        std::vector<Case> table = {
            { "OUT is the input", "in.wav", true, 1, "'" + path("in.wav") + "' is the input file", "", "" },
            // The six-channel input fails the MP3 encode; no server fails the capture.
            { "existing file, failing run", "keep.mp3", false, 1, "MP3 takes 1 or 2 channels", noServer, "" },
            { "folder", "folder", false, 1, "is a folder", "", "" },
            { "FIFO", "fifo", false, 1, "is a FIFO", "", "" },
            { "missing folder", "missing/out.mp3", false, 1, "the folder '" + path("missing") + "' does not exist",
                "", "" },
            privileged()
                ? Case { "read-only folder", "read-only/out.mp3", false, 0, "", noServer, "read-only/out.mp3" }
                : Case { "read-only folder", "read-only/out.mp3", false, 1, "permission denied", "", "" },
            { "standard output", "-", false, 0, "", noServer, "" },
        };
        if (!m_device.empty())
            table.push_back({ "device", m_device, false, 1, "'" + path(m_device) + "' is a device", "", "" });
        return table;
    }

    void expectUnchanged(const Snapshot& before, const std::string& created) const
    {
        Snapshot after = snapshot(m_work);
        if (!created.empty()) {
            EXPECT_TRUE(after.contains(created)) << created;
            after.erase(created);
        }
        EXPECT_EQ(after, before); // nothing changed, removed or left behind
        struct stat full {};
        if (::stat("/dev/full", &full) == 0) {
            EXPECT_TRUE(S_ISCHR(full.st_mode)) << "/dev/full is no longer a device";
        }
        if (!m_device.empty() && ::stat(path(m_device).c_str(), &full) == 0) {
            EXPECT_TRUE(S_ISCHR(full.st_mode)) << m_device << " is no longer a device";
        }
    }

    ScratchHome m_home;
    fs::path m_work;
    std::vector<std::string> m_prefix;
    std::string m_device; // a character device as OUT; empty when none can be used
};

TEST_P(OutputSafety, Encode)
{
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        const Snapshot before = snapshot(m_work);
        const std::string input = c.name == std::string("existing file, failing run") ? "six.wav" : "in.wav";
        const ProcessResult r = cli({ "encode", "--format", "mp3", path(input), path(c.out) });
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("0x"), std::string::npos) << r.err;
        expectUnchanged(before, c.created);
        if (c.out == "-") {
            ASSERT_GT(r.out.size(), 1000u);
            EXPECT_EQ(static_cast<uint8_t>(r.out[0]), 0xFF); // an MPEG frame, nothing in front
        }
        if (!c.created.empty())
            fs::remove(m_work / c.created);
    }
    // WAV, whose header is completed at the end, is not written to standard output.
    const Snapshot before = snapshot(m_work);
    const ProcessResult r = cli({ "encode", "--format", "wav", path("in.wav"), "-" });
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("cannot be written to standard output"), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty());
    expectUnchanged(before, "");
}

TEST_P(OutputSafety, Capture)
{
    for (const Case& c : cases()) {
        if (c.encodeOnly)
            continue;
        SCOPED_TRACE(c.name);
        const Snapshot before = snapshot(m_work);
        const std::string out = c.out == "keep.mp3" ? "keep.raw" : c.out;
        const ProcessResult r = cli({ "capture", "Sine source at 440 Hz", "1", path(out) });
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find(c.captureMessage.empty() ? c.message : c.captureMessage), std::string::npos)
            << r.err;
        EXPECT_TRUE(r.out.empty());
        expectUnchanged(before, "");
    }
}

INSTANTIATE_TEST_SUITE_P(AsEachUser, OutputSafety, testing::Values(User::Root, User::Unprivileged),
    [](const testing::TestParamInfo<User>& info) { return info.param == User::Root ? "Root" : "Unprivileged"; });

} // namespace
