// Decodes an audio file with FFmpeg, independently of the recorder's own
// filters, so that tests can check what another player would hear.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kestra::test {

struct DecodedAudio {
    int sampleRate = 0;
    int channels = 0;
    std::vector<std::vector<float>> samples; // one vector per channel
    std::string error; // set when decoding failed

    size_t frames() const { return samples.empty() ? 0 : samples[0].size(); }
};

DecodedAudio decodeAudioFile(const std::filesystem::path& path);

// LAME's encoder delay: an MP3 stream without an encoder info frame starts
// with this many samples of silence before the audio.
inline constexpr size_t kLameEncoderDelay = 576;
inline constexpr size_t kMp3FrameSamples = 1152;

// Root mean square of samples[from, to).
double rms(const std::vector<float>& samples, size_t from, size_t to);

// The dominant frequency of a tone, from its zero crossings.
double toneFrequency(const std::vector<float>& samples, int sampleRate);

} // namespace kestra::test
