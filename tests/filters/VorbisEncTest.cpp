/*
 * Exercises the Vorbis encoder filter from the outside. It checks which input types it takes and
 * the single Vorbis output type with its 24-byte format block, then the order and time stamps of
 * the packets it sends. It also checks how quality or the three bitrates in that block pick the
 * encoding mode, as the identification header shows, and that the filter refuses to start when the
 * block disagrees with the connected input. The chains use VorbisChain without multiplexing, so
 * the encoder's packets land in a PacketSink and can be read one by one.
 */
#include "filters/OggVorbisGuids.h"
#include "filters/TimeScale.h"
#include "filters/VorbisFormatBlock.h"
#include "platform/dshow/MediaGuids.h"
#include "platform/dshow/WaveFormat.h"
#include "tests/filters/OggTestSupport.h"
#include "tests/filters/SingleOutputType.h"
#include "tests/filters/VorbisChain.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

// Starts from the 44100 Hz PCM type for `channels` and overwrites only the tag and the bit depth,
// so the rest of the wave format stays that of the PCM type.
CMediaType WaveType(WORD tag, int channels, int bits)
{
    CMediaType type = PcmType(channels, 44100);
    auto* wfx = reinterpret_cast<WAVEFORMATEX*>(type.Format());
    wfx->wFormatTag = tag;
    wfx->wBitsPerSample = static_cast<WORD>(bits);
    return type;
}

HRESULT CheckInput(CVorbisEnc& encoder, const CMediaType& type)
{
    return encoder.CheckInputType(&type);
}

// Copies four bytes at `offset` of the identification packet with memcpy, avoiding an unaligned
// read; offsets 16, 20 and 24 hold the maximum, nominal and minimum bitrates.
int32_t HeaderField(const ReceivedSample& identification, size_t offset)
{
    int32_t v;
    std::memcpy(&v, identification.bytes.data() + offset, 4);
    return v;
}

} // namespace

TEST(CVorbisEnc, AcceptsSixteenBitPcmAndFloatAndOffersOneVorbisPacketType)
{
    const auto encoder = MakeCom<CVorbisEnc>(nullptr);
    EXPECT_EQ(CheckInput(*encoder, WaveType(WAVE_FORMAT_PCM, 2, 16)), S_OK);
    EXPECT_EQ(CheckInput(*encoder, WaveType(WAVE_FORMAT_IEEE_FLOAT, 2, 32)), S_OK);
    // A 16-bit MP3 tag is refused, so the tag is judged and not only the depth.
    EXPECT_EQ(CheckInput(*encoder, WaveType(WAVE_FORMAT_MPEGLAYER3, 2, 16)), VFW_E_TYPE_NOT_ACCEPTED);
    EXPECT_EQ(CheckInput(*encoder, WaveType(WAVE_FORMAT_PCM, 2, 8)), VFW_E_TYPE_NOT_ACCEPTED);
    // A type that has no format block at all is refused too.
    CMediaType noFormat(&MEDIATYPE_Audio);
    EXPECT_EQ(encoder->CheckInputType(&noFormat), VFW_E_TYPE_NOT_ACCEPTED);

    // Not connected yet: no configuration.
    ComPtr<IAMStreamConfig> config;
    // The stream configuration interface is obtained from the output pin, pin 1.
    ASSERT_EQ(ComPtr<IPin>(encoder->GetPin(1)).As(&config), S_OK);
    AM_MEDIA_TYPE* type = nullptr;
    // The output format derives from the input, so with no input connected GetFormat has nothing
    // to report.
    EXPECT_EQ(config->GetFormat(&type), VFW_E_NOT_CONNECTED);
    EXPECT_EQ(config->GetNumberOfCapabilities(nullptr, nullptr), E_NOTIMPL);

    // Six channels at 48000 Hz make it visible that the format block copies the input's channel
    // count and rate.
    const auto source = MakeCom<TestSource>(PcmType(6, 48000), 4096);
    const DisconnectOnExit teardown { encoder.Get(), source.Get() };
    ASSERT_EQ(source->Pin()->Connect(encoder->GetPin(0), nullptr), S_OK);
    CMediaType out;
    ASSERT_NO_FATAL_FAILURE(
        kestra::test::expectSingleOutputType(*encoder, MEDIATYPE_Audio, MEDIASUBTYPE_Vorbis, out));
    EXPECT_EQ(*out.FormatType(), FORMAT_VorbisFormat);
    ASSERT_EQ(out.FormatLength(), 24u);
    const auto block = VorbisFormatBlock::Read(out.Format(), out.FormatLength());
    EXPECT_EQ(block->nChannels, 6);
    EXPECT_EQ(block->nSamplesPerSec, 48000u);
    const CMediaType in = PcmType(6, 48000);
    // The offered output passes CheckTransform, while the same type with a PCM subtype is refused.
    EXPECT_EQ(encoder->CheckTransform(&in, &out), S_OK);
    CMediaType wrongOut = out;
    wrongOut.SetSubtype(&MEDIASUBTYPE_PCM);
    EXPECT_EQ(encoder->CheckTransform(&in, &wrongOut), VFW_E_TYPE_NOT_ACCEPTED);

    // Once the input is connected GetFormat returns the 24-byte block; the caller frees the
    // returned type with DeleteMediaType.
    ASSERT_EQ(config->GetFormat(&type), S_OK);
    EXPECT_EQ(type->cbFormat, 24u);
    DeleteMediaType(type);
}

