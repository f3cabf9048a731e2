// The PCM the codec filters take on their input pins: 8-bit unsigned or
// 16-bit signed interleaved samples in a FORMAT_WaveFormatEx audio type whose
// block alignment matches its channels.
#pragma once

#include "platform/dshow/Interfaces.h"
#include "platform/dshow/WaveFormat.h"

namespace kestra::codecs {

bool isPlainPcm(const WAVEFORMATEX& format);

// The wave format of `type` when it is such PCM, else null. Points into
// type's format block.
const WAVEFORMATEX* pcmInputFormat(const AM_MEDIA_TYPE& type);

} // namespace kestra::codecs
