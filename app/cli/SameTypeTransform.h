// A transform whose output carries exactly the media type its input was
// connected with, as the command-line graphs' pass-through filters do.
#pragma once

#include "platform/dshow/TransformFilter.h"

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
};

} // namespace kestra::cli
