// The output format code and the settings records stored as binary registry
// values. Their byte layouts are stored on disk and shared with the encoders:
// little-endian, no padding, offsets fixed below.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

static_assert(std::endian::native == std::endian::little, "stored records are little-endian");

// The format of the next recording. Stored as a 32-bit number; values other
// than these four can be stored and read back, and have no extension.
enum class FormatCode : std::int32_t {
    Wma = 200,
    Mp3 = 201,
    Ogg = 202,
    Wav = 203,
};

// "MP3 Configuration".
struct Mp3Settings {
    std::int32_t bitrate = 128; // constant bitrate, kbit/s
    std::int32_t vbrMinBitrate = 64; // kbit/s
    std::int32_t vbrMaxBitrate = 128; // kbit/s
    std::int32_t vbrQuality = 4; // 0 (best) to 9
    std::int32_t sampleRate = 44100; // output rate, Hz
    std::int32_t quality = 5; // algorithm quality, 0 (best, slowest) to 9
    std::int32_t channelMode = 2; // 1 = mono, anything else = stereo
    std::uint8_t copyrightFlag = 0;
    std::uint8_t crc = 0;
    std::uint8_t originalFlag = 0;
    std::uint8_t constantBitrate = 1; // 1 = constant, 0 = variable bitrate
};
static_assert(sizeof(Mp3Settings) == 32);
static_assert(offsetof(Mp3Settings, vbrMinBitrate) == 4 && offsetof(Mp3Settings, vbrMaxBitrate) == 8);
static_assert(offsetof(Mp3Settings, vbrQuality) == 12 && offsetof(Mp3Settings, sampleRate) == 16);
static_assert(offsetof(Mp3Settings, quality) == 20 && offsetof(Mp3Settings, channelMode) == 24);
static_assert(offsetof(Mp3Settings, copyrightFlag) == 28 && offsetof(Mp3Settings, crc) == 29);
static_assert(offsetof(Mp3Settings, originalFlag) == 30 && offsetof(Mp3Settings, constantBitrate) == 31);

// "WMA Configuration".
struct WmaSettings {
    std::int32_t codecIndex = 0; // position in the WMA page's codec list
    std::int32_t formatValue = 24; // value carried by the chosen format entry
    std::int32_t vbr = 0; // boolean: the chosen format is variable-bitrate
};
static_assert(sizeof(WmaSettings) == 12);
static_assert(offsetof(WmaSettings, formatValue) == 4 && offsetof(WmaSettings, vbr) == 8);

// "OGG Configuration".
struct OggSettings {
    std::int32_t minBitrate = 64; // kbit/s
    std::int32_t maxBitrate = 128; // kbit/s
    std::int32_t nominalBitrate = 112; // kbit/s
    std::int32_t useQuality = 1; // boolean: 1 = quality mode, 0 = bitrate mode
    double quality = 0.5;
};
static_assert(sizeof(OggSettings) == 24);
static_assert(offsetof(OggSettings, maxBitrate) == 4 && offsetof(OggSettings, nominalBitrate) == 8);
static_assert(offsetof(OggSettings, useQuality) == 12 && offsetof(OggSettings, quality) == 16);

// "WAV Configuration".
struct WavSettings {
    std::int32_t compressorIndex = -1; // in the enumerated compressor list; -1 = PCM
    std::int32_t compressorListPos = -1; // in the WAV page's list; -1 = none
};
static_assert(sizeof(WavSettings) == 8);
static_assert(offsetof(WavSettings, compressorListPos) == 4);

// "Device Settings %d", one per capture device. Never written by default;
// readers pre-fill these values.
struct DeviceSettings {
    std::int32_t sampleRate = 44100; // Hz
    std::int16_t channels = 2;
    std::int16_t bitsPerSample = 16;
    std::int32_t latency = 500;
};
static_assert(sizeof(DeviceSettings) == 12);
static_assert(offsetof(DeviceSettings, channels) == 4 && offsetof(DeviceSettings, bitsPerSample) == 6);
static_assert(offsetof(DeviceSettings, latency) == 8);
