/*
 * Implements CPosPassThru, which answers IMediaSeeking and IMediaPosition for a filter by
 * forwarding every IMediaSeeking call to the IMediaSeeking of the pin connected to m_pPin, looked
 * up again on each call. The IMediaPosition methods are built on those same forwarding methods.
 * They convert seconds to and from UNITS-per-second integers and map capability bits to OATRUE or
 * OAFALSE. CreatePosPassThru allocates the object, takes its non-delegating IUnknown and hands it
 * out only when construction reported success.
 */
#include "platform/dshow/PosPassThru.h"

#include <cmath>
#include <new>

namespace {
constexpr LONG OATRUE = -1;
constexpr LONG OAFALSE = 0;

LONGLONG SecondsToUnits(REFTIME seconds)
{
    // Rounds to the nearest unit rather than truncating, so a product of 12345678.9 becomes
    // 12345679 instead of 12345678.
    return std::llround(seconds * double(UNITS));
}
REFTIME UnitsToSeconds(LONGLONG units)
{
    return double(units) / double(UNITS);
}

// Reads one media-time value through seeking and hands it out in seconds.
HRESULT ReadSeconds(IMediaSeeking* seeking, HRESULT (IMediaSeeking::*read)(LONGLONG*), REFTIME* seconds)
{
    if (!seconds)
        return E_POINTER;
    LONGLONG units = 0;
    // A failure from the peer comes back unchanged and leaves *seconds untouched.
    RETURN_IF_FAILED((seeking->*read)(&units));
    *seconds = UnitsToSeconds(units);
    return S_OK;
}

// OATRUE when seeking reports the capability, else OAFALSE.
HRESULT ReadCapability(IMediaSeeking* seeking, DWORD capability, LONG* answer)
{
    if (!answer)
        return E_POINTER;
    DWORD capabilities = 0;
    RETURN_IF_FAILED(seeking->GetCapabilities(&capabilities));
    *answer = (capabilities & capability) ? OATRUE : OAFALSE;
    return S_OK;
}
} // namespace

CPosPassThru::CPosPassThru(const wchar_t* pName, IUnknown* pUnk, HRESULT* phr, IPin* pPin)
    : CUnknown(pName, pUnk, phr)
    , m_pPin(pPin)
{
    // A missing pin is reported through *phr while the object is still built; CreatePosPassThru
    // then discards it on that result.
    if (!pPin && phr)
        *phr = E_POINTER;
}

HRESULT CPosPassThru::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (riid == IID_IMediaSeeking)
        return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
    if (riid == IID_IMediaPosition)
        return GetInterface(static_cast<IMediaPosition*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CPosPassThru::GetPeerSeeking(IMediaSeeking** ppMS)
{
    *ppMS = nullptr;
    ComPtr<IPin> peer;
    // The peer is asked for again on every call, so a reconnection upstream takes effect without
    // rebuilding this object.
    if (FAILED(m_pPin->ConnectedTo(peer.GetAddressOf())) || !peer)
        return VFW_E_NOT_CONNECTED;
    // A connected peer without IMediaSeeking is reported as E_NOTIMPL rather than with the query's
    // own error.
    if (FAILED(peer->QueryInterface(IID_PPV_ARGS(ppMS))))
        return E_NOTIMPL;
    return S_OK;
}

// Each IMediaSeeking call goes to the upstream pin unchanged.
#define KESTRA_PASS_TO_PEER(call)                                                                            \
    ComPtr<IMediaSeeking> peer;                                                                              \
    RETURN_IF_FAILED(GetPeerSeeking(peer.GetAddressOf()));                                                   \
    return peer->call

HRESULT CPosPassThru::GetCapabilities(DWORD* pCapabilities)
{
    KESTRA_PASS_TO_PEER(GetCapabilities(pCapabilities));
}
HRESULT CPosPassThru::CheckCapabilities(DWORD* pCapabilities)
{
    KESTRA_PASS_TO_PEER(CheckCapabilities(pCapabilities));
}
HRESULT CPosPassThru::IsFormatSupported(const GUID* pFormat)
{
    KESTRA_PASS_TO_PEER(IsFormatSupported(pFormat));
}
HRESULT CPosPassThru::QueryPreferredFormat(GUID* pFormat)
{
    KESTRA_PASS_TO_PEER(QueryPreferredFormat(pFormat));
}
HRESULT CPosPassThru::GetTimeFormat(GUID* pFormat)
{
    KESTRA_PASS_TO_PEER(GetTimeFormat(pFormat));
}
HRESULT CPosPassThru::IsUsingTimeFormat(const GUID* pFormat)
{
    KESTRA_PASS_TO_PEER(IsUsingTimeFormat(pFormat));
}
HRESULT CPosPassThru::SetTimeFormat(const GUID* pFormat)
{
    KESTRA_PASS_TO_PEER(SetTimeFormat(pFormat));
}
HRESULT CPosPassThru::GetDuration(LONGLONG* pDuration)
{
    KESTRA_PASS_TO_PEER(GetDuration(pDuration));
}
HRESULT CPosPassThru::GetStopPosition(LONGLONG* pStop)
{
    KESTRA_PASS_TO_PEER(GetStopPosition(pStop));
}
HRESULT CPosPassThru::GetCurrentPosition(LONGLONG* pCurrent)
{
    KESTRA_PASS_TO_PEER(GetCurrentPosition(pCurrent));
}
HRESULT CPosPassThru::ConvertTimeFormat(
    LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source, const GUID* pSourceFormat)
{
    KESTRA_PASS_TO_PEER(ConvertTimeFormat(pTarget, pTargetFormat, Source, pSourceFormat));
}
HRESULT CPosPassThru::SetPositions(
    LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop, DWORD dwStopFlags)
{
    KESTRA_PASS_TO_PEER(SetPositions(pCurrent, dwCurrentFlags, pStop, dwStopFlags));
}
HRESULT CPosPassThru::GetPositions(LONGLONG* pCurrent, LONGLONG* pStop)
{
    KESTRA_PASS_TO_PEER(GetPositions(pCurrent, pStop));
}
HRESULT CPosPassThru::GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest)
{
    KESTRA_PASS_TO_PEER(GetAvailable(pEarliest, pLatest));
}
HRESULT CPosPassThru::SetRate(double dRate)
{
    KESTRA_PASS_TO_PEER(SetRate(dRate));
}
HRESULT CPosPassThru::GetRate(double* pdRate)
{
    KESTRA_PASS_TO_PEER(GetRate(pdRate));
}
HRESULT CPosPassThru::GetPreroll(LONGLONG* pllPreroll)
{
    KESTRA_PASS_TO_PEER(GetPreroll(pllPreroll));
}

