/*
 * Answers the IMediaSeeking time-format queries with media time as the only format and stores
 * nothing.
 */
#include "platform/dshow/MediaTimeSeeking.h"

namespace {

// Null counts as media time here, whereas IsFormatSupported and SetTimeFormat answer null with
// E_POINTER.
bool IsMediaTime(const GUID* pFormat)
{
    return !pFormat || *pFormat == TIME_FORMAT_MEDIA_TIME;
}

} // namespace

HRESULT CMediaTimeSeeking::IsFormatSupported(const GUID* pFormat)
{
    if (!pFormat)
        return E_POINTER;
    return *pFormat == TIME_FORMAT_MEDIA_TIME ? S_OK : S_FALSE;
}

HRESULT CMediaTimeSeeking::QueryPreferredFormat(GUID* pFormat)
{
    return GetTimeFormat(pFormat);
}

HRESULT CMediaTimeSeeking::GetTimeFormat(GUID* pFormat)
{
    if (!pFormat)
        return E_POINTER;
    *pFormat = TIME_FORMAT_MEDIA_TIME;
    return S_OK;
}

HRESULT CMediaTimeSeeking::IsUsingTimeFormat(const GUID* pFormat)
{
    return IsFormatSupported(pFormat);
}

HRESULT CMediaTimeSeeking::SetTimeFormat(const GUID* pFormat)
{
    if (!pFormat)
        return E_POINTER;
    return *pFormat == TIME_FORMAT_MEDIA_TIME ? S_OK : E_INVALIDARG;
}

HRESULT CMediaTimeSeeking::ConvertTimeFormat(
    LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source, const GUID* pSourceFormat)
{
    if (!pTarget)
        return E_POINTER;
    if (!IsMediaTime(pTargetFormat) || !IsMediaTime(pSourceFormat))
        return E_INVALIDARG;
    *pTarget = Source;
    return S_OK;
}
