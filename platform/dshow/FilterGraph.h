// The filter graph manager.
//
// A graph holds filters under unique names, connects their pins (directly, or
// through converters and renderers taken from the filter registry), changes
// the state of all filters together and collects their events.
//
// State changes go downstream first: renderers are paused, run and stopped
// before the filters that feed them, so a renderer is ready before data
// reaches it and a source stops pushing into stopped filters last. Run from
// stopped pauses first. GetState asks every filter and reports
// VFW_S_STATE_INTERMEDIATE when one has not finished its change within the
// time-out (a renderer that waits for its first sample while pausing).
//
// Events: filters call IMediaEventSink::Notify on their streaming threads.
// EC_COMPLETE is counted per renderer (a filter with a connected input and
// no output pins) and queued once, after every renderer of the run has
// finished; every other event is queued as it comes. Each queued event posts
// one message to the notification window. The application takes them with
// GetEvent and FreeEventParams. GetEventHandle hands out a CAMEvent* (manual
// reset) that is set while events wait to be taken.
//
// Clock: the graph picks its reference clock when it first pauses: a clock
// offered by one of its filters (renderers first), else the system clock.
// SetSyncSource(null) runs the graph without a clock, as fast as its sources
// deliver.
//
// IMediaSeeking and IBasicAudio on the graph are passed to the renderers,
// which pass seeking upstream to the filter that can seek.
//
// Threads: building, state changes, seeking and volume are called from the
// application's thread (one at a time, under the graph lock); Notify from any
// streaming thread (under the event lock only, so it never waits for a state
// change that waits for the streaming thread).
#pragma once

#include "platform/com/ComPtr.h"
#include "platform/com/Unknown.h"
#include "platform/dshow/Interfaces.h"
#include "platform/dshow/MediaTimeSeeking.h"
#include "platform/dshow/Sync.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

// IMediaEventEx::SetNotifyFlags: no window messages, no event handle signal.
inline constexpr LONG AM_MEDIAEVENT_NONOTIFY = 0x01;

class CFilterGraph : public CUnknown,
                     public IFilterGraph2,
                     public IMediaControl,
                     public IMediaEventEx,
                     public IMediaEventSink,
                     public IMediaFilter,
                     public CMediaTimeSeeking,
                     public IBasicAudio {
public:
    CFilterGraph(IUnknown* outer, HRESULT* hr);
    ~CFilterGraph() override;

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override;

    // IFilterGraph
    HRESULT AddFilter(IBaseFilter* filter, LPCWSTR name) override;
    HRESULT RemoveFilter(IBaseFilter* filter) override;
    HRESULT EnumFilters(IEnumFilters** enumerator) override;
    HRESULT FindFilterByName(LPCWSTR name, IBaseFilter** filter) override;
    HRESULT ConnectDirect(IPin* out, IPin* in, const AM_MEDIA_TYPE* type) override;
    HRESULT Reconnect(IPin* pin) override;
    HRESULT Disconnect(IPin* pin) override;
    HRESULT SetDefaultSyncSource() override;

    // IGraphBuilder
    HRESULT Connect(IPin* out, IPin* in) override;
    HRESULT Render(IPin* out) override;
    HRESULT RenderFile(LPCWSTR file, LPCWSTR playList) override;
    HRESULT AddSourceFilter(LPCWSTR file, LPCWSTR filterName, IBaseFilter** filter) override;
    HRESULT SetLogFile(DWORD_PTR file) override;
    HRESULT Abort() override;
    HRESULT ShouldOperationContinue() override;

    // IFilterGraph2
    HRESULT AddSourceFilterForMoniker(
        IMoniker* moniker, IBindCtx* context, LPCWSTR filterName, IBaseFilter** filter) override;
    HRESULT ReconnectEx(IPin* pin, const AM_MEDIA_TYPE* type) override;
    HRESULT RenderEx(IPin* out, DWORD flags, DWORD* context) override;

    // IMediaControl
    HRESULT Run() override;
    HRESULT Pause() override;
    HRESULT Stop() override;
    HRESULT GetState(LONG msTimeout, OAFilterState* state) override;
    HRESULT RenderFile(LPCWSTR file) override;
    HRESULT StopWhenReady() override;

    // IMediaEventEx
    HRESULT GetEventHandle(OAEVENT* event) override;
    HRESULT GetEvent(LONG* eventCode, LONG_PTR* param1, LONG_PTR* param2, LONG msTimeout) override;
    HRESULT WaitForCompletion(LONG msTimeout, LONG* eventCode) override;
    HRESULT CancelDefaultHandling(LONG eventCode) override;
    HRESULT RestoreDefaultHandling(LONG eventCode) override;
    HRESULT FreeEventParams(LONG eventCode, LONG_PTR param1, LONG_PTR param2) override;
    HRESULT SetNotifyWindow(OAHWND window, LONG message, LONG_PTR instanceData) override;
    HRESULT SetNotifyFlags(LONG flags) override;
    HRESULT GetNotifyFlags(LONG* flags) override;

    // IMediaEventSink
    HRESULT Notify(LONG eventCode, LONG_PTR param1, LONG_PTR param2) override;

    // IMediaFilter
    HRESULT GetClassID(CLSID* clsid) override;
    HRESULT Run(REFERENCE_TIME start) override;
    HRESULT GetState(DWORD msTimeout, FILTER_STATE* state) override;
    HRESULT SetSyncSource(IReferenceClock* clock) override;
    HRESULT GetSyncSource(IReferenceClock** clock) override;

    // IMediaSeeking (the time formats are CMediaTimeSeeking's: media time only)
    HRESULT GetCapabilities(DWORD* capabilities) override;
    HRESULT CheckCapabilities(DWORD* capabilities) override;
    HRESULT GetDuration(LONGLONG* duration) override;
    HRESULT GetStopPosition(LONGLONG* stop) override;
    HRESULT GetCurrentPosition(LONGLONG* current) override;
    HRESULT SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags) override;
    HRESULT GetPositions(LONGLONG* current, LONGLONG* stop) override;
    HRESULT GetAvailable(LONGLONG* earliest, LONGLONG* latest) override;
    HRESULT SetRate(double rate) override;
    HRESULT GetRate(double* rate) override;
    HRESULT GetPreroll(LONGLONG* preroll) override;

    // IBasicAudio
    HRESULT put_Volume(LONG volume) override;
    HRESULT get_Volume(LONG* volume) override;
    HRESULT put_Balance(LONG balance) override;
    HRESULT get_Balance(LONG* balance) override;

