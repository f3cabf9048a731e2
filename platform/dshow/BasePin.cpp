/*
 * Implements the pin side of DirectShow-style connection and streaming: CBasePin negotiates a
 * media type with a peer, CEnumMediaTypes walks a pin's proposed types, CBaseOutputPin adds
 * allocator agreement and delivery, and CBaseInputPin receives samples. Connect runs
 * AgreeMediaType, which feeds candidates from both pins' enumerators through TryMediaTypes into
 * AttemptConnection. That chain calls the virtual hooks CheckConnect, CheckMediaType and
 * SetMediaType, then the peer's ReceiveConnection and CompleteConnect, and unwinds with
 * BreakConnect on failure. Connection state (m_Connected, m_mt, allocators) is guarded by the
 * filter lock the pin shares. Segment values use a separate segment lock, and streaming flags are
 * atomics read without a lock.
 */
#include "platform/dshow/BasePin.h"

#include "platform/com/TaskMemory.h"
#include "platform/com/Trace.h"
#include "platform/dshow/Allocator.h"
#include "platform/dshow/BaseFilter.h"

#include <cstring>
#include <cwchar>

namespace {
// Type refusals that say nothing beyond "not this type"; a more specific
// failure of some candidate is what a failed negotiation reports instead.
bool IsPlainRefusal(HRESULT hr)
{
    // Used to decide whether a failure is worth keeping over VFW_E_NO_ACCEPTABLE_TYPES, and to map
    // a refusal to VFW_E_TYPE_NOT_ACCEPTED.
    return hr == E_FAIL || hr == E_INVALIDARG || hr == VFW_E_TYPE_NOT_ACCEPTED;
}
} // namespace

// ---------------------------------------------------------------------------
// CBasePin

CBasePin::CBasePin(const wchar_t* pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr,
    LPCWSTR pName, PIN_DIRECTION dir)
    : CUnknown(pObjectName, nullptr, phr)
    , m_Name(pName ? pName : L"")
    , m_dir(dir)
    , m_pLock(pLock)
    , m_pFilter(pFilter)
{ }

CBasePin::~CBasePin() = default;

// Only IPin and IQualityControl are added here; every other IID falls through to CUnknown.
HRESULT CBasePin::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (riid == IID_IPin)
        return GetInterface(static_cast<IPin*>(this), ppv);
    if (riid == IID_IQualityControl)
        return GetInterface(static_cast<IQualityControl*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// Because the count is delegated, a ComPtr to a pin keeps the owning filter alive.
ULONG CBasePin::NonDelegatingAddRef()
{
    return m_pFilter->AddRef();
}

ULONG CBasePin::NonDelegatingRelease()
{
    return m_pFilter->Release();
}

bool CBasePin::IsStopped() const
{
    return m_pFilter->IsStopped();
}

// Checked under the filter lock by both Connect and ReceiveConnection. An already connected pin is
// refused even when it may reconnect while active, so a reconnection must Disconnect first.
HRESULT CBasePin::CanConnectNow() const
{
    if (m_Connected)
        return VFW_E_ALREADY_CONNECTED;
    if (!IsStopped() && !m_bCanReconnectWhenActive)
        return VFW_E_NOT_STOPPED;
    return S_OK;
}

// pReceivePin is checked before locking. The result collapses every success code to S_OK, so a
// success such as S_FALSE from a hook never reaches the caller.
HRESULT CBasePin::Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt)
{
    if (!pReceivePin)
        return E_POINTER;
    CAutoLock lock(m_pLock);
    RETURN_IF_FAILED(CanConnectNow());
    HRESULT hr = S_OK;
    if (pmt) {
        // A failed copy, reported through hr by the CMediaType constructor, aborts before any
        // negotiation.
        const CMediaType constraint(*pmt, &hr);
        RETURN_IF_FAILED(hr);
        hr = AgreeMediaType(pReceivePin, &constraint);
    } else {
        hr = AgreeMediaType(pReceivePin, nullptr);
    }
    KESTRA_TRACE("pin", "%ls connect: 0x%08x", m_Name.c_str(), static_cast<unsigned>(hr));
    return FAILED(hr) ? hr : S_OK;
}

