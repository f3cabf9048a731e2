/*
 * Gives BSTRs task-memory storage and gives VARIANTs their lifetime: a VT_BSTR variant owns its
 * string, which VariantClear frees and VariantCopy duplicates.
 */
#include "platform/com/Variant.h"

#include "platform/com/TaskMemory.h"

BSTR SysAllocString(LPCWSTR text)
{
    // A null text is stored as an empty string.
    return CoTaskMemStrDup(text ? text : L"");
}

void SysFreeString(BSTR text)
{
    CoTaskMemFree(text);
}

void VariantInit(VARIANT* v)
{
    v->vt = VT_EMPTY;
    v->bstrVal = nullptr;
}

HRESULT VariantClear(VARIANT* v)
{
    if (!v)
        return E_POINTER;
    if (v->vt == VT_BSTR)
        SysFreeString(v->bstrVal);
    VariantInit(v);
    return S_OK;
}

HRESULT VariantCopy(VARIANT* destination, const VARIANT* source)
{
    if (!destination || !source)
        return E_POINTER;
    VARIANT copy = *source;
    if (source->vt == VT_BSTR) {
        copy.bstrVal = SysAllocString(source->bstrVal);
        if (!copy.bstrVal)
            return E_OUTOFMEMORY;
    }
    // The destination is cleared only after the copy has succeeded, so an allocation failure
    // leaves the destination as it was.
    VariantClear(destination);
    *destination = copy;
    return S_OK;
}
