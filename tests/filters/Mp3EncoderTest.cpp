/*
 * Tests CMP3Encoder through the call order it requires: SetParams and SetInputType, then Open,
 * then Encode on successive pieces, then Finish to drain. The helpers build a parameter block,
 * feed interleaved 16-bit PCM in 4410-frame pieces, and concatenate the bytes each call reports.
 * Results are checked in two ways: parseMp3Frames walks the frame headers for bitrate, rate, mode
 * and flags, and decodeMp3 round-trips the stream through the reference decoder so channel count,
 * tone frequency and length can be measured.
 */
#include "filters/Mp3Encoder.h"

#include "tests/filters/DecodeAudio.h"
#include "tests/filters/Mp3Frames.h"
#include "tests/filters/TestAudio.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace kestra {
namespace {

using test::noise;
using test::parseMp3Frames;
using test::pcmFormat;
using test::tone;

// Fields not set here stay zero from value-initialization; the defaults test shows that this block
// yields constant 128 kbit/s stereo at 44100 Hz, and the other tests copy it and change single
// fields.
Mp3ParameterBlock filterDefaults()
{
    Mp3ParameterBlock p {};
    p.outSampleRate = 44100;
    p.bitrate = 128;
    p.vbrMinBitrate = 80;
    p.vbrMaxBitrate = 160;
    p.quality = 5;
    p.vbrQuality = 4;
    return p;
}

// Encodes `pcm` in pieces of 4410 frames as the filter would, then drains
// LAME when `drain` is set.
std::vector<uint8_t> encode(
    CMP3Encoder& encoder, const std::vector<int16_t>& pcm, int channels, bool drain = true)
{
    std::vector<uint8_t> mp3;
    // One 48000-byte buffer is reused for every call, and only the byte count each call returns is
    // appended to the stream.
    std::vector<uint8_t> out(48000);
    // The PCM is interleaved, so a piece is 4410 samples per channel; in stereo that is 8820
    // values, or 0.1 s at 44100 Hz.
    const size_t piece = 4410 * static_cast<size_t>(channels);
    for (size_t at = 0; at < pcm.size(); at += piece) {
        // The last piece may be short: 44400 stereo frames give ten full pieces and an eleventh of
        // 300 frames (600 values).
        const size_t n = std::min(piece, pcm.size() - at);
        const size_t bytes = encoder.Encode(std::span(pcm).subspan(at, n), out);
        mp3.insert(mp3.end(), out.begin(), out.begin() + static_cast<long>(bytes));
    }
    // Passing false lets the draining test compare a stream that was never finished.
    if (drain) {
        const size_t bytes = encoder.Finish(out);
        mp3.insert(mp3.end(), out.begin(), out.begin() + static_cast<long>(bytes));
    }
    return mp3;
}

// Gives encoder the parameters p and the input format, and opens it.
void openEncoder(CMP3Encoder& encoder, const Mp3ParameterBlock& p, const WAVEFORMATEX& format)
{
    // A fatal ASSERT here only returns from this helper, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE to stop the test as well.
    encoder.SetParams(p);
    ASSERT_EQ(encoder.SetInputType(format), S_OK);
    ASSERT_EQ(encoder.Open(), S_OK);
}

// Decodes mp3 with the reference decoder, through a scratch file named name.
test::DecodedAudio decodeMp3(const std::vector<uint8_t>& mp3, const std::string& name)
{
    // The decoder reads from a file, so the bytes go to a scratch file that is removed once
    // decoding has finished.
    const auto path = test::writeScratchFile(mp3, name);
    test::DecodedAudio decoded = test::decodeAudioFile(path);
    std::filesystem::remove(path);
    return decoded;
}

TEST(Mp3EncoderInput, AcceptsOnly16BitPcmMonoOrStereoAtTheListedRates)
{
    struct Case {
        WAVEFORMATEX format;
        bool accepted;
    };
    // Accepted: 16-bit, one or two channels, at 8000, 11025, 22050, 32000, 44100, 48000 or 96000
    // Hz. Refused: 16000 and 88200 Hz, 8 or 24 bits, 0 or 3 channels, and format tag 3.
    const Case cases[] = {
        { pcmFormat(1, 8000), true }, { pcmFormat(2, 11025), true }, { pcmFormat(1, 22050), true },
        { pcmFormat(2, 32000), true }, { pcmFormat(2, 44100), true }, { pcmFormat(1, 48000), true },
        { pcmFormat(2, 96000), true }, { pcmFormat(2, 16000), false }, { pcmFormat(2, 88200), false },
        { pcmFormat(2, 44100, 8), false }, { pcmFormat(2, 44100, 24), false }, { pcmFormat(3, 44100), false },
        { pcmFormat(0, 44100), false }, { pcmFormat(2, 44100, 16, 3), false }, // IEEE float tag
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << +c.format.nChannels << " ch " << +c.format.nSamplesPerSec << " Hz "
                                        << +c.format.wBitsPerSample << " bits tag " << +c.format.wFormatTag);
        CMP3Encoder encoder;
        // A valid stereo 44100 type is set first, so the checks below can show that a refused type
        // also clears it.
        ASSERT_EQ(encoder.SetInputType(pcmFormat(2, 44100)), S_OK);
        EXPECT_EQ(encoder.SetInputType(c.format), c.accepted ? S_OK : E_INVALIDARG);
        // A refused type clears the one accepted before.
        EXPECT_EQ(encoder.IsInputTypeSet(), c.accepted);
        WAVEFORMATEX got {};
        EXPECT_EQ(encoder.GetInputType(&got), c.accepted ? S_OK : E_FAIL);
        if (c.accepted) {
            EXPECT_EQ(+got.nSamplesPerSec, +c.format.nSamplesPerSec); // packed fields: compare copies
        }
    }
}

