// The FFmpeg side of the decoder filter, without threads: formats and channel
// order of WAV files built byte by byte, sample-exact seeking, and bad files.
#include "platform/codecs/AudioFileDecoder.h"

#include "platform/dshow/MediaGuids.h"
#include "tests/platform/codecs/CodecTestFiles.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <sys/resource.h>
#include <unistd.h>

using namespace kestra::codecs;
using namespace kestra::codecs::test;

namespace {

// What one DecodeAll run produced; firstStart stays -1 when no buffer came.
struct Decoded {
    HRESULT end = E_FAIL; // what the last Read returned
    std::vector<uint8_t> bytes;
    REFERENCE_TIME firstStart = -1;
    bool continuous = true; // every buffer starts where the one before ended
};

// Reads until Read returns anything but S_OK and predicts each buffer's start from the frames
// delivered so far, so any gap or overlap clears continuous.
Decoded DecodeAll(AudioFileDecoder& decoder, LONG bufferSize = 4096)
{
    Decoded out;
    std::vector<BYTE> buffer(static_cast<size_t>(bufferSize));
    const WAVEFORMATEX& format = decoder.Format();
    int64_t frames = 0;
    for (;;) {
        LONG filled = 0;
        REFERENCE_TIME start = 0;
        out.end = decoder.Read(buffer.data(), bufferSize, &filled, &start);
        if (out.end != S_OK)
            return out;
        if (out.firstStart < 0)
            out.firstStart = start;
        // Frames become 100 ns units rounded to the nearest, with an exact half going down: at
        // 8000 Hz one frame is exactly 1250, and at 44100 Hz 1000 frames are 226757.37, giving
        // 226757.
        const REFERENCE_TIME expected
            = out.firstStart + (frames * UNITS * 2 + format.nSamplesPerSec - 1) / (2 * format.nSamplesPerSec);
        out.continuous = out.continuous && start == expected;
        out.bytes.insert(out.bytes.end(), buffer.begin(), buffer.begin() + filled);
        // The frame count comes from bytes, so the next prediction relies on filled being whole
        // frames.
        frames += filled / format.nBlockAlign;
    }
}

// Copies the samples as they lie in memory, two bytes each.
std::vector<uint8_t> Bytes16(const std::vector<int16_t>& samples)
{
    std::vector<uint8_t> out(samples.size() * 2);
    std::memcpy(out.data(), samples.data(), out.size());
    return out;
}

// The derived fields follow the usual rules: 6 channels of 16 bits at 48000 Hz give a block align
// of 12 and 576000 bytes a second. Extensible formats get the 22 extra bytes, and 32 bits without
// a channel mask are marked as float.
WAVEFORMATEXTENSIBLE Format(WORD tag, WORD channels, DWORD rate, WORD bits, DWORD mask = 0)
{
    WAVEFORMATEXTENSIBLE f {};
    f.Format.wFormatTag = tag;
    f.Format.nChannels = channels;
    f.Format.nSamplesPerSec = rate;
    f.Format.wBitsPerSample = bits;
    f.Format.nBlockAlign = static_cast<WORD>(channels * bits / 8);
    f.Format.nAvgBytesPerSec = rate * f.Format.nBlockAlign;
    if (tag == WAVE_FORMAT_EXTENSIBLE) {
        f.Format.cbSize = 22;
        f.Samples.wValidBitsPerSample = bits;
        f.dwChannelMask = mask;
        f.SubFormat = bits == 32 && mask == 0 ? KSDATAFORMAT_SUBTYPE_IEEE_FLOAT : KSDATAFORMAT_SUBTYPE_PCM;
    }
    return f;
}

// A 16-bit value per sample: channel c of frame i.
int16_t SampleAt(size_t i, int c)
{
    // Values run from -30000 to 29999, and the 5000 offset per channel makes the channels differ,
    // so a changed channel order shows; frame 0 of channel 1 is -25000.
    return static_cast<int16_t>((static_cast<int>(i) * 37 + c * 5000) % 60000 - 30000);
}

struct FormatCase {
    const char* name;
    WAVEFORMATEXTENSIBLE source;
    // Extra RIFF chunks written before and after the data chunk.
    std::vector<RiffChunk> before, after;
    // The format the decoder must report.
    WORD outTag;
    WORD outBits;
    DWORD outMask;
};

// Source bytes for a case, and the bytes the decoder must give back.
void MakeCase(const FormatCase& c, size_t frames, std::vector<uint8_t>* data, std::vector<uint8_t>* expected)
{
    const WAVEFORMATEX& f = c.source.Format;
    std::vector<int16_t> want;
    for (size_t i = 0; i < frames; ++i)
        for (int ch = 0; ch < f.nChannels; ++ch) {
            const int16_t v = SampleAt(i, ch);
            // 8-bit samples are stored and expected unsigned: -25000 >> 8 is -98, plus 128 gives
            // 30, and they come back unchanged.
            if (f.wBitsPerSample == 8) {
                const uint8_t u = static_cast<uint8_t>((v >> 8) + 128);
                data->push_back(u);
                expected->push_back(u);
                continue;
            }
            // Every wider source must decode to the 16-bit value v, however it is stored.
            want.push_back(v);
            if (f.wBitsPerSample == 16) {
                data->push_back(static_cast<uint8_t>(v));
                data->push_back(static_cast<uint8_t>(v >> 8));
            } else if (f.wBitsPerSample == 24) {
                // A zero low byte makes the 24-bit value exactly v × 256, so narrowing to 16 bits
                // loses nothing.
                data->push_back(0);
                data->push_back(static_cast<uint8_t>(v));
                data->push_back(static_cast<uint8_t>(v >> 8));
            } else if (c.source.Format.wFormatTag == WAVE_FORMAT_IEEE_FLOAT
                || c.source.SubFormat == KSDATAFORMAT_SUBTYPE_IEEE_FLOAT) {
                // Float scaled by 1/32768, like the 32-bit integer shifted by 16, maps back to v
                // exactly.
                const float x = v / 32768.0f;
                const auto* p = reinterpret_cast<const uint8_t*>(&x);
                data->insert(data->end(), p, p + 4);
            } else {
                const int32_t x = int32_t(v) << 16;
                const auto* p = reinterpret_cast<const uint8_t*>(&x);
                data->insert(data->end(), p, p + 4);
            }
        }
    // For 8-bit cases expected was filled in the loop; otherwise it becomes the 16-bit list.
    if (f.wBitsPerSample != 8)
        *expected = Bytes16(want);
}

// The file reader is opened into the caller's FileReader, which the caller keeps beside the
// decoder.
HRESULT OpenDecoder(const std::filesystem::path& path, FileReader* reader, std::unique_ptr<AudioFileDecoder>* decoder)
{
    RETURN_IF_FAILED(OpenFileReader(path, reader));
    return AudioFileDecoder::Open(reader->reader.Get(), decoder);
}

} // namespace

