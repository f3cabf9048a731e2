// The recording chain under test: a PCM source, the Vorbis encoder configured
// as a recording configures it, and either the Ogg multiplexer into a stand-in
// for the File Writer (the file) or a sink that records the encoder's packets.
#pragma once

#include "filters/OggMux.h"
#include "filters/VorbisEnc.h"
#include "tests/filters/FilterTestSupport.h"
#include "tests/filters/OggTestSupport.h"
#include "tests/filters/StreamSink.h"

#include <cstdint>
#include <vector>

struct VorbisChainOptions {
    int channels = 2;
    int rate = 44100;
    float quality = 0.3f; // outside −0.1 … 1.0: managed bitrate with the three below
    int32_t minBitrate = -1;
    int32_t avgBitrate = -1;
    int32_t maxBitrate = -1;
    bool multiplex = true;
};

class VorbisChain {
public:
    explicit VorbisChain(const VorbisChainOptions& options = {});
    ~VorbisChain();

    HRESULT Run();
    HRESULT Stop();
    // 16-bit interleaved frames starting at timeline frame `startFrame`.
    HRESULT Push(const std::vector<int16_t>& pcm, int64_t startFrame);
    HRESULT PushUntimed(const std::vector<int16_t>& pcm);
    HRESULT End() { return source->PushEndOfStream(); }

    const VorbisChainOptions options;
    ComPtr<TestSource> source;
    ComPtr<CVorbisEnc> encoder;
    ComPtr<COggMux> mux; // when multiplexing
    ComPtr<kestra::test::StreamSink> file; // when multiplexing
    ComPtr<PacketSink> packets; // otherwise

private:
    CBaseFilter* Sink() const;
};

std::vector<int16_t> ToPcm16(const std::vector<float>& samples);

// The Ogg file a recording of `pcm` (16-bit interleaved frames, pushed in
// 50 ms samples) becomes; fails the test when the chain refuses it.
std::vector<uint8_t> RecordOgg(const VorbisChainOptions& options, const std::vector<int16_t>& pcm);

// The Vorbis encoder's output type for `channels` at `rate`.
CMediaType VorbisPacketType(int channels, int rate);

// Vorbis packet sources feeding a multiplexer directly, one per stream, into a byte sink.
struct PacketMux {
    explicit PacketMux(std::vector<int> rates);
    ~PacketMux();

    HRESULT Run();
    HRESULT Stop();
    // Pushes the packets of one stream (on the calling thread), then its end of stream.
    void Feed(size_t stream, const std::vector<TimedPacket>& packets, bool end = true);

    ComPtr<COggMux> mux;
    ComPtr<kestra::test::StreamSink> sink;
    std::vector<ComPtr<TestSource>> sources;
};
