// kestra-cli as a user runs it: a separate process on a scratch home.
#include "tests/support/ChildProcess.h"
#include "tests/support/ScratchHome.h"

#include <gtest/gtest.h>

namespace {

using kestra::test::ProcessResult;
using kestra::test::ScratchHome;
using Result = ProcessResult;

// Puts the program path from KESTRA_CLI_PATH in front as the first argument and runs it as a
// separate process. The result carries the exit status, stdout and stderr.
Result runCli(std::vector<std::string> args)
{
    args.insert(args.begin(), KESTRA_CLI_PATH);
    return kestra::test::runProcess(std::move(args));
}

class CliTest : public ::testing::Test {
protected:
    std::filesystem::path musicFolder() const { return home.home() / "Music" / "Dravik Audio"; }
    ScratchHome home;
};

// On an account with no settings, config prints one line per default as name, type and value,
// separated by tabs. The comparison is exact, so a changed, added or reordered default fails it.
TEST_F(CliTest, ConfigListsTheDefaultsOfAFreshAccount)
{
    const Result r = runCli({ "config" });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
        "Auto Update\tREG_DWORD\t0\n"
        "Current Device\tREG_DWORD\t0\n"
        "Format\tREG_DWORD\t200\n"
        "MP3 Configuration\tREG_BINARY\t8000000040000000800000000400000044ac0000050000000200000000000001\n"
        "OGG Configuration\tREG_BINARY\t40000000800000007000000001000000000000000000e03f\n"
        "Overwriting Behaviour\tREG_DWORD\t0\n"
        "Playback Vol\tREG_DWORD\t70\n"
        "Preview Audio\tREG_DWORD\t0\n"
        "Show ToolTips\tREG_DWORD\t1\n"
        "WAV Configuration\tREG_BINARY\tffffffffffffffff\n"
        "WMA Configuration\tREG_BINARY\t000000001800000000000000\n");
}

TEST_F(CliTest, ConfigSetsOneValueOfEachKind)
{
    // One setting of each kind: numbers, a path stored as text, and hex bytes stored as binary.
    // Audio Filename and Device Settings 2 are not among the defaults, so setting them adds them.
    const std::vector<std::vector<std::string>> sets = {
        { "Playback Vol", "55" },
        { "Show ToolTips", "0" },
        { "Format", "203" },
        { "Audio Filename", (home.root() / "rec" / "take.wav").string() },
        { "WAV Configuration", "0200000005000000" },
        { "Device Settings 2", "80bb00000100180000010000" },
    };
    // Each set runs in its own process, so each value must be stored before the next run starts.
    for (const auto& set : sets) {
        const Result r = runCli({ "config", set[0], set[1] });
        EXPECT_EQ(r.status, 0) << set[0] << ": " << r.err;
    }
    const Result list = runCli({ "config" });
    for (const auto& set : sets)
        EXPECT_NE(list.out.find(set[0] + "\t"), std::string::npos) << list.out;
    // The full lines also check the type each kind is stored as. The path is stored as REG_SZ and
    // the hex strings as REG_BINARY.
    EXPECT_NE(list.out.find("Playback Vol\tREG_DWORD\t55\n"), std::string::npos);
    EXPECT_NE(list.out.find("Show ToolTips\tREG_DWORD\t0\n"), std::string::npos);
    EXPECT_NE(list.out.find("Format\tREG_DWORD\t203\n"), std::string::npos);
    EXPECT_NE(list.out.find("Audio Filename\tREG_SZ\t" + sets[3][1] + "\n"), std::string::npos);
    EXPECT_NE(list.out.find("WAV Configuration\tREG_BINARY\t0200000005000000\n"), std::string::npos);
    EXPECT_NE(list.out.find("Device Settings 2\tREG_BINARY\t80bb00000100180000010000\n"), std::string::npos);
}

