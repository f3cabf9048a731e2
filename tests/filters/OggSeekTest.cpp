// Seeking in Ogg files: the interpolation search over a recording's bytes,
// and seeks through the playback graph's IMediaSeeking (renderer → decoder
// → splitter), checked against a full decode of the same file.
#include "filters/OggSeekSearch.h"
#include "filters/TimeScale.h"
#include "tests/filters/FilterTestSupport.h"
#include "tests/filters/OggPlaybackGraph.h"
#include "tests/filters/OggTestSupport.h"
#include "tests/filters/VorbisChain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>
#include <unistd.h>

using kestra::test::PcmSink;

namespace {

constexpr int kRate = 8000;

// Noise over a tone: any sample read from the wrong place differs.
std::vector<int16_t> NoisyAudio(int frames)
{
    std::mt19937 random(7);
    std::uniform_real_distribution<float> noise(-0.3f, 0.3f);
    std::vector<float> pcm = TestTone(1, kRate, frames);
    for (float& sample : pcm)
        sample = 0.5f * sample + noise(random);
    return ToPcm16(pcm);
}

// A two-minute mono recording made by the recorder's chain, with its file
// and its full decode.
struct Recording {
    Recording()
    {
        bytes = RecordOgg({ .channels = 1, .rate = kRate, .quality = 0.1f }, NoisyAudio(120 * kRate));
        path = std::filesystem::temp_directory_path() / ("kestra-seek-" + std::to_string(::getpid()) + ".ogg");
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        reference = DecodeVorbisStreams(bytes).at(0).pcm.at(0);
    }
    ~Recording() { std::filesystem::remove(path); }

    std::vector<uint8_t> bytes;
    std::filesystem::path path;
    std::vector<float> reference;
};

const Recording& TheRecording()
{
    static const Recording recording;
    return recording;
}

constexpr int64_t kDuration = 120 * UNITS;
// The most one Vorbis packet adds at 8 kHz (half a long block of 2048).
constexpr REFERENCE_TIME kPacket = 1024 * UNITS / kRate;

OggSeekResult Search(const std::vector<uint8_t>& bytes, int64_t target)
{
    const auto read = [&](int64_t offset, long length, unsigned char* buffer) {
        if (offset < 0 || offset + length > static_cast<int64_t>(bytes.size()))
            return false;
        std::memcpy(buffer, bytes.data() + offset, static_cast<size_t>(length));
        return true;
    };
    const auto clock = [](const ogg_page& page) -> int64_t {
        const int64_t granule = ogg_page_granulepos(&page);
        return granule < 0 ? -1 : FramesToTime(granule, kRate);
    };
    return FindOggSeekOffset(static_cast<int64_t>(bytes.size()), kDuration, target, read, clock);
}

std::vector<int64_t> RandomTargets(int count, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_int_distribution<int64_t> pick(1, kDuration - 1);
    std::vector<int64_t> targets;
    for (int i = 0; i < count; ++i)
        targets.push_back(pick(random));
    return targets;
}

} // namespace

// The search ends at a page boundary before the target, close to it, having
// read a few 4 KiB chunks; 0 and the end are found without reading.
TEST(OggSeekSearch, FindsAPageJustBeforeTheTarget)
{
    const auto& bytes = TheRecording().bytes;
    const auto pages = ParseOggPages(bytes);
    std::vector<int64_t> targets = RandomTargets(40, 1);
    targets.insert(targets.end(), { 1, kDuration / 2, kDuration - 1 });
    for (const int64_t target : targets) {
        SCOPED_TRACE(target);
        const OggSeekResult result = Search(bytes, target);
        EXPECT_LE(result.bytesRead, 64 * 1024);
        // Every page before the offset ends before the target ...
        for (const OggPageInfo& page : pages) {
            if (static_cast<int64_t>(page.offset) < result.offset && page.granule >= 0) {
                EXPECT_LT(FramesToTime(page.granule, kRate), target) << "page " << page.pageNo;
            }
        }
        // ... and the offset is a page start within the search window (plus a page) of the target's page.
        const auto at = std::find_if(pages.begin(), pages.end(),
            [&](const OggPageInfo& page) { return static_cast<int64_t>(page.offset) == result.offset; });
        ASSERT_NE(at, pages.end());
        const auto targetPage = std::find_if(pages.begin(), pages.end(), [&](const OggPageInfo& page) {
            return page.granule >= 0 && FramesToTime(page.granule, kRate) >= target;
        });
        ASSERT_NE(targetPage, pages.end());
        EXPECT_LE(static_cast<int64_t>(targetPage->offset) - result.offset, kOggSeekWindow + 8192);
    }
    struct Edge {
        int64_t target;
        int64_t offset;
    };
    for (const Edge& edge : { Edge { 0, 0 }, Edge { -5, 0 }, Edge { kDuration, static_cast<int64_t>(bytes.size()) },
             Edge { kDuration + UNITS, static_cast<int64_t>(bytes.size()) } }) {
        const OggSeekResult result = Search(bytes, edge.target);
        EXPECT_EQ(result.offset, edge.offset) << edge.target;
        EXPECT_EQ(result.bytesRead, 0) << edge.target;
    }
}

