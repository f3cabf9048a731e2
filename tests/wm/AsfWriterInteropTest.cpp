/*
 * Tests the ASF writer filter end to end. asfWriter creates the filter through COM, gives it an
 * output file and looks up the format whose description matches under the codec at codecIndex,
 * then hands those WMA settings to applyWmaSettings. The first test pushes three seconds of PCM
 * through a PcmGraph into such a writer and reads the file back with ffprobe. The second checks
 * that a graph fails to run when the writer lacks a file name or a profile, or targets a device or
 * a directory. SetUp registers the encoder services before each test creates any filter.
 */
#include "platform/codecs/AsfWriterFilter.h"

#include "platform/codecs/EncoderServices.h"
#include "platform/dshow/ClassRegistry.h"
#include "tests/filters/TestAudio.h"
#include "tests/platform/codecs/CodecGraph.h"
#include "wm/ProfileEnumerator.h"
#include "wm/WmaWriterSettings.h"

#include <gtest/gtest.h>

namespace kestra {
namespace {

using test::pcmFormat;

// The ASF writer as the recorder sets it up: its file, then the stored WMA
// settings naming the codec at codecIndex and the format described as
// `description`.
ComPtr<IBaseFilter> asfWriter(const std::filesystem::path& path, int codecIndex, const std::string& description)
{
    ComPtr<IBaseFilter> writer;
    // On failure writer stays null, and returning null lets the caller's ASSERT_TRUE stop the
    // case.
    EXPECT_EQ(CoCreateInstance(CLSID_WMAsfWriter, nullptr, CLSCTX_ALL, IID_PPV_ARGS(writer.GetAddressOf())), S_OK);
    if (!writer)
        return nullptr;
    ComPtr<IFileSinkFilter2> sink;
    EXPECT_EQ(writer.As(&sink), S_OK);
    EXPECT_EQ(sink->SetFileName(path.wstring().c_str(), nullptr), S_OK);

    ProfileEnumerator enumerator;
    CodecFormatTable table;
    EXPECT_EQ(enumerator.getFormats(table), S_OK);
    std::vector<std::string> names;
    EXPECT_EQ(enumerator.getCodecNames(names), S_OK);
    // The second field is the format and starts at -1. It changes only if an entry of the named
    // codec has exactly this description, so the EXPECT_GE below flags a description the
    // enumerator does not list.
    WmaSettings settings { codecIndex, -1, 0 };
    for (const auto& [name, entry] : table)
        if (name == names.at(static_cast<size_t>(codecIndex)) && entry.description == description)
            settings.formatValue = entry.formatIndex;
    EXPECT_GE(settings.formatValue, 0) << description;
    ComPtr<IConfigAsfWriter> config;
    EXPECT_EQ(writer.As(&config), S_OK);
    // The settings reach the writer as a profile it configures itself with.
    EXPECT_EQ(applyWmaSettings(config.Get(), settings), S_OK);
    return writer;
}

class AsfWriterInterop : public ::testing::Test {
protected:
    void SetUp() override { codecs::RegisterEncoderServices(); }
};

// PCM source -> ASF writer in a real graph; ffprobe reads the WMA back.
TEST_F(AsfWriterInterop, WmaRecordingsReadBackWithTheProfilesFormat)
{
    struct Case {
        int codecIndex;
        const char* format;
        WAVEFORMATEX input;
        bool endOfStream; // the recorder stops without one
        const char* codec;
        int rate, channels;
    };
    // The output's rate and channels come from the profile, not the input. The third case feeds 48
    // kHz stereo and expects 22050 Hz mono, and the fourth feeds 8-bit mono and expects 44100 Hz
    // stereo.
    const Case cases[] = {
        { 0, "128 kbps, 44 kHz, stereo CBR", pcmFormat(2, 44100), true, "wmav2", 44100, 2 },
        { 0, "128 kbps, 44 kHz, stereo CBR", pcmFormat(2, 44100), false, "wmav2", 44100, 2 },
        { 0, "32 kbps, 22 kHz, mono CBR", pcmFormat(2, 48000), true, "wmav2", 22050, 1 },
        { 1, "64 kbps, 44 kHz, stereo CBR", pcmFormat(1, 44100, 8), true, "wmav1", 44100, 2 },
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.format) + (c.endOfStream ? "" : ", stopped"));
        // The running index gives every case its own scratch file.
        const test::ScratchPath file("recording-" + std::to_string(index++) + ".wma");
        const ComPtr<IBaseFilter> writer = asfWriter(file.path(), c.codecIndex, c.format);
        ASSERT_TRUE(writer);
        const double seconds = 3;
        {
            // The graph lives in its own block, so it is destroyed before ffprobe opens the file.
            test::PcmGraph graph(c.input, { { writer.Get(), L"ASF Mux" } });
            // For example, 3 s at 44100 Hz pushes 132300 samples, and at 48000 Hz it pushes
            // 144000.
            const test::GraphRun run = graph.run(static_cast<size_t>(seconds * c.input.nSamplesPerSec), c.endOfStream);
            ASSERT_EQ(run.connect, S_OK);
            ASSERT_EQ(run.run, S_OK);
            EXPECT_TRUE(run.pushedAll);
            // EC_COMPLETE is only expected when end of stream is sent. A stopped recording must
            // still stop with S_OK.
            if (c.endOfStream) {
                EXPECT_EQ(run.completion, EC_COMPLETE);
            }
            EXPECT_EQ(run.stop, S_OK);
        }
        const test::ProbedAudio probed = test::ffprobe(file.path());
        EXPECT_EQ(probed.codec, c.codec);
        EXPECT_EQ(probed.sampleRate, c.rate);
        EXPECT_EQ(probed.channels, c.channels);
        // One codec frame (2048 samples at most here) of padding and delay.
        const double frame = 2048.0 / c.rate;
        // At 22050 Hz a frame is about 0.0929 s, so the duration may differ from 3 by about 0.103
        // s. Decoded time must then lie between about 2.907 and 3.186 s.
        EXPECT_NEAR(probed.duration, seconds, frame + 0.01);
        EXPECT_GE(probed.decodedSeconds, seconds - frame);
        EXPECT_LE(probed.decodedSeconds, seconds + 2 * frame);
    }
}