// A complete type skips enumeration, and its single attempt's result is returned unchanged.
// Otherwise two passes run, one over each pin's enumerator.
HRESULT CBasePin::AgreeMediaType(IPin* pReceivePin, const CMediaType* pmt)
{
    if (pmt && !pmt->IsPartiallySpecified())
        return AttemptConnection(pReceivePin, pmt);

    HRESULT hrFailure = VFW_E_NO_ACCEPTABLE_TYPES;
    for (int pass = 0; pass < 2; ++pass) {
        // Example: with m_bTryMyTypesFirst false, pass 0 gives (true == false) = false, the peer's
        // list. Pass 1 gives (false == false) = true, our own list.
        const bool mine = (pass == 0) == m_bTryMyTypesFirst;
        ComPtr<IEnumMediaTypes> types;
        const HRESULT hrEnum
            = mine ? EnumMediaTypes(types.GetAddressOf()) : pReceivePin->EnumMediaTypes(types.GetAddressOf());
        // A pin that cannot enumerate contributes no candidates; this is not an error.
        if (FAILED(hrEnum) || !types)
            continue;
        const HRESULT hr = TryMediaTypes(pReceivePin, pmt, types);
        if (SUCCEEDED(hr))
            return S_OK;
        // A specific failure from the later pass overwrites one from the earlier pass. Plain
        // refusals and an exhausted list leave hrFailure as it was.
        if (!IsPlainRefusal(hr) && hr != VFW_E_NO_ACCEPTABLE_TYPES)
            hrFailure = hr;
    }
    return hrFailure;
}

HRESULT CBasePin::TryMediaTypes(IPin* pReceivePin, const CMediaType* pmt, IEnumMediaTypes* pEnum)
{
    // Reset so the list is walked from position 0 even if the enumerator was used before. A reset
    // failure, such as an out-of-sync enumerator, abandons this list.
    RETURN_IF_FAILED(pEnum->Reset());
    HRESULT hrFailure = VFW_E_NO_ACCEPTABLE_TYPES;
    for (;;) {
        AM_MEDIA_TYPE* next = nullptr;
        ULONG fetched = 0;
        // Any Next result other than exactly one fetched type ends the list, including an
        // enumeration error. The failure gathered so far is returned instead.
        if (pEnum->Next(1, &next, &fetched) != S_OK || fetched != 1 || !next)
            return hrFailure;
        CMediaType candidate;
        const HRESULT hrCopy = candidate.Set(*next);
        // The enumerator's copy is freed at once and only the CMediaType copy is kept, so no exit
        // below leaks it.
        DeleteMediaType(next);
        if (FAILED(hrCopy))
            return hrCopy;
        // A partial constraint filters candidates without counting a mismatch as a failure.
        if (pmt && !candidate.MatchesPartial(pmt))
            continue;
        const HRESULT hr = AttemptConnection(pReceivePin, &candidate);
        if (SUCCEEDED(hr))
            return S_OK;
        // Unlike AgreeMediaType, the first specific failure in the list is kept, not the last.
        if (!IsPlainRefusal(hr) && hrFailure == VFW_E_NO_ACCEPTABLE_TYPES)
            hrFailure = hr;
    }
}

// m_Connected is set before SetMediaType and the peer's ReceiveConnection, so both see this pin as
// connected during the exchange. Every failure path ends with BreakConnect and clearing
// m_Connected.
HRESULT CBasePin::AttemptConnection(IPin* pReceivePin, const CMediaType* pmt)
{
    HRESULT hr = CheckConnect(pReceivePin);
    if (FAILED(hr)) {
        BreakConnect();
        return hr;
    }
    hr = CheckMediaType(pmt);
    // Only S_OK accepts; S_FALSE or any other success from CheckMediaType is treated as a
    // rejection.
    if (hr == S_OK) {
        m_Connected = pReceivePin;
        hr = SetMediaType(pmt);
        if (SUCCEEDED(hr)) {
            hr = pReceivePin->ReceiveConnection(this, pmt);
            if (SUCCEEDED(hr)) {
                hr = CompleteConnect(pReceivePin);
                if (SUCCEEDED(hr))
                    return hr;
                // The peer had already accepted, so its side is undone explicitly before our own
                // BreakConnect.
                pReceivePin->Disconnect();
            }
        }
    } else if (SUCCEEDED(hr) || IsPlainRefusal(hr)) {
        // Success codes and plain refusals become VFW_E_TYPE_NOT_ACCEPTED. A specific failure from
        // CheckMediaType passes through so the caller can keep it.
        hr = VFW_E_TYPE_NOT_ACCEPTED;
    }
    BreakConnect();
    m_Connected = nullptr;
    return hr;
}

