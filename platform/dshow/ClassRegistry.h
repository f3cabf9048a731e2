// The process-wide class registry: class id -> factory. It stands in for the
// system's object creation (CoCreateInstance). The engine's own classes (the
// filter graph manager, the standard filters, the system device enumerator)
// are registered on first use; the audio and codec services register theirs
// at start-up.
#pragma once

#include "platform/com/Unknown.h"
#include "platform/dshow/MediaGuids.h"

#include <new>

#include <functional>

// Class contexts are accepted for familiarity; every object is in-process.
constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
constexpr DWORD CLSCTX_ALL = 0x17;

// Creates one object aggregated by `outer` (may be null) and hands out its
// `riid` interface.
using ClassFactory = std::function<HRESULT(IUnknown* outer, REFIID riid, void** object)>;

// Registers (or replaces) the factory of a class. Callable from any thread.
void RegisterClassFactory(REFCLSID clsid, ClassFactory factory);
void UnregisterClassFactory(REFCLSID clsid);

// REGDB_E_CLASSNOTREG for an unknown class; otherwise the factory's result.
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID riid, void** object);

// The factory of a CUnknown-derived class constructed as T(outer, &hr).
template <class T>
HRESULT CreateComObject(IUnknown* outer, REFIID riid, void** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    if (outer && riid != IID_IUnknown)
        return E_NOINTERFACE;
    HRESULT hr = S_OK;
    T* created = new (std::nothrow) T(outer, &hr);
    if (!created)
        return E_OUTOFMEMORY;
    created->NonDelegatingAddRef();
    if (SUCCEEDED(hr))
        hr = created->NonDelegatingQueryInterface(riid, object);
    created->NonDelegatingRelease();
    return hr;
}
