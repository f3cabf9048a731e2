// CPosPassThru: seeking and position for a filter that does not seek itself.
//
// A transform filter or a renderer is asked for IMediaSeeking or
// IMediaPosition by the graph; it answers with a CPosPassThru made for its
// input pin, which passes every call to the output pin upstream of that input
// (the peer's IMediaSeeking), so seeking reaches the source. Without a
// connection, or when the peer cannot seek, calls fail (E_NOTIMPL,
// VFW_E_NOT_CONNECTED). IMediaPosition's seconds are converted to and from
// the 100 ns units of IMediaSeeking in TIME_FORMAT_MEDIA_TIME.
//
// It is usually aggregated: the owner (a pin or a filter) creates it with
// itself as the outer object, keeps its non-delegating IUnknown, and passes
// IID_IMediaSeeking / IID_IMediaPosition queries to it.
//
// Threads: any; the pin pointer stays valid because the owner owns the pin.
#pragma once

#include "platform/com/ComPtr.h"
#include "platform/dshow/Interfaces.h"

class CPosPassThru : public CUnknown, public IMediaSeeking, public IMediaPosition {
public:
    // pPin: the input pin whose peer is asked. E_POINTER in *phr without one.
    CPosPassThru(const wchar_t* pName, IUnknown* pUnk, HRESULT* phr, IPin* pPin);

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IMediaSeeking
    HRESULT GetCapabilities(DWORD* pCapabilities) override;
    HRESULT CheckCapabilities(DWORD* pCapabilities) override;
    HRESULT IsFormatSupported(const GUID* pFormat) override;
    HRESULT QueryPreferredFormat(GUID* pFormat) override;
    HRESULT GetTimeFormat(GUID* pFormat) override;
    HRESULT IsUsingTimeFormat(const GUID* pFormat) override;
    HRESULT SetTimeFormat(const GUID* pFormat) override;
    HRESULT GetDuration(LONGLONG* pDuration) override;
    HRESULT GetStopPosition(LONGLONG* pStop) override;
    HRESULT GetCurrentPosition(LONGLONG* pCurrent) override;
    HRESULT ConvertTimeFormat(
        LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source, const GUID* pSourceFormat) override;
    HRESULT SetPositions(
        LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop, DWORD dwStopFlags) override;
    HRESULT GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) override;
    HRESULT GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) override;
    HRESULT SetRate(double dRate) override;
    HRESULT GetRate(double* pdRate) override;
    HRESULT GetPreroll(LONGLONG* pllPreroll) override;

    // IMediaPosition
    HRESULT get_Duration(REFTIME* plength) override;
    HRESULT put_CurrentPosition(REFTIME llTime) override;
    HRESULT get_CurrentPosition(REFTIME* pllTime) override;
    HRESULT get_StopTime(REFTIME* pllTime) override;
    HRESULT put_StopTime(REFTIME llTime) override;
    HRESULT get_PrerollTime(REFTIME* pllTime) override;
    HRESULT put_PrerollTime(REFTIME llTime) override;
    HRESULT put_Rate(double dRate) override;
    HRESULT get_Rate(double* pdRate) override;
    HRESULT CanSeekForward(LONG* pCanSeekForward) override;
    HRESULT CanSeekBackward(LONG* pCanSeekBackward) override;

protected:
    // The upstream pin's IMediaSeeking; VFW_E_NOT_CONNECTED or E_NOTIMPL without one.
    HRESULT GetPeerSeeking(IMediaSeeking** ppMS);

    IPin* const m_pPin; // the owner's input pin, not counted
};

// Creates a CPosPassThru aggregated by pAgg for pPin and returns its
// non-delegating IUnknown in *ppPassThru.
HRESULT CreatePosPassThru(IUnknown* pAgg, BOOL bRenderer, IPin* pPin, IUnknown** ppPassThru);
