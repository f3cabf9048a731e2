/*
 * Tests the COggMux filter inside small graphs built by helpers. VorbisChain pushes 16-bit PCM
 * with start frames through an encoder into the mux and then to a StreamSink, which records the
 * bytes and the byte range of each sample. PacketMux feeds already-encoded packets to one or more
 * mux inputs. Each test parses the output into pages and decodes it again to check granules,
 * flags, one page per sample, gap and overlap handling, channel order, input pin creation,
 * interleaving across threads, stalls, stopping, and position reporting through IMediaSeeking.
 */
#include "filters/OggVorbisGuids.h"
#include "filters/TimeScale.h"
#include "filters/VorbisFormatBlock.h"
#include "platform/dshow/MediaGuids.h"
#include "tests/filters/OggTestSupport.h"
#include "tests/filters/VorbisChain.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Root mean square over [from, to); `from` must be below `to`. A sine of amplitude 0.4 gives
// 0.4/√2 ≈ 0.283, the value the first test expects.
double Rms(const std::vector<float>& x, size_t from, size_t to)
{
    double sum = 0;
    for (size_t i = from; i < to; ++i)
        sum += double(x[i]) * x[i];
    return std::sqrt(sum / double(to - from));
}

// Every sample the sink got is one whole page, placed right after the one before.
void ExpectOnePagePerSampleAtItsBytePosition(const kestra::test::StreamSink& sink)
{
    // Stamps are the [start, stop) byte range of each sample. Each range must begin where the
    // previous one stopped and hold exactly one page, and the last must end at the end of the
    // bytes.
    int64_t position = 0;
    for (const auto& [start, stop] : sink.stamps()) {
        EXPECT_EQ(start, position);
        ASSERT_LE(static_cast<size_t>(stop), sink.bytes().size());
        const std::vector<unsigned char> sample(sink.bytes().begin() + start, sink.bytes().begin() + stop);
        EXPECT_EQ(ParseOggPages(sample).size(), 1u);
        position = stop;
    }
    EXPECT_EQ(static_cast<size_t>(position), sink.bytes().size());
}

} // namespace

