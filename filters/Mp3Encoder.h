// CMP3Encoder: the LAME encoder behind the MP3 encoder filter. It owns one
// LAME handle, the parameter block and the input PCM format.
//
// Thread safety: every member function takes the encoder's lock, so the
// property interface may change settings from the user-interface thread while
// the streaming thread encodes. Settings reach LAME when it is next opened.
#pragma once

#include "filters/Mp3ParameterBlock.h"
#include "platform/com/HResult.h"
#include "platform/dshow/WaveFormat.h"

#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

struct lame_global_struct;

namespace kestra {

// LAME's bound for the MP3 bytes that encoding `frames` input frames may
// produce in one call: 1.25 bytes per output sample plus 7200 (a rate of 0
// counts as no conversion).
size_t mp3WorstCaseBytes(size_t frames, uint32_t inputRate, uint32_t outputRate);

class CMP3Encoder {
public:
    CMP3Encoder() = default;
    ~CMP3Encoder();
    CMP3Encoder(const CMP3Encoder&) = delete;
    CMP3Encoder& operator=(const CMP3Encoder&) = delete;

    // Accepts 16-bit PCM, mono or stereo, at 8000, 11025, 22050, 32000, 44100,
    // 48000 or 96000 Hz and records it as the input format; anything else
    // clears the input format and returns E_INVALIDARG.
    HRESULT SetInputType(const WAVEFORMATEX& format);
    // S_OK and the input format, or E_FAIL when none is set.
    HRESULT GetInputType(WAVEFORMATEX* format) const;
    bool IsInputTypeSet() const;

    void SetParams(const Mp3ParameterBlock& params);
    // S_OK and the block, or S_FALSE (block untouched) when none is set.
    HRESULT GetParams(Mp3ParameterBlock* params) const;
    // Changes one entry of the block (of a zeroed one when none is set) and
    // marks the block set, in one step.
    void SetParam(int32_t Mp3ParameterBlock::*entry, int32_t value);

    // Opens LAME with the input format and parameters; S_OK when it is open
    // already, E_UNEXPECTED without input format or parameters, E_FAIL when
    // LAME refuses the settings.
    HRESULT Open();
    void Close();
    bool IsOpen() const;

    // Encodes whole frames of interleaved 16-bit PCM in the input format into
    // `out`. Returns the number of MP3 bytes written: 0 while LAME holds the
    // audio back, when it is closed, or when it reports an error. Frames that
    // could overrun `out` (smaller than mp3WorstCaseBytes of the input) are
    // not encoded.
    size_t Encode(std::span<const int16_t> pcm, std::span<uint8_t> out);
    // Drains what LAME still holds (the last, partly filled frames) into
    // `out` and closes LAME. Returns the number of bytes written.
    size_t Finish(std::span<uint8_t> out);

private:
    HRESULT OpenLocked(); // with m_lock
    int EncodeLocked(std::span<const int16_t> pcm, std::span<uint8_t> out); // with m_lock; LAME's result
    void CloseLocked(); // with m_lock

    mutable std::mutex m_lock;
    lame_global_struct* m_lame = nullptr; // with m_lock; null while closed
    WAVEFORMATEX m_inputFormat {}; // with m_lock
    bool m_inputFormatSet = false; // with m_lock
    Mp3ParameterBlock m_params {}; // with m_lock
    bool m_paramsSet = false; // with m_lock
    // Channel buffers for the separate-channel path, kept between calls so
    // that encoding does not allocate. With m_lock.
    std::vector<int16_t> m_left;
    std::vector<int16_t> m_right;
};

} // namespace kestra
