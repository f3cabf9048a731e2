// CaptureDeviceList: the audio capture devices by name, and the capture
// filter of the one the user chose.
//
// Each use enumerates the audio input device category afresh; names are the
// devices' display names ("Description", else "FriendlyName") in the
// system's narrow text. The sound server's devices have names unique within
// the list, the same the mixer gives (platform/audio/Sources.h), so a name
// binds to the device it was shown for; should a category still hold two
// devices of one name, binding by that name gives the first. Used on the
// user-interface thread only.
#pragma once

#include "platform/com/ComPtr.h"
#include "platform/dshow/Interfaces.h"

#include <string>
#include <vector>

class CaptureDeviceList {
public:
    // Walks the category: with an empty name, lists every device's name;
    // otherwise binds the first device of that name and stops. Raises
    // DeviceEnumerationError when the platform cannot enumerate and
    // std::logic_error when the device cannot be bound.
    void Enumerate(const std::string& name);
    // Lists the names (a bind failure cannot happen here and is swallowed).
    void ListNames();
    std::vector<std::string> Names() const { return names; }
    // The capture filter of the device named name, with a new reference;
    // false when no device has that name or it cannot be bound.
    bool Bind(const std::string& name, IBaseFilter** out);

private:
    ComPtr<IBaseFilter> filter; // the bound device, until the next walk
    std::vector<std::string> names;
};
