// Puts the frames of one input sample into libvorbis's analysis buffer in
// passes, closing gaps in the input timeline with silence and dropping frames
// that lie before what was already submitted.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

// Frames requested from the analysis buffer per pass.
inline constexpr int kVorbisPassFrames = 16384;

// The Vorbis channel that receives each input channel. WAVE orders 5.1 as
// FL FR C LFE BL BR, Vorbis I as FL C FR RL RR LFE; every other count keeps
// its order.
std::vector<int32_t> VorbisChannelMap(int channels);
// The inverse, for decoding: the WAVE position of each Vorbis channel.
std::vector<int32_t> WaveChannelMap(int channels);

class VorbisFrameFeeder {
public:
    // Input layout: interleaved frames of `channels` samples, each either a
    // signed 16-bit integer (bytesPerSample 2) or a 32-bit IEEE float (4).
    // Rebuilds the channel map. Called while the filter is stopped.
    void SetLayout(int channels, int bytesPerSample);

    int Channels() const { return m_channels; }
    int FrameBytes() const { return m_channels * m_bytesPerSample; }

    // Feeds `frames` frames starting at timeline frame `startFrame`.
    // `submitted` is the number of frames handed to the analysis so far
    // (silence included) and grows by what each pass puts in. For each pass,
    // `buffer(kVorbisPassFrames)` must return per-channel float arrays with
    // room for that many frames, and `wrote(n)` is called with the frames put
    // in. Frames before `submitted` are dropped; a hole between `submitted`
    // and the sample is filled with exactly the missing silent frames.
    template <class Buffer, class Wrote>
    void Feed(int64_t& submitted, int64_t startFrame, const uint8_t* data, int64_t frames, Buffer&& buffer,
        Wrote&& wrote) const
    {
        int64_t consumed = std::clamp<int64_t>(submitted - startFrame, 0, std::max<int64_t>(frames, 0));
        while (consumed < frames) {
            float** channels = buffer(kVorbisPassFrames);
            const int64_t gap = startFrame + consumed - submitted;
            const int silence = static_cast<int>(std::clamp<int64_t>(gap, 0, kVorbisPassFrames));
            for (int c = 0; c < m_channels; ++c)
                std::memset(channels[c], 0, sizeof(float) * silence);
            const int take
                = static_cast<int>(std::min<int64_t>(kVorbisPassFrames - silence, frames - consumed));
            Convert(data + consumed * FrameBytes(), take, channels, silence);
            consumed += take;
            submitted += silence + take;
            wrote(silence + take);
        }
    }

private:
    void Convert(const uint8_t* src, int frames, float** dst, int offset) const;

    int m_channels = 0;
    int m_bytesPerSample = 2;
    std::vector<int32_t> m_channelMap;
};
