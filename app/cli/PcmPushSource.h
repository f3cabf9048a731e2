// PcmPushSource: a source filter with one output pin ("Out") that delivers
// 16-bit PCM handed to it by its owner, on the owner's thread, as fast as the
// filters downstream take it. The encode command feeds a WAV file's audio
// through the recorder's chains with it; tests feed generated audio.
//
// Sample times count the frames delivered since the source was created.
#pragma once

#include "platform/dshow/BaseFilter.h"
#include "platform/dshow/BasePin.h"
#include "platform/dshow/WaveFormat.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <span>

namespace kestra::cli {

inline constexpr GUID CLSID_PcmPushSource = MakeGuid("5B0D3C6E-2E41-4C57-9D0B-6E8A1F3C9A21");

class PcmPushSource : public CBaseFilter {
public:
    // format: the PCM to offer (its 18-byte WAVEFORMATEX becomes the type's
    // format block); bufferFrames: sample frames per delivered sample.
    PcmPushSource(const WAVEFORMATEX& format, LONG bufferFrames);
    ~PcmPushSource() override;

    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override;

    // Streaming, while the filter is paused or running, from one thread:
    // fills sample after sample through `fill` (which returns the bytes it
    // wrote, whole frames, 0 at the end) and delivers them. Returns S_OK at
    // the end of the data, or the first failure or refusal (S_FALSE) from
    // downstream.
    HRESULT Push(const std::function<size_t(std::span<uint8_t>)>& fill);
    HRESULT EndOfStream();

private:
    class OutputPin;

    CCritSec m_lock; // the filter lock
    const WAVEFORMATEX m_format;
    const LONG m_bufferBytes;
    REFERENCE_TIME m_frames = 0; // delivered so far; streaming thread
    std::unique_ptr<OutputPin> m_pin;
};

} // namespace kestra::cli
