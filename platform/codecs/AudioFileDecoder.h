// The FFmpeg side of the decoder filter: opens any container FFmpeg reads
// through the file source's IAsyncReader (AsyncReaderIo), picks its best audio
// stream, decodes it and converts it with libswresample to interleaved PCM in
// WAVE channel order: 16-bit, or 8-bit unsigned when the source's samples are
// 8-bit. It knows the duration and seeks to a sample: after the container's
// seek it drops the decoded samples before the target.
//
// Ogg files are refused: the recorder reads them with its own splitter and
// Vorbis decoder.
//
// Output times count the samples delivered since the last seek (or the
// start), converted to 100 ns units with the sample rate (exact in 64 bits,
// nearest, an exact half down), so the stream stays continuous whatever the
// container's own time stamps say.
//
// Threads: one thread at a time, with no lock of its own; the decoder filter
// calls it from the application's thread while connecting and then from its
// streaming thread only (seeking stops that thread first).
#pragma once

#include "platform/codecs/AsyncReaderIo.h"
#include "platform/dshow/WaveFormat.h"

#include <cstdint>
#include <memory>
#include <vector>

struct AVFormatContext;
struct AVCodecContext;
struct AVPacket;
struct AVFrame;
struct SwrContext;

namespace kestra::codecs {

class AudioFileDecoder {
public:
    // Opens the file behind `reader`. Failures: VFW_E_UNSUPPORTED_STREAM (no
    // container FFmpeg knows, an Ogg file, or no audio stream),
    // VFW_E_UNSUPPORTED_AUDIO (no decoder for the stream, or a stream without
    // rate or channels), the reader's own failure, E_OUTOFMEMORY.
    static HRESULT Open(IAsyncReader* reader, std::unique_ptr<AudioFileDecoder>* decoder);
    ~AudioFileDecoder();

    AudioFileDecoder(const AudioFileDecoder&) = delete;
    AudioFileDecoder& operator=(const AudioFileDecoder&) = delete;

    // The output format: WAVE_FORMAT_PCM for one or two channels, otherwise
    // WAVE_FORMAT_EXTENSIBLE with the channel mask.
    const WAVEFORMATEX& Format() const { return format_.Format; }
    // The format block's bytes (18 or 40).
    ULONG FormatSize() const;
    // Whole length in 100 ns units; false when the container does not say.
    bool Duration(REFERENCE_TIME* duration) const;
    // The time of the next sample Read returns.
    REFERENCE_TIME Position() const;
    // How many sample frames from the next one lie before `time` (0 when none).
    int64_t FramesBefore(REFERENCE_TIME time) const;

    // Fills `buffer` with up to `capacity` bytes of whole sample frames.
    // S_OK with *filled > 0 and *start the time of its first sample; S_FALSE
    // at the end of the stream (nothing filled); a failure when the file
    // cannot be read any more. Damaged packets are skipped.
    HRESULT Read(BYTE* buffer, LONG capacity, LONG* filled, REFERENCE_TIME* start);

    // The next Read starts at `position`, clamped to 0 .. the duration; at or
    // beyond the end the stream has ended. A container that cannot seek there
    // gives E_FAIL and leaves the decoder where it was.
    HRESULT Seek(REFERENCE_TIME position);

private:
    AudioFileDecoder() = default;

    HRESULT open(IAsyncReader* reader);
    HRESULT configureOutput();
    HRESULT configureConverter(const AVFrame& frame);
    // Decodes until pending_ has samples or the stream ends.
    HRESULT decodeMore();
    HRESULT convert(const AVFrame& frame);
    REFERENCE_TIME timeOf(int64_t frames) const;
    int64_t frameAt(REFERENCE_TIME time) const;
    HRESULT readFailure(int error) const;

    std::unique_ptr<AsyncReaderIo> io_;
    AVFormatContext* container_ = nullptr;
    AVCodecContext* codec_ = nullptr;
    SwrContext* converter_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* frame_ = nullptr;
    int streamIndex_ = -1;
    int64_t startPts_ = 0; // the stream's first time stamp, in its time base

    WAVEFORMATEXTENSIBLE format_ {};
    int outSampleFormat_ = 0; // AVSampleFormat of the output
    // What the converter was set up for (decoders may change it mid-stream).
    int inSampleFormat_ = -1;
    int inSampleRate_ = 0;
    int inChannels_ = 0;

    std::vector<uint8_t> pending_; // converted bytes not yet read
    size_t pendingOffset_ = 0;
    int64_t nextFrame_ = 0; // sample frame index of the next byte in pending_
    int64_t skipUntil_ = 0; // decoded samples before this index are dropped (after a seek)
    bool draining_ = false; // the container has ended; the codec gives what it holds
    bool ended_ = false;
};

} // namespace kestra::codecs
