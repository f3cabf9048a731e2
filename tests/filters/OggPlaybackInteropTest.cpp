// Ogg Vorbis files made by the reference tools (oggenc, ffmpeg) played back
// through the recorder's splitter and decoder: every sample what
// libvorbisfile decodes from the same file, channels in WAVE order.
#include "tests/filters/OggPlaybackGraph.h"
#include "tests/filters/OggTestSupport.h"
#include "tests/filters/VorbisChain.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <vorbis/vorbisfile.h>

namespace {

namespace fs = std::filesystem;

fs::path TempPath(const std::string& name)
{
    // The process id in the name keeps concurrent test processes from sharing files.
    return fs::temp_directory_path() / ("kestra-interop-" + std::to_string(::getpid()) + "-" + name);
}

// A 16-bit PCM WAV file of the tone.
void WriteWav(const fs::path& path, int channels, int rate, int frames)
{
    // A 44-byte header precedes the samples; the RIFF size is 36 + data bytes, i.e. everything
    // after the first 8 bytes. Values are written in host byte order.
    const std::vector<int16_t> pcm = ToPcm16(TestTone(channels, rate, frames));
    const uint32_t dataBytes = static_cast<uint32_t>(pcm.size() * 2);
    std::ofstream out(path, std::ios::binary);
    auto put32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto put16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out.write("RIFF", 4);
    put32(36 + dataBytes);
    out.write("WAVEfmt ", 8);
    put32(16);
    put16(1);
    put16(static_cast<uint16_t>(channels));
    put32(static_cast<uint32_t>(rate));
    // Byte rate and block alignment for 16-bit samples: 44100 Hz stereo gives 176400 bytes per
    // second and 4 bytes per frame.
    put32(static_cast<uint32_t>(rate * channels * 2));
    put16(static_cast<uint16_t>(channels * 2));
    put16(16);
    out.write("data", 4);
    put32(dataBytes);
    out.write(reinterpret_cast<const char*>(pcm.data()), dataBytes);
}

int RunShell(const std::string& command)
{
    // All output is discarded; the caller checks only the returned status.
    return std::system((command + " >/dev/null 2>&1").c_str());
}

// Every sample libvorbisfile decodes, per channel in WAVE order (its own
// order is Vorbis I's), all sections of a chained file one after another.
std::vector<std::vector<float>> DecodeWithVorbisFile(const fs::path& path)
{
    OggVorbis_File file;
    std::vector<std::vector<float>> channels;
    if (ov_fopen(path.c_str(), &file) != 0) {
        ADD_FAILURE() << "libvorbisfile cannot open " << path;
        return channels;
    }
    // Vorbis channel c goes to WAVE channel sixToWave[c]: Vorbis C (1) to WAVE 2, Vorbis LFE (5)
    // to WAVE 3.
    static const size_t sixToWave[] = { 0, 2, 1, 4, 5, 3 };
    float** pcm = nullptr;
    int section = 0;
    long frames = 0;
    // At most 4096 frames per call; 0 ends the file. Channels are resized per section, so sections
    // of a chained file append to the same vectors.
    while ((frames = ov_read_float(&file, &pcm, 4096, &section)) != 0) {
        if (frames < 0)
            continue; // a hole, as the file's reader reports it
        const int count = ov_info(&file, section)->channels;
        channels.resize(static_cast<size_t>(count));
        for (int c = 0; c < count; ++c) {
            auto& out = channels[count == 6 ? sixToWave[c] : static_cast<size_t>(c)];
            out.insert(out.end(), pcm[c], pcm[c] + frames);
        }
    }
    ov_clear(&file);
    return channels;
}

} // namespace

TEST(OggPlaybackInterop, ReferenceFilesDecodeToWhatLibvorbisfileDecodes)
{
    // One source WAV per channel layout; a and b are the two halves of the chained file.
    const fs::path mono = TempPath("mono.wav"), six = TempPath("six.wav"), stereo = TempPath("stereo.wav");
    WriteWav(mono, 1, 22050, 3 * 22050 + 11);
    WriteWav(six, 6, 48000, 2 * 48000 + 5);
    WriteWav(stereo, 2, 44100, 2 * 44100);
    const fs::path a = TempPath("a.ogg"), b = TempPath("b.ogg");

    struct Case {
        const char* what;
        std::string command; // writes OUT
        int channels;
    };
    const Case cases[] = {
        { "oggenc mono 22.05 kHz", "oggenc -Q -q 1 -o OUT " + mono.string(), 1 },
        { "oggenc six channels", "oggenc -Q -q 3 -o OUT " + six.string(), 6 },
        { "ffmpeg mono 22.05 kHz", "ffmpeg -v error -y -i " + mono.string() + " -c:a libvorbis -q:a 2 OUT", 1 },
        { "ffmpeg six channels", "ffmpeg -v error -y -i " + six.string() + " -c:a libvorbis -q:a 4 OUT", 6 },
        { "ffmpeg two streams",
            "ffmpeg -v error -y -i " + stereo.string() + " -i " + mono.string()
                + " -map 0 -map 1 -c:a libvorbis OUT",
            2 },
        { "oggenc chained file",
            "oggenc -Q -q 2 -o " + a.string() + " " + stereo.string() + " && oggenc -Q -q 6 -o " + b.string() + " "
                + stereo.string() + " && cat " + a.string() + " " + b.string() + " > OUT",
            2 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path out = TempPath("out.ogg");
        std::string command = c.command;
        // Only the first OUT is replaced; each command has exactly one.
        command.replace(command.find("OUT"), 3, out.string());
        // sh -c runs the chained case's && and > redirection as a single command.
        ASSERT_EQ(RunShell("sh -c '" + command + "'"), 0) << command;
        // The reference is decoded before the output file is deleted.
        const auto reference = DecodeWithVorbisFile(out);
        const DecodedOgg decoded = DecodeOggFile(out);
        fs::remove(out);
        ASSERT_EQ(decoded.built, S_OK);
        EXPECT_EQ(decoded.completion, EC_COMPLETE);
        // DecodeOggFile returns only the first stream, so the two-stream case expects the stereo
        // input's two channels.
        ASSERT_EQ(decoded.pcm.size(), static_cast<size_t>(c.channels));
        ASSERT_EQ(reference.size(), decoded.pcm.size());
        for (size_t ch = 0; ch < reference.size(); ++ch) {
            SCOPED_TRACE(ch);
            ASSERT_EQ(decoded.pcm[ch].size(), reference[ch].size());
            double worst = 0;
            for (size_t i = 0; i < reference[ch].size(); ++i)
                worst = std::max(worst, std::fabs(static_cast<double>(decoded.pcm[ch][i]) - reference[ch][i]));
            // 1e-6 per sample means the filter chain and libvorbisfile produce essentially
            // identical floats.
            EXPECT_LE(worst, 1e-6);
        }
    }
    for (const fs::path& p : { mono, six, stereo, a, b })
        fs::remove(p);
}
