/*
 * Walks one device category's monikers, reads each device's display name from its property bag and
 * passes the name and moniker to a visitor, which may end the walk. The lists built on it compare
 * names with SameDeviceName and turn a chosen moniker into a filter with BindDevice. Failure to
 * create an enumerator throws DeviceEnumerationError, and failure to bind throws std::logic_error.
 */
#include "graph/DeviceCategoryWalk.h"

#include "graph/DeviceEnumerationError.h"
#include "platform/dshow/ClassRegistry.h"

#include <cwchar>

namespace {

// The value of a string property, or nothing.
bool readString(IPropertyBag* bag, const wchar_t* property, std::wstring& value)
{
    // VariantInit gives VariantClear a defined empty variant when Read fails; VariantClear frees
    // the BSTR after it has been copied into value.
    VARIANT v;
    VariantInit(&v);
    const bool found = SUCCEEDED(bag->Read(property, &v, nullptr)) && v.vt == VT_BSTR && v.bstrVal;
    if (found)
        value = v.bstrVal;
    VariantClear(&v);
    return found;
}

} // namespace

HRESULT WalkDeviceCategory(REFCLSID category, const DeviceVisitor& visit)
{
    ComPtr<ICreateDevEnum> devices;
    if (FAILED(CoCreateInstance(
            CLSID_SystemDeviceEnum, nullptr, CLSCTX_ALL, IID_PPV_ARGS(devices.GetAddressOf()))))
        throw DeviceEnumerationError(kNoSystemEnumerator);
    ComPtr<IEnumMoniker> monikers;
    if (FAILED(devices->CreateClassEnumerator(category, monikers.GetAddressOf(), 0)))
        throw DeviceEnumerationError(kNoClassEnumerator);
    // CreateClassEnumerator succeeds with S_FALSE and no enumerator when the category has no
    // devices, so a null pointer here marks an empty category.
    if (!monikers)
        return S_FALSE;
    monikers->Reset();
    HRESULT result = S_OK;
    ComPtr<IMoniker> moniker;
    while (monikers->Next(1, moniker.ReleaseAndGetAddressOf(), nullptr) == S_OK) {
        ComPtr<IPropertyBag> bag;
        // result is overwritten for each device, so only the last visited device's bag result is
        // returned; a device whose bag fails still reaches the visitor, with an empty name.
        result = moniker->BindToStorage(nullptr, nullptr, IID_PPV_ARGS(bag.GetAddressOf()));
        std::wstring name;
        if (SUCCEEDED(result) && bag && !readString(bag.Get(), L"Description", name))
            readString(bag.Get(), L"FriendlyName", name);
        if (!visit(name, moniker.Get()))
            break;
    }
    return result;
}

bool SameDeviceName(const std::wstring& a, const std::wstring& b)
{
    return std::wcscoll(a.c_str(), b.c_str()) == 0;
}

ComPtr<IBaseFilter> BindDevice(IMoniker* moniker)
{
    ComPtr<IBaseFilter> filter;
    if (FAILED(moniker->BindToObject(nullptr, nullptr, IID_PPV_ARGS(filter.GetAddressOf()))) || !filter)
        throw std::logic_error(kBindFailed);
    return filter;
}
