// CMediaTimeSeeking: the time-format half of IMediaSeeking for objects that
// seek in media time (100 ns units) only: the graph manager and the source
// filters. Media time is the one format supported, preferred and in use;
// SetTimeFormat accepts only it (E_INVALIDARG otherwise), and
// ConvertTimeFormat copies values between media time and media time (a null
// format counts as media time). The deriving class implements the rest of
// IMediaSeeking and IUnknown.
//
// Threads: any; it keeps no state.
#pragma once

#include "platform/dshow/Interfaces.h"

class CMediaTimeSeeking : public IMediaSeeking {
public:
    HRESULT IsFormatSupported(const GUID* pFormat) override;
    HRESULT QueryPreferredFormat(GUID* pFormat) override;
    HRESULT GetTimeFormat(GUID* pFormat) override;
    HRESULT IsUsingTimeFormat(const GUID* pFormat) override;
    HRESULT SetTimeFormat(const GUID* pFormat) override;
    HRESULT ConvertTimeFormat(
        LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source, const GUID* pSourceFormat) override;
};