// Mirrors AttemptConnection from the receiving side but never calls back into the connector. When
// this fails, the connector undoes its own state.
HRESULT CBasePin::ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt)
{
    if (!pConnector || !pmt)
        return E_POINTER;
    CAutoLock lock(m_pLock);
    RETURN_IF_FAILED(CanConnectNow());
    HRESULT hr = CheckConnect(pConnector);
    if (FAILED(hr)) {
        BreakConnect();
        return hr;
    }
    // hr is reused: a copy failure skips CheckMediaType and falls into the rejection branch with
    // that failure.
    const CMediaType type(*pmt, &hr);
    if (SUCCEEDED(hr))
        hr = CheckMediaType(&type);
    if (hr != S_OK) {
        BreakConnect();
        return SUCCEEDED(hr) || IsPlainRefusal(hr) ? VFW_E_TYPE_NOT_ACCEPTED : hr;
    }
    m_Connected = pConnector;
    hr = SetMediaType(&type);
    if (SUCCEEDED(hr)) {
        hr = CompleteConnect(pConnector);
        if (SUCCEEDED(hr))
            return S_OK;
    }
    BreakConnect();
    m_Connected = nullptr;
    return hr;
}

// Unlike connecting, there is no already-connected check. An unconnected pin gets S_FALSE from
// DisconnectInternal.
HRESULT CBasePin::Disconnect()
{
    CAutoLock lock(m_pLock);
    if (!IsStopped() && !m_bCanReconnectWhenActive)
        return VFW_E_NOT_STOPPED;
    return DisconnectInternal();
}

HRESULT CBasePin::DisconnectInternal()
{
    if (!m_Connected)
        return S_FALSE;
    // If BreakConnect fails, the peer stays recorded and the pin remains connected.
    RETURN_IF_FAILED(BreakConnect());
    m_Connected = nullptr;
    return S_OK;
}

HRESULT CBasePin::ConnectedTo(IPin** pPin)
{
    if (!pPin)
        return E_POINTER;
    CAutoLock lock(m_pLock);
    // The out pointer is cleared on failure so the caller never reads an unset interface.
    if (!m_Connected) {
        *pPin = nullptr;
        return VFW_E_NOT_CONNECTED;
    }
    return m_Connected.CopyTo(pPin);
}

HRESULT CBasePin::ConnectionMediaType(AM_MEDIA_TYPE* pmt)
{
    if (!pmt)
        return E_POINTER;
    CAutoLock lock(m_pLock);
    if (!m_Connected) {
        // An unconnected pin still fills pmt, with a zeroed type marked as fixed-size one-byte
        // samples, alongside VFW_E_NOT_CONNECTED.
        std::memset(pmt, 0, sizeof *pmt);
        pmt->bFixedSizeSamples = TRUE;
        pmt->lSampleSize = 1;
        return VFW_E_NOT_CONNECTED;
    }
    return CopyMediaType(pmt, &m_mt);
}

HRESULT CBasePin::QueryPinInfo(PIN_INFO* pInfo)
{
    if (!pInfo)
        return E_POINTER;
    // The filter pointer is handed out with a reference that the caller must release.
    pInfo->pFilter = m_pFilter;
    m_pFilter->AddRef();
    pInfo->dir = m_dir;
    // Longer names are cut to MAX_PIN_NAME - 1 characters so the terminator always fits. For
    // example, with MAX_PIN_NAME of 128, a 200-character name keeps 127 characters plus L'\0'.
    const std::size_t length = std::min<std::size_t>(m_Name.size(), MAX_PIN_NAME - 1);
    std::wmemcpy(pInfo->achName, m_Name.c_str(), length);
    pInfo->achName[length] = L'\0';
    return S_OK;
}

HRESULT CBasePin::QueryDirection(PIN_DIRECTION* pPinDir)
{
    if (!pPinDir)
        return E_POINTER;
    *pPinDir = m_dir;
    return S_OK;
}

HRESULT CBasePin::QueryId(LPWSTR* Id)
{
    if (!Id)
        return E_POINTER;
    *Id = CoTaskMemStrDup(m_Name.c_str());
    return *Id ? S_OK : E_OUTOFMEMORY;
}

HRESULT CBasePin::QueryAccept(const AM_MEDIA_TYPE* pmt)
{
    if (!pmt)
        return E_POINTER;
    HRESULT hr = S_OK;
    const CMediaType type(*pmt, &hr);
    RETURN_IF_FAILED(hr);
    hr = CheckMediaType(&type);
    // Every non-S_OK answer, failures included, becomes S_FALSE; only a failed copy of pmt returns
    // a failure.
    return hr == S_OK ? S_OK : S_FALSE;
}

