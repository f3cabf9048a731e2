/*
 * Exercises the multiplexer's per-stream objects without the filter around them. MuxHarness owns
 * the streams, acts as their host and lets an OggPageWriter append each finished page to one byte
 * vector, with that page's time in a parallel vector. Feed pushes a stream's packets through
 * Receive, then ends the stream unless told not to. When a page is produced, every stream's flow
 * control hears of the progress, and WriteReadyPages has the writer emit what it holds ready. The
 * tests feed streams from separate threads, then parse and decode the bytes to check page order,
 * numbering, end pages, frame counts, and how a stalled stream delays the others and releases
 * their queued pages when it ends.
 */
#include "filters/OggMuxStream.h"
#include "filters/OggPageWriter.h"
#include "tests/filters/OggTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// The multiplexer's streams and writer without the filter around them: pages
// go into one byte vector in the order they are written.
class MuxHarness : public OggMuxHost {
public:
    // Creates `count` streams with indexes 0 to count-1, each with this harness as host. m_owned
    // keeps them alive while `streams` holds the raw pointers that the writer and the tests use;
    // the writer gets the list only after it is complete.
    explicit MuxHarness(int count)
    {
        for (int i = 0; i < count; ++i) {
            m_owned.push_back(std::make_unique<OggMuxStream>(i, *this));
            streams.push_back(m_owned.back().get());
        }
        writer.SetStreams(streams);
    }

    // Every test calls Start for each stream before feeding it, giving the stream a mapping built
    // with its sample rate.
    void Start(int index, int rate) { streams[index]->Start(std::make_unique<OggVorbisMapping>(rate)); }

    // With `end` false the stream is left open, which is how the stall tests keep a stream from
    // ever finishing.
    void Feed(int index, const std::vector<TimedPacket>& packets, bool end = true)
    {
        // Each packet passes p.start in both time arguments; a failing Receive or EndOfStream
        // returns from Feed at once, because an ASSERT returns from the enclosing void function.
        for (const TimedPacket& p : packets)
            ASSERT_TRUE(streams[index]->Receive(p.bytes.data(), p.bytes.size(), p.start, p.start, true));
        if (end) {
            ASSERT_TRUE(streams[index]->EndOfStream());
        }
    }

    // Any page from any stream counts as progress for all of them, so streams held by the flow
    // control can be released by another stream's output.
    void NotePageProduced() override
    {
        for (OggMuxStream* s : streams)
            s->Flow().NoteProgress();
    }

    // For each page the writer hands over, header and body are appended back to back and the page
    // time is recorded. The two vectors stay parallel, so pageTimes[i] belongs to the i-th page in
    // `bytes`.
    void WriteReadyPages() override
    {
        writer.WriteReady([this](const OggPageNode& page) {
            bytes.insert(bytes.end(), page.header.get(), page.header.get() + page.headerLength);
            bytes.insert(bytes.end(), page.body.get(), page.body.get() + page.bodyLength);
            pageTimes.push_back(page.pageTime);
            return true;
        });
    }

    std::vector<OggMuxStream*> streams;
    OggPageWriter writer;
    std::vector<unsigned char> bytes; // with the writer's lock while streaming
    std::vector<int64_t> pageTimes; // likewise

private:
    std::vector<std::unique_ptr<OggMuxStream>> m_owned;
};

} // namespace

TEST(OggMuxStream, TwoStreamsOnTheirOwnThreadsInterleaveByPageTime)
{
    // 2 s of mono at 44100 (88200 frames) against 3 s of stereo at 22050 (66150 frames), so the
    // two streams differ in rate, length and channel count.
    const int frames0 = 2 * 44100, frames1 = 3 * 22050;
    const auto packets0 = EncodeVorbis(1, 44100, TestTone(1, 44100, frames0));
    const auto packets1 = EncodeVorbis(2, 22050, TestTone(2, 22050, frames1));
    MuxHarness mux(2);
    mux.Start(0, 44100);
    mux.Start(1, 22050);
    std::thread t0([&] { mux.Feed(0, packets0); });
    std::thread t1([&] { mux.Feed(1, packets1); });
    t0.join();
    t1.join();

    const auto pages = ParseOggPages(mux.bytes);
    // One recorded time per parsed page shows the writer emitted each page exactly once.
    ASSERT_EQ(pages.size(), mux.pageTimes.size());
    // Across both streams, page times never go backwards in file order.
    for (size_t i = 1; i < mux.pageTimes.size(); ++i)
        EXPECT_LE(mux.pageTimes[i - 1], mux.pageTimes[i]) << "page " << i;
    // Both beginning-of-stream pages lead the file; each stream ends with its own end page.
    EXPECT_TRUE(pages[0].bos && pages[1].bos);
    EXPECT_EQ(pages[0].serial, 0);
    EXPECT_EQ(pages[1].serial, 1) << "equal header times: stream 0 first";
    // Per serial, page numbers must run 0, 1, 2, … without gaps, and that serial's last page must
    // carry the end flag.
    for (int serial : { 0, 1 }) {
        int count = 0;
        bool lastWasEnd = false;
        for (const auto& p : pages)
            if (p.serial == serial) {
                EXPECT_EQ(p.pageNo, count++);
                lastWasEnd = p.eos;
            }
        EXPECT_TRUE(lastWasEnd) << serial;
    }
    const auto decoded = DecodeVorbisStreams(mux.bytes);
    ASSERT_EQ(decoded.size(), 2u);
    // The exact frame counts show that no packet was lost or duplicated in the interleaving.
    EXPECT_EQ(decoded.at(0).pcm.at(0).size(), static_cast<size_t>(frames0));
    EXPECT_EQ(decoded.at(1).channels, 2);
    EXPECT_EQ(decoded.at(1).pcm.at(1).size(), static_cast<size_t>(frames1));
}