// Open returns E_UNEXPECTED until both the parameters and the input type are set. A second Open on
// an open encoder returns S_OK, and after Close both Encode and Finish return zero bytes.
TEST(Mp3EncoderOpen, NeedsInputFormatAndParameters)
{
    CMP3Encoder encoder;
    EXPECT_EQ(encoder.Open(), E_UNEXPECTED);
    encoder.SetParams(filterDefaults());
    EXPECT_EQ(encoder.Open(), E_UNEXPECTED);
    ASSERT_EQ(encoder.SetInputType(pcmFormat(2, 44100)), S_OK);
    EXPECT_EQ(encoder.Open(), S_OK);
    EXPECT_TRUE(encoder.IsOpen());
    EXPECT_EQ(encoder.Open(), S_OK); // already open
    encoder.Close();
    EXPECT_FALSE(encoder.IsOpen());
    std::vector<uint8_t> out(48000);
    const auto pcm = tone(4410, 2, 44100, 1000);
    EXPECT_EQ(encoder.Encode(pcm, out), 0u);
    EXPECT_EQ(encoder.Finish(out), 0u);
}

TEST(Mp3EncoderStream, DefaultsGive128KbitConstantStereoAt44100WithoutVbrHeaderFrame)
{
    CMP3Encoder encoder;
    ASSERT_NO_FATAL_FAILURE(openEncoder(encoder, filterDefaults(), pcmFormat(2, 44100)));
    const std::vector<uint8_t> mp3 = encode(encoder, tone(44100, 2, 44100, 1000), 2);
    EXPECT_FALSE(encoder.IsOpen()); // draining closes LAME

    const auto frames = parseMp3Frames(mp3);
    // 44100 samples divided by 1152 samples per frame gives 38.28, so at least 38 whole frames.
    ASSERT_GE(frames.size(), 38u); // one second is 38.3 frames
    // The last parsed frame must end exactly at the end of the stream, with no partial frame or
    // tag behind it.
    EXPECT_EQ(frames.back().offset + frames.back().length, mp3.size()) << "trailing bytes";
    for (const auto& f : frames) {
        EXPECT_EQ(f.version, 1);
        EXPECT_EQ(f.bitrateKbps, 128);
        EXPECT_EQ(f.sampleRate, 44100);
        EXPECT_EQ(f.mode, 0);
        EXPECT_FALSE(f.crc);
    }
    // The first frame is searched as text for the VBR header tags; a constant-bitrate stream must
    // carry neither.
    const std::string first(mp3.begin(), mp3.begin() + static_cast<long>(frames[0].length));
    EXPECT_EQ(first.find("Xing"), std::string::npos);
    EXPECT_EQ(first.find("Info"), std::string::npos);
}

