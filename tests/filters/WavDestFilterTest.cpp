#include "filters/WavDestFilter.h"

#include "app/cli/ChainGraph.h"
#include "app/cli/PcmPushSource.h"
#include "tests/filters/SingleOutputType.h"
#include "tests/filters/StreamSink.h"
#include "tests/filters/TestAudio.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

namespace kestra {
namespace {

using cli::ChainGraph;
using cli::PcmPushSource;
using test::pcmFormat;
using test::StreamSink;

uint32_t le32(const std::vector<uint8_t>& b, size_t at)
{
    uint32_t v = 0;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

std::string tag(const std::vector<uint8_t>& b, size_t at)
{
    return std::string(reinterpret_cast<const char*>(b.data() + at), 4);
}

// Source → WAV writer → sink in a filter graph; play() runs it with `bytes`
// bytes of a ramp (or of whatever the buffers hold), in samples of `frames`
// frames, from the source's own thread.
struct WavChain {
    explicit WavChain(
        StreamSink::Options options = {}, WAVEFORMATEX format = pcmFormat(2, 44100), LONG frames = 4410)
        : source(MakeCom<PcmPushSource>(format, frames, [this](std::span<uint8_t> buffer) { return fill(buffer); }))
        , writer(MakeCom<CWavDestFilter>())
        , sink(MakeCom<StreamSink>(options))
        , chain({ source.Get(), writer.Get(), sink.Get() })
    { }

    // Runs the graph until the stream ended (S_OK) or a filter reported its
    // failure (that failure); the graph is left running.
    HRESULT play(size_t bytes, bool fillData = true, long timeoutMs = 60000)
    {
        m_total = m_left = bytes;
        m_fillData = fillData;
        RETURN_IF_FAILED(chain.run());
        return chain.waitForEnd(timeoutMs);
    }

    size_t fill(std::span<uint8_t> buffer)
    {
        const size_t n = std::min(m_left, buffer.size());
        if (m_fillData)
            for (size_t i = 0; i < n; ++i)
                buffer[i] = static_cast<uint8_t>((m_total - m_left + i) * 13);
        m_left -= n;
        return n;
    }

    size_t m_total = 0, m_left = 0; // set before the run, then the streaming thread's
    bool m_fillData = true;
    ComPtr<PcmPushSource> source;
    ComPtr<CWavDestFilter> writer;
    ComPtr<StreamSink> sink;
    ChainGraph chain;
};

TEST(WavDestFilter, WritesOneSecondOfPcmWithAnExactHeader)
{
    WavChain c;
    ASSERT_EQ(c.chain.connect(), S_OK);
    ASSERT_EQ(c.play(176400), S_OK);
    EXPECT_EQ(c.sink->endOfStreams(), 1);
    ASSERT_EQ(c.chain.stop(), S_OK);

    const std::vector<uint8_t>& file = c.sink->bytes();
    ASSERT_EQ(file.size(), 176446u);
    EXPECT_EQ(tag(file, 0), "RIFF");
    EXPECT_EQ(le32(file, 4), 176438u);
    EXPECT_EQ(tag(file, 8), "WAVE");
    EXPECT_EQ(tag(file, 12), "fmt ");
    EXPECT_EQ(le32(file, 16), 18u);
    const WAVEFORMATEX expected = pcmFormat(2, 44100);
    EXPECT_EQ(std::memcmp(file.data() + 20, &expected, 18), 0);
    EXPECT_EQ(tag(file, 38), "data");
    EXPECT_EQ(le32(file, 42), 176400u);
    for (size_t i = 0; i < 176400; i += 997)
        ASSERT_EQ(file[46 + i], static_cast<uint8_t>(i * 13)) << i;

    // Every sample is stamped with its byte range, back to back behind the header.
    int64_t next = 46;
    for (const auto& [start, end] : c.sink->stamps()) {
        EXPECT_EQ(start, next);
        next = end;
    }
    EXPECT_EQ(next, 176446);
    EXPECT_EQ(c.sink->stamps().size(), 10u);
}

// Until streaming stops the file starts with a header that announces no
// audio yet: a file whose recorder was killed still tells its format.
TEST(WavDestFilter, WhileStreamingTheHeaderTellsTheFormat)
{
    WavChain c;
    ASSERT_EQ(c.chain.connect(), S_OK);
    ASSERT_EQ(c.play(17640), S_OK);
    const std::vector<uint8_t> running = c.sink->bytes();
    ASSERT_EQ(running.size(), 17686u);
    EXPECT_EQ(tag(running, 0), "RIFF");
    EXPECT_EQ(le32(running, 4), 38u);
    const WAVEFORMATEX expected = pcmFormat(2, 44100);
    EXPECT_EQ(std::memcmp(running.data() + 20, &expected, 18), 0);
    EXPECT_EQ(tag(running, 38), "data");
    EXPECT_EQ(le32(running, 42), 0u);
    ASSERT_EQ(c.chain.stop(), S_OK);
    EXPECT_EQ(le32(c.sink->bytes(), 42), 17640u);
}

TEST(WavDestFilter, ZeroSamplesGiveAHeaderOnly)
{
    WavChain c;
    ASSERT_EQ(c.chain.connect(), S_OK);
    ASSERT_EQ(c.play(0), S_OK);
    ASSERT_EQ(c.chain.stop(), S_OK);

    const std::vector<uint8_t>& file = c.sink->bytes();
    ASSERT_EQ(file.size(), 46u);
    EXPECT_EQ(le32(file, 4), 38u);
    EXPECT_EQ(le32(file, 42), 0u);
}

// A refusal ends the source's stream (S_FALSE quietly, a failure reported
// by the writer as EC_ERRORABORT); the refused sample is not counted in the
// header the writer completes at stop.
TEST(WavDestFilter, ASampleTheSinkRefusesIsNotCounted)
{
    for (const HRESULT refusal : { S_FALSE, E_FAIL }) {
        SCOPED_TRACE(refusal);
        WavChain c;
        c.sink->refuseSample(1, refusal);
        ASSERT_EQ(c.chain.connect(), S_OK);
        if (refusal == S_FALSE) {
            ASSERT_EQ(c.play(3 * 17640, true, 1000), VFW_E_TIMEOUT) << "no end, no failure";
        } else {
            ASSERT_EQ(c.play(3 * 17640), E_FAIL);
        }
        EXPECT_EQ(c.sink->received(), 2); // the stream ended at the refused second sample
        ASSERT_EQ(c.chain.stop(), S_OK);

        ASSERT_EQ(c.sink->stamps().size(), 1u);
        EXPECT_EQ(le32(c.sink->bytes(), 42), 17640u);
        EXPECT_EQ(c.sink->bytes().size(), 46u + 17640);
    }
}

TEST(WavDestFilter, RefusesAudioBeyondThe4GiBLimit)
{
    // 4 MiB samples into a sink that only counts.
    constexpr LONG frames = 1 << 20;
    constexpr uint64_t sampleBytes = uint64_t { frames } * 4;
    WavChain c({ .offerStream = true, .keepBytes = false }, pcmFormat(2, 44100), frames);
    ASSERT_EQ(c.chain.connect(), S_OK);
    EXPECT_EQ(c.play(std::numeric_limits<uint32_t>::max(), false), E_FAIL); // reported by the writer
    c.chain.stop();

    // Whole samples up to the last that still fits behind the 46-byte header.
    const uint64_t fitting = (std::numeric_limits<uint32_t>::max() - 46) / sampleBytes;
    EXPECT_EQ(c.sink->stamps().size(), fitting);
    EXPECT_EQ(c.sink->extent(), 46 + fitting * sampleBytes);
    // The header, written at stop, describes the data that was written.
    const std::vector<uint8_t>& header = c.sink->lastStreamWrite();
    ASSERT_EQ(header.size(), 46u);
    EXPECT_EQ(c.sink->lastStreamWriteAt(), 0u);
    EXPECT_EQ(le32(header, 42), fitting * sampleBytes);
    EXPECT_EQ(le32(header, 4), 46 + fitting * sampleBytes - 8);
}

TEST(WavDestFilter, WithoutAStreamDownstreamTheHeaderIsNotWritten)
{
    WavChain c({ .offerStream = false, .keepBytes = true });
    ASSERT_EQ(c.chain.connect(), S_OK);
    ASSERT_EQ(c.play(4000), S_OK);
    EXPECT_EQ(c.chain.stop(), E_NOINTERFACE);
    const std::vector<uint8_t>& file = c.sink->bytes();
    ASSERT_EQ(file.size(), 4046u);
    EXPECT_EQ(std::count(file.begin(), file.begin() + 46, 0), 46);
}

TEST(WavDestFilter, NegotiatesTypesAndBuffers)
{
    const ComPtr<CWavDestFilter> writer = MakeCom<CWavDestFilter>();
    CMediaType type;
    ASSERT_NO_FATAL_FAILURE(test::expectSingleOutputType(*writer, MEDIATYPE_Stream, MEDIASUBTYPE_WAVE, type));
    EXPECT_EQ(type.FormatLength(), 0u);

    // Any type with a wave format passes, whatever its major type and subtype.
    CMediaType input;
    input.SetType(&MEDIATYPE_Stream);
    input.SetFormatType(&FORMAT_WaveFormatEx);
    EXPECT_EQ(writer->CheckInputType(&input), S_OK);
    EXPECT_EQ(writer->CheckTransform(&input, &type), S_OK);
    input.SetFormatType(&FORMAT_None);
    EXPECT_EQ(writer->CheckInputType(&input), S_FALSE);
    EXPECT_EQ(writer->CheckTransform(&input, &type), S_OK); // S_FALSE is no failure

    // Buffers follow the input's allocator, which needs a connected input.
    ALLOCATOR_PROPERTIES request {};
    EXPECT_EQ(writer->DecideBufferSize(nullptr, &request), E_UNEXPECTED);

    // The output pin takes the WAVE byte stream only; pins are "In" and "Out".
    ComPtr<IPin> out;
    ASSERT_EQ(writer->FindPin(L"Out", out.GetAddressOf()), S_OK);
    ComPtr<IPin> in;
    ASSERT_EQ(writer->FindPin(L"In", in.GetAddressOf()), S_OK);
    auto* outPin = static_cast<CWavDestOutputPin*>(writer->GetPin(1));
    EXPECT_EQ(outPin->CheckMediaType(&type), S_OK);
    CMediaType mpeg;
    mpeg.SetType(&MEDIATYPE_Stream);
    mpeg.SetSubtype(&MEDIASUBTYPE_MPEG1Audio);
    EXPECT_EQ(outPin->CheckMediaType(&mpeg), S_FALSE);
}

TEST(WavDestFilter, OutputBuffersMatchTheInputBuffers)
{
    WavChain c;
    ASSERT_EQ(c.chain.connect(), S_OK);
    EXPECT_EQ(c.sink->allocator().cBuffers, 1);
    EXPECT_EQ(c.sink->allocator().cbBuffer, 4410 * 4);
}

} // namespace
} // namespace kestra
