// CRenderedInputPin: the input pin of a renderer, a filter at the end of a
// stream (a file dumper, an audio output).
//
// It adds completion signalling to CBaseInputPin: when end of stream arrives
// while the filter is running, or when the filter runs after end of stream
// arrived, the pin sends EC_COMPLETE (S_OK, the filter) to the graph, once per
// run; the graph reports completion when every renderer has done so. A flush
// and a new run clear the end-of-stream state.
//
// Subclasses that override EndOfStream do their own end-of-stream work (write
// a trailer, drain a device) and then call CRenderedInputPin::EndOfStream.
//
// Threads: EndOfStream on the upstream streaming thread; Run, Active and
// EndFlush under the filter lock (the state transitions and flushing).
#pragma once

#include "platform/dshow/BasePin.h"

class CRenderedInputPin : public CBaseInputPin {
public:
    CRenderedInputPin(
        const wchar_t* pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName);

    HRESULT EndOfStream() override;
    HRESULT EndFlush() override;
    HRESULT Active() override;
    HRESULT Run(REFERENCE_TIME tStart) override;

protected:
    // Sends EC_COMPLETE once, if the filter is running.
    void DoCompleteHandling();

    CCritSec m_completionLock; // serialises the two flags below
    bool m_bAtEndOfStream = false; // under m_completionLock
    bool m_bCompleteNotified = false; // under m_completionLock
};
