// PcmPushSource: a source filter (CSource) with one output pin ("Out") whose
// streaming thread (CSourceStream) delivers 16-bit PCM that a function of its
// owner produces, as fast as the filters downstream take it. The encode
// command feeds a WAV file's audio through the recorder's chains with it;
// tests feed generated audio.
//
// `fill(buffer)` runs on the streaming thread, once per sample: it writes
// whole frames into the buffer and returns the bytes written; 0 ends the
// audio, and end of stream follows. A fill that waits for its data must not
// wait for ever: the filter's Stop waits for it.
//
// Sample times count the frames delivered since the stream started (relative
// to the segment); every sample is a sync point. FramesDelivered() may be
// read on any thread, for progress.
#pragma once

#include "platform/dshow/SourceStream.h"
#include "platform/dshow/WaveFormat.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <span>

namespace kestra::cli {

inline constexpr GUID CLSID_PcmPushSource = MakeGuid("5B0D3C6E-2E41-4C57-9D0B-6E8A1F3C9A21");

class PcmPushSource : public CSource {
public:
    using Fill = std::function<size_t(std::span<uint8_t>)>;

    // format: the PCM to offer (its 18-byte WAVEFORMATEX becomes the type's
    // format block); bufferFrames: sample frames per delivered sample.
    PcmPushSource(const WAVEFORMATEX& format, LONG bufferFrames, Fill fill);
    ~PcmPushSource() override;

    // Frames handed downstream so far (counted when a sample is filled).
    uint64_t FramesDelivered() const { return m_frames; }

private:
    class OutputPin;

    const WAVEFORMATEX m_format;
    const LONG m_bufferBytes;
    const Fill m_fill; // called on the streaming thread only
    std::atomic<uint64_t> m_frames { 0 }; // written by the streaming thread
};

} // namespace kestra::cli