TEST_F(AsfWriterInterop, AWriterWithoutFileProfileOrOnADeviceDoesNotRun)
{
    struct Case {
        const char* name;
        const char* path; // null: no file name
        bool profile;
    };
    const Case cases[] = {
        { "no file name", nullptr, true },
        { "no profile", "kestra-no-profile.wma", false },
        { "a device", "/dev/null", true },
        { "a directory", "/tmp", true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ComPtr<IBaseFilter> writer;
        ASSERT_EQ(CoCreateInstance(CLSID_WMAsfWriter, nullptr, CLSCTX_ALL, IID_PPV_ARGS(writer.GetAddressOf())), S_OK);
        // The profile is copied from a fully configured writer, so in these cases only the file
        // name differs from a working setup.
        if (c.profile) {
            // This writer serves only as a profile source; its file path is removed after the
            // loop.
            const ComPtr<IBaseFilter> configured = asfWriter("/tmp/unused.wma", 0, "128 kbps, 44 kHz, stereo CBR");
            ComPtr<IConfigAsfWriter> from;
            ComPtr<IConfigAsfWriter> to;
            ComPtr<IWMProfile> profile;
            configured.As(&from);
            writer.As(&to);
            ASSERT_EQ(from->GetCurrentProfile(profile.GetAddressOf()), S_OK);
            ASSERT_EQ(to->ConfigureFilterUsingProfile(profile.Get()), S_OK);
        }
        // A null path leaves the target empty, and a relative one is placed in the system temp
        // directory.
        std::filesystem::path target = c.path ? std::filesystem::path(c.path) : std::filesystem::path();
        if (c.path && target.is_relative())
            target = std::filesystem::temp_directory_path() / target;
        if (c.path) {
            ComPtr<IFileSinkFilter2> sink;
            writer.As(&sink);
            // The result of SetFileName is not asserted; the case only requires that running the
            // graph fails.
            sink->SetFileName(target.wstring().c_str(), nullptr);
        }
        test::PcmGraph graph(pcmFormat(2, 44100), { { writer.Get(), L"ASF Mux" } });
        // This is one second of 44100 Hz audio.
        const test::GraphRun run = graph.run(44100);
        // Connecting must still succeed; the failure is expected only when the graph is run.
        EXPECT_EQ(run.connect, S_OK);
        EXPECT_TRUE(FAILED(run.run));
        if (c.path && !c.profile) {
            EXPECT_FALSE(std::filesystem::exists(target)) << "nothing is written without a profile";
        }
    }
    std::error_code ignored;
    // The error_code overload keeps remove from throwing when the file was never created.
    std::filesystem::remove("/tmp/unused.wma", ignored);
}

} // namespace
} // namespace kestra
