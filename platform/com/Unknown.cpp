#include "platform/com/Unknown.h"

HRESULT GetInterface(IUnknown* pUnk, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = pUnk;
    pUnk->AddRef();
    return S_OK;
}

CUnknown::CUnknown(const wchar_t* pName, IUnknown* pUnk, HRESULT*)
    : m_identity(*this)
    , m_pUnknown(pUnk ? pUnk : &m_identity)
    , m_pName(pName)
{ }

CUnknown::~CUnknown() = default;

HRESULT CUnknown::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    if (riid == IID_IUnknown)
        return GetInterface(&m_identity, ppv);
    *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG CUnknown::NonDelegatingAddRef()
{
    return static_cast<ULONG>(++m_cRef);
}

ULONG CUnknown::NonDelegatingRelease()
{
    const LONG count = --m_cRef;
    if (count == 0) {
        // A count of one during destruction keeps a destructor that hands out
        // and drops a reference to this object from deleting it twice.
        m_cRef = 1;
        delete this;
        return 0;
    }
    return static_cast<ULONG>(count > 1 ? count : 1);
}