// Seeks through the graph: the sink sees NewSegment at the target, a first
// sample stamped within a packet of 0, then exactly the audio a full decode
// has at those times, up to the stop.
TEST(OggSeek, PlaysFromTheTargetThroughTheGraph)
{
    const Recording& recording = TheRecording();
    OggPlaybackGraph playback;
    ASSERT_EQ(playback.Build(recording.path), S_OK);
    ComPtr<IMediaSeeking> seeking;
    ASSERT_EQ(playback.graph->QueryInterface(IID_PPV_ARGS(seeking.GetAddressOf())), S_OK);
    DWORD capabilities = 0;
    ASSERT_EQ(seeking->GetCapabilities(&capabilities), S_OK);
    EXPECT_EQ(capabilities, 0x37u);
    LONGLONG duration = 0;
    ASSERT_EQ(seeking->GetDuration(&duration), S_OK);
    EXPECT_EQ(duration, kDuration);

    std::vector<int64_t> targets = { 0, kDuration / 3 };
    for (const int64_t t : RandomTargets(6, 2))
        targets.push_back(t);
    for (const int64_t target : targets) {
        SCOPED_TRACE(target);
        ASSERT_EQ(playback.Stop(), S_OK);
        LONGLONG current = target, stop = target + UNITS;
        ASSERT_EQ(seeking->SetPositions(&current, AM_SEEKING_AbsolutePositioning, &stop,
                      AM_SEEKING_AbsolutePositioning),
            S_OK);
        ASSERT_EQ(playback.Run(), S_OK);
        ASSERT_EQ(playback.WaitForCompletion(20000), EC_COMPLETE);
        PcmSink& sink = *playback.sinks.at(0);
        EXPECT_EQ(sink.SegmentStart(), target);
        const auto stamps = sink.Stamps();
        ASSERT_FALSE(stamps.empty());
        EXPECT_GE(stamps.front().first, -kPacket);
        EXPECT_LE(stamps.front().first, kPacket);
        // The audio of the full decode at the same place, from the target to the stop.
        const auto pcm = sink.Channels().at(0);
        const int64_t firstFrame = TimeToFrames(target + stamps.front().first, kRate);
        ASSERT_GE(firstFrame, 0);
        int64_t compared = 0;
        double worst = 0;
        for (size_t i = 0; i < pcm.size() && firstFrame + static_cast<int64_t>(i) < static_cast<int64_t>(recording.reference.size()); ++i, ++compared)
            worst = std::max(worst, std::fabs(static_cast<double>(pcm[i]) - recording.reference[firstFrame + i]));
        EXPECT_LE(worst, 1e-4);
        // Up to the stop (the last packet may reach past it).
        EXPECT_GE(firstFrame + compared, TimeToFrames(std::min(stop, kDuration), kRate));
        EXPECT_LE(firstFrame + compared, TimeToFrames(std::min(stop, kDuration), kRate) + 2048);
    }
}

// The end and beyond end the stream at once; a seek while the graph runs
// (here after the stream has ended) starts it again from the new place.
TEST(OggSeek, EndBeyondAndSeeksWhileRunning)
{
    const Recording& recording = TheRecording();
    OggPlaybackGraph playback;
    ASSERT_EQ(playback.Build(recording.path), S_OK);
    ComPtr<IMediaSeeking> seeking;
    ASSERT_EQ(playback.graph->QueryInterface(IID_PPV_ARGS(seeking.GetAddressOf())), S_OK);
    for (const int64_t target : { kDuration, kDuration + 5 * UNITS }) {
        ASSERT_EQ(playback.Stop(), S_OK);
        LONGLONG current = target;
        ASSERT_EQ(seeking->SetPositions(&current, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning),
            S_OK);
        ComPtr<IMediaSeeking> pin;
        ASSERT_EQ(playback.splitter->GetPin(1)->QueryInterface(IID_PPV_ARGS(pin.GetAddressOf())), S_OK);
        LONGLONG now = 0;
        ASSERT_EQ(pin->GetPositions(&now, nullptr), S_OK);
        EXPECT_EQ(now, kDuration);
        ASSERT_EQ(playback.Run(), S_OK);
        EXPECT_EQ(playback.WaitForCompletion(20000), EC_COMPLETE);
        EXPECT_EQ(playback.sinks.at(0)->Frames(), 0);
    }
    // Running: each seek replaces what was delivered.
    for (const int64_t target : RandomTargets(5, 3)) {
        SCOPED_TRACE(target);
        LONGLONG current = target, stop = target + UNITS / 2;
        ASSERT_EQ(seeking->SetPositions(&current, AM_SEEKING_AbsolutePositioning, &stop,
                      AM_SEEKING_AbsolutePositioning),
            S_OK);
        ASSERT_EQ(playback.WaitForCompletion(20000), EC_COMPLETE);
        PcmSink& sink = *playback.sinks.at(0);
        EXPECT_EQ(sink.SegmentStart(), target);
        const auto stamps = sink.Stamps();
        ASSERT_FALSE(stamps.empty());
        EXPECT_LE(std::abs(stamps.front().first), kPacket);
        const int64_t frames = sink.Frames();
        EXPECT_GE(frames, TimeToFrames(UNITS / 2, kRate) - TimeToFrames(kPacket, kRate));
        EXPECT_LE(frames, TimeToFrames(UNITS / 2, kRate) + 2048);
    }
}