HRESULT CBasePin::EnumMediaTypes(IEnumMediaTypes** ppEnum)
{
    if (!ppEnum)
        return E_POINTER;
    // A fresh enumerator starts at position 0 with the pin's current type version and holds a
    // counted reference to the pin.
    return ComPtr<IEnumMediaTypes>(MakeCom<CEnumMediaTypes>(this, nullptr)).CopyTo(ppEnum);
}

HRESULT CBasePin::QueryInternalConnections(IPin**, ULONG*)
{
    return E_NOTIMPL;
}

HRESULT CBasePin::EndOfStream()
{
    return S_OK;
}

HRESULT CBasePin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate)
{
    // All three values are written within one lock hold. Each getter below takes the lock
    // separately, so it sees either the old or the new value of its own field.
    CAutoLock lock(&m_segmentLock);
    m_tStart = tStart;
    m_tStop = tStop;
    m_dRate = dRate;
    return S_OK;
}

REFERENCE_TIME CBasePin::CurrentStopTime() const
{
    CAutoLock lock(&m_segmentLock);
    return m_tStop;
}

REFERENCE_TIME CBasePin::CurrentStartTime() const
{
    CAutoLock lock(&m_segmentLock);
    return m_tStart;
}

double CBasePin::CurrentRate() const
{
    CAutoLock lock(&m_segmentLock);
    return m_dRate;
}

HRESULT CBasePin::Notify(IBaseFilter*, Quality)
{
    return E_NOTIMPL;
}

HRESULT CBasePin::SetSink(IQualityControl* piqc)
{
    CAutoLock lock(m_pLock);
    // Passing null clears the sink; PassNotify then falls back to the upstream pin.
    m_pQSink = piqc;
    return S_OK;
}

HRESULT CBasePin::Inactive()
{
    // Clearing the run-time error lets a pin that failed during one run stream again after the
    // next pause.
    m_bRunTimeError = false;
    return S_OK;
}

HRESULT CBasePin::Run(REFERENCE_TIME)
{
    return S_OK;
}

HRESULT CBasePin::SetMediaType(const CMediaType* pmt)
{
    return m_mt.Set(*pmt);
}

HRESULT CBasePin::CheckConnect(IPin* pPin)
{
    PIN_DIRECTION peerDirection;
    // If QueryDirection fails, the peer is rejected with that failure.
    RETURN_IF_FAILED(pPin->QueryDirection(&peerDirection));
    return peerDirection == m_dir ? VFW_E_INVALID_DIRECTION : S_OK;
}

HRESULT CBasePin::BreakConnect()
{
    return S_OK;
}

HRESULT CBasePin::CompleteConnect(IPin*)
{
    return S_OK;
}

HRESULT CBasePin::GetMediaType(int, CMediaType*)
{
    // E_UNEXPECTED is not S_OK, so CEnumMediaTypes::Next stops at position 0 and a base pin
    // proposes no types.
    return E_UNEXPECTED;
}

// ---------------------------------------------------------------------------
// CEnumMediaTypes

CEnumMediaTypes::CEnumMediaTypes(CBasePin* pPin, const CEnumMediaTypes* pEnumMediaTypes)
    : m_pPin(pPin)
    , m_Position(pEnumMediaTypes ? pEnumMediaTypes->m_Position : 0)
    , m_Version(pEnumMediaTypes ? pEnumMediaTypes->m_Version : pPin->GetMediaTypeVersion())
{ }

// Types are produced on demand from GetMediaType at m_Position. The loop stops at the first
// position not answered with S_OK, or when a copy cannot be allocated.
HRESULT CEnumMediaTypes::Next(ULONG cMediaTypes, AM_MEDIA_TYPE** ppMediaTypes, ULONG* pcFetched)
{
    if (!ppMediaTypes)
        return E_POINTER;
    // pcFetched may be null only for a single-item request, where S_OK or S_FALSE alone tells
    // whether one type was returned.
    if (!pcFetched && cMediaTypes > 1)
        return E_INVALIDARG;
    if (AreWeOutOfSync())
        return VFW_E_ENUM_OUT_OF_SYNC;
    ULONG fetched = 0;
    while (fetched < cMediaTypes) {
        CMediaType type;
        if (m_pPin->GetMediaType(m_Position, &type) != S_OK)
            break;
        ++m_Position;
        AM_MEDIA_TYPE* copy = CreateMediaType(&type);
        if (!copy)
            break;
        ppMediaTypes[fetched++] = copy;
    }
    if (pcFetched)
        *pcFetched = fetched;
    // Example: asking for 3 when 2 remain gives fetched = 2, *pcFetched = 2 and S_FALSE.
    return fetched == cMediaTypes ? S_OK : S_FALSE;
}

