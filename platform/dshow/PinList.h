// Small queries over a filter's pins, shared by the graph manager, the
// standard filters and the tests.
#pragma once

#include "platform/com/ComPtr.h"
#include "platform/dshow/Interfaces.h"

#include <vector>

// Every pin of the filter in enumeration order; empty when it has none.
std::vector<ComPtr<IPin>> PinsOf(IBaseFilter* filter);

// The pins of one direction.
std::vector<ComPtr<IPin>> PinsOf(IBaseFilter* filter, PIN_DIRECTION direction);

PIN_DIRECTION DirectionOf(IPin* pin);

// The pin connected to `pin`; null when it is free.
ComPtr<IPin> PeerOf(IPin* pin);

// The filter that owns the pin.
ComPtr<IBaseFilter> OwnerOf(IPin* pin);
