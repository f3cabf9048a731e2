/*
 * Tests CMP3EncFilter in three ways: its IMP3AudioEncProperties settings and the 80-byte parameter
 * block behind them, the media types it accepts on input and offers on output, and whole chains.
 * In each chain a PcmPushSource feeds the encoder, a CWavDestFilter wraps the MP3 in a WAV
 * container, and a StreamSink keeps the bytes. runMp3Chain drives a chain from connect to stop.
 * decodePayload cuts the MP3 stream out of the container and decodes it with FFmpeg, so another
 * decoder checks length, level and pitch. Each test builds fresh filters, so no settings carry
 * over.
 */
#include "filters/Mp3EncFilter.h"

#include "app/cli/ChainGraph.h"
#include "app/cli/PcmPushSource.h"
#include "filters/Mp3EncoderSettings.h"
#include "filters/Mp3Payload.h"
#include "filters/WavDestFilter.h"
#include "tests/filters/DecodeAudio.h"
#include "tests/filters/SingleOutputType.h"
#include "tests/filters/StreamSink.h"
#include "tests/filters/TestAudio.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include <cmath>
#include <cstring>
#include <functional>

namespace kestra {
namespace {

using cli::ChainGraph;
using cli::PcmPushSource;
using test::pcmFormat;
using test::StreamSink;
using test::tone;

// A formatBytes below sizeof(WAVEFORMATEX) gives a truncated format, used to test the encoder's
// length checks.
CMediaType audioType(const WAVEFORMATEX& format, ULONG formatBytes = sizeof(WAVEFORMATEX))
{
    CMediaType type;
    type.SetType(&MEDIATYPE_Audio);
    type.SetSubtype(&MEDIASUBTYPE_PCM);
    type.SetFormatType(&FORMAT_WaveFormatEx);
    type.SetFormat(reinterpret_cast<const BYTE*>(&format), formatBytes);
    return type;
}

Mp3ParameterBlock block(CMP3EncFilter& encoder)
{
    Mp3ParameterBlock params {};
    uint32_t size = sizeof params;
    // size goes in as the buffer's size. A failed call is reported as a test failure, and the
    // zeroed block is returned.
    EXPECT_EQ(encoder.GetParameterBlock(reinterpret_cast<uint8_t*>(&params), &size), S_OK);
    return params;
}

TEST(Mp3EncProperties, StartWithTheFilterDefaults)
{
    const ComPtr<CMP3EncFilter> encoder = MakeCom<CMP3EncFilter>();
    // Expected defaults include 128 kbit/s at 44100 Hz and quality 5, with VBR off and VBR bounds
    // of 80 and 160.
    const Mp3ParameterBlock p = block(*encoder);
    EXPECT_EQ(p.outSampleRate, 44100);
    EXPECT_EQ(p.bitrate, 128);
    EXPECT_EQ(p.vbrMode, 0);
    EXPECT_EQ(p.vbrMinBitrate, 80);
    EXPECT_EQ(p.vbrMaxBitrate, 160);
    EXPECT_EQ(p.quality, 5);
    EXPECT_EQ(p.vbrQuality, 4);
    EXPECT_EQ(p.channelMode, 0);
    EXPECT_EQ(p.lowBandwidth, 0);
    EXPECT_EQ(p.extraValue2, 0);

    // The interface is reachable from the filter's other interfaces.
    ComPtr<IBaseFilter> filter(encoder.Get());
    ComPtr<IMP3AudioEncProperties> props;
    EXPECT_EQ(filter.As(&props), S_OK);
    // The pointer reached through As must be the same one the filter casts to.
    EXPECT_EQ(props.Get(), static_cast<IMP3AudioEncProperties*>(encoder.Get()));
}

TEST(Mp3EncProperties, EachSetterChangesItsOwnEntry)
{
    using Setter = HRESULT (IMP3AudioEncProperties::*)(int32_t);
    using Getter = HRESULT (IMP3AudioEncProperties::*)(int32_t*);
    using I = IMP3AudioEncProperties;
    using P = Mp3ParameterBlock;
    // Each case pairs a setter and a getter with the block entry both should reach, through a
    // pointer to member.
    const struct {
        Setter set;
        Getter get;
        int32_t P::*entry;
    } cases[] = {
        { &I::SetBitrate, &I::GetBitrate, &P::bitrate },
        { &I::SetVbrMinBitrate, &I::GetVbrMinBitrate, &P::vbrMinBitrate },
        { &I::SetVbrMaxBitrate, &I::GetVbrMaxBitrate, &P::vbrMaxBitrate },
        { &I::SetQuality, &I::GetQuality, &P::quality },
        { &I::SetVbrQuality, &I::GetVbrQuality, &P::vbrQuality },
        { &I::SetOutputSampleRate, &I::GetOutputSampleRate, &P::outSampleRate },
        { &I::SetChannelMode, &I::GetChannelMode, &P::channelMode },
        { &I::SetCrc, &I::GetCrc, &P::crc },
        { &I::SetOriginal, &I::GetOriginal, &P::originalFlag },
        { &I::SetCopyright, &I::GetCopyright, &P::copyrightFlag },
        { &I::SetVbrHardMin, &I::GetVbrHardMin, &P::vbrHardMin },
        { &I::SetLowBandwidth, &I::GetLowBandwidth, &P::lowBandwidth },
        { &I::SetNoFilters, &I::GetNoFilters, &P::noFilters },
        { &I::SetStrictIso, &I::GetStrictIso, &P::strictIso },
        { &I::SetExtraValue1, &I::GetExtraValue1, &P::extraValue1 },
        { &I::SetForceMs, &I::GetForceMs, &P::forceMs },
        { &I::SetExtraValue2, &I::GetExtraValue2, &P::extraValue2 },
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        // A fresh encoder per case, so earlier cases leave nothing set.
        const ComPtr<CMP3EncFilter> encoder = MakeCom<CMP3EncFilter>();
        IMP3AudioEncProperties* props = encoder.Get();
        const Mp3ParameterBlock before = block(*encoder);
        // Every setter accepts 12345 and the getter reads it back unchanged, so the setters store
        // values as given.
        EXPECT_EQ((props->*cases[i].set)(12345), S_OK);
        int32_t value = 0;
        EXPECT_EQ((props->*cases[i].get)(&value), S_OK);
        EXPECT_EQ(value, 12345);
        Mp3ParameterBlock expected = before;
        expected.*cases[i].entry = 12345;
        const Mp3ParameterBlock after = block(*encoder);
        // Comparing the whole block catches a setter that writes the wrong entry or a second one.
        EXPECT_EQ(std::memcmp(&after, &expected, sizeof after), 0) << "another entry changed";
    }
}

TEST(Mp3EncProperties, VbrSwitchStoresLameMode2)
{
    const ComPtr<CMP3EncFilter> encoder = MakeCom<CMP3EncFilter>();
    int32_t enabled = -1;
    EXPECT_EQ(encoder->SetVbrEnabled(1), S_OK);
    // Enabling VBR stores 2 in vbrMode and disabling stores 0, while the getter reports 1 and 0.
    EXPECT_EQ(block(*encoder).vbrMode, 2);
    EXPECT_EQ(encoder->GetVbrEnabled(&enabled), S_OK);
    EXPECT_EQ(enabled, 1);
    EXPECT_EQ(encoder->SetVbrEnabled(0), S_OK);
    EXPECT_EQ(block(*encoder).vbrMode, 0);
    EXPECT_EQ(encoder->GetVbrEnabled(&enabled), S_OK);
    EXPECT_EQ(enabled, 0);
}

TEST(Mp3EncProperties, ParameterBlockSizesAreChecked)
{
    const ComPtr<CMP3EncFilter> encoder = MakeCom<CMP3EncFilter>();
    uint32_t size = 0;
    // A null buffer with a size pointer only reports the block size, 80 bytes.
    EXPECT_EQ(encoder->GetParameterBlock(nullptr, &size), S_OK);
    EXPECT_EQ(size, 80u);
    EXPECT_EQ(encoder->GetParameterBlock(nullptr, nullptr), E_FAIL);
    uint8_t buffer[80] = {};
    size = 79;
    // A 79-byte buffer is refused, and the needed size is written back.
    EXPECT_EQ(encoder->GetParameterBlock(buffer, &size), E_FAIL);
    EXPECT_EQ(size, 80u);

    Mp3ParameterBlock wanted = block(*encoder);
    wanted.bitrate = 256;
    wanted.extraValue2 = -7;
    const auto* bytes = reinterpret_cast<const uint8_t*>(&wanted);
    // Sizes other than exactly 80 are refused and leave the block as it was, as the bitrate still
    // at 128 shows.
    EXPECT_EQ(encoder->SetParameterBlock(bytes, 79), E_FAIL);
    EXPECT_EQ(encoder->SetParameterBlock(bytes, 81), E_FAIL);
    EXPECT_EQ(block(*encoder).bitrate, 128);
    EXPECT_EQ(encoder->SetParameterBlock(bytes, 80), S_OK);
    const Mp3ParameterBlock got = block(*encoder);
    // An accepted block is taken whole, including extraValue2 of -7.
    EXPECT_EQ(std::memcmp(&got, &wanted, 80), 0);

    // SetDefaults brings the bitrate back to 128.
    EXPECT_EQ(encoder->SetDefaults(), S_OK);
    EXPECT_EQ(block(*encoder).bitrate, 128);
}

TEST(Mp3EncProperties, InputFormatIsReportedOnceSet)
{
    const ComPtr<CMP3EncFilter> encoder = MakeCom<CMP3EncFilter>();
    int32_t value = -1;
    EXPECT_EQ(encoder->IsInputTypeSet(), E_FAIL);
    EXPECT_EQ(encoder->GetInputSampleRate(&value), E_FAIL);
    // Before any input type is set, the getters fail and write 0.
    EXPECT_EQ(value, 0);
    EXPECT_EQ(encoder->GetInputChannels(&value), E_FAIL);

    const CMediaType mono = audioType(pcmFormat(1, 22050));
    // CheckInputType records the accepted format as a side effect, and the getters then report it.
    ASSERT_EQ(encoder->CheckInputType(&mono), S_OK);
    EXPECT_EQ(encoder->IsInputTypeSet(), S_OK);
    EXPECT_EQ(encoder->GetInputSampleRate(&value), S_OK);
    EXPECT_EQ(value, 22050);
    EXPECT_EQ(encoder->GetInputChannels(&value), S_OK);
    EXPECT_EQ(value, 1);
}

TEST(Mp3EncoderSettings, StoredSettingsReachTheParameterBlock)
{
    // vbrMode and channelMode are the block values expected from each case's settings, not copies
    // of the settings' fields: channelMode 1 becomes 3, and constantBitrate 0 becomes vbrMode 2.
    struct Case {
        const char* name;
        Mp3Settings settings;
        int32_t vbrMode, channelMode;
    };
    Mp3Settings mono;
    mono.channelMode = 1;
    Mp3Settings variable;
    variable.constantBitrate = 0;
    variable.copyrightFlag = variable.crc = variable.originalFlag = 1;
    variable.bitrate = 192;
    variable.sampleRate = 32000;
    const Case cases[] = {
        { "defaults", Mp3Settings {}, 0, 0 },
        { "mono", mono, 0, 3 },
        { "variable", variable, 2, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ComPtr<CMP3EncFilter> encoder = MakeCom<CMP3EncFilter>();
        // applyMp3Settings copies the settings into the filter through its properties interface.
        EXPECT_EQ(applyMp3Settings(encoder.Get(), c.settings), S_OK);
        const Mp3ParameterBlock p = block(*encoder);
        EXPECT_EQ(p.bitrate, c.settings.bitrate);
        EXPECT_EQ(p.outSampleRate, c.settings.sampleRate);
        EXPECT_EQ(p.vbrMode, c.vbrMode);
        EXPECT_EQ(p.vbrMinBitrate, c.settings.vbrMinBitrate);
        EXPECT_EQ(p.vbrMaxBitrate, c.settings.vbrMaxBitrate);
        EXPECT_EQ(p.vbrQuality, c.settings.vbrQuality);
        EXPECT_EQ(p.quality, c.settings.quality);
        EXPECT_EQ(p.channelMode, c.channelMode);
        EXPECT_EQ(p.crc, c.settings.crc);
        EXPECT_EQ(p.copyrightFlag, c.settings.copyrightFlag);
        EXPECT_EQ(p.originalFlag, c.settings.originalFlag);
        // Entries the settings do not cover keep the filter's defaults.
        EXPECT_EQ(p.lowBandwidth, 0);
        EXPECT_EQ(p.noFilters, 0);
    }
}

TEST(Mp3EncFilterTypes, InputMustBeUncompressed16BitPcmAudio)
{
    const ComPtr<CMP3EncFilter> encoder = MakeCom<CMP3EncFilter>();
    CMediaType good = audioType(pcmFormat(2, 44100));
    EXPECT_EQ(encoder->CheckInputType(&good), S_OK);

    CMediaType stream = good;
    stream.SetType(&MEDIATYPE_Stream);
    CMediaType shortFormat = audioType(pcmFormat(2, 44100), 16);
    CMediaType compressed = good;
    compressed.SetTemporalCompression(TRUE);
    CMediaType noFormat = good;
    noFormat.SetFormatType(&FORMAT_None);
    CMediaType rate16000 = audioType(pcmFormat(2, 16000));
    CMediaType bits24 = audioType(pcmFormat(2, 44100, 24));
    // reachesInputCheck tells whether the type gets past the type checks to the PCM check. A wrong
    // major type, a 16-byte format, temporal compression or no format fail before that check;
    // 16000 Hz and 24 bits fail inside it.
    const struct {
        const CMediaType* type;
        bool reachesInputCheck;
    } cases[] = { { &stream, false }, { &shortFormat, false }, { &compressed, false }, { &noFormat, false },
        { &rate16000, true }, { &bits24, true } };
    for (const auto& c : cases) {
        // Each case starts from an accepted format, so the following check shows whether a refusal
        // clears it.
        ASSERT_EQ(encoder->CheckInputType(&good), S_OK);
        EXPECT_EQ(encoder->CheckInputType(c.type), E_INVALIDARG);
        // A type the PCM check refuses also clears the input format.
        EXPECT_EQ(encoder->IsInputTypeSet(), c.reachesInputCheck ? E_FAIL : S_OK);
    }
}

TEST(Mp3EncFilterTypes, OutputIsAnMpegStreamWithAFormatOnceTheInputIsConnected)
{
    const ComPtr<CMP3EncFilter> encoder = MakeCom<CMP3EncFilter>();
    CMediaType type;
    // Unconnected, the encoder offers exactly one type: an MPEG-1 audio stream with no format
    // block.
    ASSERT_NO_FATAL_FAILURE(
        test::expectSingleOutputType(*encoder, MEDIATYPE_Stream, MEDIASUBTYPE_MPEG1Audio, type));
    EXPECT_EQ(*type.FormatType(), FORMAT_None);

    // A mono 22050 Hz source with 2205-frame samples and no fill, used only to connect.
    const ComPtr<PcmPushSource> source = MakeCom<PcmPushSource>(pcmFormat(1, 22050), 2205, nullptr);
    ChainGraph chain({ source.Get(), encoder.Get() });
    ASSERT_EQ(chain.connect(), S_OK);
    ASSERT_EQ(encoder->SetChannelMode(3), S_OK);
    ASSERT_EQ(encoder->SetBitrate(64), S_OK);
    // Channel mode 3 and 64 kbit/s are set after connecting, and they show in the type offered
    // now.
    ASSERT_EQ(encoder->GetMediaType(0, &type), S_OK);
    EXPECT_EQ(*type.FormatType(), FORMAT_WaveFormatEx);
    // The offered sample size is 4096 bytes, and the type is not marked temporally compressed.
    EXPECT_EQ(type.GetSampleSize(), 4096u);
    EXPECT_FALSE(type.IsTemporalCompressed());
    ASSERT_EQ(type.FormatLength(), sizeof(MPEG1WAVEFORMAT));
    MPEG1WAVEFORMAT format {};
    std::memcpy(&format, type.Format(), sizeof format);
    // The fields are packed: compare copies (unary +), not references.
    EXPECT_EQ(+format.wfx.wFormatTag, WAVE_FORMAT_MPEG);
    EXPECT_EQ(+format.wfx.nChannels, 1);
    // The format carries the encoder's output rate setting, 44100 by default, not the source's
    // 22050. The head bitrate is 64 kbit/s in bits per second, 64000.
    EXPECT_EQ(+format.wfx.nSamplesPerSec, 44100u);
    EXPECT_EQ(+format.wfx.wBitsPerSample, 16);
    EXPECT_EQ(+format.dwHeadBitrate, 64000u);
    EXPECT_EQ(+format.fwHeadMode, ACM_MPEG_SINGLECHANNEL);
}

TEST(Mp3EncFilterTypes, OutputRateMustMatchWhenTheInputIsAWholeMultiple)
{
    const ComPtr<CMP3EncFilter> encoder = MakeCom<CMP3EncFilter>();
    const CMediaType in88 = audioType(pcmFormat(2, 44100));
    const CMediaType in32 = audioType(pcmFormat(2, 32000));
    const CMediaType out44 = audioType(pcmFormat(2, 44100));
    const CMediaType out22 = audioType(pcmFormat(2, 22050));
    const CMediaType shortOut = audioType(pcmFormat(2, 44100), 12);
    // A 44100 Hz input with a 44100 Hz output is accepted, and with a 22050 Hz output it is
    // refused. A 32000 Hz input with a 22050 Hz output passes. A 12-byte output format is invalid.
    EXPECT_EQ(encoder->CheckTransform(&in88, &out44), S_OK);
    EXPECT_EQ(encoder->CheckTransform(&in88, &out22), VFW_E_TYPE_NOT_ACCEPTED);
    EXPECT_EQ(encoder->CheckTransform(&in32, &out22), S_OK);
    EXPECT_EQ(encoder->CheckTransform(&in88, &shortOut), VFW_E_INVALIDMEDIATYPE);
    // An output rate of 0 in the settings must not divide by zero.
    ASSERT_EQ(encoder->SetOutputSampleRate(0), S_OK);
    EXPECT_EQ(encoder->CheckTransform(&in88, &out22), S_OK);
}

TEST(Mp3EncFilterTypes, RefusesToConnectToUnsupportedPcm)
{
    const ComPtr<CMP3EncFilter> encoder = MakeCom<CMP3EncFilter>();
    const ComPtr<PcmPushSource> source = MakeCom<PcmPushSource>(pcmFormat(2, 16000), 1600, nullptr);
    ChainGraph chain({ source.Get(), encoder.Get() });
    // A 16000 Hz source fails to connect, and the encoder is left with no input format.
    EXPECT_TRUE(FAILED(chain.connect()));
    EXPECT_EQ(encoder->IsInputTypeSet(), E_FAIL);
}

// A source's fill that hands out `input` (which must outlive the run) and then ends.
PcmPushSource::Fill pcmFrom(const std::vector<int16_t>& input)
{
    // Buffer sizes are in bytes and the input is in 16-bit samples, hence the factors of two. Once
    // the input is used up, the fill returns 0. Example: 10 samples into 8-byte buffers give 8, 8,
    // 4, then 0 bytes.
    return [&input, at = size_t { 0 }](std::span<uint8_t> buffer) mutable {
        const size_t n = std::min(buffer.size(), (input.size() - at) * 2);
        std::memcpy(buffer.data(), input.data() + at, n);
        at += n / 2;
        return n;
    };
}

// The recorder's MP3 chain: PCM → MP3 encoder → WAV writer → sink, fed
// with `input` in samples of `framesPerSample`, then end of stream and stop.
// Returns the file the sink holds.
struct Mp3ChainRun {
    std::vector<uint8_t> file;
    LONG outputBufferSize = 0; // the encoder's output buffers, passed on by the WAV writer
};

Mp3ChainRun runMp3Chain(const std::vector<int16_t>& input, const WAVEFORMATEX& format, LONG framesPerSample,
    const std::function<void(IMP3AudioEncProperties*)>& configure = {})
{
    Mp3ChainRun run;
    const ComPtr<PcmPushSource> source
        = MakeCom<PcmPushSource>(format, framesPerSample, pcmFrom(input));
    const ComPtr<CMP3EncFilter> encoder = MakeCom<CMP3EncFilter>();
    const ComPtr<CWavDestFilter> writer = MakeCom<CWavDestFilter>();
    const ComPtr<StreamSink> sink = MakeCom<StreamSink>();
    // configure runs before connect, so the settings shape the negotiated types as well as the
    // encoding.
    if (configure)
        configure(encoder.Get());
    ChainGraph chain({ source.Get(), encoder.Get(), writer.Get(), sink.Get() });
    // EXPECT rather than ASSERT, so a failing step still stops the chain and returns what the sink
    // holds.
    EXPECT_EQ(chain.connect(), S_OK);
    EXPECT_EQ(chain.run(), S_OK);
    EXPECT_EQ(chain.waitForEnd(60000), S_OK);
    // Exactly one end of stream must reach the sink.
    EXPECT_EQ(sink->endOfStreams(), 1);
    EXPECT_EQ(chain.stop(), S_OK);
    run.file = sink->bytes();
    // The sink's allocator buffer size is read after the run.
    run.outputBufferSize = sink->allocator().cbBuffer;
    return run;
}

// Cuts the MP3 stream out of the container and decodes it with FFmpeg.
test::DecodedAudio decodePayload(const std::vector<uint8_t>& file)
{
    const auto container = test::writeScratchFile(file, "container.wav");
    const auto mp3 = test::writeScratchFile({}, "payload.mp3");
    EXPECT_TRUE(extractMp3Payload(container, mp3));
    // The MP3 stream is the file after its 68-byte header, so the payload must be exactly 68 bytes
    // shorter.
    EXPECT_EQ(std::filesystem::file_size(mp3), file.size() - 68);
    test::DecodedAudio decoded = test::decodeAudioFile(mp3);
    // Both scratch files are removed after decoding.
    std::filesystem::remove(container);
    std::filesystem::remove(mp3);
    return decoded;
}

TEST(Mp3Chain, AnotherDecoderHearsTheWholeToneAtItsPitch)
{
    // 2.5 s plus 333 frames is 110583 frames, 9 short of 96 MP3 frames of 1152, so the input ends
    // part way through a frame.
    const size_t frames = 44100 * 5 / 2 + 333;
    const Mp3ChainRun run = runMp3Chain(tone(frames, 2, 44100, 1000), pcmFormat(2, 44100), 4410);
    // For 4410-frame input samples, the output buffers are expected to be 48000 bytes.
    EXPECT_EQ(run.outputBufferSize, 48000);

    // A 68-byte header around the 40-byte MPEG format, frames from offset 68.
    const std::vector<uint8_t>& file = run.file;
    ASSERT_GT(file.size(), 68u);
    // "data" at offset 60 and its size at 64 place the payload at offset 68; byte 20 holds the
    // format tag and is compared as a single byte.
    EXPECT_EQ(std::string(file.begin() + 60, file.begin() + 64), "data");
    uint32_t dataSize = 0;
    std::memcpy(&dataSize, file.data() + 64, 4);
    EXPECT_EQ(dataSize, file.size() - 68);
    EXPECT_EQ(file[20], WAVE_FORMAT_MPEG);
    EXPECT_EQ(file[68], 0xFF); // a frame sync

    const test::DecodedAudio decoded = decodePayload(file);
    ASSERT_TRUE(decoded.error.empty()) << decoded.error;
    EXPECT_EQ(decoded.channels, 2);
    EXPECT_EQ(decoded.sampleRate, 44100);
    // Nothing is missing at the end: the encoder drained LAME before the end of
    // stream. The whole input is there between LAME's delay and its padding,
    // and the last frame of the input still holds the tone.
    EXPECT_TRUE(test::isLameLengthOf(decoded.frames(), frames)) << decoded.frames() << " for " << frames;
    const size_t audioEnd = frames + test::kLameEncoderDelay;
    // The last 1152 input frames end at 110583 + 576 = 111159 in the decoded stream. There a tone
    // of amplitude 12000 has an RMS of 12000 / 32768 / √2 ≈ 0.259.
    EXPECT_NEAR(test::rms(decoded.samples[0], audioEnd - test::kMp3FrameSamples, audioEnd),
        12000 / 32768.0 / std::sqrt(2), 0.03);
    // Both channels must carry the 1000 Hz tone within 2 Hz.
    EXPECT_NEAR(test::toneFrequency(decoded.samples[0], decoded.sampleRate), 1000, 2);
    EXPECT_NEAR(test::toneFrequency(decoded.samples[1], decoded.sampleRate), 1000, 2);
}

// A flush delivers what LAME holds before it passes downstream, and closes
// LAME: until streaming starts again the encoder produces nothing.
TEST(Mp3Chain, FlushDeliversTheRemainderFirst)
{
    // The source hands out a second of tone, waits at the gate (everything
    // before is delivered by then: fill runs after the last Deliver returned),
    // then hands out a second more once the test opens it.
    const std::vector<int16_t> input = tone(44100, 2, 44100, 1000);
    std::mutex lock;
    std::condition_variable changed;
    bool waiting = false; // with lock
    bool released = false; // with lock
    auto firstPass = pcmFrom(input);
    auto secondPass = pcmFrom(input);
    // This is the gate. Once the first pass runs dry, the source's thread marks waiting, wakes the
    // test and blocks until released; then it hands out the same second of tone again.
    const auto fill = [&](std::span<uint8_t> buffer) -> size_t {
        if (const size_t n = firstPass(buffer); n > 0)
            return n;
        {
            std::unique_lock guard(lock);
            waiting = true;
            changed.notify_all();
            changed.wait(guard, [&] { return released; });
        }
        return secondPass(buffer);
    };
    const ComPtr<PcmPushSource> source = MakeCom<PcmPushSource>(pcmFormat(2, 44100), 4410, fill);
    const ComPtr<CMP3EncFilter> encoder = MakeCom<CMP3EncFilter>();
    const ComPtr<CWavDestFilter> writer = MakeCom<CWavDestFilter>();
    const ComPtr<StreamSink> sink = MakeCom<StreamSink>();
    ChainGraph chain({ source.Get(), encoder.Get(), writer.Get(), sink.Get() });
    const auto release = [&] {
        const std::lock_guard guard(lock);
        released = true;
        changed.notify_all();
    };
    // A test that fails before the gate opens still lets the source's thread go, so that Stop returns.
    const std::unique_ptr<void, std::function<void(void*)>> openAtExit(&lock, [&](void*) { release(); });
    ASSERT_EQ(chain.connect(), S_OK);
    ASSERT_EQ(chain.run(), S_OK);
    {
        std::unique_lock guard(lock);
        // Waits up to 30 s for the source to reach the gate, by which time the whole first second
        // has been delivered to the encoder.
        ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(30), [&] { return waiting; }));
    }
    const uint64_t beforeFlush = sink->extent();
    IPin* in = encoder->GetPin(0);
    ASSERT_EQ(in->BeginFlush(), S_OK);
    // BeginFlush must already have sent the encoder's remainder downstream, so the sink grows
    // during the flush.
    EXPECT_GT(sink->extent(), beforeFlush);
    ASSERT_EQ(in->EndFlush(), S_OK);

