// The system device enumerator and its categories.
//
// A category (audio input devices, audio compressors, ...) is registered by
// the service that knows its devices, with a function that lists them at the
// moment of enumeration, so a device plugged in later shows up at the next
// enumeration. Each device becomes a moniker: its display name, a property
// bag with its string properties ("FriendlyName", "Description", ...) and a
// function that creates its filter.
#pragma once

#include "platform/dshow/Interfaces.h"

#include <functional>
#include <map>
#include <string>
#include <vector>


struct DeviceMonikerInfo {
    std::wstring displayName;                       // unique within its category
    std::map<std::wstring, std::wstring> properties;  // read through IPropertyBag as VT_BSTR
    std::function<HRESULT(IBaseFilter** filter)> bind;
};

// Lists the category's devices in their order; called on the enumerating thread.
using DeviceLister = std::function<std::vector<DeviceMonikerInfo>()>;

// Registers (or replaces) a category. Callable from any thread.
void RegisterDeviceCategory(REFCLSID category, DeviceLister lister);
void UnregisterDeviceCategory(REFCLSID category);

// Creates the system device enumerator (ICreateDevEnum) for the class registry.
HRESULT CreateSystemDeviceEnum(IUnknown* outer, REFIID riid, void** object);
