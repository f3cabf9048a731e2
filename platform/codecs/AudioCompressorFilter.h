// CAudioCompressorFilter: one of the platform's audio compressors, a
// transform from PCM to a compressed WAV format on an FFmpeg encoder. The
// recorder puts one between the capture tee and the WAV writer when the user
// chose compressed WAV; the WAV writer stores the output type's format block
// (WAVEFORMATEX with the extra bytes a WAV file of that format carries) as the
// file's "fmt " chunk and the packets as its data.
//
// The compressors, by display name (the audio compressor category lists them
// in this order):
//   "IMA ADPCM"        WAVE_FORMAT_IMA_ADPCM (0x11), 4 bits, wSamplesPerBlock
//   "Microsoft ADPCM"  WAVE_FORMAT_ADPCM (0x02), 4 bits, the 7 coefficient pairs
//   "CCITT A-Law"      WAVE_FORMAT_ALAW (0x06), 8 bits
//   "CCITT u-Law"      WAVE_FORMAT_MULAW (0x07), 8 bits
//   "GSM 6.10"         WAVE_FORMAT_GSM610 (0x31), 65-byte blocks of 320 samples
//
// Input: 8- or 16-bit PCM at any rate and channel count. The output keeps the
// input's rate and channels where the format allows (ADPCM at most two
// channels, a downmix beyond; GSM 6.10 is 8000 Hz mono, resampled).
//
// Streaming: each input sample is converted and encoded at once; the packets
// go out in as many output samples as they need, in order, with times in the
// output's sample frames. At end of stream the last partial block is padded
// with silence, encoded and delivered before the end of stream is passed on.
// A plain stop drops what has not filled a block yet (less than one block).
// An encoder failure or a failed delivery is reported through
// ReportStreamingError and ends the delivery for the run.
//
// Locks: the base class's; the encoder is used under the receive lock only
// (Receive, EndOfStream, StartStreaming and StopStreaming, which run with both
// locks held).
#pragma once

#include "platform/codecs/FfmpegAudioEncoder.h"
#include "platform/dshow/MediaGuids.h"
#include "platform/dshow/TransformFilter.h"

#include <span>
#include <string>
#include <vector>

namespace kestra::codecs {

inline constexpr WORD WAVE_FORMAT_ADPCM = 0x0002;
inline constexpr WORD WAVE_FORMAT_ALAW = 0x0006;
inline constexpr WORD WAVE_FORMAT_MULAW = 0x0007;
inline constexpr WORD WAVE_FORMAT_IMA_ADPCM = 0x0011;
inline constexpr WORD WAVE_FORMAT_GSM610 = 0x0031;

// What distinguishes one compressor from another.
struct CompressorKind {
    const wchar_t* name; // display name in the compressor category
    GUID clsid;
    WORD formatTag;
    WORD bitsPerSample; // of the WAV format block (0 for GSM 6.10)
    const char* encoder; // FFmpeg encoder
    int fixedRate; // 0: the input's
    int maxChannels; // more input channels are mixed down to these
};

// The five compressors, in category order.
std::span<const CompressorKind> compressorKinds();

// The WAV format block (WAVEFORMATEX and extra bytes) that `kind` produces
// from the PCM `input`; empty when FFmpeg cannot encode it.
std::vector<BYTE> compressedWaveFormat(const CompressorKind& kind, const WAVEFORMATEX& input);

class CAudioCompressorFilter : public CTransformFilter {
public:
    explicit CAudioCompressorFilter(const CompressorKind& kind);

    HRESULT CheckInputType(const CMediaType* type) override;
    HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
    HRESULT GetMediaType(int position, CMediaType* type) override;
    HRESULT StartStreaming() override;
    HRESULT StopStreaming() override;
    HRESULT Receive(IMediaSample* sample) override;
    HRESULT EndOfStream() override;
    HRESULT EndFlush() override;

private:
    // Copies one packet into the output sample being filled, delivering the
    // sample first when the packet does not fit. Receive lock.
    HRESULT appendPacket(const AVPacket& packet);
    // Delivers the output sample being filled, if any. Receive lock.
    HRESULT deliverPending();
    // Reports a streaming failure and returns it.
    HRESULT fail(HRESULT hr);

    const CompressorKind& m_kind;
    // With the receive lock (streaming thread, or state changes holding both locks).
    FfmpegAudioEncoder m_encoder;
    ComPtr<IMediaSample> m_pending; // output sample being filled
    LONG m_pendingBytes = 0;
    int64_t m_pendingStart = -1; // first output frame in m_pending
    int64_t m_pendingEnd = 0; // one past its last output frame
    int m_outputRate = 0;
};

// The filter of a compressor kind, for its moniker.
HRESULT CreateAudioCompressor(const CompressorKind& kind, IBaseFilter** filter);

} // namespace kestra::codecs