private:
    struct Entry {
        ComPtr<IBaseFilter> filter;
        std::wstring name;
    };
    struct Event {
        LONG code;
        LONG_PTR param1;
        LONG_PTR param2;
    };

    bool nameTaken(const std::wstring& name) const;
    std::vector<ComPtr<IBaseFilter>> downstreamFirst() const;
    std::vector<ComPtr<IBaseFilter>> renderers() const;
    template <class Interface> std::vector<ComPtr<Interface>> rendererInterfaces() const;
    // Calls every renderer that has the interface: the first success, else the
    // first failure; E_NOTIMPL when none has it.
    template <class Interface, class Call> HRESULT toEveryRenderer(Call call) const;
    // Asks the renderers in turn until one answers S_OK; E_NOTIMPL when none does.
    template <class Interface, class Call> HRESULT fromFirstRenderer(Call call) const;
    HRESULT removeFilterLocked(IBaseFilter* filter);
    HRESULT connectVia(IPin* out, IPin* in, int depth);
    HRESULT renderVia(IPin* out, int depth);
    HRESULT pauseLocked();
    HRESULT runLocked(REFERENCE_TIME start);
    HRESULT stopLocked();
    HRESULT getStateLocked(DWORD msTimeout, FILTER_STATE* state);
    REFERENCE_TIME streamTimeLocked() const;
    void startCompletionCount(LONG renderers);
    void queueEvent(const Event& event);

    // Building and state, from the application's thread.
    mutable std::recursive_mutex m_graphLock;
    std::vector<Entry> m_filters; // with m_graphLock
    FILTER_STATE m_state = State_Stopped; // with m_graphLock
    ComPtr<IReferenceClock> m_clock; // with m_graphLock
    bool m_clockChosen = false; // with m_graphLock: SetSyncSource was called
    REFERENCE_TIME m_start = 0; // with m_graphLock: clock time of stream time 0
    REFERENCE_TIME m_pausedStreamTime = 0; // with m_graphLock: stream time reached at Pause
    REFERENCE_TIME m_positionBase = 0; // with m_graphLock: media time of stream time 0
    std::atomic<bool> m_aborting = false; // Abort asked the running Connect or Render to give up

    // Events, from any thread.
    std::mutex m_eventLock;
    std::condition_variable m_eventArrived;
    std::deque<Event> m_events; // with m_eventLock
    HWND m_notifyWindow = nullptr; // with m_eventLock
    LONG m_notifyFlags = 0; // with m_eventLock
    bool m_defaultComplete = true; // with m_eventLock: EC_COMPLETE counted per renderer
    LONG m_notifyMessage = 0; // with m_eventLock
    LONG_PTR m_notifyInstance = 0; // with m_eventLock
    bool m_streaming = false; // with m_eventLock: paused or running since the last stop
    LONG m_renderersToComplete = 0; // with m_eventLock
    LONG m_renderersCompleted = 0; // with m_eventLock
    bool m_completeQueued = false; // with m_eventLock
    CAMEvent m_eventsPending { TRUE }; // set while m_events is not empty (GetEventHandle)
};