// A record's fields by name, set within the dialogs' choices; a field that
// carries others along sets them as the dialog does.
TEST_F(CliTest, ConfigListsAndSetsRecordFields)
{
    // Each case sets one field, then lists its record. The lines to find include any field the set
    // changed along with it. For example, quality 73 also shows useQuality 1, and bitrate 160 also
    // shows vbrMinBitrate 64.
    const struct {
        std::vector<std::string> set;
        std::string record;
        std::vector<std::string> listed; // lines of "config RECORD"
    } cases[] = {
        { { "bitrate", "160" }, "MP3 Configuration", { "bitrate\t160", "vbrMinBitrate\t64" } },
        { { "constantBitrate", "0" }, "MP3 Configuration", { "constantBitrate\t0" } },
        { { "channelMode", "1" }, "MP3 Configuration", { "channelMode\t1" } },
        { { "quality", "73" }, "OGG Configuration", { "quality\t73", "useQuality\t1" } },
        { { "maxBitrate", "500" }, "OGG Configuration", { "maxBitrate\t500" } },
        { { "compressorIndex", "2" }, "WAV Configuration", { "compressorIndex\t2", "compressorListPos\t2" } },
        { { "compressorIndex", "-1" }, "WAV Configuration", { "compressorIndex\t-1", "compressorListPos\t-1" } },
        // Another codec starts at its first format; a format is a position in its list.
        { { "codecIndex", "1" }, "WMA Configuration", { "codecIndex\t1", "formatValue\t0", "vbr\t0" } },
        { { "format", "5" }, "WMA Configuration", { "codecIndex\t1", "formatValue\t5", "vbr\t0" } },
        { { "latency", "80" }, "Device Settings 3", { "sampleRate\t44100", "latency\t80" } },
    };
    // The cases run in order on one account, so a later case sees what earlier ones stored.
    // codecIndex 1 followed by format 5 leaves codecIndex 1 and formatValue 5.
    for (const auto& c : cases) {
        const Result set = runCli({ "config", c.record, c.set[0], c.set[1] });
        EXPECT_EQ(set.status, 0) << c.record << " " << c.set[0] << ": " << set.err;
        const Result list = runCli({ "config", c.record });
        EXPECT_EQ(list.status, 0) << list.err;
        for (const std::string& line : c.listed)
            EXPECT_NE(list.out.find(line + "\n"), std::string::npos) << c.set[0] << ":\n" << list.out;
    }
    // The records as stored, byte for byte.
    const Result all = runCli({ "config" });
    // After every case has run, each record's stored bytes are compared whole.
    EXPECT_NE(all.out.find("MP3 Configuration\tREG_BINARY\ta0000000400000008000000004000000"
                           "44ac0000050000000100000000000000\n"),
        std::string::npos)
        << all.out;
    EXPECT_NE(all.out.find("OGG Configuration\tREG_BINARY\t40000000f40100007000000001000000"
                           "0000000000405240\n"),
        std::string::npos)
        << all.out;
    EXPECT_NE(all.out.find("WAV Configuration\tREG_BINARY\tffffffffffffffff\n"), std::string::npos);
    EXPECT_NE(all.out.find("WMA Configuration\tREG_BINARY\t010000000500000000000000\n"), std::string::npos);
    EXPECT_NE(all.out.find("Device Settings 3\tREG_BINARY\t44ac00000200100050000000\n"), std::string::npos);
}

// With nothing on disk the unnumbered name is offered. With that name and the 999-numbered one
// present, the next is 1000, so numbering continues past the highest number present. Overwriting
// Behaviour 1 offers the unnumbered name again even though it exists.
TEST_F(CliTest, DestinationFollowsTheRecordingsOnDisk)
{
    Result r = runCli({ "destination" });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, (musicFolder() / "dravikaudio.wma").string() + "\n");

    ScratchHome::writeFile(musicFolder() / "dravikaudio.wma", "");
    ScratchHome::writeFile(musicFolder() / "dravikaudio999.wma", "");
    r = runCli({ "destination" });
    EXPECT_EQ(r.out, (musicFolder() / "dravikaudio1000.wma").string() + "\n");

    ASSERT_EQ(runCli({ "config", "Overwriting Behaviour", "1" }).status, 0);
    r = runCli({ "destination" });
    EXPECT_EQ(r.out, (musicFolder() / "dravikaudio.wma").string() + "\n");
}