    const uint64_t afterFlush = sink->extent();
    release();
    EXPECT_EQ(chain.waitForEnd(30000), S_OK);
    // The second second is pushed after the flush, but the closed encoder writes nothing more, so
    // the sink's extent stays the same.
    EXPECT_EQ(sink->extent(), afterFlush);
    EXPECT_EQ(chain.stop(), S_OK);
}

// Two and a half seconds per input sample at 320 kbit/s make 100 kB of MP3 per
// sample: the output buffers grow with the input's so that none is lost.
TEST(Mp3Chain, LargeInputSamplesLoseNothing)
{
    // 120000 frames at 48000 Hz is 2.5 s per input sample, with three samples in all.
    const LONG framesPerSample = 120000;
    const size_t frames = 3 * framesPerSample;
    const Mp3ChainRun run = runMp3Chain(
        test::noise(frames, 2), pcmFormat(2, 48000), framesPerSample, [](IMP3AudioEncProperties* p) {
            p->SetBitrate(320);
            p->SetOutputSampleRate(48000);
        });
    // At 1.25 bytes per input frame, 120000-frame samples need output buffers of at least 150000
    // bytes.
    EXPECT_GE(run.outputBufferSize, 1.25 * framesPerSample);
    const test::DecodedAudio decoded = decodePayload(run.file);
    ASSERT_TRUE(decoded.error.empty()) << decoded.error;
    EXPECT_TRUE(test::isLameLengthOf(decoded.frames(), frames)) << decoded.frames() << " for " << frames;
}

// The frame count comes from the channels and sample size: a block alignment
// that disagrees with them must neither drop audio nor read past the input.
TEST(Mp3Chain, FramesFollowChannelsAndSampleSizeNotBlockAlign)
{
    const size_t frames = 44100;
    // A block alignment of 2 is smaller, and 8 larger, than the 4 bytes a stereo 16-bit frame
    // takes; either way all 44100 frames must come out.
    for (const WORD blockAlign : { 2, 8 }) {
        SCOPED_TRACE(blockAlign);
        WAVEFORMATEX format = pcmFormat(2, 44100);
        format.nBlockAlign = blockAlign;
        const Mp3ChainRun run = runMp3Chain(tone(frames, 2, 44100, 1000), format, 4410);
        const test::DecodedAudio decoded = decodePayload(run.file);
        ASSERT_TRUE(decoded.error.empty()) << decoded.error;
        EXPECT_TRUE(test::isLameLengthOf(decoded.frames(), frames)) << decoded.frames() << " for " << frames;
    }
}

} // namespace
} // namespace kestra
