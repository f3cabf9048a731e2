/*
 * Builds, once per process, the table of Windows Media audio codecs that FFmpeg can encode. For
 * each entry of kEncoders in order, it probes every candidate bitrate, sample rate and channel
 * combination and keeps only those the encoder accepts. Each kept result becomes a description
 * plus a WAVEFORMATEX block with the encoder's extradata appended. A codec with no accepted format
 * is dropped. ffmpegWmCodecTable runs the build under call_once and hands every caller the same
 * read-only table through a shared_ptr.
 */
#include "platform/codecs/WmCodecTable.h"

#include "platform/codecs/FfmpegAudioEncoder.h"

#include <cstring>
#include <mutex>

namespace kestra::codecs {

namespace {

inline constexpr WORD WAVE_FORMAT_WMAUDIO1 = 0x0160;
inline constexpr WORD WAVE_FORMAT_WMAUDIO2 = 0x0161;

// Pairs a codec's display name with the FFmpeg encoder name to probe and the wave format tag
// written into each of its formats.
struct WmEncoder {
    const wchar_t* name;
    const char* encoder;
    WORD formatTag;
};

const WmEncoder kEncoders[] = {
    { L"Windows Media Audio 9", "wmav2", WAVE_FORMAT_WMAUDIO2 },
    { L"Windows Media Audio V1", "wmav1", WAVE_FORMAT_WMAUDIO1 },
};

// One combination to probe; kbps is multiplied by 1000 to form the probe's bit rate.
struct Candidate {
    int kbps;
    int sampleRate;
    int channels;
};

// The formats offered, lowest bitrate first (FFmpeg's Windows Media Audio
// encoders take 24 kbps and more). Position 24, the format of the default
// settings, is 128 kbps, 44 kHz, stereo.
const Candidate kCandidates[] = {
    { 24, 16000, 1 }, { 24, 22050, 1 }, { 32, 22050, 1 }, { 32, 22050, 2 }, { 32, 32000, 1 }, { 32, 32000, 2 },
    { 32, 44100, 2 }, { 40, 32000, 2 }, { 40, 44100, 2 }, { 48, 32000, 2 }, { 48, 44100, 1 }, { 48, 44100, 2 },
    { 48, 48000, 2 }, { 64, 44100, 1 }, { 64, 44100, 2 }, { 64, 48000, 1 }, { 64, 48000, 2 }, { 80, 44100, 2 },
    { 80, 48000, 2 }, { 96, 44100, 1 }, { 96, 44100, 2 }, { 96, 48000, 1 }, { 96, 48000, 2 }, { 128, 32000, 2 },
    { 128, 44100, 2 }, { 128, 48000, 2 }, { 160, 44100, 2 }, { 160, 48000, 2 }, { 192, 44100, 2 },
    { 192, 48000, 2 }, { 256, 44100, 2 }, { 256, 48000, 2 }, { 320, 44100, 2 }, { 320, 48000, 2 },
};

// The average byte rate comes from the probe's bit rate, e.g. 128000 bits per second gives 16000
// bytes per second. cbSize counts the extradata bytes placed right after the struct, so the block
// is sizeof(WAVEFORMATEX) plus that many bytes.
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
        for (const Candidate& c : kCandidates) {
            EncoderTarget target { encoder.encoder, c.sampleRate, c.channels, c.kbps * 1000, 0 };
            EncoderProbe probe;
            // Skips the candidate when the probe fails or its block alignment does not fit the
            // WORD nBlockAlign field (1 to 65535), since wmaWaveFormat casts it unchecked.
            if (!probeEncoder(target, &probe) || probe.blockAlign <= 0 || probe.blockAlign > 0xFFFF)
                continue;
            WmCodecFormat format;
            // Records the bit rate the probe reports rather than the requested kbps, and the
            // description is built from the same value.
            format.bitrate = static_cast<DWORD>(probe.bitRate);
            format.description = wmFormatDescription(
                format.bitrate, static_cast<DWORD>(c.sampleRate), static_cast<WORD>(c.channels), false);
            format.waveFormat = wmaWaveFormat(encoder.formatTag, c.sampleRate, c.channels, probe);
            codec.constantBitrate.push_back(std::move(format));
        }
        // FFmpeg's Windows Media encoders have no variable-bitrate mode.
        if (!codec.constantBitrate.empty())
            table.push_back(std::move(codec));
    }
    return table;
}

} // namespace

// Integer division truncates, so 128000, 44100, 2, false gives "128 kbps, 44 kHz, stereo CBR" and
// 22050 Hz reads "22 kHz"; any channel count other than 1 reads "stereo".
std::wstring wmFormatDescription(DWORD bitrate, DWORD sampleRate, WORD channels, bool vbr)
{
    return std::to_wstring(bitrate / 1000) + L" kbps, " + std::to_wstring(sampleRate / 1000) + L" kHz, "
        + (channels == 1 ? L"mono" : L"stereo") + (vbr ? L" VBR" : L" CBR");
}

std::shared_ptr<const WmCodecTable> ffmpegWmCodecTable()
{
    // Only the first call runs buildTable, and concurrent first callers wait for it; later calls
    // return the same pointer without probing again.
    static std::once_flag once;
    static std::shared_ptr<const WmCodecTable> table;
    std::call_once(once, [] { table = std::make_shared<const WmCodecTable>(buildTable()); });
    return table;
}

} // namespace kestra::codecs