TEST(COggMux, RecordsExactlyTheSubmittedFramesPageByPage)
{
    struct Case {
        const char* what;
        VorbisChainOptions options;
    };
    // One quality-mode stereo case and one mono case with quality -1 and explicit min/avg/max
    // bitrates, run through the same checks.
    const Case cases[] = {
        { "quality mode, stereo", { .channels = 2, .rate = 44100, .quality = 0.4f } },
        { "managed bitrate, mono",
            { .channels = 1,
                .rate = 22050,
                .quality = -1.0f,
                .minBitrate = 24000,
                .avgBitrate = 48000,
                .maxBitrate = 64000 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VorbisChain chain(c.options);
        ASSERT_EQ(chain.Run(), S_OK);
        const int rate = c.options.rate, channels = c.options.channels;
        // 3.3 s of audio: 145530 frames at 44100 and 72765 at 22050.
        const int frames = rate * 33 / 10;
        const auto pcm = ToPcm16(TestTone(channels, rate, frames));
        // 4417 frames per push at 44100 (2212 at 22050); the last push is shorter, via the
        // std::min below.
        const int chunk = rate / 10 + 7; // samples that do not line up with anything
        for (int at = 0; at < frames; at += chunk) {
            const int n = std::min(chunk, frames - at);
            ASSERT_EQ(
                chain.Push({ pcm.begin() + at * channels, pcm.begin() + (at + n) * channels }, at), S_OK);
        }
        ASSERT_EQ(chain.End(), S_OK);
        // Exactly one end of stream reaches the sink.
        EXPECT_EQ(chain.file->endOfStreams(), 1);

        const auto file = chain.file->bytes();
        const auto pages = ParseOggPages(file);
        ASSERT_GT(pages.size(), 4u);
        // Each of the first three pages holds one header packet with granule 0, and only page 0
        // begins the stream.
        for (int n = 0; n < 3; ++n) {
            EXPECT_EQ(pages[n].serial, 0);
            EXPECT_EQ(pages[n].pageNo, n);
            EXPECT_EQ(pages[n].granule, 0);
            EXPECT_EQ(pages[n].packets, 1);
            EXPECT_EQ(pages[n].bos, n == 0);
        }
        for (size_t n = 0; n + 1 < pages.size(); ++n)
            EXPECT_FALSE(pages[n].eos);
        EXPECT_TRUE(pages.back().eos);
        // The final granule equals the frames pushed, so the file declares no padding beyond the
        // input.
        EXPECT_EQ(pages.back().granule, frames);
        ExpectOnePagePerSampleAtItsBytePosition(*chain.file);

        const auto decoded = DecodeVorbisStreams(file);
        ASSERT_EQ(decoded.size(), 1u);
        const DecodedVorbis& d = decoded.at(0);
        EXPECT_EQ(d.channels, channels);
        EXPECT_EQ(d.rate, rate);
        ASSERT_EQ(d.pcm.size(), static_cast<size_t>(channels));
        EXPECT_EQ(d.pcm[0].size(), static_cast<size_t>(frames));
        EXPECT_TRUE(d.comments.empty());
        EXPECT_FALSE(d.vendor.empty());
        // Second one to two avoids the encoder's start-up. The tone is expected to have an RMS of
        // about 0.283, within 0.03.
        EXPECT_NEAR(Rms(d.pcm[0], rate, 2 * rate), 0.4 / std::sqrt(2.0), 0.03);
    }
}

TEST(COggMux, GapsBecomeSilenceAndOverlapsAreDroppedOnTheWayIntoTheFile)
{
    VorbisChain chain({ .channels = 1, .rate = 44100 });
    ASSERT_EQ(chain.Run(), S_OK);
    const auto tone = ToPcm16(TestTone(1, 44100, 60000));
    auto part
        = [&](int from, int to) { return std::vector<int16_t>(tone.begin() + from, tone.begin() + to); };
    // The pushes build this timeline: 0–20000 tone, 20000–21000 missing, 21000–40000 tone,
    // 35000–45000 overlapping by 5000 so only 40000–45000 is new, 10000–20000 entirely earlier,
    // then 45000–50000 untimed.
    ASSERT_EQ(chain.Push(part(0, 20000), 0), S_OK);
    ASSERT_EQ(chain.Push(part(21000, 40000), 21000), S_OK); // 1000 frames missing
    ASSERT_EQ(chain.Push(part(35000, 45000), 35000), S_OK); // first 5000 frames already there
    ASSERT_EQ(chain.Push(part(10000, 20000), 10000), S_OK); // wholly earlier
    ASSERT_EQ(chain.PushUntimed(part(45000, 50000)), S_OK); // follows on
    ASSERT_EQ(chain.End(), S_OK);

    const auto decoded = DecodeVorbisStreams(chain.file->bytes());
    const std::vector<float>& out = decoded.at(0).pcm.at(0);
    // 20000 + 1000 silence + 19000 + 5000 + 5000 = 50000 frames, so the overlap and the earlier
    // block add nothing.
    ASSERT_EQ(out.size(), 50000u);
    // Sampled well inside the 20000–21000 gap to stay clear of the encoder's smearing at its
    // edges.
    EXPECT_LT(Rms(out, 20200, 20800), 0.01) << "the gap is silent";
    EXPECT_GT(Rms(out, 19000, 19800), 0.2);
    EXPECT_GT(Rms(out, 21200, 22000), 0.2);
    // The tone is continuous across the overlap: the frames after 40000 are the original ones.
    for (int i = 41000; i < 41010; ++i)
        EXPECT_NEAR(out[i], tone[i] / 32768.0f, 0.05) << i;
}

TEST(COggMux, SixChannelsArriveInVorbisOrder)
{
    VorbisChain chain({ .channels = 6, .rate = 48000, .quality = 0.6f });
    ASSERT_EQ(chain.Run(), S_OK);
    // WAVE channel k alone carries a 60 Hz tone (low enough for the LFE
    // channel) during slot k.
    const int slot = 12000, frames = 6 * slot;
    std::vector<float> pcm(frames * 6, 0.0f);
    for (int k = 0; k < 6; ++k)
        for (int i = k * slot; i < (k + 1) * slot; ++i)
            pcm[i * 6 + k] = 0.5f * std::sin(2.0f * 3.14159265f * 60.0f * i / 48000);
    const auto pcm16 = ToPcm16(pcm);
    for (int at = 0; at < frames; at += 4000)
        ASSERT_EQ(chain.Push({ pcm16.begin() + at * 6, pcm16.begin() + (at + 4000) * 6 }, at), S_OK);
    ASSERT_EQ(chain.End(), S_OK);
    const auto decoded = DecodeVorbisStreams(chain.file->bytes());
    const DecodedVorbis& d = decoded.at(0);
    ASSERT_EQ(d.channels, 6);
    // FL FR C LFE BL BR in, FL C FR RL RR LFE out.
    const int map[6] = { 0, 2, 1, 5, 3, 4 };
    for (int k = 0; k < 6; ++k) {
        // Each slot is measured with 2000-frame margins so the transitions between slots don't
        // decide the loudest channel.
        int loudest = 0;
        for (int v = 1; v < 6; ++v)
            if (Rms(d.pcm[v], k * slot + 2000, (k + 1) * slot - 2000)
                > Rms(d.pcm[loudest], k * slot + 2000, (k + 1) * slot - 2000))
                loudest = v;
        EXPECT_EQ(loudest, map[k]) << "WAVE channel " << k;
    }
}

TEST(COggMux, AddsAFreeInputOnceEveryInputIsConnectedAndEndsAtOnceWithoutInputs)
{
    const auto mux = MakeCom<COggMux>(nullptr);
    const auto sink = MakeCom<kestra::test::StreamSink>();
    const auto source = MakeCom<TestSource>(VorbisPacketType(1, 8000), 4096);
    CMediaType byteStream;
    byteStream.InitMediaType();
    byteStream.SetType(&MEDIATYPE_Stream);
    byteStream.SetSubtype(&MEDIASUBTYPE_Ogg);
    const auto byteSource = MakeCom<TestSource>(byteStream, 4096);
    // A Vorbis packet type with rate 0, which the input must refuse.
    CMediaType noRate = VorbisPacketType(1, 0);
    const auto noRateSource = MakeCom<TestSource>(noRate, 4096);
    const DisconnectOnExit teardown { mux.Get(), sink.Get(), source.Get(), byteSource.Get(),
        noRateSource.Get() };
    // A new mux has its output at pin 0 plus one free input; index 3 is past the end and returns
    // null.
    EXPECT_EQ(mux->GetPinCount(), 2);
    EXPECT_EQ(mux->GetPin(3), nullptr);
    ASSERT_EQ(mux->GetPin(0)->Connect(sink->GetPin(0), nullptr), S_OK);
    EXPECT_EQ(static_cast<CBasePin*>(mux->GetPin(1))->Name(), L"Stream 0");

    // Nothing connected to the inputs: the output ends as soon as the graph runs.
    ASSERT_EQ(RunFilters({ sink.Get(), mux.Get() }), S_OK);
    EXPECT_EQ(sink->endOfStreams(), 1);
    EXPECT_TRUE(sink->bytes().empty());
    ASSERT_EQ(StopFilters({ mux.Get(), sink.Get() }), S_OK);

    // Connecting the only free input adds another free input, "Stream 1", at pin 2.
    ASSERT_EQ(source->Pin()->Connect(mux->GetPin(1), nullptr), S_OK);
    EXPECT_EQ(mux->GetPinCount(), 3);
    EXPECT_EQ(static_cast<CBasePin*>(mux->GetPin(2))->Name(), L"Stream 1");

    EXPECT_TRUE(FAILED(byteSource->Pin()->Connect(mux->GetPin(2), nullptr))) << "a byte stream is no packet stream";
    EXPECT_TRUE(FAILED(noRateSource->Pin()->Connect(mux->GetPin(2), nullptr))) << "granules need a rate";
    // Refused connections leave the pin count unchanged.
    EXPECT_EQ(mux->GetPinCount(), 3);
}

TEST(COggMux, TwoStreamsFromTwoThreadsInterleaveByPageTime)
{
    const int frames0 = 3 * 44100, frames1 = 2 * 32000;
    const auto packets0 = EncodeVorbis(1, 44100, TestTone(1, 44100, frames0));
    const auto packets1 = EncodeVorbis(1, 32000, TestTone(1, 32000, frames1));
    // Two inputs with different rates, fed from separate threads below.
    PacketMux m({ 44100, 32000 });
    ASSERT_EQ(m.Run(), S_OK);
    std::thread t0([&] { m.Feed(0, packets0); });
    std::thread t1([&] { m.Feed(1, packets1); });
    t0.join();
    t1.join();
    EXPECT_EQ(m.sink->endOfStreams(), 1);

    const auto file = m.sink->bytes();
    const auto pages = ParseOggPages(file);
    ASSERT_GT(pages.size(), 8u);
    EXPECT_TRUE(pages[0].bos && pages[0].serial == 0);
    EXPECT_TRUE(pages[1].bos && pages[1].serial == 1);
    // Page times from the pages themselves: headers first, then the time of
    // the first frame on each page (the end of the page before it in its stream).
    std::map<int, int64_t> previousGranule { { 0, 0 }, { 1, 0 } };
    const std::map<int, int64_t> rate { { 0, 44100 }, { 1, 32000 } };
    int64_t lastTime = std::numeric_limits<int64_t>::min();
    for (const auto& p : pages) {
        if (p.pageNo >= 3) {
            const int64_t time = FramesToTime(previousGranule[p.serial], rate.at(p.serial));
            EXPECT_GE(time, lastTime) << "page " << p.pageNo << " of stream " << p.serial;
            lastTime = time;
        }
        // Updated for every page, headers included, so the first audio page of each stream starts
        // from granule 0.
        previousGranule[p.serial] = p.granule;
    }
    ExpectOnePagePerSampleAtItsBytePosition(*m.sink);
    const auto decoded = DecodeVorbisStreams(file);
    EXPECT_EQ(decoded.at(0).pcm.at(0).size(), static_cast<size_t>(frames0));
    EXPECT_EQ(decoded.at(1).pcm.at(0).size(), static_cast<size_t>(frames1));
}

TEST(COggMux, AStalledStreamHoldsTheOtherOnceAndStopDropsWhatIsQueued)
{
    const auto packets0 = EncodeVorbis(1, 44100, TestTone(1, 44100, 2 * 44100));
    const auto headers1 = EncodeVorbis(1, 44100, {});
    PacketMux m({ 44100, 44100 });
    ASSERT_EQ(m.Run(), S_OK);
    Clock::duration took {};
    // Thread t1 is started first and sends only stream 1's headers, leaving it stalled.
    std::thread t1([&] { m.Feed(1, { headers1[0], headers1[1], headers1[2] }, false); });
    std::thread t0([&] {
        const auto start = Clock::now();
        m.Feed(0, packets0);
        took = Clock::now() - start;
    });
    t0.join();
    t1.join();
    EXPECT_GE(took, 2000ms);
    EXPECT_LT(took, 10s) << "one or two waits per run, not one per packet";
    // Without stream 1's end, the output cannot end either.
    EXPECT_EQ(m.sink->endOfStreams(), 0) << "stream 1 has not ended";

    // Stop discards what is queued instead of writing it.
    ASSERT_EQ(m.Stop(), S_OK);
    const auto pages = ParseOggPages(m.sink->bytes());
    // Only header pages reached the file, and no page carries the end flag.
    for (const auto& p : pages) {
        EXPECT_LT(p.pageNo, 3) << "stream 0's audio waited for stream 1 and was dropped at Stop";
        EXPECT_FALSE(p.eos);
    }
    // Input pin 1 carries stream 0, since pin 0 is the output; its queue is empty after Stop.
    EXPECT_EQ(static_cast<COggMuxInputPin*>(m.mux->GetPin(1))->Stream().Queue().Count(), 0u);
}

TEST(COggMux, APlainStopEndsTheFileAtTheLastPageWritten)
{
    // How a recording ends: Stop, no end of stream through the chain.
    VorbisChain chain({ .channels = 2, .rate = 44100 });
    ASSERT_EQ(chain.Run(), S_OK);
    const int frames = 3 * 44100;
    const auto pcm = ToPcm16(TestTone(2, 44100, frames));
    for (int at = 0; at < frames; at += 4410)
        ASSERT_EQ(chain.Push({ pcm.begin() + at * 2, pcm.begin() + (at + 4410) * 2 }, at), S_OK);
    // Stop without End is the whole shutdown here.
    ASSERT_EQ(chain.Stop(), S_OK);
    EXPECT_EQ(chain.file->endOfStreams(), 0);

    const auto file = chain.file->bytes();
    const auto pages = ParseOggPages(file);
    ASSERT_GT(pages.size(), 3u);
    for (const auto& p : pages)
        EXPECT_FALSE(p.eos);
    const auto decoded = DecodeVorbisStreams(file);
    const size_t got = decoded.at(0).pcm.at(0).size();
    EXPECT_GT(got, 0u);
    // Frames still inside the encoder and the queues at Stop are missing from the file.
    EXPECT_LT(got, static_cast<size_t>(frames)) << "what the encoder and the queues held is not written";
    // The decoder never yields more frames than the last written granule declares.
    EXPECT_LE(static_cast<int64_t>(got), pages.back().granule);

    // The next run starts a new stream from page 0 at byte 0.
    const size_t firstRun = chain.file->stamps().size();
    ASSERT_EQ(chain.Run(), S_OK);
    ASSERT_EQ(chain.End(), S_OK);
    EXPECT_EQ(chain.file->endOfStreams(), 1);
    const auto& stamps = chain.file->stamps();
    ASSERT_GT(stamps.size(), firstRun);
    // The second run's first sample starts again at byte 0.
    EXPECT_EQ(stamps[firstRun].first, 0);
    const auto& bytes = chain.file->bytes();
    // That first sample is one page: page 0 with the beginning-of-stream flag.
    const auto restart = ParseOggPages({ bytes.begin(), bytes.begin() + stamps[firstRun].second });
    ASSERT_EQ(restart.size(), 1u);
    EXPECT_TRUE(restart[0].bos);
    EXPECT_EQ(restart[0].pageNo, 0);
}

TEST(COggMux, ReportsWhereTheWritingIsInTimeOrBytes)
{
    const auto packets = EncodeVorbis(1, 44100, TestTone(1, 44100, 4 * 44100));
    PacketMux m({ 44100 });
    ComPtr<IMediaSeeking> seeking;
    // IMediaSeeking is obtained from output pin 0 and answers for the whole filter.
    ASSERT_EQ(ComPtr<IPin>(m.mux->GetPin(0)).As(&seeking), S_OK) << "the output pin answers for the filter";
    DWORD caps = 0;
    ASSERT_EQ(seeking->GetCapabilities(&caps), S_OK);
    EXPECT_EQ(caps, 0x38u);
    DWORD want = AM_SEEKING_CanGetDuration;
    // A supported capability bit gives S_OK, an unsupported one S_FALSE.
    EXPECT_EQ(seeking->CheckCapabilities(&want), S_OK);
    want = AM_SEEKING_CanSeekAbsolute;
    EXPECT_EQ(seeking->CheckCapabilities(&want), S_FALSE);
    // Byte positions are offered but frames are not; setting the frame format returns S_FALSE and
    // leaves media time in use.
    EXPECT_EQ(seeking->IsFormatSupported(&TIME_FORMAT_BYTE), S_OK);
    EXPECT_EQ(seeking->IsFormatSupported(&TIME_FORMAT_FRAME), S_FALSE);
    EXPECT_EQ(seeking->SetTimeFormat(&TIME_FORMAT_FRAME), S_FALSE);
    EXPECT_EQ(seeking->IsUsingTimeFormat(&TIME_FORMAT_MEDIA_TIME), S_OK);
    LONGLONG value = 0;
    // With a null target format the current format, media time, is used, so the value passes
    // through unchanged.
    EXPECT_EQ(seeking->ConvertTimeFormat(&value, nullptr, 1234, &TIME_FORMAT_MEDIA_TIME), S_OK);
    EXPECT_EQ(value, 1234);
    EXPECT_EQ(seeking->ConvertTimeFormat(&value, &TIME_FORMAT_BYTE, 1, nullptr), E_INVALIDARG);
    EXPECT_EQ(seeking->SetRate(1.0), E_NOTIMPL);

    ASSERT_EQ(m.Run(), S_OK);
    m.Feed(0, packets);
    LONGLONG time = 0;
    // Read in media time after all packets have been fed.
    ASSERT_EQ(seeking->GetCurrentPosition(&time), S_OK);
    // The time of the last page written: of its first segment, from where
    // the page before it ended up to the end of the packet it continues.
    const auto pages = ParseOggPages(m.sink->bytes());
    ASSERT_GE(pages.size(), 5u);
    // The position lies between the end of the page before the last and the end of the last page.
    EXPECT_GE(time, FramesToTime(pages[pages.size() - 2].granule, 44100));
    EXPECT_LT(time, FramesToTime(pages.back().granule, 44100));
    ASSERT_EQ(seeking->SetTimeFormat(&TIME_FORMAT_BYTE), S_OK);
    LONGLONG bytes = 0;
    ASSERT_EQ(seeking->GetCurrentPosition(&bytes), S_OK);
    // In byte format the position is the total number of bytes delivered to the sink.
    EXPECT_EQ(static_cast<size_t>(bytes), m.sink->bytes().size());
    EXPECT_EQ(seeking->GetDuration(&value), E_FAIL) << "durations only in media time";
}
