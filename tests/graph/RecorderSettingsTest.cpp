// The stored MP3 settings as the recorder hands them to the MP3 encoder:
// the user's mono choice selects the encoder's mono mode, anything else
// stereo; the constant-bitrate flag turns variable bitrate off.
#include "filters/IMP3AudioEncProperties.h"
#include "filters/Mp3EncFilter.h"
#include "graph/Recorder.h"

#include <gtest/gtest.h>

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

} // namespace
