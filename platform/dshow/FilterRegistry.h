// The filter registry: which filters intelligent connect and rendering may
// insert into a graph, with their merits and the media types of their pins.
// The graph manager reads it; the audio service registers the default audio
// renderer, the codec service its decoders and compressors; tests register
// their own converters. Every function may be called from any thread.
#pragma once

#include "platform/dshow/ClassRegistry.h"
#include "platform/dshow/Interfaces.h"

#include <string>
#include <vector>

// Merits: a filter below MERIT_DO_NOT_USE + 1 is never picked automatically.
constexpr DWORD MERIT_PREFERRED = 0x800000;
constexpr DWORD MERIT_NORMAL = 0x600000;
constexpr DWORD MERIT_UNLIKELY = 0x400000;
constexpr DWORD MERIT_DO_NOT_USE = 0x200000;

// One media type a pin of a registered filter handles; GUID_NULL matches any.
struct RegPinType {
    GUID majorType;
    GUID subType;
};

struct RegisteredFilter {
    CLSID clsid;
    std::wstring name;        // the name the filter gets in a graph
    DWORD merit = MERIT_NORMAL;
    std::vector<RegPinType> inputTypes;   // types its input pin accepts
    std::vector<RegPinType> outputTypes;  // types its output pins produce; empty for a renderer
    // Creates the filter; when empty the class registry creates it by clsid.
    ClassFactory factory;
};

// Adds (or replaces, by clsid) a filter.
void RegisterFilter(RegisteredFilter filter);
void UnregisterFilter(REFCLSID clsid);

// The filters that accept (majorType, subType) on their input, merit above
// MERIT_DO_NOT_USE, highest merit first (equal merits in registration order).
std::vector<RegisteredFilter> FindFiltersAccepting(REFGUID majorType, REFGUID subType);

// Creates a registered filter as IBaseFilter.
HRESULT CreateRegisteredFilter(const RegisteredFilter& filter, IBaseFilter** created);
