// CSource and CSourceStream: filters that push samples from threads of their
// own (the capture source, the Ogg splitter's streams, a decoder reading
// through IAsyncReader, test sources).
//
// CSourceStream is an output pin with a worker thread (a CAMThread). A
// subclass says what it delivers (CheckMediaType, GetMediaType,
// DecideBufferSize, as for any output pin) and overrides
//   FillBuffer(sample)   fill one empty sample and stamp it: S_OK delivers
//                        it, S_FALSE ends the stream (the sample is dropped
//                        and end of stream is delivered), a failure is
//                        reported to the graph (CBaseFilter::
//                        ReportStreamingError: EC_ERRORABORT once) and the
//                        thread delivers no more until it is restarted.
// and may override the hooks, which default to doing nothing:
//   OnThreadCreate()     on the worker when the filter pauses from stopped
//                        (open what the thread reads); a failure fails Pause;
//   OnThreadDestroy()    on the worker when the filter stops;
//   OnThreadStartPlay()  on the worker before each streaming run: after the
//                        pause from stopped and after each seek;
//   OnStopRequested()    on the controlling thread when Stop or a seek asks
//                        the thread to stop. A FillBuffer that waits for data
//                        (a queue, a socket) waits until data came or
//                        StopRequested() is true; this hook wakes that wait
//                        (take the wait's own lock before notifying, so the
//                        wake-up cannot slip in between its check and its
//                        wait). A sample filled after a stop was requested is
//                        dropped, whatever FillBuffer returned.
//
// The thread's life follows the filter's state:
//   Pause from stopped  commits the allocator, starts the thread
//                       (OnThreadCreate) and starts streaming at once:
//                       NewSegment with the current segment, then samples.
//                       A renderer downstream takes the first sample and
//                       blocks in Receive until it runs (the preroll); a
//                       live source keeps FillBuffer waiting instead.
//   Run                 changes nothing for the thread.
//   Stop                requests the stop (OnStopRequested), decommits the
//                       allocator (releasing GetDeliveryBuffer), waits for
//                       the streaming run to end, then OnThreadDestroy and
//                       the thread ends. The graph stops the filters
//                       downstream first, which releases a Deliver blocked
//                       in a paused renderer.
//   end of stream       after FillBuffer's S_FALSE the thread delivers end of
//                       stream once and waits (for Stop or a seek).
//
// Seeking (CSource::Seek, called by IMediaSeeking on the application's
// thread; CSourceSeeking below implements the interface): every pin flushes
// downstream (DeliverBeginFlush, which releases a renderer blocked in Receive
// and makes every filter downstream drop the samples it holds, so a worker
// waiting in GetDeliveryBuffer gets one), the streaming runs are stopped and
// joined, the filter repositions (OnSeek, its one override for seeking),
// every pin ends the flush and restarts: NewSegment(new start, stop, rate)
// is delivered, then samples again. The first sample after a (re)start
// carries the discontinuity flag; FillBuffer stamps times relative to the
// segment start (SegmentStart()), so the first sample after a seek to t
// starts at 0 and NewSegment carries t. A filter that is not a CSource calls
// the two halves on each of its pins itself: BeginSeek, reposition, EndSeek.
//
// Locks: the filter lock (CSource::m_cStateLock, shared by the pins) guards
// state changes, connection, the pin list and seeking, and is held while a
// stop or a seek waits for the streaming thread: the streaming thread (in
// FillBuffer and the hooks that run on it) never takes the filter lock, nor
// calls what takes it. The segment is the pin's (CBasePin's, under its
// segment lock), taken briefly on either side. The worker's requests are
// CAMThread's (private). A subclass guards what FillBuffer
// shares with the application's thread with a lock of its own, named beside
// the field.
//
// Threads: Active, Inactive, BeginSeek and EndSeek on the controlling thread
// under the filter lock; FillBuffer, OnThreadCreate, OnThreadDestroy and
// OnThreadStartPlay on the pin's worker; StopRequested and the segment
// (SegmentStart, SegmentStop, SegmentRate) anywhere.
//
// The filter must be stopped before it is destroyed (the graph manager does
// this): the worker calls into the subclass, which is gone by the time the
// base destructor runs.
#pragma once