TEST(CVorbisEnc, SendsTheThreeHeadersFirstWithTimeZeroThenTimedPackets)
{
    // Without multiplexing the encoder's output goes straight to a PacketSink.
    VorbisChain chain({ .channels = 2, .rate = 44100, .multiplex = false });
    ASSERT_EQ(chain.Run(), S_OK);
    const int frames = 3 * 44100;
    const auto pcm = ToPcm16(TestTone(2, 44100, frames));
    // Pushes 30 pieces of 4410 frames each, stamped with their starting frame; the data is
    // interleaved stereo, so frame `at` begins at sample `at * 2`.
    for (int at = 0; at < frames; at += 4410)
        ASSERT_EQ(chain.Push({ pcm.begin() + at * 2, pcm.begin() + (at + 4410) * 2 }, at), S_OK);
    ASSERT_EQ(chain.End(), S_OK);
    const auto samples = chain.packets->Samples();
    ASSERT_GT(samples.size(), 4u);
    for (int i = 0; i < 3; ++i) {
        // The first byte of a Vorbis header is its packet type, 1, 3 and 5 for identification,
        // comment and setup.
        EXPECT_EQ(samples[i].bytes.at(0), 2 * i + 1);
        EXPECT_EQ(samples[i].start, 0);
        EXPECT_EQ(samples[i].stop, 0);
    }
    REFERENCE_TIME last = 0;
    for (size_t i = 3; i < samples.size(); ++i) {
        // Audio packets have bit 0 of their first byte clear.
        EXPECT_EQ(samples[i].bytes.at(0) & 1, 0) << "audio packet " << i;
        EXPECT_GE(samples[i].start, last);
        EXPECT_GE(samples[i].stop, samples[i].start);
        last = samples[i].start;
    }
    // The last packet's start is compared with the time of all 132300 pushed frames.
    EXPECT_EQ(samples.back().start, FramesToTime(frames, 44100)) << "the last packet ends at the last frame";
    EXPECT_EQ(chain.packets->EndOfStreamCount(), 1);
}