TEST(AudioFileDecoder, DecodesEveryPcmLayoutToSixteenBitInWaveOrder)
{
    const std::vector<RiffChunk> list { { "LIST", std::vector<uint8_t>(37, 'x') } };
    const std::vector<RiffChunk> trailer { { "id3 ", std::vector<uint8_t>(128, 0xFF) } };
    // Only 8-bit input stays 8-bit; every wider layout comes out 16-bit, and extensible input
    // keeps its tag and channel mask.
    const FormatCase cases[] = {
        { "u8 mono", Format(WAVE_FORMAT_PCM, 1, 11025, 8), {}, {}, WAVE_FORMAT_PCM, 8, 0 },
        { "s16 stereo", Format(WAVE_FORMAT_PCM, 2, 44100, 16), {}, {}, WAVE_FORMAT_PCM, 16, 0 },
        { "s24 stereo", Format(WAVE_FORMAT_PCM, 2, 48000, 24), {}, {}, WAVE_FORMAT_PCM, 16, 0 },
        { "s32 mono", Format(WAVE_FORMAT_PCM, 1, 22050, 32), {}, {}, WAVE_FORMAT_PCM, 16, 0 },
        { "float stereo", Format(WAVE_FORMAT_IEEE_FLOAT, 2, 44100, 32), {}, {}, WAVE_FORMAT_PCM, 16, 0 },
        { "5.1 extensible", Format(WAVE_FORMAT_EXTENSIBLE, 6, 48000, 16, 0x3F), {}, {}, WAVE_FORMAT_EXTENSIBLE, 16,
            0x3F },
        { "quad extensible", Format(WAVE_FORMAT_EXTENSIBLE, 4, 44100, 24, 0x33), {}, {}, WAVE_FORMAT_EXTENSIBLE, 16,
            0x33 },
        { "u8 extensible 3 channels", Format(WAVE_FORMAT_EXTENSIBLE, 3, 8000, 8, 0x7), {}, {},
            WAVE_FORMAT_EXTENSIBLE, 8, 0x7 },
        { "chunks around the data", Format(WAVE_FORMAT_PCM, 2, 44100, 16), list, trailer, WAVE_FORMAT_PCM, 16, 0 },
    };
    ScratchFolder folder;
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(c.name);
        // With 1000-byte reads, neither a 12-byte 5.1 frame nor a 3-byte three-channel frame
        // divides the buffer.
        const size_t frames = 10007;
        std::vector<uint8_t> data, expected;
        MakeCase(c, frames, &data, &expected);
        const auto path = folder / "case.wav";
        // Each case overwrites the same file.
        WriteFile(path, WaveFile(&c.source.Format, data, c.before, c.after));

        FileReader reader;
        std::unique_ptr<AudioFileDecoder> decoder;
        ASSERT_EQ(S_OK, OpenDecoder(path, &reader, &decoder));
        const WAVEFORMATEX& out = decoder->Format();
        EXPECT_EQ(c.outTag, out.wFormatTag);
        EXPECT_EQ(c.source.Format.nChannels, out.nChannels);
        EXPECT_EQ(c.source.Format.nSamplesPerSec, out.nSamplesPerSec);
        EXPECT_EQ(c.outBits, out.wBitsPerSample);
        EXPECT_EQ(out.nChannels * out.wBitsPerSample / 8, out.nBlockAlign);
        EXPECT_EQ(out.nBlockAlign * out.nSamplesPerSec, out.nAvgBytesPerSec);
        if (c.outTag == WAVE_FORMAT_EXTENSIBLE) {
            EXPECT_EQ(sizeof(WAVEFORMATEXTENSIBLE), decoder->FormatSize());
            const auto& ext = reinterpret_cast<const WAVEFORMATEXTENSIBLE&>(out);
            EXPECT_EQ(c.outMask, ext.dwChannelMask);
            EXPECT_EQ(KSDATAFORMAT_SUBTYPE_PCM, ext.SubFormat);
        } else {
            EXPECT_EQ(sizeof(WAVEFORMATEX), decoder->FormatSize());
        }
        REFERENCE_TIME duration = 0;
        ASSERT_TRUE(decoder->Duration(&duration));
        // Must be within one unit: 10007 frames at 44100 Hz are about 2269161 units.
        EXPECT_NEAR(double(frames) * UNITS / out.nSamplesPerSec, double(duration), 1.0);

        const Decoded decoded = DecodeAll(*decoder, 1000);
        EXPECT_EQ(S_FALSE, decoded.end);
        EXPECT_EQ(0, decoded.firstStart);
        EXPECT_TRUE(decoded.continuous);
        ASSERT_EQ(expected.size(), decoded.bytes.size());
        EXPECT_TRUE(expected == decoded.bytes);
        // The end stays the end.
        BYTE one[16];
        // filled starts at 1, so the check sees that the decoder set it to zero.
        LONG filled = 1;
        REFERENCE_TIME start = 0;
        EXPECT_EQ(S_FALSE, decoder->Read(one, sizeof one, &filled, &start));
        EXPECT_EQ(0, filled);
    }
}