// Every mistake is explained, exits non-zero and changes nothing: neither an
// account without settings nor one with them.
TEST_F(CliTest, MistakesChangeNothing)
{
    // Each entry is one refused command line. They cover unknown names, missing or extra
    // arguments, numbers out of range or not numbers, hex of the wrong length or with a non-hex
    // digit, and text holding tabs or newlines or longer than allowed.
    const std::vector<std::vector<std::string>> mistakes = {
        { "config", "No Such Setting", "1" },
        { "config", "Playback Vol" },
        { "config", "Playback Vol", "loud" },
        { "config", "Playback Vol", "-1" },
        { "config", "Playback Vol", "4294967296" },
        // Numbers within the ranges their owners work with, texts that list and open.
        { "config", "Playback Vol", "101" },
        { "config", "Playback Vol", "4294967295" },
        { "config", "Preview Audio", "4" },
        { "config", "Current Device", "2147483648" },
        { "config", "Audio Filename", "/tmp/a\tb.wav" },
        { "config", "Audio Filename", "/tmp/a\nb.wav" },
        { "config", "Audio Filename", "/tmp/" + std::string(40000, 'x') + ".wav" },
        { "config", "Open Directory", "/tmp/" + std::string(300, 'x') },
        { "config", "Device Settings N", "80bb00000100180000010000" },
        { "config", "Show ToolTips", "2" },
        { "config", "Format", "199" },
        { "config", "Audio Filename", "" },
        { "config", "WAV Configuration", "ffff" },
        { "config", "WAV Configuration", "ffffffffffffffffff" },
        { "config", "WAV Configuration", "fffffffffffffffg" },
        { "config", "Device Settings x", "80bb00000100180000010000" },
        { "config", "Virgin", "1" },
        { "config", "Format", "200", "extra" },
        // Record fields: only the settings dialogs' choices.
        { "config", "MP3 Configuration", "bitrate", "161" },
        { "config", "MP3 Configuration", "bitrate", "128k" },
        { "config", "MP3 Configuration", "quality", "10" },
        { "config", "MP3 Configuration", "channelMode", "3" },
        { "config", "MP3 Configuration", "crc", "2" },
        { "config", "MP3 Configuration", "noSuchField", "1" },
        { "config", "OGG Configuration", "quality", "101" },
        { "config", "OGG Configuration", "minBitrate", "48" },
        { "config", "WAV Configuration", "compressorIndex", "-2" },
        { "config", "WAV Configuration", "compressorIndex", "99" },
        { "config", "WAV Configuration", "compressorListPos", "0" },
        { "config", "WMA Configuration", "codecIndex", "99" },
        { "config", "WMA Configuration", "format", "-1" },
        { "config", "WMA Configuration", "format", "9999" },
        { "config", "WMA Configuration", "vbr", "1" },
        { "config", "Device Settings 0", "latency", "75" },
        { "config", "Playback Vol", "value", "1" },
        { "destination", "extra" },
        // SECONDS: a positive finite number of at least one frame, up to a day.
        { "capture", "Sine source at 440 Hz", "1e300", "out.raw" },
        { "capture", "Sine source at 440 Hz", "inf", "out.raw" },
        { "capture", "Sine source at 440 Hz", "nan", "out.raw" },
        { "capture", "Sine source at 440 Hz", "1e-9", "out.raw" },
        { "capture", "Sine source at 440 Hz", "0.00001", "out.raw" },
        { "capture", "Sine source at 440 Hz", "0", "out.raw" },
        { "capture", "Sine source at 440 Hz", "-1", "out.raw" },
        { "capture", "Sine source at 440 Hz", "86401", "out.raw" },
        { "capture", "Sine source at 440 Hz", "12345678901234567890", "out.raw" },
        { "capture", "Sine source at 440 Hz", "3s", "out.raw" },
        { "capture", "Sine source at 440 Hz", "3" },
        { "encode", "--format", "wav", "in.wav", "-" },
        { "record", "--seconds", "0" },
        { "record", "--seconds", "nan" },
        { "record", "--seconds", "86401" },
        { "record", "--format", "flac" },
        { "record", "--format", "mp3", "--format", "ogg" },
        { "record", "--device" },
        { "record", "--recover", "--seconds", "3" },
        { "record", "extra" },
        { "play" },
        { "play", "a.wav", "b.wav" },
        { "play", "a.wav", "--from", "-1" },
        { "play", "a.wav", "--from", "2", "--to", "1" },
        { "play", "a.wav", "--to" },
        { "no-such-command" },
    };
    for (bool fresh : { true, false }) {
        if (!fresh) {
            ASSERT_EQ(runCli({ "config" }).status, 0);
        }
        const bool existed = std::filesystem::exists(home.registryFile());
        EXPECT_EQ(existed, !fresh);
        // A snapshot of the stored settings, compared after every mistake.
        const std::string before = existed ? home.readRegistry() : "";
        for (const auto& args : mistakes) {
            const Result r = runCli(args);
            // Labels failures with the command and its third argument, or else its second, or else
            // the command alone. For example, config Playback Vol loud becomes "config loud", and
            // play alone becomes "play".
            SCOPED_TRACE(args.size() > 2 ? args[0] + " " + args[2] : args.size() > 1 ? args[1] : args[0]);
            EXPECT_EQ(r.status, 2);
            EXPECT_FALSE(r.err.empty());
            // A mistake must neither create nor remove the settings file, and must leave its bytes
            // as they were.
            EXPECT_EQ(std::filesystem::exists(home.registryFile()), existed);
            if (existed) {
                EXPECT_EQ(home.readRegistry(), before);
            }
        }
        if (fresh) {
            // Even a refused capture or record must not create the recordings folder on an account
            // with no settings.
            EXPECT_FALSE(std::filesystem::exists(musicFolder()));
        }
    }
}

