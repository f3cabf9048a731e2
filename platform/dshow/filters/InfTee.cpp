/*
 * Copies each input sample into a buffer from every connected output's own allocator and delivers
 * it there. Outputs accept only the input's current type and size their buffers from the upstream
 * allocator. m_outputs is an immutable snapshot vector behind a shared_ptr that is replaced whole
 * whenever a pin is added, so streaming calls iterate it without holding m_pinLock. A new
 * unconnected output is added whenever the last free one connects. Each output latches m_bFailed
 * after a reported delivery error until its next Active.
 */
#include "platform/dshow/filters/InfTee.h"

#include "platform/com/ComPtr.h"
#include "platform/dshow/ClassRegistry.h"
#include "platform/dshow/MediaType.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

// Copies a sample's bytes and properties into a buffer of another allocator.
HRESULT CopySample(IMediaSample* from, IMediaSample* to)
{
    BYTE* source = nullptr;
    BYTE* target = nullptr;
    RETURN_IF_FAILED(from->GetPointer(&source));
    RETURN_IF_FAILED(to->GetPointer(&target));
    const LONG length = from->GetActualDataLength();
    // A sample larger than the target buffer fails rather than being truncated.
    if (length > to->GetSize())
        return VFW_E_BUFFER_OVERFLOW;
    std::memcpy(target, source, static_cast<size_t>(length));
    RETURN_IF_FAILED(to->SetActualDataLength(length));

    REFERENCE_TIME start = 0, stop = 0;
    const HRESULT timed = from->GetTime(&start, &stop);
    // Start-and-stop, start-only and no times stay distinct. Any other result clears the times, so
    // a reused buffer keeps no stale ones.
    if (timed == S_OK)
        to->SetTime(&start, &stop);
    else if (timed == VFW_S_NO_STOP_TIME)
        to->SetTime(&start, nullptr);
    else
        to->SetTime(nullptr, nullptr);
    LONGLONG mediaStart = 0, mediaStop = 0;
    if (SUCCEEDED(from->GetMediaTime(&mediaStart, &mediaStop)))
        to->SetMediaTime(&mediaStart, &mediaStop);
    else
        to->SetMediaTime(nullptr, nullptr);
    // These queries return S_FALSE for false, hence the comparison with S_OK.
    to->SetSyncPoint(from->IsSyncPoint() == S_OK);
    to->SetPreroll(from->IsPreroll() == S_OK);
    to->SetDiscontinuity(from->IsDiscontinuity() == S_OK);
    AM_MEDIA_TYPE* type = nullptr;
    // GetMediaType allocates the type for the caller, so it is freed once set on the copy.
    if (from->GetMediaType(&type) == S_OK && type) {
        to->SetMediaType(type);
        DeleteMediaType(type);
    }
    return S_OK;
}

} // namespace

// ---------------------------------------------------------------------------
// Input

CInfTeeInputPin::CInfTeeInputPin(CInfTee* pTee, CCritSec* pLock, HRESULT* phr)
    : CBaseInputPin(L"Tee input", pTee, pLock, phr, L"Input")
    , m_pTee(pTee)
{ }

HRESULT CInfTeeInputPin::CheckMediaType(const CMediaType* pmt)
{
    // A new input type must suit what the outputs already feed.
    // The snapshot is held for the whole loop: the range of a for statement
    // does not keep a temporary shared_ptr alive past its initialisation.
    const auto outputs = m_pTee->Outputs();
    // Only outputs with a peer are asked, and one refusal rejects the type for all.
    for (CInfTeeOutputPin* out : *outputs)
        if (IPin* peer = out->GetConnected(); peer && peer->QueryAccept(pmt) != S_OK)
            return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
}

HRESULT CInfTeeInputPin::Receive(IMediaSample* pSample)
{
    const HRESULT checked = CBaseInputPin::Receive(pSample);
    if (checked != S_OK)
        return checked;
    // For example, one output taking the sample and another failing gives S_OK. When none takes it
    // and one has failed, the result is VFW_E_RUNTIME_ERROR. Otherwise the last refusal is
    // returned. With no connected output, the sample is dropped with S_OK.
    bool anyConnected = false, anyAccepted = false, anyFailed = false;
    HRESULT refusal = S_OK;
    const auto outputs = m_pTee->Outputs();
    for (CInfTeeOutputPin* out : *outputs) {
        if (!out->IsConnected())
            continue;
        anyConnected = true;
        const HRESULT hr = out->DeliverSample(pSample);
        if (hr == S_OK)
            anyAccepted = true;
        else if (hr == VFW_E_RUNTIME_ERROR)
            anyFailed = true;
        else
            refusal = hr;
    }
    if (!anyConnected || anyAccepted)
        return S_OK;
    return anyFailed ? VFW_E_RUNTIME_ERROR : refusal;
}

