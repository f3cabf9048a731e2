/*
 * Builds the WAVE-to-Vorbis channel maps and converts interleaved input frames into libvorbis's
 * per-channel float buffers. SetLayout fixes the channel count and sample size and rebuilds the
 * map that Convert uses to place each input channel; the inline Feed in the header calls Convert
 * once per pass, after any leading silence.
 */
#include "filters/VorbisFrameFeeder.h"

std::vector<int32_t> VorbisChannelMap(int channels)
{
    // For 5.1 input, FR (input channel 1) goes to Vorbis channel 2 and LFE (3) goes to channel 5,
    // the last.
    if (channels == 6)
        return { 0, 2, 1, 5, 3, 4 };
    // A negative count gives an empty map rather than a negative vector size.
    std::vector<int32_t> map(std::max(channels, 0));
    for (int k = 0; k < channels; ++k)
        map[k] = k;
    return map;
}

std::vector<int32_t> WaveChannelMap(int channels)
{
    const std::vector<int32_t> toVorbis = VorbisChannelMap(channels);
    std::vector<int32_t> map(toVorbis.size());
    for (size_t k = 0; k < toVorbis.size(); ++k)
        map[static_cast<size_t>(toVorbis[k])] = static_cast<int32_t>(k);
    return map;
}

void VorbisFrameFeeder::SetLayout(int channels, int bytesPerSample)
{
    m_channels = channels;
    m_bytesPerSample = bytesPerSample;
    m_channelMap = VorbisChannelMap(channels);
}

void VorbisFrameFeeder::Convert(const uint8_t* src, int frames, float** dst, int offset) const
{
    const int stride = m_channels;
    for (int c = 0; c < m_channels; ++c) {
        // Each channel is written after the `offset` silent frames Feed has already put at the
        // start of the buffer.
        float* out = dst[m_channelMap[c]] + offset;
        if (m_bytesPerSample == 2) {
            for (int i = 0; i < frames; ++i) {
                int16_t v;
                std::memcpy(&v, src + (static_cast<size_t>(i) * stride + c) * 2, sizeof v);
                // Scaling by 1/32768 maps −32768 to −1.0 and 32767 to just under 1.0.
                out[i] = v * (1.0f / 32768.0f);
            }
        } else {
            for (int i = 0; i < frames; ++i)
                std::memcpy(&out[i], src + (static_cast<size_t>(i) * stride + c) * 4, sizeof(float));
        }
    }
}
