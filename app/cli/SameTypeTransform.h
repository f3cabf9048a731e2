// A transform whose output carries exactly the media type its input was
// connected with, as the command-line graphs' pass-through filters do. By
// default it copies each sample's data unchanged into buffers at least as
// large as the input's, four or more.
#pragma once

#include "platform/dshow/TransformFilter.h"

#include <algorithm>
#include <cstring>

namespace kestra::cli {

class CSameTypeTransform : public CTransformFilter {
public:
    using CTransformFilter::CTransformFilter;

    HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override
    {
        return *in == *out ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    // Offers the input's type, and only that.
    HRESULT GetMediaType(int position, CMediaType* type) override
    {
        if (const HRESULT hr = SingleMediaTypeAt(position); hr != S_OK)
            return hr;
        *type = m_pInput->CurrentMediaType();
        return S_OK;
    }
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override
    {
        ALLOCATOR_PROPERTIES input {};
        RETURN_IF_FAILED(m_pInput->PeekAllocator()->GetProperties(&input));
        request->cBuffers = std::max<LONG>(request->cBuffers, 4);
        request->cbBuffer = std::max(request->cbBuffer, input.cbBuffer);
        request->cbAlign = std::max<LONG>(request->cbAlign, 1);
        ALLOCATOR_PROPERTIES actual {};
        RETURN_IF_FAILED(allocator->SetProperties(request, &actual));
        return actual.cbBuffer < input.cbBuffer ? E_FAIL : S_OK;
    }
    HRESULT Transform(IMediaSample* in, IMediaSample* out) override
    {
        BYTE *from = nullptr, *to = nullptr;
        RETURN_IF_FAILED(in->GetPointer(&from));
        RETURN_IF_FAILED(out->GetPointer(&to));
        const LONG length = in->GetActualDataLength();
        std::memcpy(to, from, static_cast<size_t>(length));
        return out->SetActualDataLength(length);
    }
};

} // namespace kestra::cli