HRESULT CEnumMediaTypes::Skip(ULONG cMediaTypes)
{
    if (AreWeOutOfSync())
        return VFW_E_ENUM_OUT_OF_SYNC;
    // Skipping past the end is allowed to be found out by the next Next.
    for (ULONG i = 0; i < cMediaTypes; ++i) {
        CMediaType type;
        // At the end, S_FALSE is returned with m_Position just past the last valid type.
        if (m_pPin->GetMediaType(m_Position, &type) != S_OK)
            return S_FALSE;
        ++m_Position;
    }
    return S_OK;
}

HRESULT CEnumMediaTypes::Reset()
{
    m_Position = 0;
    // Reset is the only way to resynchronize after the pin's type version changed, because it
    // adopts the current version.
    m_Version = m_pPin->GetMediaTypeVersion();
    return S_OK;
}

HRESULT CEnumMediaTypes::Clone(IEnumMediaTypes** ppEnum)
{
    if (!ppEnum)
        return E_POINTER;
    if (AreWeOutOfSync())
        return VFW_E_ENUM_OUT_OF_SYNC;
    // The clone copies this enumerator's position and version, not the pin's current version, so
    // an out-of-sync state is not hidden.
    return ComPtr<IEnumMediaTypes>(MakeCom<CEnumMediaTypes>(m_pPin.Get(), this)).CopyTo(ppEnum);
}

// ---------------------------------------------------------------------------
// CBaseOutputPin

CBaseOutputPin::CBaseOutputPin(
    const wchar_t* pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName)
    : CBasePin(pObjectName, pFilter, pLock, phr, pName, PINDIR_OUTPUT)
{ }

HRESULT CBaseOutputPin::CompleteConnect(IPin*)
{
    // CheckConnect has already stored the peer's IMemInputPin in m_pInputPin. Any previous
    // allocator is released before the new decision.
    return DecideAllocator(m_pInputPin, m_pAllocator.ReleaseAndGetAddressOf());
}

HRESULT CBaseOutputPin::DecideAllocator(IMemInputPin* pPin, IMemAllocator** ppAlloc)
{
    if (!pPin || !ppAlloc)
        return E_POINTER;
    *ppAlloc = nullptr;
    ALLOCATOR_PROPERTIES required {};
    // The result is ignored. A peer without requirements (the base input pin answers E_NOTIMPL)
    // leaves them zero, and an alignment of 0 is then raised to 1.
    pPin->GetAllocatorRequirements(&required);
    if (required.cbAlign == 0)
        required.cbAlign = 1;

    // The input pin's allocator first, then our own.
    HRESULT hr = S_OK;
    // Each attempt starts from a fresh copy of the requirements, so changes DecideBufferSize made
    // for the first allocator do not carry into the second.
    for (int attempt = 0; attempt < 2; ++attempt) {
        ComPtr<IMemAllocator> allocator;
        hr = attempt == 0 ? pPin->GetAllocator(allocator.GetAddressOf())
                          : InitAllocator(allocator.GetAddressOf());
        if (FAILED(hr) || !allocator)
            continue;
        ALLOCATOR_PROPERTIES props = required;
        hr = DecideBufferSize(allocator, &props);
        if (SUCCEEDED(hr))
            hr = pPin->NotifyAllocator(allocator, FALSE);
        if (SUCCEEDED(hr)) {
            *ppAlloc = allocator.Detach();
            return S_OK;
        }
    }
    // hr holds the last attempt's result, which is a failure from our own allocator's path if
    // there was one. VFW_E_NO_ALLOCATOR covers a success that produced no allocator.
    return FAILED(hr) ? hr : VFW_E_NO_ALLOCATOR;
}

HRESULT CBaseOutputPin::InitAllocator(IMemAllocator** ppAlloc)
{
    HRESULT hr = S_OK;
    ComPtr<IMemAllocator> allocator(MakeCom<CMemAllocator>(L"output allocator", nullptr, &hr));
    RETURN_IF_FAILED(hr);
    return allocator.CopyTo(ppAlloc);
}