TEST(AudioFileDecoder, SeeksToTheSampleAndClampsBeyondTheEnd)
{
    ScratchFolder folder;
    const DWORD rate = 8000;
    const size_t frames = 80000; // ten seconds
    std::vector<int16_t> samples(frames);
    // A ramp that wraps at 30000, so each decoded first sample shows the frame it came from.
    for (size_t i = 0; i < frames; ++i)
        samples[i] = static_cast<int16_t>(i % 30000);
    const WAVEFORMATEXTENSIBLE format = Format(WAVE_FORMAT_PCM, 1, rate, 16);
    const auto path = folder / "ramp.wav";
    WriteFile(path, WaveFile(&format.Format, Bytes16(samples)));
    FileReader reader;
    std::unique_ptr<AudioFileDecoder> decoder;
    ASSERT_EQ(S_OK, OpenDecoder(path, &reader, &decoder));

    // expectedStart is -1 where nothing is decoded, the value firstStart keeps. At 8000 Hz one
    // frame is 1250 units: 12345678 units is frame 9876.54, so decoding starts at frame 9877, time
    // 12346250. The last millisecond, 99990000, leaves 8 frames.
    struct SeekCase {
        REFERENCE_TIME position;
        REFERENCE_TIME expectedStart;
        size_t expectedFrames;
    } cases[] = {
        { 25000000, 25000000, frames - 20000 }, // 2.5 s
        { 625, 0, frames }, // half a sample: the nearest, an exact half down
        { 626, 1250, frames - 1 },
        { 99990000, 99990000, 8 }, // the last millisecond
        { -5000000, 0, frames }, // before the start
        { 100000000, -1, 0 }, // the end itself
        { 500000000, -1, 0 }, // far beyond
        { 12345678, 12346250, frames - 9877 }, // between samples: the next one
    };
    for (const SeekCase& c : cases) {
        SCOPED_TRACE(c.position);
        ASSERT_EQ(S_OK, decoder->Seek(c.position));
        const Decoded decoded = DecodeAll(*decoder);
        EXPECT_EQ(S_FALSE, decoded.end);
        EXPECT_EQ(c.expectedStart, decoded.firstStart);
        EXPECT_TRUE(decoded.continuous);
        ASSERT_EQ(c.expectedFrames * 2, decoded.bytes.size());
        if (c.expectedFrames > 0) {
            int16_t first = 0;
            std::memcpy(&first, decoded.bytes.data(), 2);
            // The first decoded sample must be the ramp value of the frame it claims.
            EXPECT_EQ(samples[frames - c.expectedFrames], first);
        }
        // After draining, Position is the 10-second end whatever the seek.
        EXPECT_EQ(10 * UNITS, decoder->Position());
    }
}

