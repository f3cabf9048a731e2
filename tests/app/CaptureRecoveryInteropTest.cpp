// WMA captures (ASF files written by FFmpeg's ASF muxer, as the platform's
// ASF writer writes them) cut at awkward places: the packets that read
// cleanly are saved into a finished ASF file that ffprobe and ffmpeg accept.
#include "app/CaptureRecovery.h"
#include "tests/support/ScratchHome.h"
#include "tests/support/Shell.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;
using kestra::test::ScratchHome;
using kestra::test::shell;

namespace {

// One cut of a freshly encoded 4-second capture. The bytes kept are the first keep × file size,
// truncated, plus extra. A non-empty why is the text the refusal must contain. least and most
// bound the seconds reported on success.
struct WmaCutCase {
    const char* name;
    double keep; // fraction of the finished file kept
    std::size_t extra; // bytes kept beyond it
    const char* why; // empty: recovered
    double least, most; // seconds recovered
};

// Gives gtest the case's name to print instead of a dump of the struct's raw bytes.
void PrintTo(const WmaCutCase& c, std::ostream* out)
{
    *out << c.name;
}

class WmaCapture : public testing::TestWithParam<WmaCutCase> {
protected:
    void SetUp() override { home_.set("XDG_STATE_HOME", (home_.home() / ".local/state").string()); }
    ScratchHome home_;
};

TEST_P(WmaCapture, CutIsSavedAsAFinishedFile)
{
    const WmaCutCase& c = GetParam();
    const fs::path finished = home_.tmp() / "finished.wma";
    int status = -1;
    // Encodes a 4-second 440 Hz stereo sine as WMAv2 at 128 kbit/s. shell stores ffmpeg's exit
    // code in status, and the output it returns explains a failure.
    const std::string made = shell("ffmpeg -v error -f lavfi -i sine=frequency=440:duration=4:sample_rate=44100 -ac 2 "
                                   "-c:a wmav2 -b:a 128k '" + finished.string() + "'",
        &status);
    ASSERT_EQ(status, 0) << made;
    const std::string bytes = ScratchHome::readFile(finished);
    const fs::path folder = home_.home() / ".local/state/kestra/captures";
    fs::create_directories(folder);
    // Owner-only, like the folder the recorder makes, because the search refuses a capture folder
    // that others may write to.
    fs::permissions(folder, fs::perms::owner_all);
    const fs::path capture = folder / "capture-wmacut.wma";
    // For example, keep 0.0 with extra 300 keeps only the first 300 bytes, which fall inside the
    // ASF header. Keep 0.5 with extra 17 stops partway into a packet.
    ScratchHome::writeFile(capture, bytes.substr(0, static_cast<std::size_t>(bytes.size() * c.keep) + c.extra));

    const std::vector<AbandonedCapture> found = FindAbandonedCaptures();
    ASSERT_EQ(found.size(), 1u);
    const fs::path destination = home_.tmp() / "recovered.wma";
    const RecoveryResult result = RecoverCapture(found[0], destination.string());
    // A refusal must leave the capture where it was and write nothing at the destination.
    if (*c.why) {
        EXPECT_FALSE(result.ok);
        EXPECT_NE(result.message.find(c.why), std::string::npos) << result.message;
        EXPECT_TRUE(fs::exists(capture));
        EXPECT_FALSE(fs::exists(destination));
        return;
    }
    ASSERT_TRUE(result.ok) << result.message;
    // Success moves the recording out, so the capture file is gone.
    EXPECT_FALSE(fs::exists(capture));
    EXPECT_GE(result.seconds, c.least);
    EXPECT_LE(result.seconds, c.most);
    const std::string duration = shell("ffprobe -v error -show_entries format=duration -of default=nw=1:nk=1 '"
        + destination.string() + "'");
    // ffprobe's own reading of the duration must agree with the seconds the recovery reported,
    // within 0.1 s.
    EXPECT_NEAR(std::stod(duration), result.seconds, 0.1) << duration;
    // Decoding the whole file to the null muxer must exit 0 and print no error at all.
    const std::string report = shell("ffmpeg -v error -i '" + destination.string() + "' -f null -", &status);
    EXPECT_EQ(status, 0) << report;
    EXPECT_EQ(report, "");
}

// Each range surrounds keep × 4 s. For example, 0.9 of the file is about 3.6 s, so the test allows
// 3.2 to 3.8.
INSTANTIATE_TEST_SUITE_P(Cuts, WmaCapture,
    testing::Values(WmaCutCase { "Finished", 1.0, 0, "", 3.9, 4.1 },
        WmaCutCase { "CutMidPacket", 0.5, 17, "", 1.5, 2.1 },
        WmaCutCase { "CutNearTheEnd", 0.9, 5, "", 3.2, 3.8 },
        WmaCutCase { "CutInsideTheHeader", 0.0, 300, "could not be saved", 0, 0 }),
    [](const testing::TestParamInfo<WmaCutCase>& info) { return std::string(info.param.name); });

} // namespace
