// The capture source of one sound server source: a filter with one output
// pin ("Capture") that delivers PCM from the source.
//
// Format (IAMStreamConfig on the pin): PCM of 8 or 16 bits, 1 or 2 channels,
// any rate from 8000 to 96000 Hz; the server converts from whatever the source
// records. The default is 44100 Hz, 2 channels, 16 bits. GetStreamCaps lists
// the usual rates by 1 and 2 channels by 8 and 16 bits.
//
// Buffers (IAMBufferNegotiation on the pin): by default half a second of audio
// per sample. A suggestion takes effect when the pin connects: it sizes the
// allocator agreed then, and is the fragment the server delivers. Made on a
// connected pin, it has the graph reconnect the pin (the graph stopped). The
// pin sets allocator properties only while connecting, never on an
// allocator that another pin may have committed.
//
// Streaming: the pin is a CSourceStream, whose worker delivers what
// FillBuffer reads from the queue the server's callback fills. Pausing from
// stopped opens a record stream (corked) and starts the worker, which waits
// for audio (a live source does not cue); running uncorks the stream, pausing corks it again, and what
// arrives while paused is not recorded. Samples are stamped by the frames
// delivered since the run started (continuous across Pause and Run) and are
// sync points. The server's callback never waits for the graph: audio queues
// up to ten seconds (CaptureQueue); beyond that it is dropped and the next
// sample carries the discontinuity flag. That flag means audio lost and
// nothing else (the recorder counts the losses by it): unlike other
// CSourceStreams, the first sample of a run does not carry it. Being a live source, the filter
// reports VFW_S_CANT_CUE while paused.
//
// Ending the stream (IAMStreamControl on the pin): StopAt(nullptr, ...) while
// the filter is paused or running ends the stream at that instant: the pin
// delivers everything recorded up to then (including what the server still
// holds for it), then end of stream, and records nothing more this run (GetInfo
// then reports AM_STREAM_INFO_DISCARDING). StopAt(&t, ...) ends it once the
// samples reach stream time t (the samples' own time stamps); StopAt with t =
// MAXLONGLONG cancels a stop not yet reached. bSendExtra has no effect (the
// last sample ends exactly at the stop) and no stop cookie event is sent
// (dwCookie must be 0); StartAt is not supported (recording starts with Run).
// A graph owner ends a recording without losing its end this way: StopAt,
// wait for EC_COMPLETE from the graph (the writers downstream complete once
// the end of stream reached them), then Stop, which finds nothing left.
//
// Errors (the engine's streaming policy, see CBaseFilter): a delivery that
// fails downstream, or losing the source or the server while active, is
// reported once as EC_ERRORABORT and ends the streaming thread; what was
// delivered stays delivered. A refusal (the graph stopping or flushing) ends
// it quietly.
//
// Locks: the filter lock (states, format, suggestion) is taken before the
// sound server's main loop lock, never the other way. The pin never calls
// into the graph holding the filter lock: SetFormat and
// SuggestAllocatorProperties release it before asking for a reconnection.
#pragma once

#include "platform/audio/CaptureQueue.h"
#include "platform/dshow/SourceStream.h"
#include "platform/dshow/WaveFormat.h"

#include <pulse/pulseaudio.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>

// The platform's audio capture filter class.
inline constexpr GUID CLSID_AudioRecord = MakeGuid("e30629d2-27e5-11ce-875d-00608cb78066");

namespace kestra::audio {

class CAudioCaptureFilter;

class CAudioCapturePin final : public CSourceStream,
                               public IAMStreamConfig,
                               public IAMBufferNegotiation,
                               public IAMStreamControl {
public:
    CAudioCapturePin(CAudioCaptureFilter* filter, HRESULT* phr);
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

    // IAMBufferNegotiation (application thread, graph stopped).
    HRESULT SuggestAllocatorProperties(const ALLOCATOR_PROPERTIES* pprop) override;
    HRESULT GetAllocatorProperties(ALLOCATOR_PROPERTIES* pprop) override;

    // IAMStreamControl (application thread, filter active): see above.
    HRESULT StartAt(const REFERENCE_TIME* ptStart, DWORD dwCookie) override;
    HRESULT StopAt(const REFERENCE_TIME* ptStop, BOOL bSendExtra, DWORD dwCookie) override;
    HRESULT GetInfo(AM_STREAM_INFO* pInfo) override;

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
    // Ends the stream once stopFrame frames are recorded; main loop lock held.
    void endAt(LONGLONG stopFrame);
    // Frames the server has recorded for the stream but not handed over yet;
    // main loop lock held.
    LONGLONG framesHeldByServer();
    // The worker: one sample from the queue; S_FALSE at the requested end.
    HRESULT FillBuffer(IMediaSample* pSample) override;
    // Wakes the worker waiting on the queue.
    void OnStopRequested() override;
    // Flags the sample as a discontinuity only after lost audio. The worker.
    HRESULT Deliver(IMediaSample* pSample) override;
    ALLOCATOR_PROPERTIES defaultProperties() const;
    // Asks the graph to connect the pin again with type (filter lock not held).
    HRESULT reconnect(const CMediaType& type);

    CAudioCaptureFilter* const m_pCapture;
    // Written with the filter lock while stopped; read by the streaming thread
    // and the server's callback only while active, when nothing writes it.
    WAVEFORMATEX m_format;
    std::optional<ALLOCATOR_PROPERTIES> m_suggested; // with the filter lock
    // Set with the filter lock at Active, before the streaming thread starts.
    LONG m_sampleBytes = 0;

    pa_stream* m_stream = nullptr; // with the main loop lock
    // Created at Active before the stream opens, gone at Inactive after the
    // stream closed and the streaming thread ended; thread-safe itself.
    std::unique_ptr<CaptureQueue> m_queue;
    std::atomic<bool> m_recording { false }; // audio is kept only while running
    std::atomic<bool> m_lost { false }; // the source or server went away
    LONGLONG m_framesRecorded = 0; // with the main loop lock: frames queued this run
    // With the main loop lock: the stream ends here (the largest LONGLONG: no end asked).
    LONGLONG m_stopFrame = 0;
    std::atomic<bool> m_ended { false }; // the stream reached its requested end; set with the main loop lock
    LONGLONG m_framesDelivered = 0; // the worker's; reset at Active before it starts
    bool m_gapBefore = false; // the worker's: audio was lost before the sample being delivered
};

class CAudioCaptureFilter final : public CSource {
public:
    // sourceName: the server's name of the source to record.
    CAudioCaptureFilter(const std::string& sourceName, HRESULT* phr);
    ~CAudioCaptureFilter() override;

    HRESULT Stop() override;
    HRESULT Pause() override;
    HRESULT Run(REFERENCE_TIME tStart) override;
    HRESULT GetState(DWORD dwMSecs, FILTER_STATE* State) override;

    const std::string& SourceName() const { return m_sourceName; }

private:
    const std::string m_sourceName;
    CAudioCapturePin* m_pin = nullptr; // owned by CSource
};

// A capture source for the source named sourceName.
HRESULT CreateAudioCaptureFilter(const std::string& sourceName, IBaseFilter** filter);

} // namespace kestra::audio
