// The PCM that the Vorbis decoder delivers: its two media types (32-bit
// float and 16-bit integer, WAVEFORMATEXTENSIBLE beyond two channels) and
// the conversion of libvorbis's planar float frames into them, in WAVE
// channel order and with the stream's gain.
#pragma once

#include "platform/dshow/MediaType.h"

#include <cstdint>
#include <optional>
#include <vector>

// MEDIATYPE_Audio / MEDIASUBTYPE_PCM with a WAVEFORMATEX (one or two
// channels) or WAVEFORMATEXTENSIBLE (more) of 32-bit float or 16-bit samples.
HRESULT MakeVorbisPcmType(int channels, uint32_t rate, bool asFloat, CMediaType* type);

struct VorbisPcmLayout {
    int channels = 0;
    bool asFloat = false;
    std::vector<int32_t> channelMap; // output position of each Vorbis channel
    std::optional<float> gain;

    int FrameBytes() const { return channels * (asFloat ? 4 : 2); }
};

// Writes `frames` frames of `pcm` (one array per Vorbis channel) interleaved
// into `out`: float values as they are (times the gain, not clipped), or
// 16-bit values = value × 32767 (the gain applied first), truncated toward
// zero and limited to −32768 … 32767.
void WriteVorbisPcm(const VorbisPcmLayout& layout, float* const* pcm, int frames, unsigned char* out);
