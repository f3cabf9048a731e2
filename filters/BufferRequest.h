// The output buffers a packet-per-sample filter asks its allocator for.
#pragma once

#include "platform/dshow/Interfaces.h"

#include <algorithm>

// At least one buffer of at least `minSize` bytes, aligned to `align`, no
// prefix; returns SetProperties' result (what was granted is not examined:
// a page or packet larger than the buffer is refused when it comes).
inline HRESULT RequestOutputBuffers(
    IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request, LONG minSize, LONG align)
{
    if (allocator == nullptr || request == nullptr)
        return E_POINTER;
    request->cBuffers = std::max<LONG>(request->cBuffers, 1);
    request->cbBuffer = std::max(request->cbBuffer, minSize);
    request->cbAlign = align;
    request->cbPrefix = 0;
    ALLOCATOR_PROPERTIES actual {};
    return allocator->SetProperties(request, &actual);
}
