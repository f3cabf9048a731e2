#include "filters/WavHeader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>

namespace kestra {
namespace {

uint32_t le32(const std::vector<uint8_t>& b, size_t at)
{
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (uint32_t { b[at + 3] } << 24);
}

std::string tag(const std::vector<uint8_t>& b, size_t at)
{
    return std::string(reinterpret_cast<const char*>(b.data() + at), 4);
}

struct HeaderCase {
    const char* name;
    size_t formatSize;
    uint32_t dataSize;
    size_t headerSize;
    uint32_t riffSize;
};

class WavHeaderLayout : public testing::TestWithParam<HeaderCase> { };

TEST_P(WavHeaderLayout, CarriesExactSizesAndTheFormatBlockVerbatim)
{
    const HeaderCase& c = GetParam();
    std::vector<uint8_t> format(c.formatSize);
    for (size_t i = 0; i < format.size(); ++i)
        format[i] = static_cast<uint8_t>(0xA0 + i);

    const std::vector<uint8_t> header = buildWavHeader(format, c.dataSize);

    ASSERT_EQ(header.size(), c.headerSize);
    EXPECT_EQ(tag(header, 0), "RIFF");
    EXPECT_EQ(le32(header, 4), c.riffSize);
    EXPECT_EQ(tag(header, 8), "WAVE");
    EXPECT_EQ(tag(header, 12), "fmt ");
    EXPECT_EQ(le32(header, 16), c.formatSize);
    EXPECT_EQ(0, std::memcmp(header.data() + 20, format.data(), format.size()));
    EXPECT_EQ(tag(header, 20 + c.formatSize), "data");
    EXPECT_EQ(le32(header, 24 + c.formatSize), c.dataSize);
    // The file is header plus data; RIFF counts all of it but the first 8 bytes.
    EXPECT_EQ(c.riffSize + 8, header.size() + c.dataSize);
}

INSTANTIATE_TEST_SUITE_P(Formats, WavHeaderLayout,
    testing::Values(
        // One second of 44100 Hz 16-bit stereo PCM.
        HeaderCase { "PcmOneSecond", 18, 176400, 46, 176438 },
        // The MP3 encoder's 40-byte MPEG format: "data" at 60, frames from 68.
        HeaderCase { "Mpeg", 40, 4180, 68, 4240 }, HeaderCase { "PcmNoSamples", 18, 0, 46, 38 },
        HeaderCase { "MpegNoSamples", 40, 0, 68, 60 },
        // An odd data size gets no pad byte.
        HeaderCase { "OddCompressorFormat", 20, 1001, 48, 1041 }),
    [](const testing::TestParamInfo<HeaderCase>& info) { return info.param.name; });

TEST(WavDataPosition, StampsBytesBehindTheHeader)
{
    EXPECT_EQ(wavDataPosition(46, 0, 4096), 46u);
    EXPECT_EQ(wavDataPosition(46, 4096, 100), 4142u);
}

TEST(WavDataPosition, RefusesDataBeyondThe32BitSizes)
{
    constexpr uint32_t max = std::numeric_limits<uint32_t>::max();
    // Exactly up to the last representable byte still fits.
    EXPECT_EQ(wavDataPosition(46, max - 46 - 10, 10), max - 10);
    EXPECT_EQ(wavDataPosition(46, max - 46 - 10, 11), std::nullopt);
    EXPECT_EQ(wavDataPosition(68, max - 68, 1), std::nullopt);
    EXPECT_EQ(wavDataPosition(68, max - 68, 0), max);
    EXPECT_EQ(wavDataPosition(46, 0, max), std::nullopt);
}

} // namespace
} // namespace kestra
