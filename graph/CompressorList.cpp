#include "graph/CompressorList.h"

#include "graph/DeviceCategoryWalk.h"
#include "platform/dshow/MediaGuids.h"

HRESULT CompressorList::Enumerate(const std::wstring& name, IBaseFilter** out)
{
    names.clear();
    if (out)
        *out = nullptr;
    bool found = false;
    const HRESULT result = WalkDeviceCategory(
        CLSID_AudioCompressorCategory, [&](const std::wstring& displayName, IMoniker* moniker) {
            if (name.empty()) {
                names.push_back(displayName);
                return true;
            }
            if (!SameDeviceName(displayName, name))
                return true;
            ComPtr<IBaseFilter> filter = BindDevice(moniker);
            if (out)
                filter.CopyTo(out);
            found = true;
            return false;
        });
    return found ? S_OK : result;
}
