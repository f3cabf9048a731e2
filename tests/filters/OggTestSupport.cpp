/*
 * Makes Vorbis test material and reads it back: a sine tone, an encode into packets stamped with
 * times, a raw scan of a file's pages, and a libvorbis decode of every stream keyed by serial.
 * EncodeVorbis output is what tests multiplex into files. ParseOggPages checks page framing and
 * reports page offsets and granules. DecodeVorbisStreams gives the full decode that playback and
 * seek results are compared against.
 */
#include "tests/filters/OggTestSupport.h"

#include "filters/TimeScale.h"
#include "filters/VorbisEncoderState.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <ogg/ogg.h>
#include <vorbis/codec.h>

// Interleaved frames at amplitude 0.4, where channel c sounds at 220·(c+1) Hz; for example,
// channel 1 at 440 Hz.
std::vector<float> TestTone(int channels, int rate, int frames)
{
    std::vector<float> pcm(static_cast<size_t>(channels) * frames);
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            pcm[static_cast<size_t>(i) * channels + c]
                = 0.4f * std::sin(2.0f * 3.14159265f * (220.0f * (c + 1)) * i / rate);
    return pcm;
}

// Returns the three headers with time 0, then the data packets, each stamped with its granule
// position converted to time at `rate`.
std::vector<TimedPacket> EncodeVorbis(int channels, int rate, const std::vector<float>& pcm, float quality)
{
    VorbisFormatBlock format;
    format.nChannels = static_cast<uint16_t>(channels);
    format.nSamplesPerSec = static_cast<uint32_t>(rate);
    format.Quality = quality;
    VorbisEncoderState encoder;
    EXPECT_TRUE(encoder.Open(format));
    std::vector<TimedPacket> packets;
    ogg_packet headers[3];
    encoder.Headers(headers[0], headers[1], headers[2]);
    for (const ogg_packet& h : headers)
        packets.push_back({ { h.packet, h.packet + h.bytes }, 0 });
    // The input is interleaved but the encoder buffer is planar, one array per channel, so samples
    // are spread across channels. Empty input skips the buffer.
    const int frames = static_cast<int>(pcm.size() / channels);
    if (frames > 0) {
        float** buffer = encoder.Buffer(frames);
        for (int i = 0; i < frames; ++i)
            for (int c = 0; c < channels; ++c)
                buffer[c][i] = pcm[static_cast<size_t>(i) * channels + c];
        encoder.Wrote(frames);
    }
    // Writing zero frames comes after any data and before packets are drained, mirroring
    // libvorbis, where a zero-length write ends the input.
    encoder.Wrote(0);
    ogg_packet packet;
    while (encoder.NextPacket(packet))
        packets.push_back(
            { { packet.packet, packet.packet + packet.bytes }, FramesToTime(packet.granulepos, rate) });
    return packets;
}

// Walks the pages by their fixed layout. There are 27 header bytes, byte 26 holds the segment
// count, and the lacing values follow. The body is the sum of the lacing values. A lacing value
// below 255 ends a packet: for lacing 255,255,10 the body is 520 bytes and one packet ends on the
// page.
std::vector<OggPageInfo> ParseOggPages(const std::vector<unsigned char>& bytes)
{
    std::vector<OggPageInfo> pages;
    size_t offset = 0;
    while (offset < bytes.size()) {
        // A missing "OggS" capture pattern, or fewer than 27 bytes left, is reported as a test
        // failure and stops the walk; checksums are not checked.
        if (bytes.size() - offset < 27 || std::memcmp(&bytes[offset], "OggS", 4) != 0) {
            ADD_FAILURE() << "no page at byte " << offset;
            break;
        }
        const size_t segments = bytes[offset + 26];
        size_t body = 0;
        int packets = 0;
        for (size_t s = 0; s < segments; ++s) {
            body += bytes[offset + 27 + s];
            packets += bytes[offset + 27 + s] < 255;
        }
        // The ogg_page points into `bytes` without copying, only so libogg's accessors can read
        // the header fields.
        ogg_page page;
        page.header = const_cast<unsigned char*>(&bytes[offset]);
        page.header_len = static_cast<long>(27 + segments);
        page.body = const_cast<unsigned char*>(&bytes[offset + 27 + segments]);
        page.body_len = static_cast<long>(body);
        pages.push_back({ ogg_page_serialno(&page), ogg_page_pageno(&page), ogg_page_granulepos(&page),
            ogg_page_bos(&page) != 0, ogg_page_eos(&page) != 0, packets, offset, 27 + segments + body,
            offset + 27 + segments });
        offset += 27 + segments + body;
    }
    return pages;
}

