// The walk over one device category that CaptureDeviceList and CompressorList
// share: each device's display name ("Description" from its property bag,
// else "FriendlyName", else empty) and its moniker, in enumeration order.
#pragma once

#include "platform/com/ComPtr.h"
#include "platform/dshow/Interfaces.h"

#include <functional>
#include <string>

// Called per device; returns false to end the walk.
using DeviceVisitor = std::function<bool(const std::wstring& displayName, IMoniker* moniker)>;

// Walks category. Raises DeviceEnumerationError when an enumerator cannot be
// created. Returns S_FALSE for an empty category (no enumerator), otherwise
// the result of the last property-bag request (S_OK when every bag opened).
HRESULT WalkDeviceCategory(REFCLSID category, const DeviceVisitor& visit);

// Two display names are the same device name: a locale-aware comparison in
// which letter case counts.
bool SameDeviceName(const std::wstring& a, const std::wstring& b);

// Binds a device's moniker to its filter; raises std::logic_error on failure.
ComPtr<IBaseFilter> BindDevice(IMoniker* moniker);
