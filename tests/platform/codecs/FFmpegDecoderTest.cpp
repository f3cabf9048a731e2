// The decoder filter in real graphs on WAV files built byte by byte:
// RenderFile picks it, it delivers every sample with continuous times, it
// seeks (paused and running, start and stop) through the graph's
// IMediaSeeking with the source-stream base's protocol, refuses what it
// cannot read at connection, and reports a file that fails while it plays.
#include "platform/codecs/FFmpegDecoder.h"

#include "platform/dshow/MediaGuids.h"
#include "tests/platform/codecs/CodecTestFiles.h"
#include "tests/platform/codecs/DecodingGraph.h"

#include <gtest/gtest.h>

#include <cstring>
#include <unistd.h>

using namespace kestra::codecs;
using namespace kestra::codecs::test;

namespace {

constexpr DWORD kRate = 8000;
constexpr size_t kFrames = 2 * kRate; // two seconds

// A mono 16-bit ramp: sample i holds i % 30000.
std::vector<uint8_t> RampData()
{
    std::vector<uint8_t> data(kFrames * 2);
    for (size_t i = 0; i < kFrames; ++i) {
        const auto v = static_cast<int16_t>(i % 30000);
        std::memcpy(&data[2 * i], &v, 2);
    }
    return data;
}

WAVEFORMATEX RampFormat()
{
    return { WAVE_FORMAT_PCM, 1, kRate, kRate * 2, 2, 16, 0 };
}

std::filesystem::path WriteRamp(const ScratchFolder& folder)
{
    const WAVEFORMATEX format = RampFormat();
    const auto path = folder / "ramp.wav";
    WriteFile(path, WaveFile(&format, RampData()));
    return path;
}

// Frame index of the first sample the sink received (from its value).
int64_t FirstFrame(const std::vector<BYTE>& pcm)
{
    int16_t v = 0;
    std::memcpy(&v, pcm.data(), 2);
    return v;
}

} // namespace

TEST(FFmpegDecoder, RenderFilePutsItBehindTheSourceAndDeliversEverySample)
{
    ScratchFolder folder;
    const auto path = WriteRamp(folder);
    DecodingGraph graph(path);
    ASSERT_EQ(S_OK, graph.Rendered());
    ComPtr<IBaseFilter> decoder;
    ASSERT_EQ(S_OK, graph.Graph()->FindFilterByName(L"FFmpeg Audio Decoder", decoder.GetAddressOf()));
    CLSID clsid {};
    decoder->GetClassID(&clsid);
    EXPECT_EQ(CLSID_FFmpegDecoder, clsid);

    LONGLONG duration = 0;
    ASSERT_EQ(S_OK, graph.Seeking()->GetDuration(&duration));
    EXPECT_EQ(2 * UNITS, duration);
    HRESULT error = E_FAIL;
    ASSERT_EQ(EC_COMPLETE, graph.RunToEnd(&error));
    EXPECT_EQ(S_OK, error);
    EXPECT_TRUE(RampData() == graph.Sink()->Bytes());

    // Whole frames, times that follow each other from 0, one discontinuity at the start.
    REFERENCE_TIME next = 0;
    int discontinuities = 0;
    for (const PcmSink::Received& s : graph.Sink()->Samples()) {
        EXPECT_EQ(0, s.size % 2);
        EXPECT_EQ(next, s.start);
        next = s.start + REFERENCE_TIME(s.size / 2) * UNITS / kRate;
        discontinuities += s.discontinuity;
    }
    EXPECT_EQ(1, discontinuities);
    EXPECT_EQ(2 * UNITS, next);
    EXPECT_EQ(S_OK, graph.Control()->Stop());
}

