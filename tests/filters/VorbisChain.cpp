/*
 * Builds the Vorbis graphs the tests drive. VorbisChain pushes PCM from a TestSource into
 * CVorbisEnc, then into either COggMux and a StreamSink or a PacketSink, and sets the encoder's
 * format through IAMStreamConfig before running. PacketMux feeds ready-made Vorbis packets from
 * one source per input into a mux. RecordOgg runs a whole recording and returns the file bytes.
 * Run starts filters downstream first and Stop stops them upstream first, so no filter delivers to
 * one that is not running.
 */
#include "tests/filters/VorbisChain.h"

#include <algorithm>

#include "filters/OggVorbisGuids.h"
#include "filters/TimeScale.h"
#include "filters/VorbisFormatBlock.h"
#include "platform/dshow/MediaGuids.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

VorbisChain::VorbisChain(const VorbisChainOptions& o)
    : options(o)
    , source(MakeCom<TestSource>(PcmType(o.channels, o.rate), 65536))
    , encoder(MakeCom<CVorbisEnc>(nullptr))
{
    // Encoder pin 0 is its input and pin 1 its output. On the mux, pin 0 is the output and pin 1
    // the first input.
    EXPECT_EQ(source->Pin()->Connect(encoder->GetPin(0), nullptr), S_OK);
    if (o.multiplex) {
        mux = MakeCom<COggMux>(nullptr);
        file = MakeCom<kestra::test::StreamSink>();
        EXPECT_EQ(encoder->GetPin(1)->Connect(mux->GetPin(1), nullptr), S_OK);
        EXPECT_EQ(mux->GetPin(0)->Connect(file->GetPin(0), nullptr), S_OK);
    } else {
        packets = MakeCom<PacketSink>();
        EXPECT_EQ(encoder->GetPin(1)->Connect(packets->Pin(), nullptr), S_OK);
    }
    // As the capture graph builder does: read the proposed format, fill in
    // the recording's parameters, set it.
    ComPtr<IAMStreamConfig> config;
    EXPECT_EQ(ComPtr<IPin>(encoder->GetPin(1)).As(&config), S_OK);
    AM_MEDIA_TYPE* type = nullptr;
    EXPECT_EQ(config->GetFormat(&type), S_OK);
    // The proposed block is copied, the recording's fields are filled in, and the block is copied
    // back over the start of pbFormat before SetFormat.
    VorbisFormatBlock block = *VorbisFormatBlock::Read(type->pbFormat, type->cbFormat);
    block.nChannels = static_cast<uint16_t>(o.channels);
    block.nSamplesPerSec = static_cast<uint32_t>(o.rate);
    block.MinBitrate = o.minBitrate;
    block.AvgBitrate = o.avgBitrate;
    block.MaxBitrate = o.maxBitrate;
    block.Quality = o.quality;
    std::memcpy(type->pbFormat, &block, sizeof block);
    EXPECT_EQ(config->SetFormat(type), S_OK);
    DeleteMediaType(type);
}

VorbisChain::~VorbisChain()
{
    // The filters are stopped before they are disconnected. The mux is disconnected separately,
    // since it sits only in the multiplexed chain.
    Stop();
    DisconnectFilters({ source.Get(), encoder.Get(), Sink() });
    if (mux)
        DisconnectFilters({ mux.Get() });
}

CBaseFilter* VorbisChain::Sink() const
{
    return mux ? static_cast<CBaseFilter*>(file.Get()) : packets.Get();
}

HRESULT VorbisChain::Run()
{
    // The sink starts first and the source last, so every filter downstream is running before PCM
    // arrives.
    if (mux)
        return RunFilters({ Sink(), mux.Get(), encoder.Get(), source.Get() });
    return RunFilters({ Sink(), encoder.Get(), source.Get() });
}

HRESULT VorbisChain::Stop()
{
    // The source stops first, so nothing is pushed into a stopped filter.
    if (mux)
        return StopFilters({ source.Get(), encoder.Get(), mux.Get(), Sink() });
    return StopFilters({ source.Get(), encoder.Get(), Sink() });
}

HRESULT VorbisChain::Push(const std::vector<int16_t>& pcm, int64_t startFrame)
{
    // Times come from frame positions. For example, startFrame 2205 at 44100 Hz is 0.05 s, which
    // is 500 000 units.
    const int64_t frames = static_cast<int64_t>(pcm.size()) / options.channels;
    const REFERENCE_TIME start = FramesToTime(startFrame, options.rate);
    const REFERENCE_TIME stop = FramesToTime(startFrame + frames, options.rate);
    return source->Push(pcm.data(), pcm.size() * sizeof(int16_t), &start, &stop);
}

