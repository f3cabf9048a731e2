// CRenderedInputPin: the input pin of a renderer, a filter at the end of a
// stream (a file dumper, an audio output).
//
// It adds completion signalling to CBaseInputPin: when end of stream arrives
// while the filter is running, or when the filter runs after end of stream
// arrived, the pin sends EC_COMPLETE (S_OK, the filter) to the graph, exactly
// once; the graph reports completion when every renderer has done so. A flush
// and a new start from stopped clear the end-of-stream state (pausing and
// running again after completion does not complete a second time).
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
    // Sends EC_COMPLETE unless it was sent already.
    void DoCompleteHandling();

    CCritSec m_completionLock; // serialises the two flags below
    bool m_bAtEndOfStream = false; // under m_completionLock
    bool m_bCompleteNotified = false; // under m_completionLock
};
