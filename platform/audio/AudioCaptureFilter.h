// The capture source of one sound server source: a filter with one output
// pin ("Capture") that delivers PCM from the source.
//
// Format (IAMStreamConfig on the pin): PCM of 8 or 16 bits, 1 or 2 channels,
// any rate from 8000 to 96000 Hz; the server converts from whatever the source
// records. The default is 44100 Hz, 2 channels, 16 bits. GetStreamCaps lists
// the usual rates by 1 and 2 channels by 8 and 16 bits.
//
// Buffers (IAMBufferNegotiation on the pin): by default half a second of audio
// per sample; a suggested buffer size, made before the graph pauses, becomes
// the sample size and the fragment the server delivers.
//
// Streaming: pausing from stopped opens a record stream (corked) and starts
// the streaming thread; running uncorks it, pausing corks it again, and what
// arrives while paused is not recorded. Samples are stamped by the frames
// delivered since the run started (continuous across Pause and Run) and are
// sync points. The server's callback never waits for the graph: audio queues
// up to ten seconds (CaptureQueue); beyond that it is dropped and the next
// sample carries the discontinuity flag. Losing the source or the server while
// active sends EC_ERRORABORT to the graph; what was delivered stays delivered.
// Being a live source, the filter reports VFW_S_CANT_CUE while paused.
#pragma once

#include "platform/audio/CaptureQueue.h"
#include "platform/dshow/BaseFilter.h"
#include "platform/dshow/BasePin.h"
#include "platform/dshow/WaveFormat.h"

#include <pulse/pulseaudio.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>

// The platform's audio capture filter class.
inline constexpr GUID CLSID_AudioRecord = MakeGuid("e30629d2-27e5-11ce-875d-00608cb78066");

namespace kestra::audio {

class CAudioCaptureFilter;

class CAudioCapturePin final : public CBaseOutputPin, public IAMStreamConfig, public IAMBufferNegotiation {
public:
    CAudioCapturePin(CAudioCaptureFilter* filter, CCritSec* lock, HRESULT* phr);
    ~CAudioCapturePin() override;

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // Media types (filter lock).
    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* ppropInputRequest) override;

    // IAMStreamConfig (application thread, graph stopped).
    HRESULT SetFormat(AM_MEDIA_TYPE* pmt) override;
    HRESULT GetFormat(AM_MEDIA_TYPE** ppmt) override;
    HRESULT GetNumberOfCapabilities(int* piCount, int* piSize) override;
    HRESULT GetStreamCaps(int iIndex, AM_MEDIA_TYPE** ppmt, BYTE* pSCC) override;

    // IAMBufferNegotiation (application thread).
    HRESULT SuggestAllocatorProperties(const ALLOCATOR_PROPERTIES* pprop) override;
    HRESULT GetAllocatorProperties(ALLOCATOR_PROPERTIES* pprop) override;

    // State changes, from the filter under the filter lock.
    HRESULT Active() override;
    HRESULT Inactive() override;
    HRESULT StartRecording();
    HRESULT StopRecording();

private:
    static void onRead(pa_stream* stream, size_t bytes, void* self);
    static void onState(pa_stream* stream, void* self);
    HRESULT openStream();
    void closeStream();
    void releaseStream(); // main loop lock held
    HRESULT cork(bool corked);
    void streamingLoop();
    ALLOCATOR_PROPERTIES defaultProperties() const;

    CAudioCaptureFilter* const m_pCapture;
    WAVEFORMATEX m_format; // filter lock
    std::optional<ALLOCATOR_PROPERTIES> m_suggested; // filter lock
    LONG m_sampleBytes = 0; // filter lock; fixed while active

    pa_stream* m_stream = nullptr; // main loop lock
    std::unique_ptr<CaptureQueue> m_queue; // created at Active, gone at Inactive
    std::atomic<bool> m_recording { false }; // audio is kept only while running
    std::atomic<bool> m_lost { false }; // the source or server went away
    std::thread m_thread; // the streaming thread, while active
    LONGLONG m_framesDelivered = 0; // streaming thread; reset at Active
};

class CAudioCaptureFilter final : public CBaseFilter {
public:
    // sourceName: the server's name of the source to record.
    CAudioCaptureFilter(const std::string& sourceName, HRESULT* phr);
    ~CAudioCaptureFilter() override;

    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override;

    HRESULT Stop() override;
    HRESULT Pause() override;
    HRESULT Run(REFERENCE_TIME tStart) override;
    HRESULT GetState(DWORD dwMSecs, FILTER_STATE* State) override;

    const std::string& SourceName() const { return m_sourceName; }

private:
    CCritSec m_lock;
    const std::string m_sourceName;
    std::unique_ptr<CAudioCapturePin> m_pin;
};

// A capture source for the source named sourceName.
HRESULT CreateAudioCaptureFilter(const std::string& sourceName, IBaseFilter** filter);

} // namespace kestra::audio