TEST(AudioFileDecoder, BadFilesFailCleanlyOrDecodeWhatIsThere)
{
    ScratchFolder folder;
    const WAVEFORMATEXTENSIBLE format = Format(WAVE_FORMAT_PCM, 2, 44100, 16);
    // 40000 bytes are 10000 frames of 16-bit stereo.
    std::vector<uint8_t> data(4 * 10000);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 7);
    const std::vector<uint8_t> whole = WaveFile(&format.Format, data);
    // A fixed seed keeps the random cases the same on each run.
    std::mt19937 rng(7);
    std::vector<uint8_t> random(100000);
    for (auto& b : random)
        b = static_cast<uint8_t>(rng());
    std::vector<uint8_t> ogg(random);
    // The same random bytes, but beginning with an Ogg page's capture pattern.
    std::memcpy(ogg.data(), "OggS\0\2", 6);

    // The 44-byte header alone opens and gives nothing; a cut 3 bytes into frame 4001 still yields
    // 4000 whole frames.
    struct BadCase {
        const char* name;
        std::vector<uint8_t> bytes;
        HRESULT open; // S_OK: opens and decodes `frames`
        size_t frames;
    } cases[] = {
        { "empty", {}, VFW_E_UNSUPPORTED_STREAM, 0 },
        { "header only", std::vector<uint8_t>(whole.begin(), whole.begin() + 44), S_OK, 0 },
        { "cut in the data, mid-frame", std::vector<uint8_t>(whole.begin(), whole.begin() + 44 + 4 * 4000 + 3),
            S_OK, 4000 },
        { "an Ogg page", ogg, VFW_E_UNSUPPORTED_STREAM, 0 },
        { "random bytes", random, VFW_E_UNSUPPORTED_STREAM, 0 },
    };
    for (const BadCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = folder / "bad.wav";
        WriteFile(path, c.bytes);
        FileReader reader;
        std::unique_ptr<AudioFileDecoder> decoder;
        ASSERT_EQ(c.open, OpenDecoder(path, &reader, &decoder));
        if (c.open != S_OK) {
            // A failed Open leaves the decoder null.
            EXPECT_FALSE(decoder);
            continue;
        }
        const Decoded decoded = DecodeAll(*decoder);
        EXPECT_EQ(S_FALSE, decoded.end);
        EXPECT_EQ(c.frames * 4, decoded.bytes.size());
    }
}

