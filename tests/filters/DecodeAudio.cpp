/*
 * Decodes the best audio stream of a file with FFmpeg into one float vector per channel, then
 * measures a channel by level and pitch. decodeAudioFile opens the container and picks the stream,
 * sends that stream's packets to the decoder, and drains every frame into DecodedAudio, converting
 * each sample with sampleAt. The unique_ptr deleters free the FFmpeg objects on every early
 * return. rms and toneFrequency then work on a single channel's vector.
 */
#include "tests/filters/DecodeAudio.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
#include <libavutil/samplefmt.h>
}

#include <cmath>
#include <memory>

namespace kestra::test {

namespace {

// FFmpeg's close and free functions take the address of the pointer and clear it, so each deleter
// hands over the address of its own copy.
struct FormatCloser {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct CodecFreer {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct PacketFreer {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameFreer {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};

// Planar frames keep each channel in its own plane, indexed by i; packed frames interleave
// channels in plane 0 at i * channels + channel. Integer samples are scaled to [-1, 1): a 16-bit
// 16384 becomes 0.5 and -32768 becomes -1. Formats other than float, 16-bit and 32-bit give 0.
float sampleAt(const AVFrame* frame, int channel, int i, int channels)
{
    const auto format = static_cast<AVSampleFormat>(frame->format);
    const bool planar = av_sample_fmt_is_planar(format);
    const uint8_t* plane = frame->extended_data[planar ? channel : 0];
    const int index = planar ? i : i * channels + channel;
    switch (av_get_packed_sample_fmt(format)) {
    case AV_SAMPLE_FMT_FLT:
        return reinterpret_cast<const float*>(plane)[index];
    case AV_SAMPLE_FMT_S16:
        return reinterpret_cast<const int16_t*>(plane)[index] / 32768.0f;
    case AV_SAMPLE_FMT_S32:
        return static_cast<float>(reinterpret_cast<const int32_t*>(plane)[index] / 2147483648.0);
    default:
        return 0;
    }
}

} // namespace

DecodedAudio decodeAudioFile(const std::filesystem::path& path)
{
    DecodedAudio out;
    av_log_set_level(AV_LOG_ERROR);
    AVFormatContext* rawFormat = nullptr;
    // On failure avformat_open_input frees the context itself, so the context is wrapped in a
    // unique_ptr only after success.
    if (avformat_open_input(&rawFormat, path.c_str(), nullptr, nullptr) < 0) {
        out.error = "cannot open " + path.string();
        return out;
    }
    std::unique_ptr<AVFormatContext, FormatCloser> format(rawFormat);
    if (avformat_find_stream_info(format.get(), nullptr) < 0) {
        out.error = "no stream information";
        return out;
    }
    const AVCodec* codec = nullptr;
    const int stream = av_find_best_stream(format.get(), AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (stream < 0 || !codec) {
        out.error = "no audio stream";
        return out;
    }
    std::unique_ptr<AVCodecContext, CodecFreer> decoder(avcodec_alloc_context3(codec));
    avcodec_parameters_to_context(decoder.get(), format->streams[stream]->codecpar);
    if (avcodec_open2(decoder.get(), codec, nullptr) < 0) {
        out.error = "cannot open the decoder";
        return out;
    }
    std::unique_ptr<AVPacket, PacketFreer> packet(av_packet_alloc());
    std::unique_ptr<AVFrame, FrameFreer> frame(av_frame_alloc());
    // Pulls frames until the decoder needs more input or has finished. The first frame fixes the
    // channel count and sample rate, and later frames' channels beyond that count are dropped.
    auto drain = [&] {
        while (avcodec_receive_frame(decoder.get(), frame.get()) == 0) {
            const int channels = frame->ch_layout.nb_channels;
            if (out.samples.empty()) {
                out.channels = channels;
                out.sampleRate = frame->sample_rate;
                out.samples.resize(static_cast<size_t>(channels));
            }
            for (int c = 0; c < channels && c < out.channels; ++c)
                for (int i = 0; i < frame->nb_samples; ++i)
                    out.samples[static_cast<size_t>(c)].push_back(sampleAt(frame.get(), c, i, channels));
        }
    };
    while (av_read_frame(format.get(), packet.get()) >= 0) {
        // Packets of other streams are skipped; unref empties the packet for the next read.
        if (packet->stream_index == stream && avcodec_send_packet(decoder.get(), packet.get()) == 0)
            drain();
        av_packet_unref(packet.get());
    }
    // A null packet starts draining, which releases the frames the decoder still holds back.
    avcodec_send_packet(decoder.get(), nullptr);
    drain();
    if (out.samples.empty())
        out.error = "no audio decoded";
    return out;
}

double rms(const std::vector<float>& samples, size_t from, size_t to)
{
    double sum = 0;
    for (size_t i = from; i < to; ++i)
        sum += double(samples[i]) * samples[i];
    // An empty range gives 0; a sine of amplitude A gives about A / √2.
    return to > from ? std::sqrt(sum / double(to - from)) : 0;
}

double toneFrequency(const std::vector<float>& samples, int sampleRate)
{
    // Skip the encoder's start-up and end; count rising zero crossings.
    const size_t from = samples.size() / 10;
    // The first and last tenth of the samples are ignored.
    const size_t to = samples.size() - samples.size() / 10;
    size_t crossings = 0;
    size_t first = 0;
    size_t last = 0;
    for (size_t i = from + 1; i < to; ++i) {
        if (samples[i - 1] < 0 && samples[i] >= 0) {
            if (crossings == 0)
                first = i;
            last = i;
            ++crossings;
        }
    }
    if (crossings < 2)
        return 0;
    // The frequency is the whole periods between the first and last rising crossing, divided by
    // the samples they span. Example: 800 crossings over 799 * 44.1 samples at 44100 Hz give 1000
    // Hz. Fewer than two crossings give 0.
    return static_cast<double>(crossings - 1) * sampleRate / static_cast<double>(last - first);
}

} // namespace kestra::test