// The unknown-name message lists names the command takes, and only those.
TEST_F(CliTest, UnknownNamesAreAnsweredWithTheNamesThatWork)
{
    // The answer lists names as they can be typed. "Device Settings 0" appears, but the generic
    // "Device Settings N" form, itself refused in the mistakes above, must not.
    const Result r = runCli({ "config", "No Such Setting", "1" });
    ASSERT_EQ(r.status, 2);
    EXPECT_EQ(r.err.find("Settings N\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("  Device Settings 0 "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("  Playback Vol\n"), std::string::npos) << r.err;
}

// The destination of a template as the user set it: a name without an
// extension takes the format's and is numbered like any other; a folder is
// refused; a missing folder is created; one that cannot be is an error.
TEST_F(CliTest, DestinationOfEveryKindOfTemplate)
{
    const auto rec = home.root() / "rec";
    std::filesystem::create_directories(rec);
    // take and plain already exist as the user's own files. They test that an extension is added
    // to take instead of replacing it, and that a folder cannot be made through plain.
    ScratchHome::writeFile(rec / "take", "a file of the user's, not a recording");
    ScratchHome::writeFile(rec / "plain", "a file where a folder would be");
    // Each case stores a template, then asks for the destination. Status 0 prints the path. Status
    // 1 puts the message on stderr and prints nothing to stdout.
    const struct {
        std::string stored;
        int status;
        std::string output; // the destination, or a part of the message
    } cases[] = {
        { (rec / "take").string(), 0, (rec / "take.wma").string() + "\n" },
        { (rec / ".hidden").string(), 0, (rec / ".hidden.wma").string() + "\n" },
        { (rec / "new" / "sub" / "take.wma").string(), 0, (rec / "new" / "sub" / "take.wma").string() + "\n" },
        { "/", 1, "names a folder, not a file" },
        { rec.string(), 1, "names a folder, not a file" },
        { (rec / "plain" / "sub" / "take.wma").string(), 1, "cannot create the folder '" + (rec / "plain" / "sub").string() + "'" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        ASSERT_EQ(runCli({ "config", "Audio Filename", c.stored }).status, 0);
        const Result r = runCli({ "destination" });
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.status == 0) {
            EXPECT_EQ(r.out, c.output);
        } else {
            EXPECT_NE(r.err.find(c.output), std::string::npos) << r.err;
            EXPECT_TRUE(r.out.empty());
        }
    }
    EXPECT_TRUE(std::filesystem::is_directory(rec / "new" / "sub"));
    // The numbering applies to the extended name as to any other.
    ASSERT_EQ(runCli({ "config", "Audio Filename", (rec / "take").string() }).status, 0);
    ScratchHome::writeFile(rec / "take.wma", "");
    EXPECT_EQ(runCli({ "destination" }).out, (rec / "take001.wma").string() + "\n");
    // The user's file without an extension is untouched, because the destination became take.wma
    // and then take001.wma instead of take.
    EXPECT_EQ(ScratchHome::readFile(rec / "take"), "a file of the user's, not a recording");
}

TEST_F(CliTest, SettingsThatCannotBeStoredFail)
{
    std::filesystem::create_directories(home.configHome().parent_path());
    ScratchHome::writeFile(home.configHome(), "a file where the folder belongs");
    const Result set = runCli({ "config", "Playback Vol", "5" });
    EXPECT_EQ(set.status, 1);
    EXPECT_NE(set.err.find("cannot store"), std::string::npos) << set.err;
    EXPECT_EQ(runCli({ "config" }).status, 1);
}

} // namespace
