// Walks the frame headers of an MPEG audio Layer III stream, for tests that
// check what the encoder wrote without decoding it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace kestra::test {

struct Mp3Frame {
    int version; // 1 MPEG-1, 2 MPEG-2, 25 MPEG-2.5
    int bitrateKbps;
    int sampleRate;
    int mode; // 0 stereo, 1 joint stereo, 2 dual channel, 3 mono
    bool crc;
    bool copyright;
    bool original;
    size_t offset;
    size_t length;
};

// The frames from the start of `stream`, back to back; stops at the first
// byte that does not start a valid Layer III frame header.
inline std::vector<Mp3Frame> parseMp3Frames(std::span<const uint8_t> stream)
{
    static const int kRates1[] = { 0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320 };
    static const int kRates2[] = { 0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160 };
    static const int kSampleRates[] = { 44100, 48000, 32000 };
    std::vector<Mp3Frame> frames;
    size_t at = 0;
    while (at + 4 <= stream.size()) {
        const uint8_t* h = stream.data() + at;
        if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0 || ((h[1] >> 1) & 3) != 1)
            break;
        const int versionBits = (h[1] >> 3) & 3;
        const int bitrateIndex = h[2] >> 4;
        const int rateIndex = (h[2] >> 2) & 3;
        if (versionBits == 1 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3)
            break;
        Mp3Frame f {};
        f.version = versionBits == 3 ? 1 : versionBits == 2 ? 2 : 25;
        f.bitrateKbps = (f.version == 1 ? kRates1 : kRates2)[bitrateIndex];
        f.sampleRate = kSampleRates[rateIndex] / (f.version == 1 ? 1 : f.version == 2 ? 2 : 4);
        f.crc = (h[1] & 1) == 0;
        f.mode = h[3] >> 6;
        f.copyright = (h[3] >> 3) & 1;
        f.original = (h[3] >> 2) & 1;
        const int padding = (h[2] >> 1) & 1;
        f.offset = at;
        f.length = static_cast<size_t>(
            (f.version == 1 ? 144 : 72) * f.bitrateKbps * 1000 / f.sampleRate + padding);
        frames.push_back(f);
        at += f.length;
    }
    return frames;
}

} // namespace kestra::test
