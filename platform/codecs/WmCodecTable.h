// The table behind the Windows Media codec information: the audio codecs in
// codec order, each with its formats per bitrate mode. The platform's table
// holds the Windows Media audio encoders of FFmpeg; tests build their own.
#pragma once

#include "platform/dshow/WaveFormat.h"

#include <memory>
#include <string>
#include <vector>

namespace kestra::codecs {

struct WmCodecFormat {
    std::wstring description; // "128 kbps, 44 kHz, stereo CBR"
    DWORD bitrate = 0; // bits per second
    std::vector<BYTE> waveFormat; // WAVEFORMATEX with its cbSize extra bytes
};

struct WmCodec {
    std::wstring name; // "Windows Media Audio 9"
    std::vector<WmCodecFormat> constantBitrate;
    // Empty when the codec has no variable-bitrate mode: it then refuses
    // variable-bitrate enumeration.
    std::vector<WmCodecFormat> variableBitrate;
    bool hasVariableBitrate = false;
};

using WmCodecTable = std::vector<WmCodec>;

// The Windows Media audio codecs this machine's FFmpeg can encode, version 2
// ("Windows Media Audio 9") before version 1 ("Windows Media Audio V1"), with
// constant-bitrate formats from 24 kbps to 320 kbps, lowest first, each one
// that FFmpeg accepts; format 24 is "128 kbps, 44 kHz, stereo CBR". Built
// once per process; any thread.
std::shared_ptr<const WmCodecTable> ffmpegWmCodecTable();

// The description of a format: "%d kbps, %d kHz, mono|stereo CBR|VBR".
std::wstring wmFormatDescription(DWORD bitrate, DWORD sampleRate, WORD channels, bool vbr);

} // namespace kestra::codecs
