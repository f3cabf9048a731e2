// The default audio renderer: plays PCM (8 or 16 bits), 32-bit float, mono
// to 8 channels, on the sound server's default sink. It is what rendering
// picks for uncompressed audio.
//
// Pausing from stopped opens a playback stream (corked) and accepts samples
// until the server's buffer is full (Receive then waits: the renderer paces
// the stream); running uncorks it; pausing corks it, so Run resumes at the
// same sample. End of stream drains the stream and signals EC_COMPLETE only
// after the last sample has been played. Losing the server while active is
// reported once as EC_ERRORABORT (the engine's streaming policy, see
// CBaseFilter), and Receive then refuses with VFW_E_RUNTIME_ERROR.
//
// Interfaces on the filter: IBasicAudio (volume in hundredths of a decibel,
// -10000 silent to 0 full, and balance, applied to the stream on the server);
// IMediaSeeking and IMediaPosition, passed upstream, except that the current
// position is that of the audio actually played; IReferenceClock, which
// follows the audio played while the renderer plays and the system's
// monotonic clock otherwise; IAMFilterMiscFlags (a renderer).
#pragma once

#include "platform/dshow/BaseFilter.h"
#include "platform/dshow/PosPassThru.h"
#include "platform/dshow/RenderedInputPin.h"
#include "platform/dshow/WaveFormat.h"

#include <pulse/pulseaudio.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kestra::audio {

class CAudioRendererFilter;
class PulseConnection;

class CAudioRendererInputPin final : public CRenderedInputPin {
public:
    CAudioRendererInputPin(CAudioRendererFilter* filter, CCritSec* lock, HRESULT* phr);

    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT Receive(IMediaSample* pSample) override;
    HRESULT EndOfStream() override;
    HRESULT BeginFlush() override;
    HRESULT NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;
    HRESULT Active() override;
    HRESULT Inactive() override;

private:
    CAudioRendererFilter* const m_pRenderer;
};

class CAudioRendererFilter final : public CBaseFilter,
                                   public IBasicAudio,
                                   public IReferenceClock,
                                   public IAMFilterMiscFlags {
public:
    explicit CAudioRendererFilter(HRESULT* phr);
    ~CAudioRendererFilter() override;

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override;

    HRESULT Stop() override;
    HRESULT Pause() override;
    HRESULT Run(REFERENCE_TIME tStart) override;

    // IBasicAudio (any thread).
    HRESULT put_Volume(LONG lVolume) override;
    HRESULT get_Volume(LONG* plVolume) override;
    HRESULT put_Balance(LONG lBalance) override;
    HRESULT get_Balance(LONG* plBalance) override;

    // IReferenceClock (any thread).
    HRESULT GetTime(REFERENCE_TIME* pTime) override;
    HRESULT AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, CAMEvent* hEvent,
        DWORD_PTR* pdwAdviseCookie) override;
    HRESULT AdvisePeriodic(REFERENCE_TIME startTime, REFERENCE_TIME periodTime, CAMEvent* hSemaphore,
        DWORD_PTR* pdwAdviseCookie) override;
    HRESULT Unadvise(DWORD_PTR dwAdviseCookie) override;

    // IAMFilterMiscFlags
    ULONG GetMiscFlags() override { return AM_FILTER_MISC_FLAGS_IS_RENDERER; }

    // The media position of the audio played so far (100 ns units); false
    // before anything of the current segment was played. Any thread.
    bool PlayedPosition(REFERENCE_TIME& position);

private:
    friend class CAudioRendererInputPin;

    struct Advise {
        REFERENCE_TIME due;
        REFERENCE_TIME period; // 0 for a one-time advise
        CAMEvent* event;
    };

    // Stream control, from the pin and the state changes.
    HRESULT openStream(const WAVEFORMATEX& format);
    void closeStream();
    void releaseStream(); // main loop lock held
    HRESULT cork(bool corked);
    // Corks the stream and gives the server again what it had taken but not
    // yet played (corking drops what the sink had already mixed); write()
    // waits meanwhile.
    void holdPlayback();
    void resendUnplayed(PulseConnection& connection); // main loop lock held, m_holding set
    // Keeps the last written audio for holdPlayback; main loop lock held.
    void remember(const BYTE* data, size_t bytes);
    HRESULT write(IMediaSample* sample);
    HRESULT drain();
    void flush();
    void wakeStreaming();
    // The stream's volume from m_volume and m_balance; main loop lock held.
    pa_cvolume streamVolume() const;
    void applyVolume();
    // Audio played on the stream, in microseconds; main loop lock held.
    bool playedTime(pa_usec_t& played);
    void adviseLoop();
    REFERENCE_TIME clockTime();

    static void onStreamEvent(pa_stream* stream, void* self);

    CCritSec m_lock;
    std::unique_ptr<CAudioRendererInputPin> m_pin;
    ComPtr<IUnknown> m_seeking; // the aggregated position pass-through

    // With the main loop lock.
    pa_stream* m_stream = nullptr;
    WAVEFORMATEX m_format {};
    bool m_stopping = false;
    bool m_drained = false;
    uint64_t m_bytesWritten = 0; // stream write position
    std::vector<uint8_t> m_history; // the last audio written, a ring ending at m_bytesWritten
    uint64_t m_segmentBytes = 0; // write position of the segment's first sample
    REFERENCE_TIME m_segmentTime = 0; // media time of that sample
    bool m_segmentStarted = false;
    bool m_holding = false; // holdPlayback is giving audio again: write() waits

    std::atomic<LONG> m_volume { 0 };
    std::atomic<LONG> m_balance { 0 };

    // The reference clock, with m_clockMutex.
    std::mutex m_clockMutex;
    bool m_playing = false;
    REFERENCE_TIME m_anchorClock = 0; // clock time at the last anchor
    REFERENCE_TIME m_anchorSystem = 0; // system time at that anchor
    pa_usec_t m_anchorPlayed = 0; // audio played at that anchor (while playing)
    REFERENCE_TIME m_lastTime = 0; // the clock never goes back

    // Advises, with m_adviseMutex.
    std::mutex m_adviseMutex;
    std::condition_variable m_adviseChanged;
    std::map<DWORD_PTR, Advise> m_advises;
    DWORD_PTR m_nextCookie = 1;
    bool m_adviseExit = false;
    std::thread m_adviseThread; // started by the first advise
};

HRESULT CreateAudioRenderer(IBaseFilter** filter);

} // namespace kestra::audio