TEST(CVorbisEnc, ARunWithoutAudioStillSendsTheHeadersAtEndOfStream)
{
    VorbisChain chain({ .multiplex = false });
    ASSERT_EQ(chain.Run(), S_OK);
    // Before End nothing has been sent, since the headers wait for audio or end of stream.
    EXPECT_TRUE(chain.packets->Samples().empty());
    ASSERT_EQ(chain.End(), S_OK);
    const auto samples = chain.packets->Samples();
    ASSERT_GE(samples.size(), 3u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(samples[i].bytes.at(0), 2 * i + 1);
    EXPECT_EQ(chain.packets->EndOfStreamCount(), 1);
}

TEST(CVorbisEnc, QualityOrManagedBitrateAsTheFormatBlockSays)
{
    struct Case {
        float quality;
        int32_t min, avg, max;
        int32_t headerMax, headerNominal, headerMin; // 0: any value up to 0
    };
    // −0.1 and 1.0 are the ends of the quality range, so their bitrates are ignored; −1.0 lies
    // outside it and the three bitrates appear in the header as maximum, nominal and minimum.
    const Case cases[] = {
        { -0.1f, 32000, 64000, 96000, 0, 0, 0 },
        { 1.0f, 32000, 64000, 96000, 0, 0, 0 },
        { -1.0f, 48000, 96000, 160000, 160000, 96000, 48000 },
    };
    for (const Case& c : cases) {
        VorbisChain chain({ .quality = c.quality,
            .minBitrate = c.min,
            .avgBitrate = c.avg,
            .maxBitrate = c.max,
            .multiplex = false });
        ASSERT_EQ(chain.Run(), S_OK) << c.quality;
        ASSERT_EQ(chain.End(), S_OK);
        const auto samples = chain.packets->Samples();
        ASSERT_GE(samples.size(), 1u);
        // A zero nominal marks the quality cases, where only the maximum and minimum are checked
        // to be at most 0.
        if (c.headerNominal == 0) {
            EXPECT_LE(HeaderField(samples[0], 16), 0) << c.quality;
            EXPECT_LE(HeaderField(samples[0], 24), 0) << c.quality;
        } else {
            EXPECT_EQ(HeaderField(samples[0], 16), c.headerMax);
            EXPECT_EQ(HeaderField(samples[0], 20), c.headerNominal);
            EXPECT_EQ(HeaderField(samples[0], 24), c.headerMin);
        }
    }
}

TEST(CVorbisEnc, DoesNotStartWhenTheLibraryRefusesTheParameters)
{
    // The default bitrates are −1, so managed mode has none to use; Pause fails and the filter
    // stays stopped.
    VorbisChain chain({ .quality = -1.0f, .multiplex = false }); // managed mode without bitrates
    EXPECT_TRUE(FAILED(chain.encoder->Pause()));
    EXPECT_TRUE(chain.encoder->IsStopped());
}

TEST(CVorbisEnc, RefusesAFormatBlockThatDisagreesWithItsInputOrIsCutShort)
{
    const auto encoder = MakeCom<CVorbisEnc>(nullptr);
    const auto source = MakeCom<TestSource>(PcmType(2, 44100), 4096);
    const auto sink = MakeCom<PacketSink>();
    const DisconnectOnExit teardown { encoder.Get(), source.Get(), sink.Get() };
    ASSERT_EQ(source->Pin()->Connect(encoder->GetPin(0), nullptr), S_OK);
    ASSERT_EQ(encoder->GetPin(1)->Connect(sink->Pin(), nullptr), S_OK);
    ComPtr<IAMStreamConfig> config;
    ASSERT_EQ(ComPtr<IPin>(encoder->GetPin(1)).As(&config), S_OK);

    AM_MEDIA_TYPE* type = nullptr;
    ASSERT_EQ(config->GetFormat(&type), S_OK);
    // A block of 20 bytes is four short of the 24 needed, so SetFormat refuses it outright.
    type->cbFormat = 20; // no room for the quality
    EXPECT_EQ(config->SetFormat(type), E_INVALIDARG);
    type->cbFormat = 24;
    // A mono analysis buffer for the stereo input would be overrun: the encoder must not start.
    reinterpret_cast<VorbisFormatBlock*>(type->pbFormat)->nChannels = 1;
    // SetFormat accepts a block whose channel count disagrees with the input; only Pause refuses
    // it.
    ASSERT_EQ(config->SetFormat(type), S_OK);
    EXPECT_TRUE(FAILED(encoder->Pause()));
    reinterpret_cast<VorbisFormatBlock*>(type->pbFormat)->nChannels = 2;
    // A rate that disagrees with the 44100 Hz input is likewise accepted here and refused at
    // Pause.
    reinterpret_cast<VorbisFormatBlock*>(type->pbFormat)->nSamplesPerSec = 48000;
    ASSERT_EQ(config->SetFormat(type), S_OK);
    EXPECT_TRUE(FAILED(encoder->Pause()));
    // With channels and rate matching the input again, Pause succeeds and Stop returns the filter
    // to stopped.
    reinterpret_cast<VorbisFormatBlock*>(type->pbFormat)->nSamplesPerSec = 44100;
    ASSERT_EQ(config->SetFormat(type), S_OK);
    EXPECT_EQ(encoder->Pause(), S_OK);
    EXPECT_EQ(encoder->Stop(), S_OK);
    DeleteMediaType(type);
}
