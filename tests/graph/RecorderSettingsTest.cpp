// The stored encoder settings as the recorder hands them to the encoders.
// MP3: the user's mono choice selects the encoder's mono mode, anything else
// stereo; the constant-bitrate flag turns variable bitrate off. Ogg Vorbis:
// the quality level (0 to 100) becomes the Vorbis quality level × 0.011 −
// 0.1 in quality mode, bitrate based encoding the managed-bitrate mode with
// the three bitrates; the encoded stream's identification header shows
// which mode the encoder ran in.
#include "filters/IMP3AudioEncProperties.h"
#include "filters/Mp3EncFilter.h"
#include "filters/VorbisFormatBlock.h"
#include "graph/Recorder.h"
#include "tests/filters/VorbisChain.h"
#include "tests/filters/VorbisFileReader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace {

struct Mp3Case {
    const char* name;
    int32_t channelMode; // stored
    uint8_t constantBitrate; // stored
    int32_t encoderMode; // the encoder's channel mode
    int32_t vbrEnabled;
};

TEST(RecorderSettingsTest, Mp3SettingsReachTheEncoder)
{
    for (const Mp3Case& c : { Mp3Case { "mono", 1, 1, 3, 0 }, Mp3Case { "stereo", 2, 1, 0, 0 },
             Mp3Case { "other", 0, 0, 0, 1 }, Mp3Case { "joint", 3, 0, 0, 1 } }) {
        SCOPED_TRACE(c.name);
        ComPtr<IBaseFilter> encoder(new kestra::CMP3EncFilter);
        Mp3Settings settings;
        settings.channelMode = c.channelMode;
        settings.constantBitrate = c.constantBitrate;
        settings.bitrate = 192;
        settings.quality = 2;
        ASSERT_EQ(ConfigureMp3Encoder(encoder.Get(), settings), S_OK);
        ComPtr<IMP3AudioEncProperties> properties;
        ASSERT_EQ(encoder->QueryInterface(IID_PPV_ARGS(properties.GetAddressOf())), S_OK);
        int32_t value = -1;
        ASSERT_EQ(properties->GetChannelMode(&value), S_OK);
        EXPECT_EQ(value, c.encoderMode);
        ASSERT_EQ(properties->GetVbrEnabled(&value), S_OK);
        EXPECT_EQ(value, c.vbrEnabled);
        ASSERT_EQ(properties->GetBitrate(&value), S_OK);
        EXPECT_EQ(value, 192);
        ASSERT_EQ(properties->GetQuality(&value), S_OK);
        EXPECT_EQ(value, 2);
    }
}

struct VorbisCase {
    const char* name;
    OggSettings stored;
    DeviceSettings device;
    float quality; // in the encoder's format block: −0.1 to 1.0 quality mode, else managed bitrate
    // The encoded stream's identification header: a quality-mode stream
    // carries no upper and lower bound (0 or less) and the nominal rate
    // libvorbis estimates for the quality (near nominalKbps).
    bool managed;
    long upper, nominal, lower; // bit/s, managed-bitrate mode
    long nominalKbps; // quality mode, within a tenth
};

void PrintTo(const VorbisCase& c, std::ostream* out)
{
    *out << c.name;
}

class VorbisMappingTest : public testing::TestWithParam<VorbisCase> { };

