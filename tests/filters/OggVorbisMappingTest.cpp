#include "filters/OggLogicalStream.h"
#include "filters/OggStreamMapping.h"
#include "filters/TimeScale.h"
#include "filters/VorbisEncoderState.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

struct Page {
    std::vector<unsigned char> bytes;
    int64_t pageNo, granule, time;
    int serial;
    bool bos, eos;
    int packets;
};

// Encoder packets as the Vorbis encoder filter times them, laid into one
// logical stream through the Vorbis mapping.
class VorbisStreamFixture : public ::testing::Test {
protected:
    static constexpr int kRate = 44100;

    void Write(const unsigned char* data, long length, int64_t start, bool eos)
    {
        OggPendingPacket packet;
        packet.Assign(data, static_cast<size_t>(length));
        packet.start = start;
        mapping.PrepareReceived(packet);
        ASSERT_TRUE(
            stream.PacketIn(packet.Data(), static_cast<long>(packet.length), mapping.Granule(packet), eos));
        stream.TakePages(packet.flushPage, [this](const ogg_page& p, int64_t opening) {
            Page page;
            page.bytes.assign(p.header, p.header + p.header_len);
            page.bytes.insert(page.bytes.end(), p.body, p.body + p.body_len);
            page.pageNo = ogg_page_pageno(&p);
            page.granule = ogg_page_granulepos(&p);
            page.time = mapping.PageTime(page.pageNo, opening);
            page.serial = ogg_page_serialno(&p);
            page.bos = ogg_page_bos(&p) != 0;
            page.eos = ogg_page_eos(&p) != 0;
            page.packets = ogg_page_packets(&p);
            pages.push_back(std::move(page));
        });
    }

    void EncodeSine(int frames, const ogg_packet& commentHeader)
    {
        VorbisFormatBlock format;
        format.nChannels = 1;
        format.nSamplesPerSec = kRate;
        format.Quality = 0.4f;
        ASSERT_TRUE(encoder.Open(format));
        ogg_packet id, comment, setup;
        encoder.Headers(id, comment, setup);
        Write(id.packet, id.bytes, 0, false);
        Write(commentHeader.packet ? commentHeader.packet : comment.packet,
            commentHeader.packet ? commentHeader.bytes : comment.bytes, 0, false);
        Write(setup.packet, setup.bytes, 0, false);
        float** buffer = encoder.Buffer(frames);
        for (int i = 0; i < frames; ++i)
            buffer[0][i] = 0.3f * std::sin(i * 0.03f);
        encoder.Wrote(frames);
        encoder.Wrote(0);
        ogg_packet packet;
        std::vector<std::pair<std::vector<unsigned char>, int64_t>> audio;
        while (encoder.NextPacket(packet))
            audio.emplace_back(std::vector<unsigned char>(packet.packet, packet.packet + packet.bytes),
                FramesToTime(packet.granulepos, kRate));
        for (size_t i = 0; i < audio.size(); ++i)
            Write(audio[i].first.data(), static_cast<long>(audio[i].first.size()), audio[i].second,
                i + 1 == audio.size());
        stream.TakePages(true, [](const ogg_page&, int64_t) { FAIL() << "a page was left in the stream"; });
    }

    VorbisEncoderState encoder;
    OggVorbisMapping mapping { kRate };
    OggLogicalStream stream;
    std::vector<Page> pages;
};

} // namespace

TEST_F(VorbisStreamFixture, HeadersOnPagesZeroToTwoThenTimedAudioPagesAndAnEndPage)
{
    stream.Init(7);
    EncodeSine(3 * kRate, {});
    ASSERT_GT(pages.size(), 4u);
    for (int n = 0; n < 3; ++n) {
        EXPECT_EQ(pages[n].pageNo, n);
        EXPECT_EQ(pages[n].granule, 0);
        EXPECT_EQ(pages[n].packets, 1) << "each header alone on its page";
        EXPECT_EQ(pages[n].time, n - 3);
        EXPECT_EQ(pages[n].bytes[27 + pages[n].bytes[26]], 2 * n + 1) << "identification, comment, setup";
    }
    EXPECT_TRUE(pages[0].bos);
    EXPECT_FALSE(pages[1].bos);
    int64_t lastTime = -1;
    for (size_t n = 0; n < pages.size(); ++n) {
        EXPECT_EQ(pages[n].serial, 7);
        EXPECT_EQ(pages[n].eos, n + 1 == pages.size());
        if (n >= 3) {
            EXPECT_GE(pages[n].time, lastTime);
            EXPECT_LT(pages[n].time, FramesToTime(pages[n].granule, kRate));
            lastTime = pages[n].time;
        }
    }
    EXPECT_EQ(pages[3].time, 0) << "the first audio page opens at granule 0";
    EXPECT_EQ(pages.back().granule, 3 * kRate);
}

TEST_F(VorbisStreamFixture, TheCommentHeaderCarriesOnlyTheVendorString)
{
    vorbis_comment tagged;
    vorbis_comment_init(&tagged);
    vorbis_comment_add_tag(&tagged, "TITLE", "should not reach the file");
    ogg_packet taggedHeader;
    vorbis_commentheader_out(&tagged, &taggedHeader);

    stream.Init(0);
    EncodeSine(1000, taggedHeader);

    vorbis_comment empty;
    vorbis_comment_init(&empty);
    ogg_packet expected;
    vorbis_commentheader_out(&empty, &expected);
    const std::vector<unsigned char>& page1 = pages.at(1).bytes;
    const size_t bodyStart = 27 + page1[26];
    ASSERT_EQ(page1.size() - bodyStart, static_cast<size_t>(expected.bytes));
    EXPECT_EQ(std::memcmp(page1.data() + bodyStart, expected.packet, expected.bytes), 0);

    ogg_packet_clear(&expected);
    ogg_packet_clear(&taggedHeader);
    vorbis_comment_clear(&empty);
    vorbis_comment_clear(&tagged);
}
