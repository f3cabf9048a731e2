/*
 * Finds a filter's pins by direction, connects filters through the graph builder, and registers a
 * graph in the running object table. FindPin walks the pins once and hands out the first accepted
 * one with its own reference. ConnectFilters joins the upstream filter's first free output to the
 * downstream filter's first free input. AddGraphToRot returns a cookie that RemoveGraphFromRot
 * later revokes.
 */
#include "graph/GraphHelpers.h"

#include "platform/com/ComPtr.h"
#include "platform/dshow/RunningObjectTable.h"

#include <cstdint>
#include <cwchar>
#include <unistd.h>

namespace {

// Walks the filter's pins of one direction; `accept` picks the pin to hand out.
template <class Accept>
HRESULT FindPin(IBaseFilter* filter, PIN_DIRECTION direction, IPin** pin, Accept accept)
{
    ComPtr<IEnumPins> pins;
    RETURN_IF_FAILED(filter->EnumPins(pins.GetAddressOf()));
    ComPtr<IPin> candidate;
    while (pins->Next(1, candidate.ReleaseAndGetAddressOf(), nullptr) == S_OK) {
        PIN_DIRECTION d;
        // A pin whose direction cannot be queried is skipped; CopyTo adds a reference for the
        // caller, and candidate drops its own on the next Next or on return.
        if (SUCCEEDED(candidate->QueryDirection(&d)) && d == direction && accept(candidate.Get()))
            return candidate.CopyTo(pin);
    }
    return S_FALSE;
}

}  // namespace

HRESULT GetFirstPin(IBaseFilter* filter, PIN_DIRECTION direction, IPin** pin)
{
    if (!filter || !pin)
        return E_POINTER;
    *pin = nullptr;
    return FindPin(filter, direction, pin, [](IPin*) { return true; });
}

HRESULT GetUnconnectedPin(IBaseFilter* filter, PIN_DIRECTION direction, IPin** pin)
{
    if (!filter || !pin)
        return E_POINTER;
    *pin = nullptr;
    const HRESULT hr = FindPin(filter, direction, pin, [](IPin* p) {
        ComPtr<IPin> peer;
        // ConnectedTo fails on a pin without a peer, so failure marks the pin free; on a connected
        // pin, peer releases the returned reference.
        return FAILED(p->ConnectedTo(peer.GetAddressOf()));
    });
    // FindPin's S_FALSE, meaning no free pin, becomes E_FAIL so that callers using
    // RETURN_IF_FAILED stop there.
    return hr == S_OK ? S_OK : (FAILED(hr) ? hr : E_FAIL);
}

HRESULT ConnectPinToFilter(IGraphBuilder* graph, IPin* outPin, IBaseFilter* filter)
{
    if (!graph || !outPin || !filter)
        return E_POINTER;
    ComPtr<IPin> inPin;
    RETURN_IF_FAILED(GetUnconnectedPin(filter, PINDIR_INPUT, inPin.GetAddressOf()));
    return graph->Connect(outPin, inPin.Get());
}

HRESULT ConnectFilters(IGraphBuilder* graph, IBaseFilter* upstream, IBaseFilter* downstream)
{
    if (!graph || !upstream || !downstream)
        return E_POINTER;
    ComPtr<IPin> outPin;
    RETURN_IF_FAILED(GetUnconnectedPin(upstream, PINDIR_OUTPUT, outPin.GetAddressOf()));
    return ConnectPinToFilter(graph, outPin.Get(), downstream);
}

HRESULT AddGraphToRot(IUnknown* graph, DWORD* cookie)
{
    if (!graph || !cookie)
        return E_POINTER;
    ComPtr<IRunningObjectTable> table;
    if (FAILED(GetRunningObjectTable(0, table.GetAddressOf())))
        return E_FAIL;
    // The whole address is printed (at least eight digits), so two graphs
    // never share a name on a 64-bit system.
    wchar_t item[128];
    // For example, a graph at 0x1a2b in process 42 gives "FilterGraph 00001a2b pid 0000002a",
    // which the "!" item moniker below wraps.
    std::swprintf(item, 128, L"FilterGraph %08llx pid %08x",
                  static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(graph)),
                  static_cast<unsigned int>(getpid()));
    ComPtr<IMoniker> moniker;
    RETURN_IF_FAILED(CreateItemMoniker(L"!", item, moniker.GetAddressOf()));
    return table->Register(ROTFLAGS_REGISTRATIONKEEPSALIVE, graph, moniker.Get(), cookie);
}

void RemoveGraphFromRot(DWORD cookie)
{
    ComPtr<IRunningObjectTable> table;
    if (SUCCEEDED(GetRunningObjectTable(0, table.GetAddressOf())))
        table->Revoke(cookie);
}
