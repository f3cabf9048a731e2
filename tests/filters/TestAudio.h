// Small audio fixtures shared by the filter tests: PCM formats, tones and
// scratch files.
#pragma once

#include "platform/audio/AudioFormat.h"
#include "platform/dshow/WaveFormat.h"

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace kestra::test {

// The production wave format, with the arguments in the order the tests
// read best and 16-bit PCM by default.
inline WAVEFORMATEX pcmFormat(
    uint16_t channels, uint32_t rate, uint16_t bits = 16, uint16_t tag = WAVE_FORMAT_PCM)
{
    return audio::makeWaveFormat(tag, rate, channels, bits);
}

// Interleaved 16-bit frames of a sine at `hz`, the same on every channel.
inline std::vector<int16_t> tone(size_t frames, int channels, int rate, double hz)
{
    std::vector<int16_t> pcm;
    pcm.reserve(frames * static_cast<size_t>(channels));
    for (size_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            pcm.push_back(
                static_cast<int16_t>(12000 * std::sin(2 * std::numbers::pi * hz * double(i) / rate)));
    return pcm;
}

// Loud white noise, the same every time.
inline std::vector<int16_t> noise(size_t frames, int channels)
{
    std::mt19937 rng(1);
    std::uniform_int_distribution<int> d(-30000, 30000);
    std::vector<int16_t> pcm(frames * static_cast<size_t>(channels));
    for (auto& s : pcm)
        s = static_cast<int16_t>(d(rng));
    return pcm;
}

// Writes `bytes` to a file in the temporary folder named after this process
// and `name`; the caller removes it.
inline std::filesystem::path writeScratchFile(const std::vector<uint8_t>& bytes, const std::string& name)
{
    const auto path
        = std::filesystem::temp_directory_path() / ("kestra-test-" + std::to_string(::getpid()) + "-" + name);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
}

} // namespace kestra::test