// The splitter's IMediaSeeking refuses what it cannot do and leaves the positions.
TEST(OggSeek, RefusesBadRequests)
{
    OggPlaybackGraph playback;
    ASSERT_EQ(playback.Build(TheRecording().path), S_OK);
    ComPtr<IMediaSeeking> pin;
    ASSERT_EQ(playback.splitter->GetPin(1)->QueryInterface(IID_PPV_ARGS(pin.GetAddressOf())), S_OK);
    LONGLONG current = UNITS, stop = 2 * UNITS;
    EXPECT_EQ(pin->SetPositions(&current, AM_SEEKING_IncrementalPositioning, nullptr, 0), E_INVALIDARG);
    EXPECT_EQ(pin->SetPositions(nullptr, AM_SEEKING_AbsolutePositioning, nullptr, 0), E_POINTER);
    EXPECT_EQ(pin->SetPositions(&current, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_AbsolutePositioning),
        E_POINTER);
    LONGLONG now = -1, end = -1;
    ASSERT_EQ(pin->GetPositions(&now, &end), S_OK);
    EXPECT_EQ(now, 0);
    EXPECT_EQ(end, kDuration);
    // Relative to the current position; a stop relative to the new current one.
    ASSERT_EQ(pin->SetPositions(&current, AM_SEEKING_AbsolutePositioning, &stop, AM_SEEKING_AbsolutePositioning), S_OK);
    LONGLONG step = UNITS / 2, length = UNITS;
    ASSERT_EQ(pin->SetPositions(&step, AM_SEEKING_RelativePositioning | AM_SEEKING_ReturnTime, &length,
                  AM_SEEKING_IncrementalPositioning | AM_SEEKING_ReturnTime),
        S_OK);
    EXPECT_EQ(step, UNITS + UNITS / 2);
    EXPECT_EQ(length, UNITS + UNITS / 2 + UNITS);
    DWORD wanted = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanGetDuration;
    EXPECT_EQ(pin->CheckCapabilities(&wanted), S_OK);
    wanted = AM_SEEKING_CanGetCurrentPos;
    EXPECT_EQ(pin->CheckCapabilities(&wanted), S_FALSE);
    EXPECT_EQ(pin->GetCurrentPosition(&now), E_NOTIMPL);
    EXPECT_EQ(pin->SetTimeFormat(&TIME_FORMAT_BYTE), E_INVALIDARG);
    EXPECT_EQ(pin->SetRate(0), E_INVALIDARG);
}

// What the splitter's pin delivers after a seek: the three headers (times 0,
// the first flagged as a discontinuity), then the last packet before the
// target as preroll, flagged as a discontinuity, and packets from 0 on.
TEST(OggSeek, ThePinResendsTheHeadersThenPacketsFromTheTarget)
{
    const Recording& recording = TheRecording();
    for (const int64_t target : RandomTargets(4, 4)) {
        SCOPED_TRACE(target);
        OggPlaybackGraph playback;
        ASSERT_EQ(playback.BuildSplitter(recording.path), S_OK);
        COggSplitter* splitter = playback.splitter.Get();
        auto sink = MakeCom<PacketSink>();
        ASSERT_EQ(playback.graph->AddFilter(sink.Get(), L"Sink"), S_OK);
        ASSERT_EQ(playback.graph->ConnectDirect(splitter->GetPin(1), sink->Pin(), nullptr), S_OK);
        ComPtr<IMediaSeeking> seeking;
        ASSERT_EQ(splitter->GetPin(1)->QueryInterface(IID_PPV_ARGS(seeking.GetAddressOf())), S_OK);
        LONGLONG current = target, stop = target + UNITS / 4;
        ASSERT_EQ(seeking->SetPositions(&current, AM_SEEKING_AbsolutePositioning, &stop,
                      AM_SEEKING_AbsolutePositioning),
            S_OK);
        ASSERT_EQ(playback.Run(), S_OK);
        for (int waited = 0; sink->EndOfStreamCount() == 0 && waited < 2000; ++waited)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(sink->EndOfStreamCount(), 1);
        playback.Stop();
        const auto samples = sink->Samples();
        ASSERT_GE(samples.size(), 5u);
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(samples[i].bytes.at(0), 2 * i + 1);
            EXPECT_EQ(samples[i].start, 0);
        }
        EXPECT_TRUE(samples[0].discontinuity);
        EXPECT_TRUE(samples[3].discontinuity);
        EXPECT_LT(samples[3].start, 0);
        EXPECT_GE(samples[3].start, -kPacket);
        EXPECT_GE(samples[4].start, 0);
        EXPECT_LE(samples[4].start, kPacket);
        for (size_t i = 4; i < samples.size(); ++i) {
            EXPECT_FALSE(samples[i].discontinuity);
            EXPECT_GT(samples[i].start, samples[i - 1].start);
        }
    }
}
