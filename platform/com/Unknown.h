// The object model: reference-counted objects that hand out interfaces.
//
// Every interface derives from IUnknown. QueryInterface(iid, &p) asks an object
// for another of its interfaces (E_NOINTERFACE when it has none, with *p set to
// null); every pointer handed out is counted, and the holder calls Release when
// done. The rules callers rely on: asking any interface of one object for
// IID_IUnknown always gives the same pointer (the object's identity); asking
// for an interface the object gave once always succeeds again; QueryInterface
// is reflexive, symmetric and transitive.
//
// CUnknown is the base of our objects. A subclass:
//   - derives from CUnknown and from the interfaces it implements,
//   - writes DECLARE_IUNKNOWN in its class body, which routes the interfaces'
//     QueryInterface/AddRef/Release to the owner (see aggregation below),
//   - overrides NonDelegatingQueryInterface to answer its own interface ids with
//     GetInterface(static_cast<IMyInterface*>(this), ppv) and passes every other
//     id to its base class.
// New objects start with a count of zero; the creator takes the first reference
// (ComPtr<T>(new T(...)) or MakeCom<T>(...)). At zero the object deletes itself.
//
// Aggregation: an object created with an outer IUnknown becomes part of that
// outer object. Its interfaces then delegate QueryInterface and the counting to
// the outer object, so the whole looks like one object to callers. The outer
// object keeps the inner one alive through the inner's non-delegating IUnknown,
// which is what NonDelegatingQueryInterface(IID_IUnknown) returns.
//
// Thread safety: counting is atomic; QueryInterface must not depend on mutable
// state without the object's own locking.
#pragma once

#include "platform/com/Guid.h"
#include "platform/com/HResult.h"

#include <atomic>
#include <type_traits>

// Associates an interface type with its id, so that ComPtr, IidOf and
// IID_PPV_ARGS can find it: KESTRA_DEFINE_IID(IPin, "56a86891-0ad4-11ce-b03a-0020af0ba770")
// defines IID_IPin. Write it in the interface's own namespace (the global one,
// a named or an unnamed namespace): the id is found by argument-dependent lookup
// on InterfaceTag<Interface>, which matches that exact interface only, so an
// interface without its own id fails to compile instead of taking its base's.
template <class Interface> struct InterfaceTag { };

#define KESTRA_DEFINE_IID(Interface, text)                                                                   \
    inline constexpr GUID IID_##Interface = MakeGuid(text);                                                  \
    [[maybe_unused]] constexpr const GUID& KestraInterfaceId(InterfaceTag<Interface>)                        \
    {                                                                                                        \
        return IID_##Interface;                                                                              \
    }

template <class Interface> constexpr const GUID& IidOf()
{
    return KestraInterfaceId(InterfaceTag<Interface> {});
}

struct IUnknown {
    virtual HRESULT QueryInterface(REFIID riid, void** ppv) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    ~IUnknown() = default;
};
using LPUNKNOWN = IUnknown*;
KESTRA_DEFINE_IID(IUnknown, "00000000-0000-0000-C000-000000000046");

// The id and out-pointer of a typed query: p->QueryInterface(IID_PPV_ARGS(&pin)).
#define IID_PPV_ARGS(pp) IidOf<std::remove_cvref_t<decltype(**(pp))>>(), reinterpret_cast<void**>(pp)

// The interface of an object as seen by its aggregating owner.
struct INonDelegatingUnknown {
    virtual HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) = 0;
    virtual ULONG NonDelegatingAddRef() = 0;
    virtual ULONG NonDelegatingRelease() = 0;

protected:
    ~INonDelegatingUnknown() = default;
};

// Hands out one interface pointer: stores it in *ppv and counts it.
HRESULT GetInterface(IUnknown* pUnk, void** ppv);

class CUnknown : public INonDelegatingUnknown {
public:
    // pName: a name for traces (may be null; not copied, so pass a literal).
    // pUnk: the outer object when aggregated, else null. phr is left alone
    // (the signature keeps the platform's shape for subclasses that report errors).
    CUnknown(const wchar_t* pName, IUnknown* pUnk, HRESULT* phr = nullptr);
    CUnknown(const CUnknown&) = delete;
    CUnknown& operator=(const CUnknown&) = delete;
    virtual ~CUnknown();

    // The IUnknown the interfaces delegate to: the outer object when
    // aggregated, else this object's own identity.
    IUnknown* GetOwner() const { return m_pUnknown; }
    const wchar_t* ObjectName() const { return m_pName; }

    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    ULONG NonDelegatingAddRef() override;
    ULONG NonDelegatingRelease() override;

protected:
    std::atomic<LONG> m_cRef { 0 };

private:
    // This object's own IUnknown: the non-delegating face handed to an
    // aggregating owner and returned for IID_IUnknown when not aggregated.
    class Identity final : public IUnknown {
    public:
        explicit Identity(CUnknown& owner)
            : m_owner(owner)
        { }
        HRESULT QueryInterface(REFIID riid, void** ppv) override
        {
            return m_owner.NonDelegatingQueryInterface(riid, ppv);
        }
        ULONG AddRef() override { return m_owner.NonDelegatingAddRef(); }
        ULONG Release() override { return m_owner.NonDelegatingRelease(); }

    private:
        CUnknown& m_owner;
    };

    Identity m_identity;
    IUnknown* const m_pUnknown;
    const wchar_t* const m_pName;
};

// Routes the IUnknown methods of every interface a CUnknown subclass implements
// to its owner. Write it once in the class body of the most derived class that
// adds interfaces.
#define DECLARE_IUNKNOWN                                                                                     \
    HRESULT QueryInterface(REFIID riid, void** ppv) override                                                 \
    {                                                                                                        \
        return GetOwner()->QueryInterface(riid, ppv);                                                        \
    }                                                                                                        \
    ULONG AddRef() override                                                                                  \
    {                                                                                                        \
        return GetOwner()->AddRef();                                                                         \
    }                                                                                                        \
    ULONG Release() override                                                                                 \
    {                                                                                                        \
        return GetOwner()->Release();                                                                        \
    }

// A small object that implements one interface and is never aggregated
// (enumerators, for example): counting and QueryInterface for that interface
// and IUnknown. It deletes itself when the count reaches zero.
template <class Interface> class CSingleInterfaceObject : public Interface {
public:
    CSingleInterfaceObject() = default;
    CSingleInterfaceObject(const CSingleInterfaceObject&) = delete;
    CSingleInterfaceObject& operator=(const CSingleInterfaceObject&) = delete;
    virtual ~CSingleInterfaceObject() = default;

    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        if (riid == IidOf<Interface>() || riid == IID_IUnknown)
            return GetInterface(static_cast<Interface*>(this), ppv);
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return static_cast<ULONG>(++m_cRef); }
    ULONG Release() override
    {
        const LONG count = --m_cRef;
        if (count == 0)
            delete this;
        return static_cast<ULONG>(count);
    }

private:
    std::atomic<LONG> m_cRef { 0 };
};
