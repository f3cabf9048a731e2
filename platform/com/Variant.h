// BSTR and VARIANT: the string and the tagged value that property bags exchange
// (a device's "FriendlyName", "CLSID", "WaveInID"...). A BSTR is a task-memory
// wide string; a VARIANT owns its BSTR and frees it in VariantClear.
#pragma once

#include "platform/com/HResult.h"

using BSTR = wchar_t*;

BSTR SysAllocString(LPCWSTR text);
void SysFreeString(BSTR text);

using VARTYPE = std::uint16_t;
inline constexpr VARTYPE VT_EMPTY = 0;
inline constexpr VARTYPE VT_I4 = 3;
inline constexpr VARTYPE VT_BSTR = 8;
inline constexpr VARTYPE VT_BOOL = 11;
inline constexpr VARTYPE VT_UI4 = 19;

struct VARIANT {
    VARTYPE vt;
    union {
        LONG lVal;
        ULONG ulVal;
        std::int16_t boolVal; // VARIANT_TRUE (-1) or VARIANT_FALSE (0)
        BSTR bstrVal;
    };
};

void VariantInit(VARIANT* v);
HRESULT VariantClear(VARIANT* v);
HRESULT VariantCopy(VARIANT* destination, const VARIANT* source);
