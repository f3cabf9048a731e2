#include "platform/codecs/AudioFileDecoder.h"

#include "platform/com/Trace.h"
#include "platform/dshow/MediaGuids.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <bit>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace kestra::codecs {

namespace {

// The speaker positions a WAVE channel mask names; FFmpeg's native channel
// order uses the same bits in the same order.
constexpr uint64_t kWaveSpeakers = 0x3FFFF;
constexpr int kMaxChannels = 8;

// FFmpeg's own messages go to the developer trace instead of standard error.
void traceFFmpeg(void*, int level, const char* format, va_list args)
{
    if (level > AV_LOG_WARNING || !TraceEnabled("ffmpeg"))
        return;
    char line[512];
    std::vsnprintf(line, sizeof line, format, args);
    TraceWrite("ffmpeg", "%s", line);
}

// FFmpeg's process-wide settings, made once: its messages go to the trace,
// and no single allocation may exceed 128 MiB. A demuxer believes the sizes
// a file states (a 300-byte WAV whose LIST chunk claims gigabytes made it
// allocate and clear a gigabyte); no audio file needs a block that large.
void configureFFmpeg()
{
    static std::once_flag once;
    std::call_once(once, [] {
        av_log_set_callback(&traceFFmpeg);
        av_max_alloc(size_t(128) << 20);
    });
}

// The channels of `in` in WAVE order: a native layout as it is, a custom
// order as the native layout of the same speakers, otherwise the usual
// layout for the count.
AVChannelLayout waveOrderLayout(const AVChannelLayout& in)
{
    AVChannelLayout out {};
    uint64_t mask = 0;
    if (in.order == AV_CHANNEL_ORDER_NATIVE)
        mask = in.u.mask;
    else if (in.order == AV_CHANNEL_ORDER_CUSTOM)
        for (int i = 0; i < in.nb_channels; ++i) {
            const AVChannel channel = av_channel_layout_channel_from_index(&in, static_cast<unsigned>(i));
            if (channel >= 0 && channel < 64)
                mask |= uint64_t(1) << channel;
        }
    if (mask != 0 && (mask & ~kWaveSpeakers) == 0 && std::popcount(mask) == in.nb_channels)
        av_channel_layout_from_mask(&out, mask);
    else
        av_channel_layout_default(&out, in.nb_channels);
    return out;
}

// The layout a decoder reports, made usable for the converter.
AVChannelLayout inputLayout(const AVChannelLayout& in)
{
    AVChannelLayout layout {};
    if (in.order == AV_CHANNEL_ORDER_UNSPEC || av_channel_layout_copy(&layout, &in) < 0)
        av_channel_layout_default(&layout, in.nb_channels);
    return layout;
}

bool isEightBit(AVSampleFormat format)
{
    return format == AV_SAMPLE_FMT_U8 || format == AV_SAMPLE_FMT_U8P;
}

} // namespace

HRESULT AudioFileDecoder::Open(IAsyncReader* reader, std::unique_ptr<AudioFileDecoder>* decoder)
{
    if (!reader || !decoder)
        return E_POINTER;
    decoder->reset();
    configureFFmpeg();
    std::unique_ptr<AudioFileDecoder> created(new (std::nothrow) AudioFileDecoder());
    if (!created)
        return E_OUTOFMEMORY;
    RETURN_IF_FAILED(created->open(reader));
    *decoder = std::move(created);
    return S_OK;
}

AudioFileDecoder::~AudioFileDecoder()
{
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    swr_free(&converter_);
    avcodec_free_context(&codec_);
    avformat_close_input(&container_);
}

HRESULT AudioFileDecoder::readFailure(int error) const
{
    if (error == AVERROR(ENOMEM))
        return E_OUTOFMEMORY;
    return FAILED(io_->LastError()) ? io_->LastError() : S_OK;
}

