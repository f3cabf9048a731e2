// Shared by the benchmark drivers: runs a built graph without a clock, as fast
// as its filters go, until it completes or aborts, and stops it.
#pragma once

#include "platform/com/ComPtr.h"
#include "platform/dshow/Interfaces.h"

// S_OK after EC_COMPLETE; EC_ERRORABORT's result; E_ABORT for another end.
inline HRESULT RunGraphToEnd(IGraphBuilder* graph)
{
    ComPtr<IMediaFilter> filter;
    ComPtr<IMediaControl> control;
    ComPtr<IMediaEventEx> events;
    RETURN_IF_FAILED(graph->QueryInterface(IID_PPV_ARGS(filter.GetAddressOf())));
    RETURN_IF_FAILED(graph->QueryInterface(IID_PPV_ARGS(control.GetAddressOf())));
    RETURN_IF_FAILED(graph->QueryInterface(IID_PPV_ARGS(events.GetAddressOf())));
    RETURN_IF_FAILED(filter->SetSyncSource(nullptr));
    RETURN_IF_FAILED(control->Run());
    LONG code = 0;
    LONG_PTR error = 0, unused = 0;
    RETURN_IF_FAILED(events->GetEvent(&code, &error, &unused, static_cast<LONG>(INFINITE)));
    const HRESULT stopped = control->Stop();
    if (code == EC_ERRORABORT)
        return static_cast<HRESULT>(error);
    if (code != EC_COMPLETE)
        return E_ABORT;
    return stopped;
}
