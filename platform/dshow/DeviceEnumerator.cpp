/*
 * Implements the system device enumerator. Services register a lister function per category in a
 * shared map guarded by categoryMutex. CreateClassEnumerator copies the category's lister, calls
 * it outside the lock, wraps each listed device in a CDeviceMoniker and returns them in a snapshot
 * enumerator. A moniker binds to a filter through the device's bind function, and to storage
 * through a new CPropertyBag holding a copy of the device's properties. A Write to one bag
 * therefore changes neither the moniker nor any later bag.
 */
#include "platform/dshow/DeviceEnumerator.h"

#include "platform/com/ComPtr.h"
#include "platform/com/TaskMemory.h"
#include "platform/dshow/ClassRegistry.h"
#include "platform/dshow/RunningObjectTable.h"
#include "platform/dshow/SnapshotEnum.h"

#include <mutex>

namespace {

std::mutex categoryMutex;
// The map is constructed on the first call, so a category registered from another static
// initializer still finds it built.
std::map<GUID, DeviceLister>& categories() // with categoryMutex
{
    static std::map<GUID, DeviceLister> registered;
    return registered;
}

inline constexpr HRESULT kTypeMismatch = MakeHResult(0x80020005); // DISP_E_TYPEMISMATCH

class CPropertyBag : public CUnknown, public IPropertyBag {
public:
    explicit CPropertyBag(std::map<std::wstring, std::wstring> properties)
        : CUnknown(L"Device property bag", nullptr)
        , properties_(std::move(properties))
    { }

    DECLARE_IUNKNOWN

    HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override
    {
        if (riid == IID_IPropertyBag)
            return GetInterface(static_cast<IPropertyBag*>(this), object);
        return CUnknown::NonDelegatingQueryInterface(riid, object);
    }

    HRESULT Read(LPCOLESTR name, VARIANT* value, IErrorLog*) override
    {
        if (!name || !value)
            return E_POINTER;
        // A VT_EMPTY variant is filled in. A VT_BSTR one is replaced. Any other type is rejected
        // before the name is looked up.
        if (value->vt != VT_EMPTY && value->vt != VT_BSTR)
            return kTypeMismatch;
        std::lock_guard lock(lock_);
        auto it = properties_.find(name);
        if (it == properties_.end())
            return E_FAIL; // no such property
        // The string is allocated before the old value is cleared, so on E_OUTOFMEMORY the
        // caller's VARIANT is left as it was.
        BSTR text = SysAllocString(it->second.c_str());
        if (!text)
            return E_OUTOFMEMORY;
        // Frees a BSTR already held by value, so reading twice into the same VARIANT does not leak
        // the first string.
        VariantClear(value);
        value->vt = VT_BSTR;
        value->bstrVal = text;
        return S_OK;
    }

    HRESULT Write(LPCOLESTR name, VARIANT* value) override
    {
        if (!name || !value)
            return E_POINTER;
        if (value->vt != VT_BSTR)
            return kTypeMismatch;
        std::lock_guard lock(lock_);
        // A null BSTR is stored as an empty string. Writing an existing name overwrites it.
        properties_[name] = value->bstrVal ? value->bstrVal : L"";
        return S_OK;
    }

private:
    std::mutex lock_;
    std::map<std::wstring, std::wstring> properties_; // with lock_
};

class CDeviceMoniker : public CNamedMoniker {
public:
    explicit CDeviceMoniker(DeviceMonikerInfo device)
        : CNamedMoniker(device.displayName)
        , device_(std::move(device))
    { }

    HRESULT BindToObject(IBindCtx*, IMoniker*, REFIID riid, void** object) override
    {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        // A device listed without a bind function can be enumerated and read but never bound to a
        // filter.
        if (!device_.bind)
            return MK_E_NOOBJECT;
        ComPtr<IBaseFilter> filter;
        RETURN_IF_FAILED(device_.bind(filter.GetAddressOf()));
        // A bind that succeeds but yields no filter is treated the same as having no bind
        // function.
        if (!filter)
            return MK_E_NOOBJECT;
        return filter->QueryInterface(riid, object);
    }

    HRESULT BindToStorage(IBindCtx*, IMoniker*, REFIID riid, void** object) override
    {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        // Each call makes a fresh bag from device_.properties, so values written through one bag
        // are lost when it is released.
        ComPtr<IPropertyBag> bag = MakeCom<CPropertyBag>(device_.properties);
        return bag->QueryInterface(riid, object);
    }

private:
    // Never changes after construction, so BindToObject and BindToStorage read it without a lock.
    const DeviceMonikerInfo device_;
};

class CSystemDeviceEnum : public CUnknown, public ICreateDevEnum {
public:
    CSystemDeviceEnum(IUnknown* outer, HRESULT*)
        : CUnknown(L"System device enumerator", outer)
    { }

    DECLARE_IUNKNOWN

    HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override
    {
        if (riid == IID_ICreateDevEnum)
            return GetInterface(static_cast<ICreateDevEnum*>(this), object);
        return CUnknown::NonDelegatingQueryInterface(riid, object);
    }

    HRESULT CreateClassEnumerator(REFCLSID category, IEnumMoniker** monikers, DWORD) override
    {
        if (!monikers)
            return E_POINTER;
        *monikers = nullptr;
        // The lister is copied under the lock and called after it is released. A slow lister then
        // does not hold up registration, and a lister that registers categories itself does not
        // wait on categoryMutex.
        DeviceLister lister;
        {
            std::lock_guard lock(categoryMutex);
            auto it = categories().find(category);
            if (it != categories().end())
                lister = it->second;
        }
        // An unregistered category and a category with no devices at present both give S_FALSE
        // with *monikers left null.
        if (!lister)
            return S_FALSE;
        std::vector<ComPtr<IMoniker>> found;
        // The devices are moved out of the lister's temporary vector into their monikers, in the
        // lister's order.
        for (DeviceMonikerInfo& device : lister())
            found.emplace_back(MakeCom<CDeviceMoniker>(std::move(device)));
        if (found.empty())
            return S_FALSE;
        // The enumerator holds the monikers found now; later registrations and plug-ins show only
        // at the next CreateClassEnumerator.
        return CSnapshotEnum<IEnumMoniker, IMoniker, IID_IEnumMoniker>::Create(std::move(found), monikers);
    }
};

} // namespace

void RegisterDeviceCategory(REFCLSID category, DeviceLister lister)
{
    std::lock_guard lock(categoryMutex);
    categories()[category] = std::move(lister);
}

void UnregisterDeviceCategory(REFCLSID category)
{
    std::lock_guard lock(categoryMutex);
    categories().erase(category);
}

HRESULT CreateSystemDeviceEnum(IUnknown* outer, REFIID riid, void** object)
{
    return CreateComObject<CSystemDeviceEnum>(outer, riid, object);
}
