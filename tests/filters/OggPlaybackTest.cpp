// Ogg files played back through the recorder's Ogg splitter and Vorbis
// decoder in a real filter graph: round trips with the recorder's own
// encoder and multiplexer, the decoder's output formats and conversions, bad
// files, and rendering an .ogg file through the filter registry.
#include "filters/OggPlaybackFilters.h"
#include "filters/OggVorbisGuids.h"
#include "filters/TimeScale.h"
#include "filters/VorbisFormatBlock.h"
#include "filters/VorbisPcmOutput.h"
#include "platform/dshow/FilterRegistry.h"
#include "platform/dshow/MediaGuids.h"
#include "platform/dshow/WaveFormat.h"
#include "tests/filters/OggPlaybackGraph.h"
#include "tests/filters/OggTestSupport.h"
#include "tests/filters/VorbisChain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>
#include <unistd.h>

namespace {

using kestra::test::PcmSink;

// A file in the temporary folder, removed with the object.
struct TempOgg {
    // The process id in the name keeps test processes that run at the same time from sharing a
    // file, and the name argument keeps the files of one test apart.
    explicit TempOgg(const std::vector<uint8_t>& bytes, const std::string& name = "play")
        : path(std::filesystem::temp_directory_path()
            / ("kestra-" + name + "-" + std::to_string(::getpid()) + ".ogg"))
    {
        // The stream is a temporary, so it is closed and flushed at the end of this statement,
        // before any test opens the path.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    // Removal runs even when an assertion returns early from the test.
    ~TempOgg() { std::filesystem::remove(path); }
    std::filesystem::path path;
};

// The WAVE position of each Vorbis channel (the decoder's map).
size_t WavePosition(int channels, size_t vorbisChannel)
{
    // The same six-entry map the 5.1 layout tests pass to WriteVorbisPcm. For example, Vorbis
    // channel 1 (centre) goes to WAVE slot 2 and Vorbis channel 5 (LFE) to slot 3.
    static const size_t sixChannels[] = { 0, 2, 1, 4, 5, 3 };
    // Every other channel count keeps Vorbis order unchanged.
    return channels == 6 ? sixChannels[vorbisChannel] : vorbisChannel;
}

// Largest absolute sample difference over the shorter of the two vectors only; callers that care
// about length compare the sizes themselves.
double MaxDifference(const std::vector<float>& a, const std::vector<float>& b)
{
    double worst = 0;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        worst = std::max(worst, std::fabs(static_cast<double>(a[i]) - b[i]));
    return worst;
}

} // namespace

// Each case converts one mono sample and checks the scale by 32767, clamping and truncation toward
// zero. For example, 0.5 * 32767 = 16383.5 becomes 16383, and -1.5 * 32767 = -49150.5 clamps to
// -32768.
TEST(VorbisPcmOutput, SixteenBitConversionScalesLimitsAndAppliesGain)
{
    struct Case {
        float value;
        std::optional<float> gain;
        int16_t expected;
    };
    // 0.75 with gain 2.0 gives 1.5 before scaling, so it clamps like 1.5 does. A NaN sample is
    // written as 0.
    const Case cases[] = {
        { 1.0f, {}, 32767 },
        { -1.0f, {}, -32767 },
        { 1.5f, {}, 32767 },
        { -1.5f, {}, -32768 },
        { 0.5f, {}, 16383 }, // truncated toward zero
        { -0.5f, {}, -16383 },
        { 1.0f, 0.5f, 16383 },
        { 0.75f, 2.0f, 32767 },
        { NAN, {}, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // The second field false asks for 16-bit output. An empty gain means a factor of 1.
        VorbisPcmLayout layout { 1, false, { 0 }, c.gain };
        float sample = c.value;
        float* channels[] = { &sample };
        // The 1 is a starting value, so a NaN case that writes nothing is not mistaken for a
        // written 0.
        int16_t out = 1;
        WriteVorbisPcm(layout, channels, 1, reinterpret_cast<unsigned char*>(&out));
        EXPECT_EQ(out, c.expected);
    }
}

// Long runs go through the converter's blocks (and its stereo path), the
// frames past the last whole block one by one: every frame lands in its
// place with the value the rule above gives.
TEST(VorbisPcmOutput, SixteenBitRunsConvertEveryFrameInPlace)
{
    struct Case {
        int channels;
        std::vector<int32_t> channelMap;
        std::optional<float> gain;
        int frames;
    };
    const Case cases[] = {
        { 1, { 0 }, {}, 600 },
        { 2, { 0, 1 }, {}, 600 },
        { 2, { 0, 1 }, 0.5f, 256 },
        { 2, { 0, 1 }, {}, 255 },
        { 6, { 0, 2, 1, 4, 5, 3 }, 2.0f, 513 },
    };
    // The index i * 7 + ch * 3 mod 11 steps through all eleven values, because 7 and 11 share no
    // factor. Neighbouring frames and channels therefore get different values, and a frame written
    // to the wrong slot shows up.
    const float values[] = { 1.0f, -1.0f, 1.5f, -1.5f, 0.5f, -0.5f, 0.25f, NAN, 0.0f, -0.001f, 0.3333f };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.channels << " channels, " << c.frames << " frames");
        std::vector<std::vector<float>> planes(static_cast<size_t>(c.channels));
        std::vector<float*> pointers;
        for (int ch = 0; ch < c.channels; ++ch) {
            for (int i = 0; i < c.frames; ++i)
                planes[static_cast<size_t>(ch)].push_back(values[static_cast<size_t>(i * 7 + ch * 3) % std::size(values)]);
            pointers.push_back(planes[static_cast<size_t>(ch)].data());
        }
        const VorbisPcmLayout layout { c.channels, false, c.channelMap, c.gain };
        // 12345 marks unwritten slots. None of these inputs converts to it at the gains used.
        std::vector<int16_t> out(static_cast<size_t>(c.frames * c.channels), 12345);
        WriteVorbisPcm(layout, pointers.data(), c.frames, reinterpret_cast<unsigned char*>(out.data()));
        for (int i = 0; i < c.frames; ++i)
            for (int ch = 0; ch < c.channels; ++ch) {
                // The expected value is recomputed with the same rule as the single-sample test:
                // scale by gain and 32767, return 0 for NaN, clamp, then truncate.
                const float scaled = planes[static_cast<size_t>(ch)][static_cast<size_t>(i)] * c.gain.value_or(1.0f) * 32767.0f;
                const auto expected = static_cast<int16_t>(
                    std::isnan(scaled) ? 0 : static_cast<int>(std::clamp(scaled, -32768.0f, 32767.0f)));
                // Output is interleaved. The frame starts at i * channels, and the channel map
                // picks the slot within it.
                ASSERT_EQ(out[static_cast<size_t>(i * c.channels + c.channelMap[static_cast<size_t>(ch)])], expected)
                    << "frame " << i << ", channel " << ch;
            }
    }
}