HRESULT CInfTeeInputPin::EndOfStream()
{
    // Not while stopped or flushing: the stream it would end is gone.
    if (const HRESULT streaming = CheckStreaming(); streaming != S_OK)
        return streaming;
    HRESULT result = S_OK;
    const auto outputs = m_pTee->Outputs();
    for (CInfTeeOutputPin* out : *outputs)
        if (out->IsConnected()) {
            const HRESULT hr = out->DeliverEndOfStream();
            // Every connected output still gets end of stream; the first failure is the one
            // returned.
            if (FAILED(hr) && SUCCEEDED(result))
                result = hr;
        }
    return result;
}

HRESULT CInfTeeInputPin::BeginFlush()
{
    // The input refuses samples before the flush goes downstream; EndFlush works in reverse, so
    // downstream is done before the input accepts again.
    RETURN_IF_FAILED(CBaseInputPin::BeginFlush());
    const auto outputs = m_pTee->Outputs();
    for (CInfTeeOutputPin* out : *outputs)
        if (out->IsConnected())
            out->DeliverBeginFlush();
    return S_OK;
}

HRESULT CInfTeeInputPin::EndFlush()
{
    const auto outputs = m_pTee->Outputs();
    for (CInfTeeOutputPin* out : *outputs)
        if (out->IsConnected())
            out->DeliverEndFlush();
    return CBaseInputPin::EndFlush();
}

HRESULT CInfTeeInputPin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate)
{
    // The base result is ignored, and the segment is always forwarded.
    CBaseInputPin::NewSegment(tStart, tStop, dRate);
    const auto outputs = m_pTee->Outputs();
    for (CInfTeeOutputPin* out : *outputs)
        if (out->IsConnected())
            out->DeliverNewSegment(tStart, tStop, dRate);
    return S_OK;
}

// ---------------------------------------------------------------------------
// Outputs

CInfTeeOutputPin::CInfTeeOutputPin(CInfTee* pTee, CCritSec* pLock, HRESULT* phr, const wchar_t* pName)
    : CBaseOutputPin(L"Tee output", pTee, pLock, phr, pName)
    , m_pTee(pTee)
{ }

HRESULT CInfTeeOutputPin::CheckMediaType(const CMediaType* pmt)
{
    if (!m_pTee->m_input.IsConnected())
        return VFW_E_NOT_CONNECTED;
    // An output can connect only after the input, and only with exactly the input's type.
    return *pmt == m_pTee->m_input.CurrentMediaType() ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CInfTeeOutputPin::GetMediaType(int iPosition, CMediaType* pMediaType)
{
    if (iPosition < 0)
        return E_INVALIDARG;
    if (!m_pTee->m_input.IsConnected())
        return VFW_E_NOT_CONNECTED;
    // Exactly one type is offered, at position 0.
    if (iPosition > 0)
        return VFW_S_NO_MORE_ITEMS;
    *pMediaType = m_pTee->m_input.CurrentMediaType();
    return S_OK;
}

HRESULT CInfTeeOutputPin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* ppropInputRequest)
{
    IMemAllocator* upstream = m_pTee->m_input.PeekAllocator();
    if (!upstream)
        return VFW_E_NO_ALLOCATOR;
    ALLOCATOR_PROPERTIES in {};
    RETURN_IF_FAILED(upstream->GetProperties(&in));
    // Buffers are at least as many and as large as upstream's, so every copy fits. For example,
    // upstream 4×65536 with a request of 2×0 becomes 4×65536, aligned to 1.
    ppropInputRequest->cBuffers = std::max<LONG>(in.cBuffers, std::max<LONG>(ppropInputRequest->cBuffers, 1));
    ppropInputRequest->cbBuffer = std::max(in.cbBuffer, ppropInputRequest->cbBuffer);
    ppropInputRequest->cbAlign = std::max<LONG>(1, ppropInputRequest->cbAlign);
    ALLOCATOR_PROPERTIES actual {};
    RETURN_IF_FAILED(pAlloc->SetProperties(ppropInputRequest, &actual));
    // An allocator that grants less than was asked fails the connection.
    return actual.cbBuffer < ppropInputRequest->cbBuffer || actual.cBuffers < ppropInputRequest->cBuffers
        ? VFW_E_SIZENOTSET
        : S_OK;
}

