/*
 * Builds the bytes of the encoder's MPEG-1 output format from the parameter block. A little-endian
 * WAVEFORMATEX header is followed by the layer, bitrate, mode and flag fields, each written at a
 * fixed offset into a zeroed 40-byte array.
 */
#include "filters/Mp3ParameterBlock.h"

namespace kestra {

namespace {

constexpr uint16_t kFormatTagMpeg = 0x0050;
constexpr uint16_t kLayer3 = 4;
constexpr uint16_t kFlagMpeg1 = 0x10;
constexpr uint16_t kFlagProtection = 0x08;
constexpr uint16_t kFlagOriginal = 0x04;
constexpr uint16_t kFlagCopyright = 0x02;

// The frame header's mode bits for LAME's channel modes 0 (stereo), 1 (joint
// stereo), 2 (dual channel) and 3 (mono).
constexpr uint16_t kHeadMode[] = { 1, 2, 4, 8 };

// Stores integers little-endian at a byte offset of the array; u32 writes its low half first.
class Writer {
public:
    explicit Writer(std::array<uint8_t, kMpeg1FormatSize>& out)
        : m_out(out)
    { }
    void u16(size_t at, uint32_t v)
    {
        m_out[at] = static_cast<uint8_t>(v);
        m_out[at + 1] = static_cast<uint8_t>(v >> 8);
    }
    void u32(size_t at, uint32_t v)
    {
        u16(at, v & 0xFFFF);
        u16(at + 2, v >> 16);
    }

private:
    std::array<uint8_t, kMpeg1FormatSize>& m_out;
};

} // namespace

std::array<uint8_t, kMpeg1FormatSize> buildMpeg1Format(
    const Mp3ParameterBlock& params, uint16_t inputBitsPerSample)
{
    std::array<uint8_t, kMpeg1FormatSize> block {};
    Writer w(block);
    const bool mono = params.channelMode == kMp3ChannelModeMono;
    // Converts kbit/s to bit/s: a bitrate of 128 gives 128000 here and 16000 average bytes per
    // second at offset 8.
    const uint32_t bitsPerSecond = static_cast<uint32_t>(params.bitrate) * 1000;
    uint16_t headFlags = kFlagMpeg1;
    if (params.crc)
        headFlags |= kFlagProtection;
    if (params.originalFlag)
        headFlags |= kFlagOriginal;
    if (params.copyrightFlag)
        headFlags |= kFlagCopyright;
    // Guards the table index, so a mode outside 0 to 3 writes head mode 0 instead of reading past
    // kHeadMode.
    const bool knownMode = params.channelMode >= 0 && params.channelMode <= kMp3ChannelModeMono;

    w.u16(0, kFormatTagMpeg);
    // Only LAME's mono mode gives one channel; every other value, known or not, reports two.
    w.u16(2, mono ? 1 : 2);
    w.u32(4, static_cast<uint32_t>(params.outSampleRate));
    w.u32(8, bitsPerSecond / 8);
    w.u16(12, 1); // block align
    w.u16(14, inputBitsPerSample);
    w.u16(16, kMpeg1FormatSize - 18); // extra bytes behind the WAVEFORMATEX
    w.u16(18, kLayer3);
    w.u32(20, bitsPerSecond);
    w.u16(24, knownMode ? kHeadMode[params.channelMode] : 0);
    // Mode extension, emphasis (offsets 26, 28) and the presentation time
    // stamp (32, 36) stay zero.
    w.u16(30, headFlags);
    return block;
}

} // namespace kestra
