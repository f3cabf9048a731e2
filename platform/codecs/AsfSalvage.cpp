/*
 * Copies the audio of an unfinished or damaged ASF capture into a new ASF file. The demuxer reads
 * the capture, an ASF muxer gets one output stream per audio stream with its codec parameters
 * copied, and a map ties input stream indexes to output ones. Packets pass through unchanged apart
 * from stream index and timestamps, in read order, until the first damaged or cut-short one. The
 * trailer is written and the file closed only when at least one packet got through.
 */
#include "platform/codecs/AsfSalvage.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/error.h>
}

#include <memory>
#include <vector>

namespace kestra::codecs {

namespace {

struct InputCloser {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
// The muxer's context does not close the I/O it is given, so the closer closes pb when avio_open
// got that far, then frees the context.
struct OutputCloser {
    void operator()(AVFormatContext* context) const
    {
        if (context->pb)
            avio_closep(&context->pb);
        avformat_free_context(context);
    }
};
struct PacketFree {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};

std::string AvText(int error)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(error, text, sizeof text);
    return text;
}

} // namespace

bool SalvageAsf(const std::string& capture, const std::string& out, double& seconds, std::string& error)
{
    // "file:" so that a colon in a folder name is not taken for a protocol.
    AVFormatContext* opened = nullptr;
    // The ASF demuxer is named rather than probed from the file's content.
    int result = avformat_open_input(&opened, ("file:" + capture).c_str(), av_find_input_format("asf"), nullptr);
    if (result < 0) {
        error = "it is not a readable ASF file (" + AvText(result) + ")";
        return false;
    }
    std::unique_ptr<AVFormatContext, InputCloser> input(opened);

    AVFormatContext* created = nullptr;
    result = avformat_alloc_output_context2(&created, nullptr, "asf", nullptr);
    if (result < 0) {
        error = AvText(result);
        return false;
    }
    std::unique_ptr<AVFormatContext, OutputCloser> output(created);
    // Input stream index -> output stream index (-1: not audio, dropped).
    std::vector<int> map(input->nb_streams, -1);
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        const AVStream* in = input->streams[i];
        if (in->codecpar->codec_type != AVMEDIA_TYPE_AUDIO)
            continue;
        AVStream* stream = avformat_new_stream(output.get(), nullptr);
        if (!stream || avcodec_parameters_copy(stream->codecpar, in->codecpar) < 0) {
            error = AvText(AVERROR(ENOMEM));
            return false;
        }
        // A zero tag lets the ASF muxer choose the tag for the codec instead of keeping the
        // input's.
        stream->codecpar->codec_tag = 0;
        stream->time_base = in->time_base;
        map[i] = stream->index;
    }
    if (output->nb_streams == 0) {
        error = "its header names no audio stream";
        return false;
    }
    result = avio_open(&output->pb, ("file:" + out).c_str(), AVIO_FLAG_WRITE);
    if (result >= 0)
        result = avformat_write_header(output.get(), nullptr);
    if (result < 0) {
        error = AvText(result);
        return false;
    }

    std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
    if (!packet) {
        error = AvText(AVERROR(ENOMEM));
        return false;
    }
    std::int64_t packets = 0;
    double first = 0, last = 0;
    // The packets that read cleanly: the first failure is where the file was
    // cut (or damaged), and nothing behind it is taken.
    while (av_read_frame(input.get(), packet.get()) >= 0) {
        if (packet->flags & AV_PKT_FLAG_CORRUPT)
            break;
        // A stream index outside the map is dropped like a non-audio stream.
        const int index = packet->stream_index < static_cast<int>(map.size()) ? map[packet->stream_index] : -1;
        if (index < 0) {
            av_packet_unref(packet.get());
            continue;
        }
        // The demuxer hands out the part of a packet that was written before
        // the file ended: a Windows Media Audio packet is one whole block.
        const int block = input->streams[packet->stream_index]->codecpar->block_align;
        // For example, with a block_align of 2230 a 1000-byte packet is the start of a block the
        // writer never finished, so reading stops there.
        if (block > 0 && packet->size < block)
            break;
        const AVRational base = input->streams[packet->stream_index]->time_base;
        if (packet->pts != AV_NOPTS_VALUE) {
            // With a time base of 1/1000, a pts of 3000 and a duration of 1000 give a start of 3.0
            // and an end of 4.0 seconds. first comes only from the first kept packet and stays 0
            // if that packet has no pts.
            const double start = static_cast<double>(packet->pts) * av_q2d(base);
            if (packets == 0)
                first = start;
            last = std::max(last, start + static_cast<double>(packet->duration) * av_q2d(base));
        }
        packet->stream_index = index;
        av_packet_rescale_ts(packet.get(), base, output->streams[index]->time_base);
        // The input's byte position says nothing about the output file.
        packet->pos = -1;
        result = av_interleaved_write_frame(output.get(), packet.get());
        if (result < 0) {
            error = AvText(result);
            return false;
        }
        ++packets;
    }
    if (packets == 0) {
        error = "it holds no complete audio packet";
        return false;
    }
    result = av_write_trailer(output.get());
    if (result >= 0)
        result = avio_closep(&output->pb);
    if (result < 0 || output->pb) {
        error = AvText(result);
        return false;
    }
    // When no kept packet had a pts both bounds stay 0 and the result is 0; the clamp keeps it
    // from going negative.
    seconds = std::max(0.0, last - first);
    return true;
}

} // namespace kestra::codecs
