// Files made by the reference tools (ffmpeg, lame, sox) rendered the way the
// player and the waveform reader render them: RenderFile, which picks the
// decoder filter behind the file source, into a PCM sink. Each decodes to
// its length within one codec frame, in the expected output format; bad and
// mislabelled files fail cleanly or decode what is there; seeking through the
// graph lands on the sample and clamps beyond the end.
#include "platform/dshow/MediaGuids.h"
#include "tests/platform/codecs/CodecTestFiles.h"
#include "tests/platform/codecs/DecodingGraph.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

using namespace kestra::codecs::test;

namespace {

constexpr int kRate = 44100;
constexpr int kSeconds = 3;
// 132300 frames for the default three seconds at 44100 Hz.
constexpr int64_t kFrames = int64_t(kRate) * kSeconds;

// `seconds` of a 440 Hz tone on `channels` channels, 16-bit WAV.
std::string ToneCommand(const std::filesystem::path& out, int channels, int rate = kRate, int seconds = kSeconds)
{
    // The sine source is mono and is spread to `channels` by -ac; -y overwrites an existing file.
    return "ffmpeg -v error -nostdin -y -f lavfi -i sine=frequency=440:sample_rate=" + std::to_string(rate)
        + ":duration=" + std::to_string(seconds) + " -ac " + std::to_string(channels) + " -c:a pcm_s16le '"
        + out.string() + "'";
}

// An APEv2 tag (header, one item, footer), as taggers append to MP3 files.
std::vector<uint8_t> ApeTag()
{
    const std::string key = "Title", value = "A tone";
    // One item: value length, flags 0, the key with a terminating NUL, then the value; here 4 + 4
    // + 5 + 1 + 6 = 20 bytes.
    std::vector<uint8_t> item;
    auto put32 = [](std::vector<uint8_t>& out, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    put32(item, static_cast<uint32_t>(value.size()));
    put32(item, 0);
    item.insert(item.end(), key.begin(), key.end());
    item.push_back(0);
    item.insert(item.end(), value.begin(), value.end());
    // Header and footer are both 32 bytes: preamble, version 2000, a tag size counting the items
    // and the footer (52 here), item count, flags and 8 zero bytes; only the header sets
    // 0x20000000.
    auto frame = [&](bool header) {
        std::vector<uint8_t> out { 'A', 'P', 'E', 'T', 'A', 'G', 'E', 'X' };
        put32(out, 2000);
        put32(out, static_cast<uint32_t>(item.size() + 32));
        put32(out, 1);
        put32(out, 0x80000000u | (header ? 0x20000000u : 0));
        out.resize(out.size() + 8, 0);
        return out;
    };
    std::vector<uint8_t> tag = frame(true);
    tag.insert(tag.end(), item.begin(), item.end());
    const std::vector<uint8_t> footer = frame(false);
    tag.insert(tag.end(), footer.begin(), footer.end());
    return tag;
}

struct FileCase {
    const char* name;
    const char* file; // name in the scratch folder; its extension is what the user sees
    int channels;
    int rate;
    std::string make; // shell command; {wav} is a tone WAV of `channels`, {out} the file
    int outBits;
    int64_t tolerance; // frames: one codec frame
};

// Replaces every occurrence of each placeholder with its path in single quotes, so "cp {wav}
// {out}" becomes cp with both full paths quoted.
std::string Expand(std::string command, const std::filesystem::path& wav, const std::filesystem::path& out)
{
    for (auto [key, value] : { std::pair { "{wav}", wav.string() }, std::pair { "{out}", out.string() } })
        for (size_t at; (at = command.find(key)) != std::string::npos;)
            command.replace(at, std::strlen(key), "'" + value + "'");
    return command;
}

// Prefix for cases that convert the tone WAV with ffmpeg; each case appends codec options and
// {out}.
const std::string kFfmpeg = "ffmpeg -v error -nostdin -y -i {wav} ";

// outBits is 16 for every case but unsigned 8-bit, so wider and float input is expected to come
// out as 16-bit; tolerance is 0 where decoding must be sample exact, and the copied multichannel
// cases reuse the tone WAV made with that channel count.
const FileCase kFileCases[] = {
    { "WAV u8", "u8.wav", 1, kRate, kFfmpeg + "-c:a pcm_u8 {out}", 8, 0 },
    { "WAV s16", "s16.wav", 2, kRate, "cp {wav} {out}", 16, 0 },
    { "WAV s24", "s24.wav", 2, kRate, kFfmpeg + "-c:a pcm_s24le {out}", 16, 0 },
    { "WAV s32", "s32.wav", 2, kRate, kFfmpeg + "-c:a pcm_s32le {out}", 16, 0 },
    { "WAV float", "float.wav", 2, kRate, kFfmpeg + "-c:a pcm_f32le {out}", 16, 0 },
    { "WAV IMA ADPCM", "ima.wav", 2, kRate, kFfmpeg + "-c:a adpcm_ima_wav {out}", 16, 2048 },
    { "WAV Microsoft ADPCM", "msadpcm.wav", 2, kRate, kFfmpeg + "-c:a adpcm_ms {out}", 16, 2048 },
    { "WAV A-law", "alaw.wav", 1, 8000, kFfmpeg + "-c:a pcm_alaw {out}", 16, 0 },
    { "WAV u-law", "ulaw.wav", 1, 8000, kFfmpeg + "-c:a pcm_mulaw {out}", 16, 0 },
    { "WAV GSM 6.10", "gsm.wav", 1, 8000, kFfmpeg + "-c:a libgsm_ms {out}", 16, 320 },
    { "WAV with LIST and bext chunks", "chunks.wav", 2, kRate,
        kFfmpeg + "-c:a pcm_s16le -write_bext 1 -metadata title=Tone -metadata artist=Kestra {out}", 16, 0 },
    { "WAV made by sox", "sox.wav", 2, 48000, "sox {wav} -r 48000 -b 24 {out}", 16, 0 },
    { "MP3 CBR", "cbr.mp3", 2, kRate, "lame --silent -b 128 {wav} {out}", 16, 1152 },
    { "MP3 VBR", "vbr.mp3", 2, kRate, "lame --silent -V 4 {wav} {out}", 16, 1152 },
    { "MP3 mono", "mono.mp3", 1, kRate, "lame --silent -m m -b 64 {wav} {out}", 16, 1152 },
    { "MP3 with ID3v2", "id3.mp3", 2, kRate,
        "lame --silent -b 128 --id3v2-only --pad-id3v2-size 5000 --tt Tone --ta Kestra {wav} {out}", 16, 1152 },
    { "MP3 named .wav", "mp3.wav", 2, kRate, "lame --silent -b 128 {wav} {out}", 16, 1152 },
    { "WMA v1", "v1.wma", 2, kRate, kFfmpeg + "-c:a wmav1 -b:a 128k {out}", 16, 2048 },
    { "WMA v2", "v2.wma", 2, kRate, kFfmpeg + "-c:a wmav2 -b:a 128k {out}", 16, 2048 },
    { "WMA v2 mono 22 kHz", "mono.wma", 1, 22050, kFfmpeg + "-c:a wmav2 -b:a 32k {out}", 16, 2048 },
    { "WAV 3 channels", "c3.wav", 3, kRate, "cp {wav} {out}", 16, 0 },
    { "WAV 4 channels", "c4.wav", 4, kRate, "cp {wav} {out}", 16, 0 },
    { "WAV 5 channels", "c5.wav", 5, kRate, "cp {wav} {out}", 16, 0 },
    { "WAV 6 channels", "c6.wav", 6, kRate, "cp {wav} {out}", 16, 0 },
    { "FLAC", "tone.flac", 2, kRate, kFfmpeg + "{out}", 16, 0 },
};

} // namespace

TEST(DecoderInterop, EveryPeerFileTypeRendersAndDecodesToItsLength)
{
    ScratchFolder folder;
    for (const FileCase& c : kFileCases) {
        SCOPED_TRACE(c.name);
        // The tone is cached per channel count and rate, so cases sharing both generate it once.
        const auto wav = folder / ("tone" + std::to_string(c.channels) + "-" + std::to_string(c.rate) + ".wav");
        if (!std::filesystem::exists(wav)) {
            ASSERT_TRUE(RunCommand(ToneCommand(wav, c.channels, c.rate)));
        }
        const auto file = folder / c.file;
        ASSERT_TRUE(RunCommand(Expand(c.make, wav, file)));
        // Only this case produces ape.mp3, which is checked after the loop.
        if (std::string(c.name) == "MP3 CBR") {
            // The same file once more with an APE tag at its end.
            std::vector<uint8_t> bytes = ReadFile(file);
            const std::vector<uint8_t> tag = ApeTag();
            bytes.insert(bytes.end(), tag.begin(), tag.end());
            WriteFile(folder / "ape.mp3", bytes);
        }

        DecodingGraph graph(file);
        ASSERT_EQ(S_OK, graph.Rendered());
        ASSERT_NE(nullptr, graph.Sink());
        const WAVEFORMATEX& format = graph.Format();
        EXPECT_EQ(c.channels, format.nChannels);
        EXPECT_EQ(c.rate, static_cast<int>(format.nSamplesPerSec));
        EXPECT_EQ(c.outBits, format.wBitsPerSample);
        // More than two channels must come out as WAVE_FORMAT_EXTENSIBLE.
        EXPECT_EQ(c.channels > 2 ? WAVE_FORMAT_EXTENSIBLE : WAVE_FORMAT_PCM, format.wFormatTag);
        LONGLONG duration = 0;
        ASSERT_EQ(S_OK, graph.Seeking()->GetDuration(&duration));
        // At 8000 Hz this is 24000 frames.
        const int64_t frames = int64_t(c.rate) * kSeconds;
        // The tolerance is one codec frame plus one sample in 100 ns units, so an MP3 at 44100 Hz
        // may be off by 1153 * UNITS / 44100, about 26 ms.
        EXPECT_NEAR(double(kSeconds * UNITS), double(duration), double(c.tolerance + 1) * UNITS / c.rate);

        HRESULT error = S_OK;
        ASSERT_EQ(EC_COMPLETE, graph.RunToEnd(&error));
        const std::vector<BYTE> pcm = graph.Sink()->Bytes();
        // A partial block left over in the sink fails here.
        ASSERT_EQ(0u, pcm.size() % format.nBlockAlign);
        EXPECT_NEAR(double(frames), double(pcm.size() / format.nBlockAlign), double(c.tolerance));
        // Stopped before the next case builds its own graph.
        graph.Control()->Stop();
    }
    SCOPED_TRACE("MP3 with an APE tag");
    DecodingGraph graph(folder / "ape.mp3");
    ASSERT_EQ(S_OK, graph.Rendered());
    ASSERT_EQ(EC_COMPLETE, graph.RunToEnd());
    // Four bytes per frame, as the tagged file is 16-bit stereo; the tag must not shift the length
    // by more than one MP3 frame.
    EXPECT_NEAR(double(kFrames), double(graph.Sink()->Bytes().size() / 4), 1152.0);
}

TEST(DecoderInterop, SurroundChannelsComeOutInWaveOrder)
{
    // Each channel of a 5.1 file holds its own level: 0.1 for the front left,
    // 0.2 for the front right, ... 0.6 for the back right.
    ScratchFolder folder;
    const auto file = folder / "levels.wav";
    // aevalsrc holds each channel at a constant level.
    ASSERT_TRUE(RunCommand("ffmpeg -v error -nostdin -y -f lavfi -i "
                    "'aevalsrc=0.1|0.2|0.3|0.4|0.5|0.6:channel_layout=5.1:sample_rate=48000:duration=1' "
                    "-c:a pcm_s16le '"
        + file.string() + "'"));
    DecodingGraph graph(file);
    ASSERT_EQ(S_OK, graph.Rendered());
    const auto& format = reinterpret_cast<const WAVEFORMATEXTENSIBLE&>(graph.Format());
    ASSERT_EQ(WAVE_FORMAT_EXTENSIBLE, format.Format.wFormatTag);
    // 0x3F sets the six lowest speaker bits, the usual 5.1 layout.
    EXPECT_EQ(0x3Fu, format.dwChannelMask);
    ASSERT_EQ(EC_COMPLETE, graph.RunToEnd());
    const std::vector<BYTE> pcm = graph.Sink()->Bytes();
    // One second at 48000 Hz with six 16-bit channels, 12 bytes a frame.
    ASSERT_EQ(48000u * 12, pcm.size());
    for (int channel = 0; channel < 6; ++channel) {
        int16_t value = 0;
        // Frame 1000 starts 12000 bytes in, and channel c sits 2 * c bytes into the frame.
        std::memcpy(&value, pcm.data() + 12 * 1000 + 2 * channel, 2);
        // Channel 2 expects 0.3 * 32768, about 9830, within 2.
        EXPECT_NEAR((channel + 1) * 0.1 * 32768, value, 2) << "channel " << channel;
    }
}

TEST(DecoderInterop, BadFilesFailCleanlyOrDecodeWhatIsThere)
{
    ScratchFolder folder;
    const auto wav = folder / "tone.wav";
    ASSERT_TRUE(RunCommand(ToneCommand(wav, 2)));
    ASSERT_TRUE(RunCommand("lame --silent -b 128 '" + wav.string() + "' '" + (folder / "whole.mp3").string() + "'"));
    ASSERT_TRUE(RunCommand("ffmpeg -v error -nostdin -y -i '" + wav.string() + "' -c:a wmav2 '"
        + (folder / "whole.wma").string() + "'"));
    ASSERT_TRUE(RunCommand("ffmpeg -v error -nostdin -y -i '" + wav.string() + "' -c:a flac '"
        + (folder / "flac.ogg").string() + "'"));
    const std::vector<uint8_t> mp3 = ReadFile(folder / "whole.mp3");
    const std::vector<uint8_t> wma = ReadFile(folder / "whole.wma");
    // A fixed seed gives the same random bytes on every run.
    std::mt19937 rng(3);
    std::vector<uint8_t> random(200000);
    for (auto& b : random)
        b = static_cast<uint8_t>(rng());

    struct BadCase {
        const char* name;
        const char* file;
        std::vector<uint8_t> bytes; // empty: the file is there already
        bool renders; // false: RenderFile fails
        double fraction; // of the tone decoded, when it renders
        double tolerance; // frames
    } cases[] = {
        { "MP3 cut in half", "half.mp3", std::vector<uint8_t>(mp3.begin(), mp3.begin() + mp3.size() / 2), true,
            0.5, 2 * 1152 },
        { "WMA cut in half", "half.wma", std::vector<uint8_t>(wma.begin(), wma.begin() + wma.size() / 2), true,
            0.5, 4096 },
        { "random bytes named .mp3", "random.mp3", random, false, 0, 0 },
        { "random bytes named .wav", "random.wav", random, false, 0, 0 },
        { "empty", "empty.wma", std::vector<uint8_t>(), false, 0, 0 },
        { "an Ogg file is left to the Ogg splitter", "flac.ogg", {}, false, 0, 0 },
    };
    for (const BadCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = folder / c.file;
        // The Ogg file made above is left as it is; the empty case writes a zero-length file
        // because it does not exist yet.
        if (!c.bytes.empty() || !std::filesystem::exists(file))
            WriteFile(file, c.bytes);
        DecodingGraph graph(file);
        if (!c.renders) {
            // For these cases a failed render is the whole check.
            EXPECT_TRUE(FAILED(graph.Rendered()));
            continue;
        }
        ASSERT_EQ(S_OK, graph.Rendered());
        ASSERT_EQ(EC_COMPLETE, graph.RunToEnd());
        const double frames = double(graph.Sink()->Bytes().size() / graph.Format().nBlockAlign);
        // Half the tone is 66150 frames; the MP3 case allows two codec frames either way.
        EXPECT_NEAR(c.fraction * kFrames, frames, c.tolerance);
    }
}

TEST(DecoderInterop, SeekingThroughTheGraphLandsOnTheSampleAndClampsAtTheEnd)
{
    ScratchFolder folder;
    const auto wav = folder / "tone.wav";
    ASSERT_TRUE(RunCommand(ToneCommand(wav, 2)));
    const auto mp3 = folder / "tone.mp3";
    ASSERT_TRUE(RunCommand("lame --silent -b 128 '" + wav.string() + "' '" + mp3.string() + "'"));
    const std::vector<uint8_t> original = ReadFile(wav);
    const char data[] = "data";
    // The first PCM byte follows the "data" id and its 4-byte size.
    const size_t dataStart = size_t(std::search(original.begin(), original.end(), data, data + 4) - original.begin()) + 8;

    for (const auto& file : { wav, mp3 }) {
        SCOPED_TRACE(file.filename().string());
        const bool exact = file == wav;
        DecodingGraph graph(file);
        ASSERT_EQ(S_OK, graph.Rendered());
        LONGLONG duration = 0;
        ASSERT_EQ(S_OK, graph.Seeking()->GetDuration(&duration));
        DWORD caps = 0;
        ASSERT_EQ(S_OK, graph.Seeking()->GetCapabilities(&caps));
        // Masking keeps only the capability under test.
        EXPECT_EQ(AM_SEEKING_CanSeekAbsolute, caps & AM_SEEKING_CanSeekAbsolute);
        EXPECT_EQ(AM_SEEKING_CanGetDuration, caps & AM_SEEKING_CanGetDuration);

        struct SeekCase {
            REFERENCE_TIME to;
            int64_t expectedFrames; // from there to the end
        } seeks[] = {
            { UNITS / 2, kFrames - kRate / 2 },
            { 2 * UNITS, kFrames - 2 * kRate },
            { 0, kFrames },
            { 10 * UNITS, 0 }, // beyond the end: clamped, nothing left to play
        };
        for (const SeekCase& s : seeks) {
            SCOPED_TRACE(s.to);
            // Positions are set with the graph paused, then RunToEnd plays from there.
            ASSERT_EQ(S_OK, graph.Control()->Pause());
            LONGLONG current = s.to, stop = 0;
            // Only the start moves; AM_SEEKING_NoPositioning leaves the stop position as it is.
            ASSERT_EQ(S_OK, graph.Seeking()->SetPositions(
                                &current, AM_SEEKING_AbsolutePositioning, &stop, AM_SEEKING_NoPositioning));
            ASSERT_EQ(EC_COMPLETE, graph.RunToEnd());
            const std::vector<BYTE> pcm = graph.Sink()->Bytes();
            const auto samples = graph.Sink()->Samples();
            // Stereo 16-bit is 4 bytes a frame; the WAV must be exact and the MP3 within one
            // 1152-frame codec frame.
            EXPECT_NEAR(double(s.expectedFrames), double(pcm.size() / 4), exact ? 0.0 : 1152.0);
            if (!samples.empty()) {
                EXPECT_TRUE(samples.front().discontinuity);
                EXPECT_EQ(0, samples.front().start); // stream time starts again at the new position
            }
            if (exact && s.expectedFrames > 0) {
                // A seek to 0.5 s skips 22050 frames, so the comparison starts 88200 bytes after
                // the data start and checks 64 bytes, 16 frames.
                const size_t at = dataStart + size_t(kFrames - s.expectedFrames) * 4;
                EXPECT_TRUE(std::equal(pcm.begin(), pcm.begin() + 64, original.begin() + at));
            }
            LONGLONG position = -1, stopAt = -1;
            ASSERT_EQ(S_OK, graph.DecoderSeeking()->GetPositions(&position, &stopAt));
            // A seek to 10 s must report the 3 s duration, since the position is clamped.
            EXPECT_EQ(std::min(s.to, duration), position);
            // Stopped so the next seek pauses a stopped graph.
            ASSERT_EQ(S_OK, graph.Control()->Stop());
        }
    }
}
