/*
 * Runs each compressor of the category end to end, as a compressed WAV recording does, and checks
 * the resulting file with ffprobe. For every case the compressor is bound by its display name and
 * placed between a PCM source and the WAV writer, with a File Writer behind. Each run is fed 2.5
 * seconds and must connect, start, push everything and complete. The probed codec, rate and
 * channels must match, and the decoded length may exceed what was pushed only by the padding of
 * one last block.
 */
#include "platform/codecs/AudioCompressorFilter.h"

#include "filters/WavDestFilter.h"
#include "graph/CompressorList.h"
#include "platform/codecs/EncoderServices.h"
#include "tests/filters/TestAudio.h"
#include "tests/platform/codecs/CodecGraph.h"

#include <gtest/gtest.h>

namespace kestra::codecs {
namespace {

using test::pcmFormat;

// PCM source -> compressor (bound through the category) -> WAV writer -> File
// Writer, as a compressed WAV recording runs; ffprobe reads the file back.
TEST(AudioCompressorInterop, CompressedWavRecordingsReadBackWithTheirFormat)
{
    struct Case {
        const wchar_t* name;
        WAVEFORMATEX input;
        const char* codec;
        int rate, channels;
        // Zero for the law codecs, which have no block padding; IMA ADPCM's 1017 frames at 44100
        // Hz are about 23 ms.
        double blockSeconds; // one block's duration: the last one is padded
    };
    // GSM 6.10 turns any input into 8000 Hz mono, and the six-channel Microsoft ADPCM case comes
    // out as stereo.
    const Case cases[] = {
        { L"IMA ADPCM", pcmFormat(2, 44100), "adpcm_ima_wav", 44100, 2, 1017.0 / 44100 },
        { L"Microsoft ADPCM", pcmFormat(1, 22050), "adpcm_ms", 22050, 1, 2036.0 / 22050 },
        { L"Microsoft ADPCM", pcmFormat(6, 48000), "adpcm_ms", 48000, 2, 1012.0 / 48000 },
        { L"CCITT A-Law", pcmFormat(2, 8000), "pcm_alaw", 8000, 2, 0 },
        { L"CCITT u-Law", pcmFormat(1, 44100), "pcm_mulaw", 44100, 1, 0 },
        { L"GSM 6.10", pcmFormat(2, 44100), "gsm_ms", 8000, 1, 320.0 / 8000 },
    };
    RegisterEncoderServices();
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.codec + std::string(" from ") + std::to_string(c.input.nChannels) + " channels");
        const test::ScratchPath file("compressed-" + std::to_string(index++) + ".wav");
        CompressorList list;
        ComPtr<IBaseFilter> compressor;
        ASSERT_EQ(list.Bind(c.name, compressor.GetAddressOf()), S_OK);
        ASSERT_TRUE(compressor);
        const ComPtr<IBaseFilter> wav = MakeCom<CWavDestFilter>();
        const ComPtr<IBaseFilter> writer = test::newFileWriter(file.path());
        const double seconds = 2.5;
        {
            test::PcmGraph graph(c.input,
                { { compressor.Get(), L"WAV Compressor" }, { wav.Get(), L"WAVE Writer" },
                    { writer.Get(), L"File Writer" } });
            // Counted in frames, not seconds: 2.5 × 44100 = 110250 at 44.1 kHz.
            const test::GraphRun run = graph.run(static_cast<size_t>(seconds * c.input.nSamplesPerSec));
            ASSERT_EQ(run.connect, S_OK);
            ASSERT_EQ(run.run, S_OK);
            EXPECT_TRUE(run.pushedAll);
            EXPECT_EQ(run.completion, EC_COMPLETE);
            EXPECT_EQ(run.stop, S_OK);
        }
        const test::ProbedAudio probed = test::ffprobe(file.path());
        EXPECT_EQ(probed.codec, c.codec);
        EXPECT_EQ(probed.sampleRate, c.rate);
        EXPECT_EQ(probed.channels, c.channels);
        // Decoded: all that was pushed, and at most the padding of the last block.
        EXPECT_GE(probed.decodedSeconds, seconds - 0.001);
        EXPECT_LE(probed.decodedSeconds, seconds + c.blockSeconds + 0.001);
    }
}

} // namespace
} // namespace kestra::codecs