TEST(FFmpegDecoder, SeeksThroughTheGraphPausedAndRunning)
{
    ScratchFolder folder;
    DecodingGraph graph(WriteRamp(folder));
    ASSERT_EQ(S_OK, graph.Rendered());
    const ComPtr<IMediaSeeking> decoderSeeking = graph.DecoderSeeking();
    ASSERT_TRUE(decoderSeeking);
    struct SeekCase {
        const char* name;
        bool running; // seek while the graph runs, else while paused
        REFERENCE_TIME start, stop; // stop -1: none given
        int64_t firstFrame, frames;
    } cases[] = {
        { "paused, to the middle", false, UNITS / 2, -1, kRate / 2, kFrames - kRate / 2 },
        { "paused, a play range", false, UNITS / 4, UNITS, kRate / 4, kRate * 3 / 4 },
        { "running, back to the start", true, 0, -1, 0, kFrames },
        { "running, a range", true, UNITS, 3 * UNITS / 2, kRate, kRate / 2 },
        { "paused, beyond the end", false, 5 * UNITS, -1, -1, 0 },
        { "paused, a stop beyond the end", false, UNITS, 9 * UNITS, kRate, kFrames - kRate },
        { "running, beyond the end", true, 3 * UNITS, -1, -1, 0 },
    };
    for (const SeekCase& c : cases) {
        SCOPED_TRACE(c.name);
        graph.Sink()->Clear();
        if (c.running) {
            // Running at the end of the file, its completion taken.
            ASSERT_EQ(EC_COMPLETE, graph.RunToEnd());
        } else {
            ASSERT_EQ(S_OK, graph.Control()->Pause());
        }
        LONGLONG start = c.start, stop = c.stop < 0 ? 2 * UNITS : c.stop;
        const int flushesBefore = graph.Sink()->Flushes();
        ASSERT_EQ(S_OK, graph.Seeking()->SetPositions(&start, AM_SEEKING_AbsolutePositioning, &stop,
                            AM_SEEKING_AbsolutePositioning));
        // The flush made the sink drop what came before the seek.
        EXPECT_EQ(flushesBefore + 1, graph.Sink()->Flushes());
        ASSERT_EQ(EC_COMPLETE, c.running ? graph.WaitForEnd() : graph.RunToEnd());
        const std::vector<BYTE> pcm = graph.Sink()->Bytes();
        const auto samples = graph.Sink()->Samples();
        ASSERT_EQ(size_t(c.frames) * 2, pcm.size());
        if (c.frames > 0) {
            EXPECT_EQ(c.firstFrame, FirstFrame(pcm));
            ASSERT_FALSE(samples.empty());
            EXPECT_TRUE(samples.front().discontinuity);
            EXPECT_EQ(0, samples.front().start); // times count from the new start
        }
        LONGLONG current = -1, stopNow = -1;
        ASSERT_EQ(S_OK, decoderSeeking->GetPositions(&current, &stopNow));
        EXPECT_EQ(std::min<LONGLONG>(c.start, 2 * UNITS), current);
        EXPECT_EQ(c.stop < 0 ? 2 * UNITS : c.stop, stopNow);
        ASSERT_EQ(S_OK, graph.Control()->Stop());
    }
}

TEST(FFmpegDecoder, RefusesWhatItCannotReadAtConnection)
{
    ScratchFolder folder;
    std::vector<uint8_t> ogg(5000, 0x55);
    std::memcpy(ogg.data(), "OggS", 4);
    std::vector<uint8_t> text(5000, 'a');
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        { "an Ogg file, for the Ogg splitter", ogg },
        { "text", text },
        { "empty", {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = folder / "file.wav";
        WriteFile(path, c.bytes);
        DecodingGraph graph(path);
        EXPECT_EQ(VFW_E_CANNOT_RENDER, graph.Rendered());
        // Nothing is left behind in the graph.
        ComPtr<IEnumFilters> filters;
        ASSERT_EQ(S_OK, graph.Graph()->EnumFilters(filters.GetAddressOf()));
        ComPtr<IBaseFilter> any;
        EXPECT_EQ(S_FALSE, filters->Next(1, any.GetAddressOf(), nullptr));
    }
}

TEST(FFmpegDecoder, AFileThatFailsWhilePlayingAbortsTheGraphOnce)
{
    ScratchFolder folder;
    const WAVEFORMATEX format { WAVE_FORMAT_PCM, 2, 44100, 44100 * 4, 4, 16, 0 };
    const auto path = folder / "long.wav";
    WriteFile(path, WaveFile(&format, std::vector<uint8_t>(4 * 44100 * 20, 3))); // twenty seconds
    DecodingGraph graph(path);
    ASSERT_EQ(S_OK, graph.Rendered());
    ASSERT_EQ(0, truncate(path.c_str(), 1000000));
    HRESULT error = S_OK;
    ASSERT_EQ(EC_ERRORABORT, graph.RunToEnd(&error));
    EXPECT_EQ(VFW_E_FILE_TOO_SHORT, error);
    // Nothing else follows: no second abort, no completion.
    EXPECT_EQ(0, graph.WaitForEnd(nullptr, 300));
    EXPECT_EQ(S_OK, graph.Control()->Stop());
}
