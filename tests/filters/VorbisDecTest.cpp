// The Vorbis decoder driven packet by packet: one packet of look-ahead,
// headers before audio, re-initialisation at a discontinuity, and the gain
// from the comments.
#include "filters/VorbisDec.h"
#include "tests/filters/FilterTestSupport.h"
#include "tests/filters/OggTestSupport.h"
#include "tests/support/PcmSink.h"
#include "tests/filters/VorbisChain.h"

#include <gtest/gtest.h>

#include <vorbis/codec.h>

namespace {

using kestra::test::PcmSink;

constexpr int kRate = 44100;

// Packet source → decoder → PCM sink, running.
struct DecoderChain {
    explicit DecoderChain(int channels = 1)
        : source(MakeCom<TestSource>(VorbisPacketType(channels, kRate), 65536))
        , decoder(MakeCom<CVorbisDec>(nullptr))
        , sink(MakeCom<PcmSink>())
    {
        EXPECT_EQ(source->Pin()->Connect(decoder->GetPin(0), nullptr), S_OK);
        EXPECT_EQ(decoder->GetPin(1)->Connect(sink->Pin(), nullptr), S_OK);
        EXPECT_EQ(RunFilters({ sink.Get(), decoder.Get(), source.Get() }), S_OK);
    }
    ~DecoderChain()
    {
        StopFilters({ source.Get(), decoder.Get(), sink.Get() });
        DisconnectFilters({ source.Get(), decoder.Get(), sink.Get() });
    }
    HRESULT Push(const TimedPacket& p, bool discontinuity = false)
    {
        return source->Push(p.bytes.data(), p.bytes.size(), &p.start, &p.start, true, discontinuity);
    }
    size_t Frames() { return static_cast<size_t>(sink->Frames()); }

    ComPtr<TestSource> source;
    ComPtr<CVorbisDec> decoder;
    ComPtr<PcmSink> sink;
};

// The comment header of a stream whose only comment is `comment`.
std::vector<unsigned char> CommentHeader(const char* comment)
{
    vorbis_comment vc;
    vorbis_comment_init(&vc);
    vorbis_comment_add(&vc, comment);
    ogg_packet packet;
    vorbis_commentheader_out(&vc, &packet);
    std::vector<unsigned char> bytes(packet.packet, packet.packet + packet.bytes);
    ogg_packet_clear(&packet);
    vorbis_comment_clear(&vc);
    return bytes;
}

} // namespace

TEST(VorbisDec, DecodesEachPacketWhenTheNextArrivesAndTheLastAtEndOfStream)
{
    const int frames = 20000;
    const auto packets = EncodeVorbis(1, kRate, TestTone(1, kRate, frames));
    DecoderChain chain;
    for (const TimedPacket& p : packets)
        ASSERT_EQ(chain.Push(p), S_OK);
    const size_t beforeEnd = chain.Frames();
    EXPECT_LT(beforeEnd, static_cast<size_t>(frames));
    ASSERT_EQ(chain.source->PushEndOfStream(), S_OK);
    // The last packet, trimmed to its granule position, completes the frames.
    EXPECT_EQ(chain.Frames(), static_cast<size_t>(frames));
    EXPECT_EQ(chain.sink->EndOfStreams(), 1);
}

TEST(VorbisDec, AudioBeforeTheHeadersFails)
{
    const auto packets = EncodeVorbis(1, kRate, TestTone(1, kRate, 8000));
    DecoderChain chain;
    ASSERT_EQ(chain.Push(packets[0]), S_OK);
    ASSERT_EQ(chain.Push(packets[3]), S_OK); // held back
    // Decoding packet 3 needs the comment and setup headers.
    EXPECT_NE(chain.Push(packets[4]), S_OK);
    EXPECT_EQ(chain.Frames(), 0u);
}

// After a seek the splitter sends the headers again and marks the next
// audio packet as a discontinuity: decoding starts afresh there, with
// nothing left over from before.
TEST(VorbisDec, ADiscontinuityRestartsFromTheResentHeaders)
{
    const auto packets = EncodeVorbis(1, kRate, TestTone(1, kRate, 60000));
    const size_t resume = packets.size() / 2;
    DecoderChain fresh;
    for (size_t i = 0; i < 3; ++i)
        ASSERT_EQ(fresh.Push(packets[i]), S_OK);
    for (size_t i = resume; i < packets.size(); ++i)
        ASSERT_EQ(fresh.Push(packets[i], i == resume), S_OK);
    ASSERT_EQ(fresh.source->PushEndOfStream(), S_OK);

    DecoderChain seeking;
    for (size_t i = 0; i < resume + 5; ++i)
        ASSERT_EQ(seeking.Push(packets[i]), S_OK);
    // The packet held back is decoded when the headers come.
    for (size_t i = 0; i < 3; ++i)
        ASSERT_EQ(seeking.Push(packets[i]), S_OK);
    const size_t before = seeking.Frames();
    for (size_t i = resume; i < packets.size(); ++i)
        ASSERT_EQ(seeking.Push(packets[i], i == resume), S_OK);
    ASSERT_EQ(seeking.source->PushEndOfStream(), S_OK);

    const auto expected = fresh.sink->Channels().at(0);
    const auto got = seeking.sink->Channels().at(0);
    ASSERT_EQ(got.size(), before + expected.size());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), got.begin() + static_cast<long>(before)));
}

TEST(VorbisDec, GainComesFromTheComments)
{
    const auto packets = EncodeVorbis(1, kRate, TestTone(1, kRate, 10000));
    struct Case {
        const char* comment;
        float gain;
    };
    const Case cases[] = { { "POSTGAIN=0.5", 0.5f }, { "RERAZ_GAIN=2", 2.0f }, { "TITLE=none", 1.0f } };
    DecoderChain plain;
    for (const TimedPacket& p : packets)
        ASSERT_EQ(plain.Push(p), S_OK);
    ASSERT_EQ(plain.source->PushEndOfStream(), S_OK);
    const auto reference = plain.sink->Channels().at(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.comment);
        DecoderChain chain;
        auto withComment = packets;
        withComment[1].bytes = CommentHeader(c.comment);
        for (const TimedPacket& p : withComment)
            ASSERT_EQ(chain.Push(p), S_OK);
        ASSERT_EQ(chain.source->PushEndOfStream(), S_OK);
        const auto got = chain.sink->Channels().at(0);
        ASSERT_EQ(got.size(), reference.size());
        for (size_t i = 0; i < got.size(); i += 97)
            EXPECT_FLOAT_EQ(got[i], reference[i] * c.gain);
    }
}
