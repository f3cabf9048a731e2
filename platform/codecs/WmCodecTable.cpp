#include "platform/codecs/WmCodecTable.h"

#include "platform/codecs/FfmpegAudioEncoder.h"

#include <cstring>
#include <mutex>

namespace kestra::codecs {

namespace {

inline constexpr WORD WAVE_FORMAT_WMAUDIO1 = 0x0160;
inline constexpr WORD WAVE_FORMAT_WMAUDIO2 = 0x0161;

struct WmEncoder {
    const wchar_t* name;
    const char* encoder;
    WORD formatTag;
};

const WmEncoder kEncoders[] = {
    { L"Windows Media Audio 9", "wmav2", WAVE_FORMAT_WMAUDIO2 },
    { L"Windows Media Audio V1", "wmav1", WAVE_FORMAT_WMAUDIO1 },
};

// FFmpeg's Windows Media Audio encoders take 24 kbps and more.
const int kBitratesKbps[] = { 320, 256, 192, 160, 128, 96, 80, 64, 48, 40, 32, 24 };
const int kSampleRates[] = { 48000, 44100, 32000, 22050, 16000, 11025, 8000 };
const int kChannels[] = { 2, 1 };

// Bits per sample and channel a format may spend: below it the sound is
// unusable, above it the bitrate is wasted. FFmpeg decides within the range.
constexpr double kMinBitsPerSample = 0.3;
constexpr double kMaxBitsPerSample = 3.5;

bool plausible(int kbps, int rate, int channels)
{
    const double bits = kbps * 1000.0 / (double(rate) * channels);
    return bits >= kMinBitsPerSample && bits <= kMaxBitsPerSample;
}

std::vector<BYTE> wmaWaveFormat(WORD tag, int rate, int channels, const EncoderProbe& probe)
{
    WAVEFORMATEX format {};
    format.wFormatTag = tag;
    format.nChannels = static_cast<WORD>(channels);
    format.nSamplesPerSec = static_cast<DWORD>(rate);
    format.nAvgBytesPerSec = static_cast<DWORD>(probe.bitRate / 8);
    format.nBlockAlign = static_cast<WORD>(probe.blockAlign);
    format.wBitsPerSample = 16;
    format.cbSize = static_cast<WORD>(probe.extradata.size());
    std::vector<BYTE> block(sizeof format + probe.extradata.size());
    std::memcpy(block.data(), &format, sizeof format);
    std::copy(probe.extradata.begin(), probe.extradata.end(), block.begin() + sizeof format);
    return block;
}

WmCodecTable buildTable()
{
    WmCodecTable table;
    for (const WmEncoder& encoder : kEncoders) {
        WmCodec codec;
        codec.name = encoder.name;
        for (int kbps : kBitratesKbps)
            for (int rate : kSampleRates)
                for (int channels : kChannels) {
                    if (!plausible(kbps, rate, channels))
                        continue;
                    EncoderTarget target { encoder.encoder, rate, channels, kbps * 1000, 0 };
                    EncoderProbe probe;
                    if (!probeEncoder(target, &probe) || probe.blockAlign <= 0 || probe.blockAlign > 0xFFFF)
                        continue;
                    WmCodecFormat format;
                    format.bitrate = static_cast<DWORD>(probe.bitRate);
                    format.description = wmFormatDescription(
                        format.bitrate, static_cast<DWORD>(rate), static_cast<WORD>(channels), false);
                    format.waveFormat = wmaWaveFormat(encoder.formatTag, rate, channels, probe);
                    codec.constantBitrate.push_back(std::move(format));
                }
        // FFmpeg's Windows Media encoders have no variable-bitrate mode.
        if (!codec.constantBitrate.empty())
            table.push_back(std::move(codec));
    }
    return table;
}

} // namespace

std::wstring wmFormatDescription(DWORD bitrate, DWORD sampleRate, WORD channels, bool vbr)
{
    return std::to_wstring(bitrate / 1000) + L" kbps, " + std::to_wstring(sampleRate / 1000) + L" kHz, "
        + (channels == 1 ? L"mono" : L"stereo") + (vbr ? L" VBR" : L" CBR");
}

std::shared_ptr<const WmCodecTable> ffmpegWmCodecTable()
{
    static std::once_flag once;
    static std::shared_ptr<const WmCodecTable> table;
    std::call_once(once, [] { table = std::make_shared<const WmCodecTable>(buildTable()); });
    return table;
}

} // namespace kestra::codecs