TEST(VorbisPcmOutput, SixChannelsAreWrittenInWaveOrder)
{
    // Vorbis I 5.1: FL C FR RL RR LFE.
    float fl = 0.1f, c = 0.2f, fr = 0.3f, rl = 0.4f, rr = 0.5f, lfe = 0.6f;
    // The pointers are in Vorbis channel order, one frame each.
    float* vorbis[] = { &fl, &c, &fr, &rl, &rr, &lfe };
    // true selects float output, so the test expects values to move between slots without any
    // scaling.
    VorbisPcmLayout layout { 6, true, { 0, 2, 1, 4, 5, 3 }, {} };
    float out[6] {};
    WriteVorbisPcm(layout, vorbis, 1, reinterpret_cast<unsigned char*>(out));
    // WAVE: FL FR C LFE BL BR.
    EXPECT_EQ(std::vector<float>(out, out + 6), (std::vector<float> { fl, fr, c, lfe, rl, rr }));
}

// Up to two channels use the plain PCM or IEEE float tag with no extra bytes. Above two, the
// 22-byte extensible block carries the sample subtype.
TEST(VorbisPcmOutput, TypesUseTheExtensibleFormatBeyondTwoChannels)
{
    struct Case {
        int channels;
        bool asFloat;
        WORD tag;
        WORD bits;
        WORD cbSize;
    };
    const Case cases[] = {
        { 1, true, WAVE_FORMAT_IEEE_FLOAT, 32, 0 },
        { 2, false, WAVE_FORMAT_PCM, 16, 0 },
        { 3, false, WAVE_FORMAT_EXTENSIBLE, 16, 22 },
        { 6, true, WAVE_FORMAT_EXTENSIBLE, 32, 22 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.channels);
        CMediaType type;
        ASSERT_EQ(MakeVorbisPcmType(c.channels, 44100, c.asFloat, &type), S_OK);
        EXPECT_EQ(*type.Subtype(), MEDIASUBTYPE_PCM);
        const auto* wave = reinterpret_cast<const WAVEFORMATEX*>(type.Format());
        EXPECT_EQ(wave->wFormatTag, c.tag);
        EXPECT_EQ(wave->wBitsPerSample, c.bits);
        EXPECT_EQ(wave->cbSize, c.cbSize);
        // For example, six float channels give 6 * 32 / 8 = 24 bytes per frame, and 24 * 44100 =
        // 1,058,400 bytes per second.
        EXPECT_EQ(wave->nBlockAlign, c.channels * c.bits / 8);
        EXPECT_EQ(wave->nAvgBytesPerSec, wave->nBlockAlign * 44100u);
        if (c.tag == WAVE_FORMAT_EXTENSIBLE) {
            const auto* ext = reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(type.Format());
            EXPECT_EQ(ext->Samples.wValidBitsPerSample, c.bits);
            // With the extensible tag, float and integer samples are told apart by SubFormat, not
            // by wFormatTag.
            EXPECT_EQ(ext->SubFormat, c.asFloat ? KSDATAFORMAT_SUBTYPE_IEEE_FLOAT : KSDATAFORMAT_SUBTYPE_PCM);
        }
    }
}

