// Files from the Vorbis encoder and the Ogg multiplexer, checked with the
// reference tools: oggz-validate for the Ogg framing, libvorbisfile for the
// audio.
#include "tests/filters/OggTestSupport.h"
#include "tests/filters/VorbisChain.h"
#include "tests/filters/VorbisFileReader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

// The process id in the name keeps concurrent test runs apart. The temporary ofstream is flushed
// and closed at the end of its full expression, before the path is returned.
std::filesystem::path WriteTempFile(const std::vector<unsigned char>& bytes, const std::string& name)
{
    const auto path
        = std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()) + ".ogg");
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return path;
}

// Exit status of oggz-validate on the file, its report on failure.
int OggzValidate(const std::filesystem::path& path, std::string& report)
{
    // Single quotes pass the path to the shell as one word, and 2>&1 puts the validator's messages
    // into the report.
    const std::string command = "oggz-validate '" + path.string() + "' 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return -1;
    char line[512];
    while (std::fgets(line, sizeof line, pipe))
        report += line;
    const int status = ::pclose(pipe);
    // This gives -1 when the process could not be started or did not exit normally, and otherwise
    // its exit status, where 0 means the file passed.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

TEST(OggVorbisFiles, PassOggzValidateAndDecodeToExactlyTheSubmittedFrames)
{
    struct Case {
        const char* what;
        VorbisChainOptions options;
        int frames;
    };
    // The 123 and 77 extra frames leave a partial last second, so the pcmTotal check shows the
    // exact frame count survives to the end. A quality of -1 selects the managed bitrate limits
    // instead.
    const Case cases[] = {
        { "quality mode", { .channels = 2, .rate = 44100, .quality = 0.45f }, 5 * 44100 + 123 },
        { "managed bitrate",
            { .channels = 2,
                .rate = 48000,
                .quality = -1.0f,
                .minBitrate = 64000,
                .avgBitrate = 112000,
                .maxBitrate = 128000 },
            4 * 48000 + 77 },
        { "six channels", { .channels = 6, .rate = 48000, .quality = 0.2f }, 2 * 48000 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A test tone is converted to 16-bit PCM, then encoded and multiplexed in memory into Ogg
        // bytes.
        const auto bytes = RecordOgg(c.options, ToPcm16(TestTone(c.options.channels, c.options.rate, c.frames)));
        const auto path = WriteTempFile(bytes, "kestra-ogg");
        std::string report;
        EXPECT_EQ(OggzValidate(path, report), 0) << report;
        const VorbisFileInfo info = ReadWithVorbisFile(path);
        EXPECT_EQ(info.channels, c.options.channels);
        EXPECT_EQ(info.rate, c.options.rate);
        // pcmTotal is the length the stream declares, and framesRead is what actually decodes;
        // both must match the submitted count.
        EXPECT_EQ(info.pcmTotal, c.frames);
        EXPECT_EQ(info.framesRead, c.frames);
        // The encoder is expected to write no user comments.
        EXPECT_EQ(info.comments, 0);
        std::filesystem::remove(path);
    }
}