HRESULT CBaseOutputPin::CheckConnect(IPin* pPin)
{
    RETURN_IF_FAILED(CBasePin::CheckConnect(pPin));
    // The peer's IMemInputPin is kept for delivery. A peer without it fails the connection with
    // QueryInterface's error.
    return pPin->QueryInterface(IID_PPV_ARGS(m_pInputPin.ReleaseAndGetAddressOf()));
}

HRESULT CBaseOutputPin::BreakConnect()
{
    if (m_pAllocator) {
        // Decommit's result is ignored so that teardown always completes.
        m_pAllocator->Decommit();
        m_pAllocator = nullptr;
    }
    m_pInputPin = nullptr;
    return S_OK;
}

HRESULT CBaseOutputPin::Active()
{
    // An output pin whose connection never completed has no allocator, so Active fails with
    // VFW_E_NO_ALLOCATOR.
    if (!m_pAllocator)
        return VFW_E_NO_ALLOCATOR;
    return m_pAllocator->Commit();
}

HRESULT CBaseOutputPin::Inactive()
{
    // The error flag is cleared even when there is no allocator to decommit.
    m_bRunTimeError = false;
    if (!m_pAllocator)
        return VFW_E_NO_ALLOCATOR;
    return m_pAllocator->Decommit();
}

HRESULT CBaseOutputPin::EndOfStream()
{
    return E_UNEXPECTED;
}

HRESULT CBaseOutputPin::BeginFlush()
{
    return E_UNEXPECTED;
}

HRESULT CBaseOutputPin::EndFlush()
{
    return E_UNEXPECTED;
}

HRESULT CBaseOutputPin::GetDeliveryBuffer(
    IMediaSample** ppSample, REFERENCE_TIME* pStartTime, REFERENCE_TIME* pEndTime, DWORD dwFlags)
{
    if (!ppSample)
        return E_POINTER;
    *ppSample = nullptr;
    // E_NOINTERFACE is returned until a connection has decided an allocator. GetBuffer may block
    // until a sample is free.
    if (!m_pAllocator)
        return E_NOINTERFACE;
    return m_pAllocator->GetBuffer(ppSample, pStartTime, pEndTime, dwFlags);
}

HRESULT CBaseOutputPin::Deliver(IMediaSample* pSample)
{
    // Deliver tests m_pInputPin while the Deliver* methods test m_Connected. The first is set in
    // CheckConnect and released by BreakConnect; the second is recorded once the type is accepted.
    if (!m_pInputPin)
        return VFW_E_NOT_CONNECTED;
    return m_pInputPin->Receive(pSample);
}

HRESULT CBaseOutputPin::DeliverEndOfStream()
{
    if (!m_Connected)
        return VFW_E_NOT_CONNECTED;
    return m_Connected->EndOfStream();
}

HRESULT CBaseOutputPin::DeliverNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate)
{
    if (!m_Connected)
        return VFW_E_NOT_CONNECTED;
    return m_Connected->NewSegment(tStart, tStop, dRate);
}

HRESULT CBaseOutputPin::DeliverBeginFlush()
{
    if (!m_Connected)
        return VFW_E_NOT_CONNECTED;
    return m_Connected->BeginFlush();
}

HRESULT CBaseOutputPin::DeliverEndFlush()
{
    if (!m_Connected)
        return VFW_E_NOT_CONNECTED;
    return m_Connected->EndFlush();
}

// ---------------------------------------------------------------------------
// CBaseInputPin

CBaseInputPin::CBaseInputPin(
    const wchar_t* pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName)
    : CBasePin(pObjectName, pFilter, pLock, phr, pName, PINDIR_INPUT)
{ }

CBaseInputPin::~CBaseInputPin() = default;

HRESULT CBaseInputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    // IMemInputPin is added before falling back to CBasePin's interfaces.
    if (riid == IID_IMemInputPin)
        return GetInterface(static_cast<IMemInputPin*>(this), ppv);
    return CBasePin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CBaseInputPin::GetAllocator(IMemAllocator** ppAllocator)
{
    if (!ppAllocator)
        return E_POINTER;
    CAutoLock lock(m_pLock);
    // The allocator is created once and reused, so repeated calls return the same one until
    // NotifyAllocator or BreakConnect replaces it.
    if (!m_pAllocator) {
        HRESULT hr = S_OK;
        ComPtr<IMemAllocator> allocator(MakeCom<CMemAllocator>(L"input allocator", nullptr, &hr));
        RETURN_IF_FAILED(hr);
        m_pAllocator = allocator;
    }
    return m_pAllocator.CopyTo(ppAllocator);
}

