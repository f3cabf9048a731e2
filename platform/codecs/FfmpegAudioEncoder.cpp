/*
 * Encodes interleaved 8- or 16-bit PCM with an FFmpeg audio encoder. open builds every FFmpeg
 * object into a Parts bundle and installs it only when all of them succeeded. Each encode call
 * runs the input through the resampler into a FIFO, then sends whole encoder frames from the FIFO
 * and passes each packet they produce to the sink. finish flushes the resampler, sends the partial
 * tail frame (padded if needed) and drains the encoder, then closes. Every step returns the first
 * failing HRESULT and stops there.
 */
#include "platform/codecs/FfmpegAudioEncoder.h"

#include "platform/com/Trace.h"
#include "platform/dshow/MediaGuids.h"

#include <algorithm>
#include <cerrno>

extern "C" {
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace kestra::codecs {

namespace {

// Frames handed at once to an encoder that takes any frame size (the G.711 laws).
constexpr int kFreeFrameSize = 4096;

} // namespace

HRESULT hresultFromAvError(int error)
{
    // Only out-of-memory and invalid-argument have their own codes; every other FFmpeg error is
    // E_FAIL.
    if (error == AVERROR(ENOMEM))
        return E_OUTOFMEMORY;
    if (error == AVERROR(EINVAL))
        return E_INVALIDARG;
    return E_FAIL;
}

struct FfmpegAudioEncoder::Parts {
    AVCodecContext* codec = nullptr;
    SwrContext* resampler = nullptr;
    AVAudioFifo* fifo = nullptr;
    // Allocated once at frameSize; a shorter last frame only lowers nb_samples for the duration of
    // one send.
    AVFrame* frame = nullptr; // one encoder frame
    AVFrame* converted = nullptr; // resampler output, reused while large enough
    AVPacket* packet = nullptr;
    int frameSize = 0; // samples per encoder frame
    bool padLastFrame = false; // the encoder takes whole frames only

    ~Parts()
    {
        av_packet_free(&packet);
        av_frame_free(&converted);
        av_frame_free(&frame);
        if (fifo)
            av_audio_fifo_free(fifo);
        swr_free(&resampler);
        // The codec context is freed last, after the frames, packet and resampler that were set up
        // from its format.
        avcodec_free_context(&codec);
    }
};

namespace {

// Opens the encoder of `target` in a new context; null when FFmpeg refuses it.
AVCodecContext* openCodec(const EncoderTarget& target)
{
    const AVCodec* encoder = avcodec_find_encoder_by_name(target.encoder);
    if (!encoder || !encoder->sample_fmts)
        return nullptr;
    AVCodecContext* codec = avcodec_alloc_context3(encoder);
    if (!codec)
        return nullptr;
    // The encoder's first listed sample format is used, and the resampler converts to it.
    codec->sample_fmt = encoder->sample_fmts[0];
    codec->sample_rate = target.sampleRate;
    av_channel_layout_default(&codec->ch_layout, target.channels);
    // With a time base of one over the sample rate, timestamps count sample frames.
    codec->time_base = AVRational { 1, target.sampleRate };
    if (target.bitRate > 0)
        codec->bit_rate = target.bitRate;
    if (target.blockAlign > 0)
        codec->block_align = target.blockAlign;
    if (avcodec_open2(codec, encoder, nullptr) < 0)
        avcodec_free_context(&codec);
    return codec;
}

} // namespace

bool probeEncoder(const EncoderTarget& target, EncoderProbe* probe)
{
    AVCodecContext* codec = openCodec(target);
    if (!codec)
        return false;
    probe->blockAlign = codec->block_align;
    probe->frameSize = codec->frame_size;
    probe->bitRate = codec->bit_rate;
    // std::max guards the copy against a negative size; a missing extradata gives an empty vector.
    probe->extradata.assign(codec->extradata, codec->extradata + std::max(0, codec->extradata_size));
    avcodec_free_context(&codec);
    return true;
}

FfmpegAudioEncoder::FfmpegAudioEncoder() = default;
FfmpegAudioEncoder::~FfmpegAudioEncoder() = default;

void FfmpegAudioEncoder::close()
{
    m_parts.reset();
    m_codec = nullptr;
}

HRESULT FfmpegAudioEncoder::open(const WAVEFORMATEX& input, const EncoderTarget& target)
{
    // The encoder is closed first, so any failure below leaves it closed rather than half-open.
    close();
    if (input.wFormatTag != WAVE_FORMAT_PCM || (input.wBitsPerSample != 8 && input.wBitsPerSample != 16)
        || input.nChannels == 0 || input.nSamplesPerSec == 0)
        return VFW_E_TYPE_NOT_ACCEPTED;
    auto parts = std::make_unique<Parts>();
    parts->codec = openCodec(target);
    if (!parts->codec)
        return VFW_E_TYPE_NOT_ACCEPTED;
    AVCodecContext& codec = *parts->codec;
    // An encoder that reports no frame size, or one that accepts variable frame sizes, takes
    // frames of any length.
    const bool anySize = codec.frame_size == 0 || (codec.codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE);
    parts->frameSize = codec.frame_size > 0 ? codec.frame_size : kFreeFrameSize;
    // Padding is needed only when whole frames are required and a short last frame is not
    // accepted.
    parts->padLastFrame = !anySize && !(codec.codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME);

    AVChannelLayout inputLayout {};
    av_channel_layout_default(&inputLayout, input.nChannels);
    const AVSampleFormat inputFormat = input.wBitsPerSample == 8 ? AV_SAMPLE_FMT_U8 : AV_SAMPLE_FMT_S16;
    int error = swr_alloc_set_opts2(&parts->resampler, &codec.ch_layout, codec.sample_fmt, codec.sample_rate,
        &inputLayout, inputFormat, static_cast<int>(input.nSamplesPerSec), 0, nullptr);
    av_channel_layout_uninit(&inputLayout);
    if (error >= 0)
        error = swr_init(parts->resampler);
    if (error < 0)
        return hresultFromAvError(error);

    // The FIFO starts with room for two frames; av_audio_fifo_write grows it when more arrives.
    parts->fifo = av_audio_fifo_alloc(codec.sample_fmt, codec.ch_layout.nb_channels, parts->frameSize * 2);
    parts->frame = av_frame_alloc();
    parts->converted = av_frame_alloc();
    parts->packet = av_packet_alloc();
    if (!parts->fifo || !parts->frame || !parts->converted || !parts->packet)
        return E_OUTOFMEMORY;
    parts->frame->nb_samples = parts->frameSize;
    parts->frame->format = codec.sample_fmt;
    parts->frame->sample_rate = codec.sample_rate;
    error = av_channel_layout_copy(&parts->frame->ch_layout, &codec.ch_layout);
    if (error >= 0)
        error = av_frame_get_buffer(parts->frame, 0);
    if (error < 0)
        return hresultFromAvError(error);

    // Bytes per input sample frame, e.g. 2 channels of 16 bits give 4.
    m_inputFrameBytes = input.nChannels * input.wBitsPerSample / 8;
    m_nextPts = 0;
    // Published only at the end; until then parts is freed on any early return.
    m_codec = parts->codec;
    m_parts = std::move(parts);
    KESTRA_TRACE("codecs", "%s opened: %d Hz, %d channels, frame %d, block %d", target.encoder,
        m_codec->sample_rate, m_codec->ch_layout.nb_channels, m_codec->frame_size, m_codec->block_align);
    return S_OK;
}

HRESULT FfmpegAudioEncoder::encode(std::span<const uint8_t> pcm, const PacketSink& sink)
{
    if (!m_parts)
        return VFW_E_WRONG_STATE;
    // Example: 4410 bytes at 4 bytes per frame give 1102 frames, and the last 2 bytes are dropped.
    const int frames = static_cast<int>(pcm.size() / static_cast<size_t>(m_inputFrameBytes));
    if (frames == 0)
        return S_OK;
    // Interleaved input is one plane, so a single pointer is enough.
    const uint8_t* in[] = { pcm.data() };
    RETURN_IF_FAILED(convert(in, frames));
    return encodeQueued(false, sink);
}

HRESULT FfmpegAudioEncoder::convert(const uint8_t** in, int frames)
{
    Parts& p = *m_parts;
    // Upper bound on output for this input, including samples the resampler still holds from
    // earlier calls.
    const int room = swr_get_out_samples(p.resampler, frames);
    if (room <= 0)
        return room < 0 ? hresultFromAvError(room) : S_OK;
    // The conversion frame is reallocated only to grow, so steady input sizes reuse one buffer.
    if (p.converted->nb_samples < room) {
        av_frame_unref(p.converted);
        p.converted->nb_samples = room;
        p.converted->format = m_codec->sample_fmt;
        int error = av_channel_layout_copy(&p.converted->ch_layout, &m_codec->ch_layout);
        if (error >= 0)
            error = av_frame_get_buffer(p.converted, 0);
        if (error < 0)
            return hresultFromAvError(error);
    }
    const int converted = swr_convert(p.resampler, p.converted->extended_data, room, in, frames);
    if (converted < 0)
        return hresultFromAvError(converted);
    // The FIFO grows to take everything; a short write means it could not grow.
    const int written = av_audio_fifo_write(p.fifo, reinterpret_cast<void**>(p.converted->extended_data), converted);
    if (written < converted)
        return written < 0 ? hresultFromAvError(written) : E_OUTOFMEMORY;
    return S_OK;
}

HRESULT FfmpegAudioEncoder::finish(const PacketSink& sink)
{
    if (!m_parts)
        return VFW_E_WRONG_STATE;
    // What the resampler still holds (its filter delay), then the rest.
    HRESULT hr = convert(nullptr, 0);
    if (SUCCEEDED(hr))
        hr = encodeQueued(true, sink);
    if (SUCCEEDED(hr)) {
        // A null frame tells the encoder to flush, and the receive loop then collects its delayed
        // packets.
        const int error = avcodec_send_frame(m_codec, nullptr);
        hr = error < 0 ? hresultFromAvError(error) : receivePackets(sink);
    }
    // Closes whether or not draining succeeded, so no call can follow a finish.
    close();
    return hr;
}

HRESULT FfmpegAudioEncoder::encodeQueued(bool draining, const PacketSink& sink)
{
    Parts& p = *m_parts;
    // Sends whole frames while the FIFO holds at least one; a remainder waits for more input.
    while (av_audio_fifo_size(p.fifo) >= p.frameSize)
        RETURN_IF_FAILED(sendFrame(p.frameSize, sink));
    const int left = av_audio_fifo_size(p.fifo);
    if (draining && left > 0)
        RETURN_IF_FAILED(sendFrame(left, sink));
    return S_OK;
}

HRESULT FfmpegAudioEncoder::sendFrame(int frames, const PacketSink& sink)
{
    Parts& p = *m_parts;
    // The encoder may still reference the previous frame's buffer, so a private copy is ensured
    // before it is written.
    int error = av_frame_make_writable(p.frame);
    if (error < 0)
        return hresultFromAvError(error);
    const int samples = p.padLastFrame ? p.frameSize : frames;
    if (frames < samples)
        av_samples_set_silence(p.frame->extended_data, frames, samples - frames,
            m_codec->ch_layout.nb_channels, m_codec->sample_fmt);
    if (av_audio_fifo_read(p.fifo, reinterpret_cast<void**>(p.frame->extended_data), frames) != frames)
        return E_UNEXPECTED;
    p.frame->nb_samples = samples;
    p.frame->pts = m_nextPts;
    // The timestamp advances by the padded count, so pts stays in output sample frames.
    m_nextPts += samples;
    error = avcodec_send_frame(m_codec, p.frame);
    // Restores the full size, since the padding and the next send rely on nb_samples being the
    // allocated frame size.
    p.frame->nb_samples = p.frameSize;
    if (error < 0)
        return hresultFromAvError(error);
    return receivePackets(sink);
}

HRESULT FfmpegAudioEncoder::receivePackets(const PacketSink& sink)
{
    Parts& p = *m_parts;
    for (;;) {
        const int error = avcodec_receive_packet(m_codec, p.packet);
        // EAGAIN means the encoder needs more input and EOF means it is fully drained; neither is
        // an error.
        if (error == AVERROR(EAGAIN) || error == AVERROR_EOF)
            return S_OK;
        if (error < 0)
            return hresultFromAvError(error);
        const HRESULT hr = sink(*p.packet);
        // The packet is released before the sink's result is checked, so a failing sink leaves no
        // reference behind.
        av_packet_unref(p.packet);
        RETURN_IF_FAILED(hr);
    }
}

} // namespace kestra::codecs
