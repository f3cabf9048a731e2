// Audio media types of the sound server's filters: wave formats in
// FORMAT_WaveFormatEx media types, and the sound server's sample formats (pa_sample_spec).
#pragma once

#include "platform/dshow/MediaType.h"
#include "platform/dshow/WaveFormat.h"

#include <pulse/sample.h>

namespace kestra::audio {

// A plain wave format: PCM (8 or 16 bits) or IEEE float (32 bits).
WAVEFORMATEX makeWaveFormat(WORD formatTag, DWORD sampleRate, WORD channels, WORD bitsPerSample);

// An audio media type carrying format: fixed-size samples of one block.
CMediaType makeAudioType(const WAVEFORMATEX& format);

// The wave format of an audio media type with a FORMAT_WaveFormatEx block;
// null when type is anything else. Points into type's block.
const WAVEFORMATEX* waveFormatOf(const AM_MEDIA_TYPE& type);

// The tag of a wave format, looking through WAVE_FORMAT_EXTENSIBLE.
WORD effectiveTag(const WAVEFORMATEX& format);

// The server's sample format (pa_sample_spec) for format; invalid (pa_sample_spec_valid
// false) when the server has no such sample format or the block sizes do not
// add up.
pa_sample_spec sampleSpecOf(const WAVEFORMATEX& format);

// Frames to stream time (100 ns units) and back, rounded to the nearest.
LONGLONG framesToTime(LONGLONG frames, DWORD sampleRate);
LONGLONG timeToFrames(LONGLONG time, DWORD sampleRate);

} // namespace kestra::audio