#include "platform/dshow/AMThread.h"
#include "platform/dshow/BaseFilter.h"
#include "platform/dshow/BasePin.h"
#include "platform/dshow/MediaTimeSeeking.h"

#include <atomic>
#include <memory>
#include <vector>

class CSourceStream : public CAMThread, public CBaseOutputPin {
public:
    // pFilter: the owning filter; pLock: its filter lock; pName: the pin's name.
    CSourceStream(
        const wchar_t* pObjectName, HRESULT* phr, CBaseFilter* pFilter, CCritSec* pLock, LPCWSTR pName);
    ~CSourceStream() override;

    // Filter lock: start and stop the thread with the filter's state.
    HRESULT Active() override;
    HRESULT Inactive() override;

    // The two halves of a seek (filter lock). BeginSeek flushes downstream and
    // stops the streaming run; EndSeek ends the flush, records the segment and
    // restarts it. Both do only the bookkeeping on a stopped filter.
    HRESULT BeginSeek();
    HRESULT EndSeek(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate);

    // True from the moment Stop or a seek asks the streaming run to end until
    // the next run starts.
    bool StopRequested() const { return m_bStopRequested; }
    // The segment being delivered, kept as the pin's current segment
    // (CurrentStartTime and the rest, under the segment lock): SegmentStart()
    // is the position FillBuffer's times count from. The stop may move while
    // the thread runs (SetSegmentStop): a FillBuffer that ends the stream at
    // the stop reads SegmentStop() for each sample.
    REFERENCE_TIME SegmentStart() const { return CurrentStartTime(); }
    REFERENCE_TIME SegmentStop() const { return CurrentStopTime(); }
    double SegmentRate() const { return CurrentRate(); }
    void SetSegmentStop(REFERENCE_TIME tStop);

protected:
    virtual HRESULT FillBuffer(IMediaSample* pSample) = 0;
    virtual HRESULT OnThreadCreate() { return S_OK; }
    virtual HRESULT OnThreadDestroy() { return S_OK; }
    virtual HRESULT OnThreadStartPlay() { return S_OK; }
    virtual void OnStopRequested() { }

private:
    enum Command : DWORD { CMD_INIT, CMD_RUN, CMD_STOP, CMD_EXIT };

    DWORD ThreadProc() override;
    // One streaming run: NewSegment, then samples until end of stream, a
    // failure, a refusal downstream or a request.
    void DoBufferProcessingLoop();
    // Asks the streaming run to end and waits until it has.
    void StopStreaming();
    // Starts a streaming run on the idle worker.
    HRESULT StartStreaming();

    // Set by the controlling thread before it asks the run to end, cleared before a run starts.
    std::atomic<bool> m_bStopRequested { false };
};

// CSource: a filter whose pins are CSourceStreams it owns. A subclass adds
// its pins (AddPin, in its constructor or while stopped), sets the duration
// once it knows it (SetDuration), and offers seeking through CSourceSeeking on
// its pins (or its own IMediaSeeking calling Seek), which runs the seek
// protocol above and calls its OnSeek override with every streaming thread
// stopped. A filter with other pins besides (an input pin) overrides
// GetPinCount and GetPin around these.
//
// Positions (100 ns, under the filter lock): the duration (initially
// unknown, MAX_TIME), the current position (the start of the last seek,
// initially 0), the stop position (initially MAX_TIME; SetDuration moves it to
// the end) and the rate (1.0), which each pin's NewSegment carries.
class CSource : public CBaseFilter {
public:
    CSource(const wchar_t* pName, IUnknown* pUnk, REFCLSID clsid, HRESULT* phr = nullptr);
    ~CSource() override;