namespace {

// Holds one stream's libogg and libvorbis state. dsp and block are set up only after three
// headers, so the destructor clears them only when synthesis is set.
struct VorbisReader {
    VorbisReader(int serial)
    {
        ogg_stream_init(&stream, serial);
        vorbis_info_init(&info);
        vorbis_comment_init(&comment);
    }
    ~VorbisReader()
    {
        if (synthesis) {
            vorbis_block_clear(&block);
            vorbis_dsp_clear(&dsp);
        }
        vorbis_comment_clear(&comment);
        vorbis_info_clear(&info);
        ogg_stream_clear(&stream);
    }
    ogg_stream_state stream;
    vorbis_info info;
    vorbis_comment comment;
    vorbis_dsp_state dsp;
    vorbis_block block;
    int headers = 0;
    bool synthesis = false;
};

} // namespace

// The whole file goes into the sync buffer at once, and pages are routed to a reader per serial.
// Each stream's first three packets are headers; after the third, synthesis starts and the format
// and comments are recorded. Every later packet is synthesized, and its PCM is appended per
// channel.
std::map<int, DecodedVorbis> DecodeVorbisStreams(const std::vector<unsigned char>& bytes)
{
    std::map<int, std::unique_ptr<VorbisReader>> readers;
    std::map<int, DecodedVorbis> decoded;
    ogg_sync_state sync;
    ogg_sync_init(&sync);
    char* in = ogg_sync_buffer(&sync, static_cast<long>(bytes.size()));
    std::memcpy(in, bytes.data(), bytes.size());
    ogg_sync_wrote(&sync, static_cast<long>(bytes.size()));
    ogg_page page;
    while (ogg_sync_pageout(&sync, &page) == 1) {
        const int serial = ogg_page_serialno(&page);
        auto& reader = readers[serial];
        if (!reader)
            reader = std::make_unique<VorbisReader>(serial);
        DecodedVorbis& out = decoded[serial];
        ogg_stream_pagein(&reader->stream, &page);
        ogg_packet packet;
        while (ogg_stream_packetout(&reader->stream, &packet) == 1) {
            if (reader->headers < 3) {
                EXPECT_EQ(vorbis_synthesis_headerin(&reader->info, &reader->comment, &packet), 0);
                if (++reader->headers == 3) {
                    vorbis_synthesis_init(&reader->dsp, &reader->info);
                    vorbis_block_init(&reader->dsp, &reader->block);
                    reader->synthesis = true;
                    out.channels = reader->info.channels;
                    out.rate = reader->info.rate;
                    out.pcm.resize(out.channels);
                    // A null vendor string is stored as empty.
                    out.vendor = reader->comment.vendor ? reader->comment.vendor : "";
                    for (int i = 0; i < reader->comment.comments; ++i)
                        out.comments.emplace_back(reader->comment.user_comments[i]);
                }
                continue;
            }
            // A packet that fails synthesis is not fed in, but any PCM already pending is still
            // drained.
            if (vorbis_synthesis(&reader->block, &packet) == 0)
                vorbis_synthesis_blockin(&reader->dsp, &reader->block);
            float** pcm;
            int n;
            while ((n = vorbis_synthesis_pcmout(&reader->dsp, &pcm)) > 0) {
                for (int c = 0; c < out.channels; ++c)
                    out.pcm[c].insert(out.pcm[c].end(), pcm[c], pcm[c] + n);
                vorbis_synthesis_read(&reader->dsp, n);
            }
        }
    }
    ogg_sync_clear(&sync);
    return decoded;
}