TEST(OggMuxStream, AStalledStreamHoldsTheOthersForOneWaitThenTheirPagesWaitInTheQueue)
{
    const int frames = 44100;
    const auto packets0 = EncodeVorbis(1, 44100, TestTone(1, 44100, frames));
    // With no tone, EncodeVorbis still yields the header packets; stream 1 gets only the first
    // three and never ends.
    const auto headers1 = EncodeVorbis(1, 44100, {});
    MuxHarness mux(2);
    mux.Start(0, 44100);
    mux.Start(1, 44100);
    Clock::duration took {};
    std::thread t0([&] {
        const auto start = Clock::now();
        mux.Feed(0, packets0);
        took = Clock::now() - start;
    });
    std::thread t1([&] { mux.Feed(1, { headers1[0], headers1[1], headers1[2] }, false); }); // then stalls
    t1.join();
    t0.join();
    // Stream 0 is held for at least one wait period while stream 1 produces nothing.
    EXPECT_GE(took, 2000ms);
    // A page produced elsewhere during the first period earns one more; then
    // no later packet of the run waits (waiting per packet would take minutes).
    EXPECT_LT(took, 10s);
    // After the wait, stream 0's flow control has waiting switched off, so its remaining packets
    // go through without delay.
    EXPECT_FALSE(mux.streams[0]->Flow().IsWaitEnabled());
    // A page number below 3 means only the three header pages of each stream reached the file;
    // stream 0's audio pages are held back.
    for (const auto& p : ParseOggPages(mux.bytes))
        EXPECT_LT(p.pageNo, 3) << "no audio page while stream 1 lags: serial " << p.serial;
    // The held pages sit in stream 0's queue rather than being dropped.
    EXPECT_GT(mux.streams[0]->Queue().Count(), 0u);

    // The stalled stream ends: everything queued is written, in order.
    ASSERT_TRUE(mux.streams[1]->EndOfStream());
    // Ending stream 1 drains stream 0's queue completely, and the decoded count shows every frame
    // arrived.
    EXPECT_EQ(mux.streams[0]->Queue().Count(), 0u);
    const auto decoded = DecodeVorbisStreams(mux.bytes);
    EXPECT_EQ(decoded.at(0).pcm.at(0).size(), static_cast<size_t>(frames));
    for (size_t i = 1; i < mux.pageTimes.size(); ++i)
        EXPECT_LE(mux.pageTimes[i - 1], mux.pageTimes[i]);
}

TEST(OggMuxStream, AStreamThatEndsFirstHasItsLaterPagesWrittenWhenTheLastStreamEnds)
{
    // Stream 0 is longer and finishes feeding first; stream 1 then ends earlier in time.
    const auto packets0 = EncodeVorbis(1, 44100, TestTone(1, 44100, 3 * 44100));
    // Stream 1 is half a second (22050 frames), against stream 0's three seconds.
    const auto packets1 = EncodeVorbis(1, 44100, TestTone(1, 44100, 44100 / 2));
    MuxHarness mux(2);
    mux.Start(0, 44100);
    mux.Start(1, 44100);
    std::thread t0([&] { mux.Feed(0, packets0); });
    // The head start lets thread t0 feed much of stream 0 before stream 1 begins.
    std::this_thread::sleep_for(100ms);
    mux.Feed(1, packets1);
    t0.join();
    const auto decoded = DecodeVorbisStreams(mux.bytes);
    EXPECT_EQ(decoded.at(0).pcm.at(0).size(), 3u * 44100);
    EXPECT_EQ(decoded.at(1).pcm.at(0).size(), 44100u / 2);
    // Once both streams have ended, neither queue holds a page.
    EXPECT_EQ(mux.streams[0]->Queue().Count() + mux.streams[1]->Queue().Count(), 0u);
}
