/*
 * Task memory on top of the C heap, so CoTaskMemFree pairs with these malloc and realloc calls.
 */
#include "platform/com/TaskMemory.h"

#include <cstdlib>
#include <cwchar>

void* CoTaskMemAlloc(std::size_t cb)
{
    // A zero size asks for one byte, so success never gives the null that a zero-byte malloc or
    // realloc may return.
    return std::malloc(cb ? cb : 1);
}

void* CoTaskMemRealloc(void* pv, std::size_t cb)
{
    return std::realloc(pv, cb ? cb : 1);
}

void CoTaskMemFree(void* pv)
{
    std::free(pv);
}

LPWSTR CoTaskMemStrDup(LPCWSTR text)
{
    if (!text)
        return nullptr;
    const std::size_t bytes = (std::wcslen(text) + 1) * sizeof(wchar_t);
    auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
    if (copy)
        std::wmemcpy(copy, text, bytes / sizeof(wchar_t));
    return copy;
}
