// FfmpegAudioEncoder: turns interleaved PCM (8-bit unsigned or 16-bit signed,
// any rate and channel count) into the packets of one FFmpeg audio encoder at
// the rate and channel count the target asks for. Between the two sit
// libswresample (sample format, rate, channels) and a FIFO that hands the
// encoder frames of exactly its frame size; the last frame is padded with
// silence when the encoder takes only whole frames.
//
// Packets carry their presentation times in output sample frames.
//
// Not thread-safe: the owner serialises calls (a filter's receive lock).
#pragma once

#include "platform/com/HResult.h"
#include "platform/dshow/WaveFormat.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace kestra::codecs {

// An FFmpeg error (AVERROR) as the HRESULT callers compare against.
HRESULT hresultFromAvError(int error);

struct EncoderTarget {
    const char* encoder = nullptr; // FFmpeg encoder name ("adpcm_ms", "wmav2", ...)
    int sampleRate = 0;
    int channels = 0;
    int64_t bitRate = 0; // 0: the encoder's own
    int blockAlign = 0; // 0: the encoder's own
};

// Packet consumer; a failure stops the encoding and is returned.
using PacketSink = std::function<HRESULT(const AVPacket& packet)>;

class FfmpegAudioEncoder {
public:
    FfmpegAudioEncoder();
    ~FfmpegAudioEncoder();
    FfmpegAudioEncoder(const FfmpegAudioEncoder&) = delete;
    FfmpegAudioEncoder& operator=(const FfmpegAudioEncoder&) = delete;

    // Opens the encoder for PCM in `input`; VFW_E_TYPE_NOT_ACCEPTED when the
    // input is not 8- or 16-bit PCM or the encoder refuses the target.
    HRESULT open(const WAVEFORMATEX& input, const EncoderTarget& target);
    bool isOpen() const { return m_codec != nullptr; }
    void close();

    // The open encoder: its block alignment, frame size, bitrate, extradata.
    const AVCodecContext& context() const { return *m_codec; }

    // Encodes the whole frames in pcm; a partial frame at the end is ignored.
    HRESULT encode(std::span<const uint8_t> pcm, const PacketSink& sink);
    // Encodes what the resampler and the FIFO still hold and drains the
    // encoder; the encoder is closed afterwards.
    HRESULT finish(const PacketSink& sink);

private:
    // Converts frames of input (none: what the resampler still holds) into the FIFO.
    HRESULT convert(const uint8_t** in, int frames);
    HRESULT encodeQueued(bool draining, const PacketSink& sink);
    HRESULT sendFrame(int frames, const PacketSink& sink);
    HRESULT receivePackets(const PacketSink& sink);

    struct Parts;
    std::unique_ptr<Parts> m_parts;
    AVCodecContext* m_codec = nullptr; // owned by m_parts
    int m_inputFrameBytes = 0;
    int64_t m_nextPts = 0; // output frames sent to the encoder
};

// Opens `target` once to read what its WAV or ASF format block needs: the
// encoder's block alignment, frame size, bitrate and extradata; false when
// FFmpeg refuses the target.
struct EncoderProbe {
    int blockAlign = 0;
    int frameSize = 0;
    int64_t bitRate = 0;
    std::vector<uint8_t> extradata;
};
bool probeEncoder(const EncoderTarget& target, EncoderProbe* probe);

} // namespace kestra::codecs
