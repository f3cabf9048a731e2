#include "graph/CaptureDeviceList.h"

#include "graph/DeviceCategoryWalk.h"
#include "platform/audio/Utf8.h"
#include "platform/dshow/MediaGuids.h"

#include <stdexcept>

using kestra::audio::Utf8FromWide;
using kestra::audio::WideFromUtf8;

void CaptureDeviceList::Enumerate(const std::string& name)
{
    filter.Reset();
    names.clear();
    const std::wstring wanted = WideFromUtf8(name);
    WalkDeviceCategory(
        CLSID_AudioInputDeviceCategory, [&](const std::wstring& displayName, IMoniker* moniker) {
            if (name.empty()) {
                names.push_back(Utf8FromWide(displayName));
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
