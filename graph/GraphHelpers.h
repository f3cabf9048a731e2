// Pin and connection helpers of the three graph holders (recorder, player,
// waveform reader) and their registration in the running object table.
// Called on the user-interface thread while a graph is built.
#pragma once

#include "platform/dshow/Interfaces.h"

// The first pin of that direction, connected or not; S_FALSE and no pin when
// the filter has none.
HRESULT GetFirstPin(IBaseFilter* filter, PIN_DIRECTION direction, IPin** pin);

// The first free pin of that direction; E_FAIL when there is none.
HRESULT GetUnconnectedPin(IBaseFilter* filter, PIN_DIRECTION direction, IPin** pin);

// Connects the output pin to the filter's first free input through the
// graph's intelligent connect, which may insert converters.
HRESULT ConnectPinToFilter(IGraphBuilder* graph, IPin* outPin, IBaseFilter* filter);

// Connects the upstream filter's first free output to the downstream filter.
HRESULT ConnectFilters(IGraphBuilder* graph, IBaseFilter* upstream, IBaseFilter* downstream);

// Registers the graph in the running object table as "!FilterGraph %08x pid %08x"
// (its address and the process id), kept alive until removed.
HRESULT AddGraphToRot(IUnknown* graph, DWORD* cookie);

// Withdraws the registration; errors are ignored.
void RemoveGraphFromRot(DWORD cookie);