HRESULT CInfTeeOutputPin::CompleteConnect(IPin* pReceivePin)
{
    RETURN_IF_FAILED(CBaseOutputPin::CompleteConnect(pReceivePin));
    // This keeps one free output available once this one is taken.
    m_pTee->EnsureFreeOutput();
    return S_OK;
}

HRESULT CInfTeeOutputPin::Active()
{
    // Still decommitted (this pin alone commits its allocator, right below),
    // so its properties may change.
    if (m_pAllocator) {
        IMemAllocator* upstream = m_pTee->m_input.PeekAllocator();
        ALLOCATOR_PROPERTIES in {}, own {};
        // The input may have reconnected with more or larger buffers since this output connected.
        // Passing its own properties to DecideBufferSize raises them to at least upstream's.
        if (upstream && SUCCEEDED(upstream->GetProperties(&in))
            && SUCCEEDED(m_pAllocator->GetProperties(&own))
            && (own.cbBuffer < in.cbBuffer || own.cBuffers < in.cBuffers))
            RETURN_IF_FAILED(DecideBufferSize(m_pAllocator.Get(), &own));
    }
    // A new run clears the failure latch.
    m_bFailed = false;
    return CBaseOutputPin::Active();
}

HRESULT CInfTeeOutputPin::DeliverSample(IMediaSample* pSample)
{
    // An output that failed is skipped for the rest of the run without requesting buffers.
    if (m_bFailed)
        return VFW_E_RUNTIME_ERROR;
    ComPtr<IMediaSample> copy;
    // With flags 0 this waits for a free buffer, and outputs are served one after another, so a
    // slow output holds up the rest.
    HRESULT hr = GetDeliveryBuffer(copy.GetAddressOf(), nullptr, nullptr, 0);
    if (SUCCEEDED(hr))
        hr = CopySample(pSample, copy.Get());
    if (SUCCEEDED(hr))
        hr = Deliver(copy.Get());
    // Only when ReportStreamingError returns true does the output latch its failure; other
    // results, such as S_FALSE, go back to Receive unchanged.
    if (hr != S_OK && m_pTee->ReportStreamingError(hr)) {
        m_bFailed = true;
        return VFW_E_RUNTIME_ERROR;
    }
    return hr;
}

// ---------------------------------------------------------------------------
// Filter

CInfTee::CInfTee(IUnknown* pUnk, HRESULT* phr)
    : CBaseFilter(L"Infinite Pin Tee", pUnk, &m_lock, CLSID_InfTee)
    , m_input(this, &m_lock, phr)
    , m_outputs(std::make_shared<const OutputList>())
{
    // The tee starts with its input and one free output.
    EnsureFreeOutput();
}

CInfTee::~CInfTee() = default;

int CInfTee::GetPinCount()
{
    std::lock_guard lock(m_pinLock);
    return 1 + static_cast<int>(m_outputPins.size());
}

CBasePin* CInfTee::GetPin(int n)
{
    if (n == 0)
        return &m_input;
    std::lock_guard lock(m_pinLock);
    // Index 0 is the input, and 1 to N are the outputs in creation order.
    return n > 0 && n <= static_cast<int>(m_outputPins.size()) ? m_outputPins[n - 1].get() : nullptr;
}

void CInfTee::EnsureFreeOutput()
{
    std::lock_guard lock(m_pinLock);
    // At most one unconnected output exists at a time, so any free one ends the search.
    for (const auto& out : m_outputPins)
        if (!out->IsConnected())
            return;
    // Names follow the count: with two outputs, the new one is Output3.
    const std::wstring name = L"Output" + std::to_wstring(m_outputPins.size() + 1);
    HRESULT hr = S_OK;
    auto pin = std::make_unique<CInfTeeOutputPin>(this, &m_lock, &hr, name.c_str());
    // If construction fails, the pin list and the snapshot stay as they were.
    if (FAILED(hr))
        return;
    m_outputPins.push_back(std::move(pin));
    // A new snapshot is built rather than the old one changed, because streaming threads may still
    // be iterating the old copy they hold. Outputs are never removed, so the raw pointers stay
    // valid as long as the tee lives.
    auto snapshot = std::make_shared<OutputList>();
    for (const auto& out : m_outputPins)
        snapshot->push_back(out.get());
    m_outputs = std::move(snapshot);
    IncrementPinVersion();
}

std::shared_ptr<const CInfTee::OutputList> CInfTee::Outputs() const
{
    std::lock_guard lock(m_pinLock);
    // Only the copy of the pointer needs the lock; callers then iterate without it.
    return m_outputs;
}

HRESULT CreateInfTee(IUnknown* pUnk, REFIID riid, void** ppv)
{
    return CreateComObject<CInfTee>(pUnk, riid, ppv);
}
