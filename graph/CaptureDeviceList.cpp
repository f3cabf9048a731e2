#include "graph/CaptureDeviceList.h"

#include "graph/DeviceCategoryWalk.h"
#include "platform/dshow/MediaGuids.h"
#include "platform/dshow/filters/FileSystem.h"

#include <stdexcept>

// Names travel as the system's narrow text (UTF-8), converted as file names are.

void CaptureDeviceList::Enumerate(const std::string& name)
{
    filter.Reset();
    names.clear();
    const std::wstring wanted = WidePath(name);
    WalkDeviceCategory(
        CLSID_AudioInputDeviceCategory, [&](const std::wstring& displayName, IMoniker* moniker) {
            if (name.empty()) {
                names.push_back(NarrowPath(displayName));
                return true;
            }
            if (!SameDeviceName(displayName, wanted))
                return true;
            filter = BindDevice(moniker);
            return false;
        });
}

void CaptureDeviceList::ListNames()
{
    try {
        Enumerate(std::string());
    } catch (const std::logic_error&) { }
}

bool CaptureDeviceList::Bind(const std::string& name, IBaseFilter** out)
{
    if (!out)
        return false;
    *out = nullptr;
    try {
        Enumerate(name);
    } catch (const std::logic_error&) {
        return false;
    }
    // A name that matches no device (one removed since the list was made) binds nothing.
    return SUCCEEDED(filter.CopyTo(out)) && *out;
}