HRESULT CBaseInputPin::NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly)
{
    if (!pAllocator)
        return E_POINTER;
    CAutoLock lock(m_pLock);
    // Whatever allocator the output pin chose replaces ours, and bReadOnly is normalized to a
    // bool.
    m_pAllocator = pAllocator;
    m_bReadOnly = bReadOnly != FALSE;
    return S_OK;
}

HRESULT CBaseInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES*)
{
    return E_NOTIMPL;
}

HRESULT CBaseInputPin::BreakConnect()
{
    if (m_pAllocator) {
        m_pAllocator->Decommit();
        m_pAllocator = nullptr;
    }
    return S_OK;
}

// Returns CheckStreaming's exact result, S_FALSE while flushing included, so subclasses must treat
// anything but S_OK as "do not process".
HRESULT CBaseInputPin::Receive(IMediaSample* pSample)
{
    if (!pSample)
        return E_POINTER;
    const HRESULT hrStreaming = CheckStreaming();
    if (hrStreaming != S_OK)
        return hrStreaming;

    ComPtr<IMediaSample2> sample2;
    // IMediaSample2 delivers all properties in one call, sized to m_SampleProps.
    if (SUCCEEDED(pSample->QueryInterface(IID_PPV_ARGS(sample2.GetAddressOf())))) {
        m_SampleProps = {};
        RETURN_IF_FAILED(
            sample2->GetProperties(sizeof m_SampleProps, reinterpret_cast<BYTE*>(&m_SampleProps)));
    } else {
        // A sample of a foreign allocator: gather the same properties one by one.
        m_SampleProps = {};
        m_SampleProps.cbData = sizeof m_SampleProps;
        m_SampleProps.dwStreamId = AM_STREAM_MEDIA;
        // S_OK from GetTime means both times are valid. Another success code sets only
        // AM_SAMPLE_TIMEVALID, for a start time without a stop time.
        const HRESULT hrTime = pSample->GetTime(&m_SampleProps.tStart, &m_SampleProps.tStop);
        if (SUCCEEDED(hrTime)) {
            m_SampleProps.dwSampleFlags |= AM_SAMPLE_TIMEVALID;
            if (hrTime == S_OK)
                m_SampleProps.dwSampleFlags |= AM_SAMPLE_STOPVALID;
        }
        if (pSample->IsSyncPoint() == S_OK)
            m_SampleProps.dwSampleFlags |= AM_SAMPLE_SPLICEPOINT;
        if (pSample->IsPreroll() == S_OK)
            m_SampleProps.dwSampleFlags |= AM_SAMPLE_PREROLL;
        if (pSample->IsDiscontinuity() == S_OK)
            m_SampleProps.dwSampleFlags |= AM_SAMPLE_DATADISCONTINUITY;
        m_SampleProps.lActual = pSample->GetActualDataLength();
        m_SampleProps.cbBuffer = pSample->GetSize();
        // If GetPointer fails, pbBuffer stays null from the reset above.
        pSample->GetPointer(&m_SampleProps.pbBuffer);
        AM_MEDIA_TYPE* type = nullptr;
        if (pSample->GetMediaType(&type) == S_OK && type) {
            m_foreignType.Set(*type);
            DeleteMediaType(type);
            // The type is stored in the m_foreignType member because pMediaType must outlive this
            // block; the next such sample overwrites it.
            m_SampleProps.pMediaType = &m_foreignType;
            m_SampleProps.dwSampleFlags |= AM_SAMPLE_TYPECHANGED;
        }
    }

    // Only a flagged change that carries a type is checked, and accepting it here does not update
    // m_mt.
    if ((m_SampleProps.dwSampleFlags & AM_SAMPLE_TYPECHANGED) && m_SampleProps.pMediaType) {
        const CMediaType changed(*m_SampleProps.pMediaType);
        if (CheckMediaType(&changed) != S_OK) {
            // The stream cannot go on in a format this pin does not take.
            return ApplyStreamingPolicy(VFW_E_TYPE_NOT_ACCEPTED);
        }
    }
    return S_OK;
}