TEST(Mp3EncoderStream, HeaderFlagsFollowTheParameters)
{
    CMP3Encoder encoder;
    Mp3ParameterBlock p = filterDefaults();
    p.crc = 1;
    p.copyrightFlag = 1;
    p.originalFlag = 1;
    p.bitrate = 192;
    p.channelMode = 1;
    encoder.SetParams(p);
    // SetParams is called again after SetInputType with outSampleRate set to match the 48000 Hz
    // input, and Open uses the block as it stands at that point. Each frame is then 144 × 192000 /
    // 48000 = 576 bytes.
    ASSERT_EQ(encoder.SetInputType(pcmFormat(2, 48000)), S_OK);
    p.outSampleRate = 48000;
    encoder.SetParams(p);
    ASSERT_EQ(encoder.Open(), S_OK);
    const auto frames = parseMp3Frames(encode(encoder, tone(48000, 2, 48000, 440), 2));
    ASSERT_FALSE(frames.empty());
    for (const auto& f : frames) {
        EXPECT_EQ(f.bitrateKbps, 192);
        EXPECT_EQ(f.sampleRate, 48000);
        EXPECT_EQ(f.mode, 1);
        EXPECT_TRUE(f.crc);
        EXPECT_TRUE(f.copyright);
        EXPECT_TRUE(f.original);
    }
}

// Mono input with mono settings is encoded as one channel; with stereo
// settings LAME gets the same signal on both channels.
TEST(Mp3EncoderStream, MonoInputTakesTheMonoOrTheDoubledPath)
{
    // Mode 3 is mono and mode 0 is stereo, following the encoding in Mp3Frame.
    for (const int32_t channelMode : { 3, 0 }) {
        SCOPED_TRACE(testing::Message() << "channel mode " << channelMode);
        CMP3Encoder encoder;
        Mp3ParameterBlock p = filterDefaults();
        p.outSampleRate = 22050;
        p.bitrate = 64;
        p.channelMode = channelMode;
        ASSERT_NO_FATAL_FAILURE(openEncoder(encoder, p, pcmFormat(1, 22050)));
        const auto mp3 = encode(encoder, tone(22050, 1, 22050, 1000), 1);
        const auto frames = parseMp3Frames(mp3);
        ASSERT_FALSE(frames.empty());
        EXPECT_EQ(frames[0].mode, channelMode);
        EXPECT_EQ(frames[0].sampleRate, 22050);

        const test::DecodedAudio decoded = decodeMp3(mp3, "mono.mp3");
        ASSERT_TRUE(decoded.error.empty()) << decoded.error;
        // The mono path must decode to one channel and the doubled path to two.
        ASSERT_EQ(decoded.channels, channelMode == 3 ? 1 : 2);
        EXPECT_NEAR(test::toneFrequency(decoded.samples[0], decoded.sampleRate), 1000, 5);
        if (decoded.channels == 2) {
            float difference = 0;
            // The largest sample difference between the decoded channels must stay below 0.01,
            // which shows both channels carry the same signal.
            for (size_t i = 0; i < decoded.frames(); ++i)
                difference = std::max(difference, std::abs(decoded.samples[0][i] - decoded.samples[1][i]));
            EXPECT_LT(difference, 0.01f);
        }
    }
}

TEST(Mp3EncoderStream, StereoInputWithSeparateChannelsKeepsLeftAndRightApart)
{
    CMP3Encoder encoder;
    Mp3ParameterBlock p = filterDefaults();
    p.channelMode = 2; // dual channel: the de-interleaving path
    ASSERT_NO_FATAL_FAILURE(openEncoder(encoder, p, pcmFormat(2, 44100)));
    std::vector<int16_t> pcm = tone(44100, 2, 44100, 500);
    const auto right = tone(44100, 1, 44100, 2000);
    // The odd (right) samples of a 500 Hz stereo tone are overwritten with a 2000 Hz tone, so only
    // a path that keeps the channels apart decodes 500 Hz on the left and 2000 Hz on the right.
    for (size_t i = 0; i < right.size(); ++i)
        pcm[2 * i + 1] = right[i];
    const test::DecodedAudio decoded = decodeMp3(encode(encoder, pcm, 2), "dual.mp3");
    ASSERT_EQ(decoded.channels, 2) << decoded.error;
    EXPECT_NEAR(test::toneFrequency(decoded.samples[0], 44100), 500, 5);
    EXPECT_NEAR(test::toneFrequency(decoded.samples[1], 44100), 2000, 10);
}

