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

// An MP3 stream from LAME without an encoder info frame starts with LAME's
// delay (576 samples of silence) and ends with at least 576 samples of
// padding, so that the last granule is complete; then the last frame is
// filled up. n input frames therefore decode to n + 1152 samples plus less
// than one frame.
inline constexpr size_t kLameEncoderDelay = 576;
inline constexpr size_t kLameMinimumEndPadding = 576;
inline constexpr size_t kMp3FrameSamples = 1152;

// The decoded length of n input frames: [n + 1152, n + 2304).
inline bool isLameLengthOf(size_t decoded, size_t inputFrames)
{
    const size_t least = inputFrames + kLameEncoderDelay + kLameMinimumEndPadding;
    return decoded >= least && decoded < least + kMp3FrameSamples;
}

// Root mean square of samples[from, to).
double rms(const std::vector<float>& samples, size_t from, size_t to);

// The dominant frequency of a tone, from its zero crossings.
double toneFrequency(const std::vector<float>& samples, int sampleRate);

} // namespace kestra::test