TEST(AudioFileDecoder, AFileCutShortWhileDecodingIsAFailureNotAnEnd)
{
    ScratchFolder folder;
    const WAVEFORMATEXTENSIBLE format = Format(WAVE_FORMAT_PCM, 2, 44100, 16);
    const auto path = folder / "shrinking.wav";
    // 441000 stereo frames, ten seconds at 44100 Hz, with every byte set to 1.
    WriteFile(path, WaveFile(&format.Format, std::vector<uint8_t>(4 * 441000, 1)));
    FileReader reader;
    std::unique_ptr<AudioFileDecoder> decoder;
    ASSERT_EQ(S_OK, OpenDecoder(path, &reader, &decoder));
    // Shrunk after Open, so the decoder was opened against the full length and meets the cut while
    // reading.
    ASSERT_EQ(0, truncate(path.c_str(), 100000));
    const Decoded decoded = DecodeAll(*decoder);
    EXPECT_EQ(VFW_E_FILE_TOO_SHORT, decoded.end);
    // What was read before the cut may come out; never the whole.
    EXPECT_LT(decoded.bytes.size(), 4u * 441000 / 2);
}

TEST(AudioFileDecoder, SizesAFileClaimsDoNotBecomeAllocations)
{
    // A WAV header whose LIST chunk, and a tag inside it, claim more than a
    // gigabyte, in a file of a few hundred bytes.
    ScratchFolder folder;
    const WAVEFORMATEXTENSIBLE format = Format(WAVE_FORMAT_PCM, 2, 44100, 16);
    std::vector<uint8_t> bytes = WaveFile(&format.Format, {});
    // An empty data chunk is just its 8-byte header.
    bytes.resize(bytes.size() - 8); // without its data chunk
    const uint8_t list[] = { 'L', 'I', 'S', 'T', 0x1A, 0x00, 0x00, 0xC7, 'I', 'N', 'F', 'O', 'I', 'S', 'F', 'T',
        0x00, 0x00, 0x00, 0x46 };
    bytes.insert(bytes.end(), std::begin(list), std::end(list));
    // Padding, so the LIST's claimed size runs far past the real end of the file.
    bytes.resize(bytes.size() + 200, 'x');
    const auto path = folder / "claims.wav";
    WriteFile(path, bytes);

    // Peak resident size is taken before and after; ru_maxrss is in kilobytes on Linux.
    rusage before {};
    getrusage(RUSAGE_SELF, &before);
    FileReader reader;
    std::unique_ptr<AudioFileDecoder> decoder;
    // Refusing the file is fine; if it opens, decoding must end normally.
    if (OpenDecoder(path, &reader, &decoder) == S_OK) {
        EXPECT_EQ(S_FALSE, DecodeAll(*decoder).end);
    }
    rusage after {};
    getrusage(RUSAGE_SELF, &after);
    // Growth under 200 MiB shows the claimed sizes were not allocated.
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 200 * 1024); // KiB
}
