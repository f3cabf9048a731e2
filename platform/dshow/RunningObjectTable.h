// The running object table: a process-wide list of running objects under
// moniker names, where tools find the recorder's graphs ("FilterGraph %08x pid
// %08x"). Registration with ROTFLAGS_REGISTRATIONKEEPSALIVE holds a reference
// until Revoke; without it the table only remembers the pointer. Callable from
// any thread.
#pragma once

#include "platform/com/ComPtr.h"
#include "platform/dshow/Interfaces.h"

#include <map>
#include <mutex>
#include <string>

class CRunningObjectTable : public CUnknown, public IRunningObjectTable {
public:
    CRunningObjectTable();

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override;

    HRESULT Register(DWORD flags, IUnknown* object, IMoniker* name, DWORD* cookie) override;
    HRESULT Revoke(DWORD cookie) override;
    HRESULT IsRunning(IMoniker* name) override;
    HRESULT GetObject(IMoniker* name, IUnknown** object) override;
    HRESULT EnumRunning(IEnumMoniker** monikers) override;

private:
    struct Registration {
        std::wstring name;
        IUnknown* object;           // counted only when `kept` holds it
        ComPtr<IUnknown> kept;
    };
    const Registration* findLocked(IMoniker* name) const;

    mutable std::mutex lock_;
    std::map<DWORD, Registration> registrations_;  // with lock_
    DWORD nextCookie_ = 1;                          // with lock_
};

inline constexpr HRESULT MK_S_MONIKERALREADYREGISTERED = 0x000401E7;
inline constexpr HRESULT MK_E_NOSTORAGE = MakeHResult(0x800401ED);

HRESULT GetRunningObjectTable(DWORD reserved, IRunningObjectTable** table);

// A moniker whose display name is delimiter + item; binding it looks the name
// up in the running object table.
HRESULT CreateItemMoniker(LPCOLESTR delimiter, LPCOLESTR item, IMoniker** moniker);

// The display name of a moniker ("" when it has none).
std::wstring DisplayNameOf(IMoniker* moniker);