// A recording made by the recorder's own chain plays back with exactly its
// frames, each sample what libvorbis decodes from the file, in WAVE order.
TEST(OggPlayback, RecordingsPlayBackFrameExact)
{
    struct Case {
        const char* what;
        VorbisChainOptions options;
        int frames;
        bool floatOutput;
    };
    // The frame counts run past whole seconds by odd amounts, so the decoded length must be exact
    // rather than rounded to a block.
    const Case cases[] = {
        { "stereo 44.1 kHz, float", { .channels = 2, .rate = 44100, .quality = 0.3f }, 3 * 44100 + 123, true },
        { "mono 22.05 kHz, 16-bit", { .channels = 1, .rate = 22050, .quality = 0.1f }, 2 * 22050 + 7, false },
        { "six channels 48 kHz", { .channels = 6, .rate = 48000, .quality = 0.2f }, 48000 + 1000, true },
        { "longer than the probes", { .channels = 2, .rate = 48000, .quality = 0.5f }, 12 * 48000 + 5, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<float> tone = TestTone(c.options.channels, c.options.rate, c.frames);
        const auto bytes = RecordOgg(c.options, ToPcm16(tone));
        // The reference is libvorbis decoding the same bytes, indexed in Vorbis channel order.
        const auto reference = DecodeVorbisStreams(bytes).at(0);
        TempOgg file(bytes);

        const DecodedOgg decoded = DecodeOggFile(file.path, { .floatOutput = c.floatOutput });
        ASSERT_EQ(decoded.built, S_OK);
        EXPECT_EQ(decoded.completion, EC_COMPLETE);
        ASSERT_EQ(decoded.pcm.size(), static_cast<size_t>(c.options.channels));
        ASSERT_EQ(decoded.pcm[0].size(), static_cast<size_t>(c.frames));
        // Float output must match bit for bit. 16-bit output may differ by one quantization step.
        const double tolerance = c.floatOutput ? 0.0 : 1.0 / 32767;
        for (size_t ch = 0; ch < reference.pcm.size(); ++ch) {
            SCOPED_TRACE(ch);
            // decoded.pcm is in WAVE order, so each Vorbis channel is looked up at its WAVE
            // position.
            const auto& ours = decoded.pcm[WavePosition(c.options.channels, ch)];
            EXPECT_EQ(ours.size(), reference.pcm[ch].size());
            EXPECT_LE(MaxDifference(ours, reference.pcm[ch]), tolerance);
        }
        // Within the codec's loss of what was recorded (the input is WAVE
        // order). The LFE channel (WAVE 3 of 6) is coded low-passed: its tone is gone.
        for (int ch = 0; ch < c.options.channels; ++ch) {
            if (c.options.channels == 6 && ch == 3)
                continue;
            double error = 0, power = 0;
            for (int i = 0; i < c.frames; ++i) {
                // tone is interleaved in WAVE order, the same order as decoded.pcm, so no mapping
                // is needed here.
                const double in = tone[static_cast<size_t>(i) * c.options.channels + ch];
                const double out = decoded.pcm[static_cast<size_t>(ch)][static_cast<size_t>(i)];
                error += (in - out) * (in - out);
                power += in * in;
            }
            // This is the signal-to-error ratio in dB. The floor of 1e-12 on the error keeps a
            // perfect match from dividing by zero.
            EXPECT_GT(10 * std::log10(power / std::max(error, 1e-12)), 15.0) << "channel " << ch;
        }
        // Samples follow each other from time 0 without a gap.
        ASSERT_FALSE(decoded.stamps.empty());
        EXPECT_EQ(decoded.stamps.front().first, 0);
        int64_t frames = 0;
        // Each stamp is a (start time, frame count) pair. Each start must equal the time of all
        // frames delivered before it, so there is neither a gap nor an overlap.
        for (const auto& [start, count] : decoded.stamps) {
            EXPECT_EQ(start, FramesToTime(frames, c.options.rate));
            frames += count;
        }
    }
}

TEST(OggSplitter, OffersOneVorbisPinPerEnabledStreamWithTheFileDuration)
{
    const int frames = 2 * 44100 + 50;
    const auto bytes
        = RecordOgg({ .channels = 2, .rate = 44100, .quality = 0.3f }, ToPcm16(TestTone(2, 44100, frames)));
    TempOgg file(bytes);
    OggPlaybackGraph playback;
    ASSERT_EQ(playback.Build(file.path), S_OK);
    // Two pins for one enabled stream. Index 1 is the stream's pin.
    ASSERT_EQ(playback.splitter->GetPinCount(), 2);
    CBasePin* pin = playback.splitter->GetPin(1);
    EXPECT_EQ(pin->Name(), L"Audio 0");
    const CMediaType& type = pin->CurrentMediaType();
    EXPECT_EQ(*type.Subtype(), MEDIASUBTYPE_Vorbis);
    const auto block = VorbisFormatBlock::Read(type.Format(), type.FormatLength());
    ASSERT_TRUE(block);
    EXPECT_EQ(block->nChannels, 2);
    EXPECT_EQ(block->nSamplesPerSec, 44100u);
    // The duration comes from the exact frame count, not from whole seconds.
    EXPECT_EQ(playback.splitter->Duration(), FramesToTime(frames, 44100));
}

// Two Vorbis streams are alternatives of one group: one pin unless every
// stream is enabled; each enabled stream decodes on its own thread.
TEST(OggSplitter, TwoStreamsShareAGroupUnlessAllAreEnabled)
{
    // The mux takes one Vorbis stream per rate. Each stream is fed on its own thread, so both are
    // open at once while the file is written.
    PacketMux mux({ 44100, 22050 });
    ASSERT_EQ(mux.Run(), S_OK);
    const auto first = EncodeVorbis(1, 44100, TestTone(1, 44100, 44100));
    const auto second = EncodeVorbis(1, 22050, TestTone(1, 22050, 33075));
    std::thread other([&] { mux.Feed(1, second); });
    mux.Feed(0, first);
    other.join();
    ASSERT_EQ(mux.Stop(), S_OK);
    TempOgg file(mux.sink->bytes(), "two");

    for (const bool all : { false, true }) {
        SCOPED_TRACE(all);
        OggPlaybackGraph playback;
        ASSERT_EQ(playback.Build(file.path, { .enableAllStreams = all }), S_OK);
        // Without enableAllStreams only one sink is connected. It gets the first stream, 1 s at
        // 44100 Hz.
        ASSERT_EQ(playback.sinks.size(), all ? 2u : 1u);
        ASSERT_EQ(playback.Run(), S_OK);
        EXPECT_EQ(playback.WaitForCompletion(30000), EC_COMPLETE);
        ASSERT_EQ(playback.Stop(), S_OK);
        EXPECT_EQ(playback.sinks[0]->Frames(), 44100);
        if (all) {
            // The second stream is 1.5 s at 22050 Hz.
            EXPECT_EQ(playback.sinks[1]->Frames(), 33075);
        }
    }
}

// Stopped in the middle and played again, both streams start over and play
// whole: the reader, the two stream threads and the decoders end and restart
// cleanly (this is the run ThreadSanitizer watches).
TEST(OggSplitter, TwoStreamsPlayAgainAfterAStopInTheMiddle)
{
    PacketMux mux({ 44100, 44100 });
    ASSERT_EQ(mux.Run(), S_OK);
    const int frames = 8 * 44100;
    const auto first = EncodeVorbis(1, 44100, TestTone(1, 44100, frames));
    // The second stream is encoded at another quality, so the two streams carry different packets.
    const auto second = EncodeVorbis(1, 44100, TestTone(1, 44100, frames), 0.6f);
    std::thread other([&] { mux.Feed(1, second); });
    mux.Feed(0, first);
    other.join();
    ASSERT_EQ(mux.Stop(), S_OK);
    TempOgg file(mux.sink->bytes(), "again");

    OggPlaybackGraph playback;
    ASSERT_EQ(playback.Build(file.path, { .enableAllStreams = true }), S_OK);
    ASSERT_EQ(playback.sinks.size(), 2u);
    // The sinks do not wait for a clock: stop as soon as the first frames came.
    ASSERT_EQ(playback.Run(), S_OK);
    // Either sink receiving frames means the stream threads and decoders are running, so the stop
    // comes during playback.
    while (playback.sinks[0]->Frames() == 0 && playback.sinks[1]->Frames() == 0)
        std::this_thread::yield();
    ASSERT_EQ(playback.Stop(), S_OK);
    ASSERT_EQ(playback.Run(), S_OK);
    EXPECT_EQ(playback.WaitForCompletion(30000), EC_COMPLETE);
    ASSERT_EQ(playback.Stop(), S_OK);
    for (auto& sink : playback.sinks) {
        // The first run may have ended its stream before the stop came.
        EXPECT_GE(sink->EndOfStreams(), 1);
        // The second run starts again from time 0.
        const auto stamps = sink->Stamps();
        // The second run restarts at time 0, so the last stamp at 0 begins its samples.
        const auto restart
            = std::find_if(stamps.rbegin(), stamps.rend(), [](const auto& s) { return s.first == 0; });
        ASSERT_NE(restart, stamps.rend());
        int64_t second = 0;
        // restart.base() - 1 is the forward iterator to the element restart points at. Counting
        // from there to the end gives the frames of the second run only.
        for (auto it = restart.base() - 1; it != stamps.end(); ++it)
            second += it->second;
        EXPECT_EQ(second, frames);
    }
}

// Files made from several recordings one after another (a chained file)
// play as one stream: the second section's headers replace the first's.
TEST(OggPlayback, ChainedSectionsPlayOneAfterAnother)
{
    const VorbisChainOptions options { .channels = 2, .rate = 44100, .quality = 0.3f };
    const auto a = RecordOgg(options, ToPcm16(TestTone(2, 44100, 30000)));
    // b uses another quality than a, so its headers differ from a's. Its audio must still match
    // its own libvorbis decoding exactly.
    const auto b = RecordOgg({ .channels = 2, .rate = 44100, .quality = 0.6f }, ToPcm16(TestTone(2, 44100, 50000)));
    std::vector<uint8_t> chained = a;
    chained.insert(chained.end(), b.begin(), b.end());
    TempOgg file(chained, "chain");
    OggPlaybackGraph playback;
    ASSERT_EQ(playback.Build(file.path), S_OK);
    // The duration covers both sections.
    EXPECT_EQ(playback.splitter->Duration(), FramesToTime(30000, 44100) + FramesToTime(50000, 44100));
    ASSERT_EQ(playback.Run(), S_OK);
    EXPECT_EQ(playback.WaitForCompletion(30000), EC_COMPLETE);
    playback.Stop();
    const auto pcm = playback.sinks[0]->Channels();
    ASSERT_EQ(pcm.size(), 2u);
    // 30000 + 50000 frames, with no frame dropped or repeated at the join.
    ASSERT_EQ(pcm[0].size(), 80000u);
    const auto first = DecodeVorbisStreams(a).at(0).pcm;
    const auto second = DecodeVorbisStreams(b).at(0).pcm;
    for (size_t ch = 0; ch < 2; ++ch) {
        // Both sections must match bit for bit, split at frame 30000.
        EXPECT_EQ(MaxDifference({ pcm[ch].begin(), pcm[ch].begin() + 30000 }, first[ch]), 0.0);
        EXPECT_EQ(MaxDifference({ pcm[ch].begin() + 30000, pcm[ch].end() }, second[ch]), 0.0);
    }
}

// Bad files fail clearly: the connection is refused, or the stream ends
// properly with what could be decoded; never a crash or a hang.
TEST(OggPlayback, BadFilesAreRefusedOrEndProperly)
{
    const auto good
        = RecordOgg({ .channels = 2, .rate = 44100, .quality = 0.3f }, ToPcm16(TestTone(2, 44100, 6 * 44100)));
    const auto pages = ParseOggPages(good);
    // A fixed seed makes the noise and the garbling the same on every run.
    std::mt19937 random(7);
    std::vector<uint8_t> noise(100000);
    for (auto& b : noise)
        b = static_cast<uint8_t>(random());
    std::vector<uint8_t> garbled = good;
    // The 5000 bytes overwritten from the middle of the file on.
    for (size_t i = good.size() / 2; i < good.size() / 2 + 5000; ++i)
        garbled[i] = static_cast<uint8_t>(random());
    // Keeps only the bytes before page index 3, that is pages 0 to 2.
    const std::vector<uint8_t> headersOnly(good.begin(), good.begin() + static_cast<long>(pages.at(3).offset));
    // 100000 noise bytes put the Ogg data after the first 65536 bytes.
    std::vector<uint8_t> noiseThenOgg = noise;
    noiseThenOgg.insert(noiseThenOgg.end(), good.begin(), good.end());

    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        bool refused;
        int64_t minFrames, maxFrames;
    };
    const Case cases[] = {
        { "empty", {}, true, 0, 0 },
        { "random", noise, true, 0, 0 },
        { "Ogg beyond the first 64 KiB", noiseThenOgg, true, 0, 0 },
        { "truncated", { good.begin(), good.begin() + static_cast<long>(good.size() / 3) }, false, 44100,
            3 * 44100 },
        // 5000 bytes in a file of 60 KB: the pages they touch are lost.
        { "garbled in the middle", garbled, false, 7 * 44100 / 2, 6 * 44100 },
        { "headers only", headersOnly, false, 0, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempOgg file(c.bytes, "bad");
        const DecodedOgg decoded = DecodeOggFile(file.path);
        if (c.refused) {
            EXPECT_TRUE(FAILED(decoded.built)) << decoded.built;
            continue;
        }
        ASSERT_EQ(decoded.built, S_OK);
        EXPECT_EQ(decoded.completion, EC_COMPLETE);
        // A file that yields no channels counts as zero frames.
        const int64_t frames = decoded.pcm.empty() ? 0 : static_cast<int64_t>(decoded.pcm[0].size());
        EXPECT_GE(frames, c.minFrames);
        EXPECT_LE(frames, c.maxFrames);
    }
}

TEST(OggPlayback, RenderingAnOggFilePicksTheSplitterAndTheDecoder)
{
    RegisterOggPlaybackFilters();
    // The merit is one above MERIT_PREFERRED, so RenderFile picks this sink for PCM audio over
    // other registered renderers.
    constexpr CLSID kSinkId = MakeGuid("5B0C2E71-3F7A-4E8B-9A61-0D2C4B6E8F10");
    ComPtr<PcmSink> sink = MakeCom<PcmSink>();
    // The factory hands out the test's one sink object, so its frame count can be read after the
    // graph is released.
    RegisterFilter({ kSinkId, L"PCM Sink", MERIT_PREFERRED + 1, { { MEDIATYPE_Audio, MEDIASUBTYPE_PCM } }, {},
        [&](IUnknown*, REFIID riid, void** object) { return sink->NonDelegatingQueryInterface(riid, object); } });
    const auto bytes
        = RecordOgg({ .channels = 1, .rate = 32000, .quality = 0.3f }, ToPcm16(TestTone(1, 32000, 32000)));
    TempOgg file(bytes, "render");
    {
        OggPlaybackGraph playback;
        ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_ALL, IID_IGraphBuilder,
                      reinterpret_cast<void**>(playback.graph.GetAddressOf())),
            S_OK);
        ASSERT_EQ(playback.graph->RenderFile(file.path.wstring().c_str(), nullptr), S_OK);
        // Unregistered right after use, so the sink cannot take part in the second RenderFile
        // below.
        UnregisterFilter(kSinkId);
        ComPtr<IBaseFilter> found;
        EXPECT_EQ(playback.graph->FindFilterByName(L"Ogg Splitter", found.GetAddressOf()), S_OK);
        // ReleaseAndGetAddressOf drops the splitter reference before reusing found.
        EXPECT_EQ(playback.graph->FindFilterByName(L"Vorbis Decoder", found.ReleaseAndGetAddressOf()), S_OK);
        ASSERT_EQ(playback.Run(), S_OK);
        EXPECT_EQ(playback.WaitForCompletion(30000), EC_COMPLETE);
        playback.Stop();
    }
    // 1 s at 32000 Hz.
    EXPECT_EQ(sink->Frames(), 32000);
    // A file that is no Ogg file is not taken.
    TempOgg notOgg(std::vector<uint8_t>(5000, 0x55), "render-bad");
    ComPtr<IGraphBuilder> graph;
    ASSERT_EQ(CoCreateInstance(
                  CLSID_FilterGraph, nullptr, CLSCTX_ALL, IID_IGraphBuilder, reinterpret_cast<void**>(graph.GetAddressOf())),
        S_OK);
    // 5000 bytes of 0x55 hold no Ogg page, so no filter accepts the file and RenderFile fails.
    EXPECT_EQ(graph->RenderFile(notOgg.path.wstring().c_str(), nullptr), VFW_E_CANNOT_RENDER);
}