HRESULT AudioFileDecoder::open(IAsyncReader* reader)
{
    RETURN_IF_FAILED(AsyncReaderIo::Create(reader, &io_));
    packet_ = av_packet_alloc();
    frame_ = av_frame_alloc();
    container_ = avformat_alloc_context();
    if (!packet_ || !frame_ || !container_)
        return E_OUTOFMEMORY;
    container_->pb = io_->Context();
    container_->flags |= AVFMT_FLAG_CUSTOM_IO;
    int error = avformat_open_input(&container_, nullptr, nullptr, nullptr);
    if (error < 0) {
        // avformat_open_input frees the context on failure.
        KESTRA_TRACE("codecs", "no container recognised: %d", error);
        const HRESULT hr = readFailure(error);
        return FAILED(hr) ? hr : VFW_E_UNSUPPORTED_STREAM;
    }
    if (std::strcmp(container_->iformat->name, "ogg") == 0) {
        KESTRA_TRACE("codecs", "an Ogg file is left to the Ogg splitter");
        return VFW_E_UNSUPPORTED_STREAM;
    }
    error = avformat_find_stream_info(container_, nullptr);
    if (error < 0 && FAILED(readFailure(error)))
        return readFailure(error);
    const AVCodec* decoder = nullptr;
    streamIndex_ = av_find_best_stream(container_, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
    if (streamIndex_ == AVERROR_DECODER_NOT_FOUND)
        return VFW_E_UNSUPPORTED_AUDIO;
    if (streamIndex_ < 0)
        return VFW_E_UNSUPPORTED_STREAM;
    for (unsigned i = 0; i < container_->nb_streams; ++i)
        if (static_cast<int>(i) != streamIndex_)
            container_->streams[i]->discard = AVDISCARD_ALL;
    const AVStream* stream = container_->streams[streamIndex_];
    KESTRA_TRACE("codecs", "%s in %s", decoder->name, container_->iformat->name);

    codec_ = avcodec_alloc_context3(decoder);
    if (!codec_)
        return E_OUTOFMEMORY;
    if (avcodec_parameters_to_context(codec_, stream->codecpar) < 0)
        return E_OUTOFMEMORY;
    codec_->pkt_timebase = stream->time_base;
    if (avcodec_open2(codec_, decoder, nullptr) < 0)
        return VFW_E_UNSUPPORTED_AUDIO;
    if (stream->start_time != AV_NOPTS_VALUE)
        startPts_ = stream->start_time;
    return configureOutput();
}

HRESULT AudioFileDecoder::configureOutput()
{
    const int channels = codec_->ch_layout.nb_channels;
    const int rate = codec_->sample_rate;
    if (channels < 1 || channels > kMaxChannels || rate <= 0)
        return VFW_E_UNSUPPORTED_AUDIO;
    const bool eightBit = isEightBit(codec_->sample_fmt);
    outSampleFormat_ = eightBit ? AV_SAMPLE_FMT_U8 : AV_SAMPLE_FMT_S16;

    AVChannelLayout layout = waveOrderLayout(codec_->ch_layout);
    const uint64_t mask = layout.u.mask;
    av_channel_layout_uninit(&layout);

    WAVEFORMATEX& wave = format_.Format;
    wave.wFormatTag = channels > 2 ? WAVE_FORMAT_EXTENSIBLE : WAVE_FORMAT_PCM;
    wave.nChannels = static_cast<WORD>(channels);
    wave.nSamplesPerSec = static_cast<DWORD>(rate);
    wave.wBitsPerSample = eightBit ? 8 : 16;
    wave.nBlockAlign = static_cast<WORD>(channels * wave.wBitsPerSample / 8);
    wave.nAvgBytesPerSec = wave.nSamplesPerSec * wave.nBlockAlign;
    if (channels > 2) {
        wave.cbSize = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
        format_.Samples.wValidBitsPerSample = wave.wBitsPerSample;
        format_.dwChannelMask = static_cast<DWORD>(mask);
        format_.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    }
    return S_OK;
}

ULONG AudioFileDecoder::FormatSize() const
{
    return format_.Format.wFormatTag == WAVE_FORMAT_EXTENSIBLE ? sizeof(WAVEFORMATEXTENSIBLE)
                                                               : sizeof(WAVEFORMATEX);
}

bool AudioFileDecoder::Duration(REFERENCE_TIME* duration) const
{
    const AVStream* stream = container_->streams[streamIndex_];
    int64_t length = AV_NOPTS_VALUE;
    if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
        // The samples a decoder skips at the start (an MP3 encoder's delay,
        // where the stream starts later) are counted in the stream's length
        // but never come out.
        length = av_rescale_q(
            stream->duration - std::max<int64_t>(startPts_, 0), stream->time_base, AVRational { 1, int(UNITS) });
    else if (container_->duration != AV_NOPTS_VALUE && container_->duration > 0)
        length = av_rescale(container_->duration, UNITS, AV_TIME_BASE);
    if (length == AV_NOPTS_VALUE || length <= 0)
        return false;
    *duration = length;
    return true;
}

REFERENCE_TIME AudioFileDecoder::timeOf(int64_t frames) const
{
    // Nearest 100 ns, an exact half down.
    const __int128 rate = format_.Format.nSamplesPerSec;
    return static_cast<REFERENCE_TIME>((__int128(frames) * UNITS * 2 + rate - 1) / (2 * rate));
}

int64_t AudioFileDecoder::frameAt(REFERENCE_TIME time) const
{
    // The nearest sample, an exact half down.
    const __int128 rate = format_.Format.nSamplesPerSec;
    return static_cast<int64_t>((__int128(time) * rate * 2 + UNITS - 1) / (2 * UNITS));
}

REFERENCE_TIME AudioFileDecoder::Position() const
{
    return timeOf(nextFrame_);
}

int64_t AudioFileDecoder::FramesBefore(REFERENCE_TIME time) const
{
    return std::max<int64_t>(frameAt(time) - nextFrame_, 0);
}

HRESULT AudioFileDecoder::Read(BYTE* buffer, LONG capacity, LONG* filled, REFERENCE_TIME* start)
{
    if (!buffer || !filled || !start)
        return E_POINTER;
    *filled = 0;
    const size_t block = format_.Format.nBlockAlign;
    while (pendingOffset_ == pending_.size()) {
        if (ended_)
            return S_FALSE;
        RETURN_IF_FAILED(decodeMore());
    }
    const size_t wanted = static_cast<size_t>(std::max<LONG>(capacity, 0)) / block * block;
    const size_t count = std::min(wanted, pending_.size() - pendingOffset_);
    if (count == 0)
        return E_INVALIDARG; // not room for one sample frame
    std::memcpy(buffer, pending_.data() + pendingOffset_, count);
    pendingOffset_ += count;
    *start = timeOf(nextFrame_);
    nextFrame_ += static_cast<int64_t>(count / block);
    *filled = static_cast<LONG>(count);
    return S_OK;
}

HRESULT AudioFileDecoder::decodeMore()
{
    int error = avcodec_receive_frame(codec_, frame_);
    if (error == 0) {
        const HRESULT hr = convert(*frame_);
        av_frame_unref(frame_);
        return hr;
    }
    if (error == AVERROR_EOF) {
        ended_ = true;
        return S_OK;
    }
    if (error != AVERROR(EAGAIN)) {
        // A damaged frame: the rest of the stream may still decode.
        KESTRA_TRACE("codecs", "frame skipped: %d", error);
        return error == AVERROR(ENOMEM) ? E_OUTOFMEMORY : S_OK;
    }
    if (draining_) {
        ended_ = true;
        return S_OK;
    }
    error = av_read_frame(container_, packet_);
    if (error < 0) {
        // The end of the file, or of what FFmpeg can read of it: what the
        // codec holds comes out, and the stream ends. A failing reader is a
        // failure of its own.
        RETURN_IF_FAILED(readFailure(error));
        draining_ = true;
        avcodec_send_packet(codec_, nullptr);
        return S_OK;
    }
    if (packet_->stream_index == streamIndex_) {
        error = avcodec_send_packet(codec_, packet_);
        if (error < 0)
            KESTRA_TRACE("codecs", "packet at %lld skipped: %d", static_cast<long long>(packet_->pos), error);
    }
    av_packet_unref(packet_);
    return error == AVERROR(ENOMEM) ? E_OUTOFMEMORY : S_OK;
}

HRESULT AudioFileDecoder::configureConverter(const AVFrame& frame)
{
    if (converter_ && frame.format == inSampleFormat_ && frame.sample_rate == inSampleRate_
        && frame.ch_layout.nb_channels == inChannels_)
        return S_OK;
    swr_free(&converter_);
    const WAVEFORMATEX& wave = format_.Format;
    AVChannelLayout out {};
    if (wave.wFormatTag == WAVE_FORMAT_EXTENSIBLE && format_.dwChannelMask != 0)
        av_channel_layout_from_mask(&out, format_.dwChannelMask);
    else
        av_channel_layout_default(&out, wave.nChannels);
    AVChannelLayout in = inputLayout(frame.ch_layout);
    // A decoder that changes its channel count mid-stream is mixed to the
    // output's layout; the custom order of the first frames is kept as the
    // output's mask says.
    int error = swr_alloc_set_opts2(&converter_, &out, static_cast<AVSampleFormat>(outSampleFormat_),
        static_cast<int>(wave.nSamplesPerSec), &in, static_cast<AVSampleFormat>(frame.format), frame.sample_rate,
        0, nullptr);
    av_channel_layout_uninit(&out);
    av_channel_layout_uninit(&in);
    if (error >= 0)
        error = swr_init(converter_);
    if (error < 0) {
        swr_free(&converter_);
        return error == AVERROR(ENOMEM) ? E_OUTOFMEMORY : VFW_E_UNSUPPORTED_AUDIO;
    }
    inSampleFormat_ = frame.format;
    inSampleRate_ = frame.sample_rate;
    inChannels_ = frame.ch_layout.nb_channels;
    return S_OK;
}

HRESULT AudioFileDecoder::convert(const AVFrame& frame)
{
    if (frame.nb_samples <= 0 || frame.ch_layout.nb_channels <= 0 || frame.sample_rate <= 0)
        return S_OK;
    RETURN_IF_FAILED(configureConverter(frame));
    const int capacity = swr_get_out_samples(converter_, frame.nb_samples);
    if (capacity < 0)
        return E_OUTOFMEMORY;
    const size_t block = format_.Format.nBlockAlign;
    pending_.resize(static_cast<size_t>(capacity) * block);
    pendingOffset_ = 0;
    uint8_t* out = pending_.data();
    const int converted = swr_convert(converter_, &out, capacity,
        const_cast<const uint8_t**>(frame.extended_data), frame.nb_samples);
    if (converted < 0) {
        pending_.clear();
        return E_OUTOFMEMORY;
    }
    pending_.resize(static_cast<size_t>(converted) * block);

    // After a seek: drop what lies before the target, and count the first
    // sample kept from where the container says it is.
    if (skipUntil_ >= 0 && frame.pts != AV_NOPTS_VALUE) {
        const AVStream* stream = container_->streams[streamIndex_];
        const int64_t first = av_rescale_q(
            frame.pts - startPts_, stream->time_base, AVRational { 1, int(format_.Format.nSamplesPerSec) });
        const int64_t drop = std::clamp<int64_t>(skipUntil_ - first, 0, converted);
        pendingOffset_ = static_cast<size_t>(drop) * block;
        if (first + drop >= skipUntil_) {
            nextFrame_ = first + drop;
            skipUntil_ = -1;
        }
    } else {
        skipUntil_ = -1;
    }
    return S_OK;
}

HRESULT AudioFileDecoder::Seek(REFERENCE_TIME position)
{
    position = std::max<REFERENCE_TIME>(position, 0);
    REFERENCE_TIME duration = 0;
    const bool known = Duration(&duration);
    const int rate = static_cast<int>(format_.Format.nSamplesPerSec);
    if (known && position >= duration) {
        pending_.clear();
        pendingOffset_ = 0;
        nextFrame_ = av_rescale(duration, rate, UNITS);
        ended_ = true;
        return S_OK;
    }
    const int64_t target = frameAt(position);
    const AVStream* stream = container_->streams[streamIndex_];
    const int64_t timestamp = startPts_ + av_rescale_q(target, AVRational { 1, rate }, stream->time_base);
    if (avformat_seek_file(container_, streamIndex_, INT64_MIN, timestamp, timestamp, 0) < 0
        && av_seek_frame(container_, streamIndex_, timestamp, AVSEEK_FLAG_BACKWARD) < 0) {
        KESTRA_TRACE("codecs", "the container cannot seek to %lld", static_cast<long long>(position));
        return FAILED(io_->LastError()) ? io_->LastError() : E_FAIL;
    }
    avcodec_flush_buffers(codec_);
    swr_free(&converter_);
    pending_.clear();
    pendingOffset_ = 0;
    nextFrame_ = target;
    skipUntil_ = target;
    draining_ = false;
    ended_ = false;
    return S_OK;
}

} // namespace kestra::codecs