    int GetPinCount() override;
    CBasePin* GetPin(int n) override;

    // Filter lock, filter stopped: the filter owns the pin from now on.
    template <class Pin> Pin* AddPin(std::unique_ptr<Pin> pin)
    {
        Pin* added = pin.get();
        AddStream(std::move(pin));
        return added;
    }
    // Filter stopped: disconnects both ends of the pin and deletes it.
    HRESULT RemovePin(CSourceStream* pPin);
    int StreamCount() const { return static_cast<int>(m_paStreams.size()); }
    CSourceStream* Stream(int n) const;

    // The seek protocol over every pin (application's thread; takes the
    // filter lock): flush, stop, OnSeek, end flush, new segment, restart. The
    // positions become tStart, tStop and dRate. When OnSeek fails, the pins
    // restart where they were and its failure is returned.
    HRESULT Seek(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate);

    // Positions (take the filter lock).
    void SetDuration(REFERENCE_TIME tDuration);
    // Moves the stop without a seek: the pins end their streams there.
    void SetStopPosition(REFERENCE_TIME tStop);
    void SetRate(double dRate);
    REFERENCE_TIME Duration() const;
    REFERENCE_TIME CurrentPosition() const;
    REFERENCE_TIME StopPosition() const;
    double Rate() const;

    CCritSec* pStateLock() { return &m_cStateLock; }

protected:
    // Moves the subclass's read position to tStart; every streaming thread
    // is stopped (or the filter is stopped). Filter lock held.
    virtual HRESULT OnSeek(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate);

    // Declared before the pins, which use it, so that it outlives them.
    mutable CCritSec m_cStateLock;

private:
    void AddStream(std::unique_ptr<CSourceStream> pin);

    std::vector<std::unique_ptr<CSourceStream>> m_paStreams; // changed under m_cStateLock while stopped
    REFERENCE_TIME m_tDuration = MAX_TIME; // with m_cStateLock
    REFERENCE_TIME m_tCurrent = 0; // with m_cStateLock
    REFERENCE_TIME m_tStop = MAX_TIME; // with m_cStateLock
    double m_dRate = 1.0; // with m_cStateLock
};

// CSourceSeeking: IMediaSeeking over a CSource's positions, in media time
// (100 ns) only (CMediaTimeSeeking). A pin (or the filter) derives from it besides its own base,
// answers IID_IMediaSeeking with it in NonDelegatingQueryInterface, and
// declares its IUnknown (DECLARE_IUNKNOWN); every pin of a filter then acts
// on the same positions. SetPositions with a new current position runs the
// seek protocol (CSource::Seek); a new stop alone moves the stop without a
// seek. Capabilities: seek absolute, forwards and backwards, stop position
// and duration; GetCurrentPosition is left to the renderers (E_NOTIMPL);
// the rate is stored and carried by the next NewSegment.
//
// Threads: the application's (or the graph manager's); every call takes the
// filter lock.
class CSourceSeeking : public CMediaTimeSeeking {
public:
    explicit CSourceSeeking(CSource* pSource);

    HRESULT GetCapabilities(DWORD* pCapabilities) override;
    HRESULT CheckCapabilities(DWORD* pCapabilities) override;
    HRESULT GetDuration(LONGLONG* pDuration) override;
    HRESULT GetStopPosition(LONGLONG* pStop) override;
    HRESULT GetCurrentPosition(LONGLONG* pCurrent) override;
    HRESULT SetPositions(
        LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop, DWORD dwStopFlags) override;
    HRESULT GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) override;
    HRESULT GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) override;
    HRESULT SetRate(double dRate) override;
    HRESULT GetRate(double* pdRate) override;
    HRESULT GetPreroll(LONGLONG* pllPreroll) override;

private:
    CSource* const m_pSource;
};