TEST_P(VorbisMappingTest, StoredOggSettingsSelectTheEncodersModeQualityAndBitrates)
{
    const VorbisCase& c = GetParam();
    VorbisChainOptions options;
    options.channels = c.device.channels;
    options.rate = c.device.sampleRate;
    VorbisChain chain(options);
    ASSERT_EQ(ConfigureVorbisEncoder(chain.encoder.Get(), c.stored, c.device), S_OK);

    ComPtr<IAMStreamConfig> config;
    ASSERT_EQ(ComPtr<IPin>(chain.encoder->GetPin(1)).As(&config), S_OK);
    AM_MEDIA_TYPE* type = nullptr;
    ASSERT_EQ(config->GetFormat(&type), S_OK);
    const std::optional<VorbisFormatBlock> block = VorbisFormatBlock::Read(type->pbFormat, type->cbFormat);
    DeleteMediaType(type);
    ASSERT_TRUE(block);
    EXPECT_NEAR(block->Quality, c.quality, 1e-6);
    EXPECT_EQ(block->MinBitrate, c.stored.minBitrate * 1000);
    EXPECT_EQ(block->AvgBitrate, c.stored.nominalBitrate * 1000);
    EXPECT_EQ(block->MaxBitrate, c.stored.maxBitrate * 1000);

    // One second of a tone and noise, encoded as a recording would be.
    std::vector<float> samples(static_cast<size_t>(c.device.sampleRate * c.device.channels));
    unsigned noise = 1;
    for (size_t i = 0; i < samples.size(); ++i) {
        noise = noise * 1103515245u + 12345u;
        samples[i] = 0.4f * std::sin(static_cast<float>(i) * 0.05f) + 0.1f * (float(noise >> 16) / 32768.0f - 1.0f);
    }
    ASSERT_EQ(chain.Run(), S_OK);
    const std::vector<int16_t> pcm = ToPcm16(samples);
    const int chunk = c.device.sampleRate / 20 * c.device.channels;
    for (size_t at = 0; at < pcm.size(); at += static_cast<size_t>(chunk)) {
        const size_t end = std::min(pcm.size(), at + static_cast<size_t>(chunk));
        ASSERT_EQ(chain.Push({ pcm.begin() + static_cast<std::ptrdiff_t>(at), pcm.begin() + static_cast<std::ptrdiff_t>(end) },
                      static_cast<int64_t>(at) / c.device.channels),
            S_OK);
    }
    ASSERT_EQ(chain.End(), S_OK);
    const std::filesystem::path path = std::filesystem::temp_directory_path()
        / ("kestra-vorbis-mapping-" + std::to_string(::getpid()) + "-" + c.name + ".ogg");
    {
        std::ofstream file(path, std::ios::binary);
        file.write(reinterpret_cast<const char*>(chain.file->bytes().data()),
            static_cast<std::streamsize>(chain.file->bytes().size()));
    }
    const VorbisFileInfo info = ReadWithVorbisFile(path);
    std::filesystem::remove(path);
    EXPECT_EQ(info.channels, c.device.channels);
    EXPECT_EQ(info.rate, c.device.sampleRate);
    EXPECT_EQ(info.framesRead, c.device.sampleRate);
    if (c.managed) {
        EXPECT_EQ(info.bitrateUpper, c.upper);
        EXPECT_EQ(info.bitrateNominal, c.nominal);
        EXPECT_EQ(info.bitrateLower, c.lower);
    } else {
        EXPECT_LE(info.bitrateUpper, 0);
        EXPECT_LE(info.bitrateLower, 0);
        EXPECT_NEAR(info.bitrateNominal / 1000.0, c.nominalKbps, c.nominalKbps / 10.0);
    }
}

constexpr DeviceSettings kCd { 44100, 2, 16, 500 };
constexpr DeviceSettings kMonoVoice { 22050, 1, 16, 500 };

INSTANTIATE_TEST_SUITE_P(Table, VorbisMappingTest,
    testing::Values(
        // The first use: no stored record, the quality level 0.5 (the slider's 0).
        VorbisCase { "Default", OggSettings {}, kCd, -0.0945f, false, 0, 0, 0, 46 },
        VorbisCase { "Level0", OggSettings { 64, 128, 112, 1, 0.0 }, kCd, -0.1f, false, 0, 0, 0, 45 },
        VorbisCase { "Level73", OggSettings { 64, 128, 112, 1, 73.0 }, kCd, 0.703f, false, 0, 0, 0, 225 },
        VorbisCase { "Level100", OggSettings { 64, 128, 112, 1, 100.0 }, kCd, 1.0f, false, 0, 0, 0, 500 },
        VorbisCase { "Level40MonoVoice", OggSettings { 64, 128, 112, 1, 40.0 }, kMonoVoice, 0.34f, false, 0, 0, 0, 42 },
        VorbisCase { "BitrateBased", OggSettings { 96, 160, 128, 0, 73.0 }, kCd, -1.0f, true, 160000, 128000, 96000, 0 },
        // A level beyond the slider's (an edited record) leaves quality mode:
        // the stored bitrates are used instead.
        VorbisCase { "LevelAbove100", OggSettings { 96, 160, 128, 1, 101.0 }, kCd, 1.011f, true, 160000, 128000, 96000, 0 },
        VorbisCase { "LevelBelow0", OggSettings { 96, 160, 128, 1, -1.0 }, kCd, -0.111f, true, 160000, 128000, 96000, 0 }),
    [](const testing::TestParamInfo<VorbisCase>& info) { return std::string(info.param.name); });

} // namespace