HRESULT VorbisChain::PushUntimed(const std::vector<int16_t>& pcm)
{
    // The samples carry no start or stop time.
    return source->Push(pcm.data(), pcm.size() * sizeof(int16_t));
}

std::vector<int16_t> ToPcm16(const std::vector<float>& samples)
{
    std::vector<int16_t> pcm(samples.size());
    for (size_t i = 0; i < samples.size(); ++i)
        pcm[i] = static_cast<int16_t>(std::lround(std::clamp(samples[i], -1.0f, 1.0f) * 32767.0f));
    return pcm;
}

CMediaType VorbisPacketType(int channels, int rate)
{
    VorbisFormatBlock block;
    block.nChannels = static_cast<uint16_t>(channels);
    block.nSamplesPerSec = static_cast<uint32_t>(rate);
    // Quality 0.3 matches EncodeVorbis's default.
    block.Quality = 0.3f;
    CMediaType type(&MEDIATYPE_Audio);
    type.SetSubtype(&MEDIASUBTYPE_Vorbis);
    type.SetFormatType(&FORMAT_VorbisFormat);
    type.SetVariableSize();
    type.SetFormat(reinterpret_cast<const BYTE*>(&block), sizeof block);
    return type;
}

PacketMux::PacketMux(std::vector<int> rates)
    : mux(MakeCom<COggMux>(nullptr))
    , sink(MakeCom<kestra::test::StreamSink>())
{
    for (size_t i = 0; i < rates.size(); ++i) {
        // Source i feeds mux input pin i + 1, because pin 0 is the mux's output.
        sources.push_back(MakeCom<TestSource>(VorbisPacketType(1, rates[i]), 16384));
        EXPECT_EQ(sources.back()->Pin()->Connect(mux->GetPin(static_cast<int>(i) + 1), nullptr), S_OK);
    }
    EXPECT_EQ(mux->GetPin(0)->Connect(sink->GetPin(0), nullptr), S_OK);
}

PacketMux::~PacketMux()
{
    Stop();
    DisconnectFilters({ mux.Get(), sink.Get() });
    for (auto& s : sources)
        DisconnectFilters({ s.Get() });
}

HRESULT PacketMux::Run()
{
    // The sink and mux run before any source, and the first source that fails to run ends Run with
    // its error.
    RETURN_IF_FAILED(RunFilters({ sink.Get(), mux.Get() }));
    for (auto& s : sources)
        RETURN_IF_FAILED(RunFilters({ s.Get() }));
    return S_OK;
}

HRESULT PacketMux::Stop()
{
    // The sources stop first, and their results are ignored; only the mux and sink result is
    // returned.
    for (auto& s : sources)
        s->Stop();
    return StopFilters({ mux.Get(), sink.Get() });
}

void PacketMux::Feed(size_t stream, const std::vector<TimedPacket>& packets, bool end)
{
    for (const TimedPacket& p : packets)
        ASSERT_EQ(sources[stream]->Push(p.bytes.data(), p.bytes.size(), &p.start, &p.start), S_OK);
    if (end) {
        ASSERT_EQ(sources[stream]->PushEndOfStream(), S_OK);
    }
}

std::vector<uint8_t> RecordOgg(const VorbisChainOptions& options, const std::vector<int16_t>& pcm)
{
    VorbisChain chain(options);
    EXPECT_EQ(chain.Run(), S_OK);
    const int frames = static_cast<int>(pcm.size() / static_cast<size_t>(options.channels));
    // The PCM goes in chunks of rate / 20 frames. At 44100 Hz that is 2205 frames, with the last
    // chunk shorter, and each chunk is timed from its frame index so the times join up.
    const int chunk = options.rate / 20;
    for (int at = 0; at < frames; at += chunk) {
        const int n = std::min(chunk, frames - at);
        const auto* first = pcm.data() + static_cast<size_t>(at) * options.channels;
        EXPECT_EQ(chain.Push({ first, first + static_cast<size_t>(n) * options.channels }, at), S_OK);
    }
    EXPECT_EQ(chain.End(), S_OK);
    // The bytes are copied out while the chain, and with it the sink, still exists.
    return chain.file->bytes();
}
