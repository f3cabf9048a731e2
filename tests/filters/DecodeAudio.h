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

// The dominant frequency of a tone, from its zero crossings.
double toneFrequency(const std::vector<float>& samples, int sampleRate);

} // namespace kestra::test