HRESULT CBaseInputPin::ReceiveMultiple(IMediaSample** pSamples, LONG nSamples, LONG* nSamplesProcessed)
{
    if (!pSamples || !nSamplesProcessed)
        return E_POINTER;
    HRESULT hr = S_OK;
    *nSamplesProcessed = 0;
    // Processing stops at the first non-S_OK result, which is returned; *nSamplesProcessed counts
    // the samples accepted before it. With zero samples the result is S_OK with a count of 0.
    while (nSamples-- > 0) {
        hr = Receive(pSamples[*nSamplesProcessed]);
        if (hr != S_OK)
            break;
        ++*nSamplesProcessed;
    }
    return hr;
}

HRESULT CBaseInputPin::ReceiveCanBlock()
{
    // An output connected to a pin that may block, or to a pin without IMemInputPin, makes this
    // input blocking, and so does a filter with no outputs. Example: two outputs, one unconnected
    // and one whose peer answers S_FALSE, give S_FALSE.
    const int count = m_pFilter->GetPinCount();
    int outputs = 0;
    for (int i = 0; i < count; ++i) {
        CBasePin* pin = m_pFilter->GetPin(i);
        PIN_DIRECTION direction;
        if (!pin || FAILED(pin->QueryDirection(&direction)) || direction != PINDIR_OUTPUT)
            continue;
        ++outputs;
        IPin* peer = pin->GetConnected();
        if (!peer)
            continue;
        ComPtr<IMemInputPin> peerInput;
        if (FAILED(peer->QueryInterface(IID_PPV_ARGS(peerInput.GetAddressOf()))))
            return S_OK; // an unknown transport may block
        // Any answer other than S_FALSE, failures included, counts as "may block".
        if (peerInput->ReceiveCanBlock() != S_FALSE)
            return S_OK;
    }
    return outputs == 0 ? S_OK : S_FALSE;
}

HRESULT CBaseInputPin::BeginFlush()
{
    CAutoLock lock(m_pLock);
    // Set under the filter lock, but Receive reads the flag without it through CheckStreaming.
    m_bFlushing = true;
    return S_OK;
}

HRESULT CBaseInputPin::EndFlush()
{
    CAutoLock lock(m_pLock);
    m_bFlushing = false;
    // EndFlush also clears a run-time error, so streaming resumes after a seek.
    m_bRunTimeError = false;
    return S_OK;
}

HRESULT CBaseInputPin::Inactive()
{
    // The run-time error is cleared before the allocator check, so a stop always resets it.
    m_bRunTimeError = false;
    if (!m_pAllocator)
        return VFW_E_NO_ALLOCATOR;
    m_bFlushing = false;
    return m_pAllocator->Decommit();
}

HRESULT CBaseInputPin::CheckStreaming()
{
    // The order sets precedence: unconnected and stopped are reported before flushing, and
    // flushing (S_FALSE) before a run-time error.
    if (!IsConnected())
        return VFW_E_NOT_CONNECTED;
    if (IsStopped())
        return VFW_E_WRONG_STATE;
    if (m_bFlushing)
        return S_FALSE;
    if (m_bRunTimeError)
        return VFW_E_RUNTIME_ERROR;
    return S_OK;
}

HRESULT CBaseInputPin::ApplyStreamingPolicy(HRESULT hr)
{
    // S_OK passes through. For anything else the filter's ReportStreamingError decides, and a
    // false answer returns hr unchanged.
    if (hr == S_OK || !m_pFilter->ReportStreamingError(hr))
        return hr;
    // Setting the flag makes CheckStreaming refuse every later sample with VFW_E_RUNTIME_ERROR
    // until Inactive or EndFlush clears it.
    m_bRunTimeError = true;
    return VFW_E_RUNTIME_ERROR;
}

HRESULT CBaseInputPin::PassNotify(Quality& q)
{
    // The sink is read once into a local, so a concurrent SetSink cannot change it between the
    // test and the call.
    if (IQualityControl* sink = m_pQSink)
        return sink->Notify(m_pFilter, q);
    // With no sink and no peer, or a peer without IQualityControl, the message is dropped with
    // VFW_E_NOT_FOUND.
    if (!m_Connected)
        return VFW_E_NOT_FOUND;
    ComPtr<IQualityControl> upstream;
    if (FAILED(m_Connected->QueryInterface(IID_PPV_ARGS(upstream.GetAddressOf()))))
        return VFW_E_NOT_FOUND;
    return upstream->Notify(m_pFilter, q);
}

HRESULT CBaseInputPin::Notify(IBaseFilter* pSender, Quality)
{
    // Messages are accepted and ignored; only a null sender is rejected.
    return pSender ? S_OK : E_POINTER;
}