TEST(Mp3EncoderStream, LowBandwidthCapsVariableBitrateAt160)
{
    // The highest frame bitrate found is stored at the index given by the lowBandwidth value, 0 or
    // 1.
    int highest[2] = {};
    for (const int32_t lowBandwidth : { 0, 1 }) {
        CMP3Encoder encoder;
        Mp3ParameterBlock p = filterDefaults();
        p.vbrMode = 2;
        p.vbrQuality = 0;
        p.vbrMaxBitrate = 320;
        p.lowBandwidth = lowBandwidth;
        ASSERT_NO_FATAL_FAILURE(openEncoder(encoder, p, pcmFormat(2, 44100)));
        for (const auto& f : parseMp3Frames(encode(encoder, noise(44100, 2), 2)))
            highest[lowBandwidth] = std::max(highest[lowBandwidth], f.bitrateKbps);
    }
    EXPECT_GT(highest[0], 160); // noise needs more than 160 kbit/s
    EXPECT_LE(highest[1], 160);
    // A value above zero shows that frames were parsed at all, so the cap is not passed by an
    // empty stream.
    EXPECT_GT(highest[1], 0);
}

// LAME itself writes past a buffer it fills exactly; the encoder never gives
// it more input than the room left can take.
TEST(Mp3EncoderStream, NeverWritesPastTheOutputBuffer)
{
    CMP3Encoder encoder;
    Mp3ParameterBlock p = filterDefaults();
    p.bitrate = 320;
    ASSERT_NO_FATAL_FAILURE(openEncoder(encoder, p, pcmFormat(2, 44100)));
    const std::vector<int16_t> pcm = noise(44100, 2);
    // Every room size is used on the same open encoder. The 64 bytes after the span are filled
    // with 0xA5, and any changed byte there means a write past the span; room 0 must give no
    // output at all.
    for (const size_t room : { size_t { 0 }, size_t { 7000 }, size_t { 9000 }, size_t { 20000 } }) {
        SCOPED_TRACE(room);
        std::vector<uint8_t> out(room + 64, 0xA5);
        const size_t written = encoder.Encode(pcm, std::span(out).first(room));
        EXPECT_LE(written, room);
        EXPECT_TRUE(std::all_of(
            out.begin() + static_cast<long>(room), out.end(), [](uint8_t b) { return b == 0xA5; }));
    }
    // With the room LAME asks for, a whole second goes in at once.
    std::vector<uint8_t> out(mp3WorstCaseBytes(44100, 44100, 44100));
    // At 320 kbit/s and 44100 Hz a frame without padding is 144 × 320000 / 44100 = 1044 bytes, so
    // 36 frames make 37584 bytes.
    EXPECT_GT(encoder.Encode(pcm, out), 36 * 1044u); // about 38 frames of 1044 bytes
}

TEST(Mp3EncoderStream, DrainingDeliversTheAudioLameHeldBack)
{
    // 300 frames past one second, so the end of the input does not line up with a frame.
    const size_t inputFrames = 44100 + 300;
    size_t decodedFrames[2] = {};
    for (const bool drain : { false, true }) {
        CMP3Encoder encoder;
        ASSERT_NO_FATAL_FAILURE(openEncoder(encoder, filterDefaults(), pcmFormat(2, 44100)));
        // The result is indexed by the bool: index 0 holds the undrained run and index 1 the
        // drained run.
        decodedFrames[drain]
            = decodeMp3(encode(encoder, tone(inputFrames, 2, 44100, 1000), 2, drain), "drain.mp3").frames();
    }
    // Without draining, the end of the input is missing.
    EXPECT_LT(decodedFrames[false], inputFrames + test::kLameEncoderDelay);
    // The drained stream's decoded length must satisfy isLameLengthOf for the 44400 input frames.
    EXPECT_TRUE(test::isLameLengthOf(decodedFrames[true], inputFrames)) << decodedFrames[true];
}

} // namespace
} // namespace kestra
