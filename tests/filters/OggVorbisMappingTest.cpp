/*
 * Checks how Vorbis packets, timed as the encoder filter times them, become Ogg pages through
 * OggVorbisMapping and OggLogicalStream. The fixture passes each packet to the mapping first, then
 * to the stream with the granule the mapping assigns. It copies every page the stream releases,
 * with the time the mapping gives it. The first test covers header placement, page times and the
 * end flag. The second checks that the comment header written is the one libvorbis makes from an
 * empty vorbis_comment, whatever the encoder sent.
 */
#include "filters/OggLogicalStream.h"
#include "filters/OggStreamMapping.h"
#include "filters/TimeScale.h"
#include "tests/filters/OggTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>
#include <vorbis/codec.h>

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

    // The mapping prepares the packet before the stream sees it, because both the granule passed
    // to PacketIn and the flushPage request passed to TakePages come from the prepared packet. A
    // failed PacketIn returns from Write at once through ASSERT_TRUE.
    void Write(const unsigned char* data, long length, int64_t start, bool eos)
    {
        OggPendingPacket packet;
        packet.Assign(data, static_cast<size_t>(length));
        packet.start = start;
        mapping.PrepareReceived(packet);
        ASSERT_TRUE(
            stream.PacketIn(packet.Data(), static_cast<long>(packet.length), mapping.Granule(packet), eos));
        // Header and body are copied into one buffer, so the tests can read the segment count at
        // byte 26 and find the body at 27 plus that count.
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

    // The packets of a test tone; the comment header replaced when given.
    void EncodeTone(int frames, const std::vector<unsigned char>& commentHeader = {})
    {
        // The tone is mono at quality 0.4. The first three packets are the headers, so packets[1]
        // is the comment header.
        auto packets = EncodeVorbis(1, kRate, TestTone(1, kRate, frames), 0.4f);
        if (!commentHeader.empty())
            packets[1].bytes = commentHeader;
        // Only the last packet is written with eos set.
        for (size_t i = 0; i < packets.size(); ++i)
            Write(packets[i].bytes.data(), static_cast<long>(packets[i].bytes.size()), packets[i].start,
                i + 1 == packets.size());
        // After the end packet, a forced TakePages must find nothing; a page still held back fails
        // the test.
        stream.TakePages(true, [](const ogg_page&, int64_t) { FAIL() << "a page was left in the stream"; });
    }

    OggVorbisMapping mapping { kRate };
    OggLogicalStream stream;
    std::vector<Page> pages;
};

} // namespace

TEST_F(VorbisStreamFixture, HeadersOnPagesZeroToTwoThenTimedAudioPagesAndAnEndPage)
{
    stream.Init(7);
    EncodeTone(3 * kRate);
    ASSERT_GT(pages.size(), 4u);
    for (int n = 0; n < 3; ++n) {
        EXPECT_EQ(pages[n].pageNo, n);
        EXPECT_EQ(pages[n].granule, 0);
        EXPECT_EQ(pages[n].packets, 1) << "each header alone on its page";
        // Header pages are expected at times -3, -2 and -1, all below the first audio page's time
        // of 0.
        EXPECT_EQ(pages[n].time, n - 3);
        // The first body byte is the Vorbis packet type, expected to be 1, 3 and 5 in turn.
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
            // Each audio page must be timed before its granule's time. For example, the final
            // granule 132300 at 44100 Hz is 30 000 000 units, so that page's time must be lower.
            EXPECT_LT(pages[n].time, FramesToTime(pages[n].granule, kRate));
            lastTime = pages[n].time;
        }
    }
    EXPECT_EQ(pages[3].time, 0) << "the first audio page opens at granule 0";
    // The last granule counts every frame: 3 × 44100 = 132300.
    EXPECT_EQ(pages.back().granule, 3 * kRate);
}

TEST_F(VorbisStreamFixture, TheCommentHeaderCarriesOnlyTheVendorString)
{
    // A header carrying a TITLE tag replaces the encoder's comment header, to show that the tag is
    // dropped on the way to the page.
    vorbis_comment tagged;
    vorbis_comment_init(&tagged);
    vorbis_comment_add_tag(&tagged, "TITLE", "should not reach the file");
    ogg_packet taggedHeader;
    vorbis_commentheader_out(&tagged, &taggedHeader);

    stream.Init(0);
    EncodeTone(1000, { taggedHeader.packet, taggedHeader.packet + taggedHeader.bytes });

    vorbis_comment empty;
    vorbis_comment_init(&empty);
    ogg_packet expected;
    vorbis_commentheader_out(&empty, &expected);
    const std::vector<unsigned char>& page1 = pages.at(1).bytes;
    // The page body is expected to hold that header alone. The size check runs first, so memcmp
    // never reads past the page.
    const size_t bodyStart = 27 + page1[26];
    ASSERT_EQ(page1.size() - bodyStart, static_cast<size_t>(expected.bytes));
    EXPECT_EQ(std::memcmp(page1.data() + bodyStart, expected.packet, expected.bytes), 0);

    // Both packets and both comment structures were allocated by libvorbis and are released here.
    ogg_packet_clear(&expected);
    ogg_packet_clear(&taggedHeader);
    vorbis_comment_clear(&empty);
    vorbis_comment_clear(&tagged);
}
