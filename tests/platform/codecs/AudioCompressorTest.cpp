/*
 * Checks the audio compressor category and the format blocks its compressors advertise. kindNamed
 * finds a compressor kind by its exact name and throws when there is none, and header copies the
 * fixed part of a format block so its fields can be checked. The tests cover the five names the
 * category lists and binding by an exact, case-sensitive name. They also check the tag, rates,
 * block sizes and extra bytes of each compressed format, the refusal of input that is not plain
 * integer PCM, and how a failed or refused delivery behind the WAV writer reaches the graph's
 * events.
 */
#include "platform/codecs/AudioCompressorFilter.h"

#include "filters/WavDestFilter.h"
#include "filters/WavDestFilter.h"
#include "graph/CompressorList.h"
#include "platform/codecs/EncoderServices.h"
#include "tests/filters/StreamSink.h"
#include "tests/filters/TestAudio.h"
#include "tests/platform/codecs/CodecGraph.h"
#include "tests/platform/codecs/CodecGraph.h"

#include <gtest/gtest.h>

#include <cstring>

namespace kestra::codecs {
namespace {

using test::pcmFormat;

WAVEFORMATEX header(const std::vector<BYTE>& block)
{
    WAVEFORMATEX format {};
    // Copies only the fixed header, so callers first check that the block is at least that long.
    std::memcpy(&format, block.data(), sizeof format);
    return format;
}

const CompressorKind& kindNamed(const std::wstring& name)
{
    for (const CompressorKind& kind : compressorKinds())
        if (name == kind.name)
            return kind;
    // A misspelled name throws and fails the test instead of yielding some other kind.
    throw std::invalid_argument("no such compressor");
}

TEST(AudioCompressorCategory, ListsTheFiveCompressorsByTheirNames)
{
    RegisterEncoderServices();
    CompressorList list;
    ASSERT_EQ(list.ListNames(), S_OK);
    const std::vector<std::wstring> expected
        = { L"IMA ADPCM", L"Microsoft ADPCM", L"CCITT A-Law", L"CCITT u-Law", L"GSM 6.10" };
    EXPECT_EQ(list.Names(), expected);

    ComPtr<IBaseFilter> filter;
    ASSERT_EQ(list.Bind(L"GSM 6.10", filter.GetAddressOf()), S_OK);
    ASSERT_TRUE(filter);
    CLSID clsid {};
    filter->GetClassID(&clsid);
    EXPECT_EQ(clsid, kindNamed(L"GSM 6.10").clsid);
    // Letter case counts: nothing is bound.
    ComPtr<IBaseFilter> none;
    // Only the pointer is checked; the returned code is ignored.
    list.Bind(L"gsm 6.10", none.GetAddressOf());
    EXPECT_FALSE(none);
}

// The format blocks are what WAV files of these formats carry.
TEST(AudioCompressorFormat, CarriesTheExtraBytesOfItsWavFormat)
{
    struct Case {
        const wchar_t* name;
        WAVEFORMATEX input;
        WORD tag, channels;
        DWORD rate;
        WORD blockAlign, bits, extra;
        DWORD bytesPerSecond;
    };
    // nAvgBytesPerSec follows from the block size: GSM's 8000 Hz is 25 blocks of 320 samples, and
    // 25 × 65 = 1625 bytes; IMA's 44100 × 1024 / 1017 truncates to 44403.
    const Case cases[] = {
        { L"IMA ADPCM", pcmFormat(2, 44100), 0x11, 2, 44100, 1024, 4, 2, 44100 * 1024 / 1017 },
        { L"Microsoft ADPCM", pcmFormat(1, 22050), 0x02, 1, 22050, 1024, 4, 32, 22050 * 1024 / 2036 },
        { L"CCITT A-Law", pcmFormat(2, 8000), 0x06, 2, 8000, 2, 8, 0, 16000 },
        { L"CCITT u-Law", pcmFormat(1, 44100, 8), 0x07, 1, 44100, 1, 8, 0, 44100 },
        { L"GSM 6.10", pcmFormat(2, 44100), 0x31, 1, 8000, 65, 0, 2, 1625 },
        { L"Microsoft ADPCM", pcmFormat(6, 48000), 0x02, 2, 48000, 1024, 4, 32, 48000 * 1024 / 1012 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.name)) + " from " + std::to_string(c.input.nChannels));
        const std::vector<BYTE> block = compressedWaveFormat(kindNamed(c.name), c.input);
        ASSERT_GE(block.size(), sizeof(WAVEFORMATEX));
        const WAVEFORMATEX f = header(block);
        EXPECT_EQ(f.wFormatTag, c.tag);
        EXPECT_EQ(f.nChannels, c.channels);
        EXPECT_EQ(f.nSamplesPerSec, c.rate);
        EXPECT_EQ(f.nBlockAlign, c.blockAlign);
        EXPECT_EQ(f.wBitsPerSample, c.bits);
        EXPECT_EQ(f.cbSize, c.extra);
        EXPECT_EQ(block.size(), sizeof(WAVEFORMATEX) + c.extra);
        EXPECT_EQ(f.nAvgBytesPerSec, c.bytesPerSecond);
    }
    // Microsoft ADPCM: samples per block, then the seven standard coefficient pairs.
    const std::vector<BYTE> ms = compressedWaveFormat(kindNamed(L"Microsoft ADPCM"), pcmFormat(1, 22050));
    // Microsoft ADPCM's 32 extra bytes read as 16 values: samples per block, the pair count 7,
    // then 14 coefficients, so extra[2..3] is the first pair and extra[14..15] the last.
    int16_t extra[16] = {};
    std::memcpy(extra, ms.data() + sizeof(WAVEFORMATEX), sizeof extra);
    EXPECT_EQ(extra[0], 2036);
    EXPECT_EQ(extra[1], 7);
    EXPECT_EQ(extra[2], 256);
    EXPECT_EQ(extra[3], 0);
    EXPECT_EQ(extra[14], 392);
    EXPECT_EQ(extra[15], -232);
    // GSM 6.10: 320 samples per 65-byte block.
    const std::vector<BYTE> gsm = compressedWaveFormat(kindNamed(L"GSM 6.10"), pcmFormat(1, 8000));
    // Reads the first extra word little-endian; << binds tighter than |.
    EXPECT_EQ(gsm[sizeof(WAVEFORMATEX)] | gsm[sizeof(WAVEFORMATEX) + 1] << 8, 320);
}