#undef KESTRA_PASS_TO_PEER

// IMediaPosition: seconds, through the peer's IMediaSeeking in media time.

HRESULT CPosPassThru::get_Duration(REFTIME* plength)
{
    // Goes through this object's own GetDuration, so the read takes the same peer lookup and
    // returns the same errors.
    return ReadSeconds(this, &IMediaSeeking::GetDuration, plength);
}

HRESULT CPosPassThru::put_CurrentPosition(REFTIME llTime)
{
    // Seconds become media-time units first; only the current position moves, and the stop is left
    // as the peer has it.
    LONGLONG position = SecondsToUnits(llTime);
    return SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
}

HRESULT CPosPassThru::get_CurrentPosition(REFTIME* pllTime)
{
    return ReadSeconds(this, &IMediaSeeking::GetCurrentPosition, pllTime);
}

HRESULT CPosPassThru::get_StopTime(REFTIME* pllTime)
{
    return ReadSeconds(this, &IMediaSeeking::GetStopPosition, pllTime);
}

HRESULT CPosPassThru::put_StopTime(REFTIME llTime)
{
    LONGLONG stop = SecondsToUnits(llTime);
    // The mirror of put_CurrentPosition: only the stop moves, and the current position is left
    // alone.
    return SetPositions(nullptr, AM_SEEKING_NoPositioning, &stop, AM_SEEKING_AbsolutePositioning);
}

HRESULT CPosPassThru::get_PrerollTime(REFTIME* pllTime)
{
    return ReadSeconds(this, &IMediaSeeking::GetPreroll, pllTime);
}

HRESULT CPosPassThru::put_PrerollTime(REFTIME)
{
    // Preroll can be read through the peer but not set here.
    return E_NOTIMPL;
}

HRESULT CPosPassThru::put_Rate(double dRate)
{
    return SetRate(dRate);
}

HRESULT CPosPassThru::get_Rate(double* pdRate)
{
    return GetRate(pdRate);
}

HRESULT CPosPassThru::CanSeekForward(LONG* pCanSeekForward)
{
    // Answers OATRUE when the peer's capabilities include seeking forwards; an error reading them
    // comes back unchanged.
    return ReadCapability(this, AM_SEEKING_CanSeekForwards, pCanSeekForward);
}

HRESULT CPosPassThru::CanSeekBackward(LONG* pCanSeekBackward)
{
    // Same as CanSeekForward, testing the backwards bit instead.
    return ReadCapability(this, AM_SEEKING_CanSeekBackwards, pCanSeekBackward);
}

HRESULT CreatePosPassThru(IUnknown* pAgg, BOOL, IPin* pPin, IUnknown** ppPassThru)
{
    if (!ppPassThru)
        return E_POINTER;
    *ppPassThru = nullptr;
    HRESULT hr = S_OK;
    auto* passThru = new (std::nothrow) CPosPassThru(L"CPosPassThru", pAgg, &hr, pPin);
    if (!passThru)
        return E_OUTOFMEMORY;
    // Its own IUnknown holds the first reference; a failed object goes with it.
    ComPtr<IUnknown> inner;
    passThru->NonDelegatingQueryInterface(IID_IUnknown, reinterpret_cast<void**>(inner.GetAddressOf()));
    RETURN_IF_FAILED(hr);
    *ppPassThru = inner.Detach();
    return S_OK;
}
