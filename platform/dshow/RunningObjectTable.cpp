/*
 * Implements a process-wide running object table keyed by moniker display names, plus the item
 * monikers it hands out. Register stores each object under a new cookie in a map guarded by one
 * mutex. IsRunning and GetObject search that map by display name, and EnumRunning snapshots the
 * names as fresh item monikers in a moniker enumerator. An item moniker binds by asking the single
 * table from GetRunningObjectTable for the object under its own name.
 */
#include "platform/dshow/RunningObjectTable.h"

#include "platform/com/TaskMemory.h"
#include "platform/dshow/MonikerEnum.h"

#include <vector>

namespace {

class CItemMoniker : public CUnknown, public IMoniker {
public:
    explicit CItemMoniker(std::wstring name)
        : CUnknown(L"Item moniker", nullptr)
        , name_(std::move(name))
    {
    }

    DECLARE_IUNKNOWN

    HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override
    {
        if (riid == IID_IMoniker)
            return GetInterface(static_cast<IMoniker*>(this), object);
        return CUnknown::NonDelegatingQueryInterface(riid, object);
    }

    HRESULT BindToObject(IBindCtx*, IMoniker*, REFIID riid, void** object) override
    {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        ComPtr<IRunningObjectTable> table;
        RETURN_IF_FAILED(GetRunningObjectTable(0, table.GetAddressOf()));
        ComPtr<IUnknown> running;
        // Lookup goes by display name, so any moniker with the same name finds the same entry.
        RETURN_IF_FAILED(table->GetObject(this, running.GetAddressOf()));
        return running->QueryInterface(riid, object);
    }

    HRESULT BindToStorage(IBindCtx*, IMoniker*, REFIID, void** object) override
    {
        if (object)
            *object = nullptr;
        return MK_E_NOSTORAGE;
    }

    HRESULT GetDisplayName(IBindCtx*, IMoniker*, LPOLESTR* name) override
    {
        if (!name)
            return E_POINTER;
        *name = CoTaskMemStrDup(name_.c_str());
        // A null copy means the allocation failed.
        return *name ? S_OK : E_OUTOFMEMORY;
    }

    // Equality is by display name only: an item moniker equals any moniker whose display name
    // matches, whatever its kind.
    HRESULT IsEqual(IMoniker* other) override { return other && DisplayNameOf(other) == name_ ? S_OK : S_FALSE; }

private:
    const std::wstring name_;
};

}  // namespace

std::wstring DisplayNameOf(IMoniker* moniker)
{
    TaskMemPtr<wchar_t> name;
    // A null moniker, a failed call or a null name all give the empty string, which Register
    // refuses.
    if (!moniker || FAILED(moniker->GetDisplayName(nullptr, nullptr, name.put())) || !name)
        return {};
    return name.get();
}

HRESULT CreateItemMoniker(LPCOLESTR delimiter, LPCOLESTR item, IMoniker** moniker)
{
    if (!item || !moniker)
        return E_POINTER;
    // A null delimiter counts as empty: delimiter "!" and item "x" give "!x", and no delimiter
    // gives "x".
    std::wstring name = delimiter ? delimiter : L"";
    name += item;
    return ComPtr<IMoniker>(MakeCom<CItemMoniker>(std::move(name))).CopyTo(moniker);
}

CRunningObjectTable::CRunningObjectTable()
    : CUnknown(L"Running object table", nullptr)
{
}

HRESULT CRunningObjectTable::NonDelegatingQueryInterface(REFIID riid, void** object)
{
    if (riid == IID_IRunningObjectTable)
        return GetInterface(static_cast<IRunningObjectTable*>(this), object);
    return CUnknown::NonDelegatingQueryInterface(riid, object);
}

const CRunningObjectTable::Registration* CRunningObjectTable::findLocked(IMoniker* name) const
{
    const std::wstring wanted = DisplayNameOf(name);
    // A linear scan in cookie order, so among entries sharing a name the one with the lowest
    // cookie is found.
    for (const auto& [cookie, r] : registrations_)
        if (r.name == wanted)
            return &r;
    return nullptr;
}

HRESULT CRunningObjectTable::Register(DWORD flags, IUnknown* object, IMoniker* name, DWORD* cookie)
{
    if (!object || !name || !cookie)
        return E_POINTER;
    *cookie = 0;
    // The name is read once here; the entry keeps this string, not the moniker.
    Registration r{DisplayNameOf(name), object, nullptr};
    if (r.name.empty())
        return E_INVALIDARG;
    if (flags & ROTFLAGS_REGISTRATIONKEEPSALIVE)
        r.kept = object;
    std::lock_guard lock(lock_);
    // A duplicate name is still registered under its own cookie; only the return code tells the
    // caller.
    const bool duplicate = findLocked(name) != nullptr;
    *cookie = nextCookie_++;
    registrations_.emplace(*cookie, std::move(r));
    return duplicate ? MK_S_MONIKERALREADYREGISTERED : S_OK;
}

HRESULT CRunningObjectTable::Revoke(DWORD cookie)
{
    ComPtr<IUnknown> released;  // dropped after the lock: the object may revoke others as it goes
    std::lock_guard lock(lock_);
    auto it = registrations_.find(cookie);
    if (it == registrations_.end())
        return E_INVALIDARG;
    released = std::move(it->second.kept);
    registrations_.erase(it);
    return S_OK;
}

HRESULT CRunningObjectTable::IsRunning(IMoniker* name)
{
    if (!name)
        return E_POINTER;
    std::lock_guard lock(lock_);
    return findLocked(name) ? S_OK : S_FALSE;
}

HRESULT CRunningObjectTable::GetObject(IMoniker* name, IUnknown** object)
{
    if (!name || !object)
        return E_POINTER;
    *object = nullptr;
    std::lock_guard lock(lock_);
    const Registration* r = findLocked(name);
    if (!r)
        return MK_E_UNAVAILABLE;
    *object = r->object;
    r->object->AddRef();
    return S_OK;
}

HRESULT CRunningObjectTable::EnumRunning(IEnumMoniker** monikers)
{
    if (!monikers)
        return E_POINTER;
    *monikers = nullptr;
    std::vector<ComPtr<IMoniker>> names;
    std::lock_guard lock(lock_);
    for (const auto& [cookie, r] : registrations_) {
        ComPtr<IMoniker> name;
        // Each name becomes a new item moniker with no delimiter; one failed creation ends the
        // call with no enumerator returned.
        RETURN_IF_FAILED(CreateItemMoniker(nullptr, r.name.c_str(), name.GetAddressOf()));
        names.push_back(std::move(name));
    }
    return CreateMonikerEnum(std::move(names), monikers);
}

HRESULT GetRunningObjectTable(DWORD, IRunningObjectTable** table)
{
    if (!table)
        return E_POINTER;
    // Built on first use and held for the rest of the process, so every caller shares the same
    // table.
    static const ComPtr<IRunningObjectTable> instance = MakeCom<CRunningObjectTable>();
    return instance.CopyTo(table);
}