TEST(AudioCompressorFormat, RefusesInputThatIsNotPlainPcm)
{
    const CompressorKind& kind = kindNamed(L"IMA ADPCM");
    EXPECT_TRUE(compressedWaveFormat(kind, pcmFormat(2, 44100, 32, WAVE_FORMAT_IEEE_FLOAT)).empty());
    EXPECT_TRUE(compressedWaveFormat(kind, pcmFormat(2, 44100, 24)).empty());
    WAVEFORMATEX lying = pcmFormat(2, 44100);
    // Two 16-bit channels need a block align of 4, so 1 contradicts the rest of the header.
    lying.nBlockAlign = 1;
    EXPECT_TRUE(compressedWaveFormat(kind, lying).empty());
}

// A delivery that fails behind the WAV writer stops the stream and the
// compressor reports the error to the graph once; a refusal (the peer wants
// no more) is no error.
TEST(AudioCompressorStreaming, ADownstreamFailureAbortsTheGraphButARefusalDoesNot)
{
    struct Case {
        const char* name;
        HRESULT refusal;
        std::vector<std::pair<LONG, LONG_PTR>> events;
    };
    // An error must raise exactly one EC_ERRORABORT carrying E_FAIL; S_FALSE must raise none.
    const Case cases[] = {
        { "failure", E_FAIL, { { EC_ERRORABORT, E_FAIL } } },
        { "refusal", S_FALSE, {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ComPtr<CAudioCompressorFilter> compressor = MakeCom<CAudioCompressorFilter>(kindNamed(L"CCITT A-Law"));
        const ComPtr<CWavDestFilter> wav = MakeCom<CWavDestFilter>();
        const ComPtr<test::StreamSink> sink = MakeCom<test::StreamSink>();
        sink->refuseSample(1, c.refusal);
        test::PcmGraph graph(pcmFormat(1, 8000),
            { { compressor.Get(), L"WAV Compressor" }, { wav.Get(), L"WAVE Writer" }, { sink.Get(), L"Sink" } });
        // 24000 frames are three seconds at 8000 Hz.
        const test::GraphRun run = graph.run(24000, false);
        ASSERT_EQ(run.connect, S_OK);
        ASSERT_EQ(run.run, S_OK);
        EXPECT_FALSE(run.pushedAll); // the refused sample ends the source's run
        // Other events are ignored, and comparing the whole list checks that the abort is reported
        // once.
        std::vector<std::pair<LONG, LONG_PTR>> aborts;
        for (const auto& event : run.events)
            if (event.first == EC_ERRORABORT)
                aborts.push_back(event);
        EXPECT_EQ(aborts, c.events);
    }
}

} // namespace
} // namespace kestra::codecs
