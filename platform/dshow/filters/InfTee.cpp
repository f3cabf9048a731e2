#include "platform/dshow/filters/InfTee.h"

#include "platform/com/ComPtr.h"
#include "platform/dshow/ClassRegistry.h"
#include "platform/dshow/MediaType.h"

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
    if (length > to->GetSize())
        return VFW_E_BUFFER_OVERFLOW;
    std::memcpy(target, source, static_cast<size_t>(length));
    RETURN_IF_FAILED(to->SetActualDataLength(length));

    REFERENCE_TIME start = 0, stop = 0;
    const HRESULT timed = from->GetTime(&start, &stop);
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
    to->SetSyncPoint(from->IsSyncPoint() == S_OK);
    to->SetPreroll(from->IsPreroll() == S_OK);
    to->SetDiscontinuity(from->IsDiscontinuity() == S_OK);
    AM_MEDIA_TYPE* type = nullptr;
    if (from->GetMediaType(&type) == S_OK && type) {
        to->SetMediaType(type);
        DeleteMediaType(type);
    }
    return S_OK;
}

} // namespace

// ---------------------------------------------------------------------------
// Input

CInfTeeInputPin::CInfTeeInputPin(CInfTee* tee, CCritSec* lock, HRESULT* phr)
    : CBaseInputPin(L"Tee input", tee, lock, phr, L"Input")
    , tee_(tee)
{ }

HRESULT CInfTeeInputPin::CheckMediaType(const CMediaType* type)
{
    // A new input type must suit what the outputs already feed.
    // The snapshot is held for the whole loop: the range of a for statement
    // does not keep a temporary shared_ptr alive past its initialisation.
    const auto outputs = tee_->outputs();
    for (CInfTeeOutputPin* out : *outputs)
        if (IPin* peer = out->GetConnected(); peer && peer->QueryAccept(type) != S_OK)
            return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
}

HRESULT CInfTeeInputPin::Receive(IMediaSample* sample)
{
    const HRESULT checked = CBaseInputPin::Receive(sample);
    if (checked != S_OK)
        return checked;
    HRESULT refused = S_OK;
    bool anyConnected = false, anyAccepted = false;
    const auto outputs = tee_->outputs();
    for (CInfTeeOutputPin* out : *outputs) {
        if (!out->IsConnected())
            continue;
        anyConnected = true;
        const HRESULT hr = out->DeliverSample(sample);
        if (hr == S_OK)
            anyAccepted = true;
        else if (refused == S_OK)
            refused = hr;
    }
    return !anyConnected || anyAccepted ? S_OK : refused;
}

HRESULT CInfTeeInputPin::EndOfStream()
{
    // Not while stopped or flushing: the stream it would end is gone.
    if (const HRESULT streaming = CheckStreaming(); streaming != S_OK)
        return streaming;
    HRESULT result = S_OK;
    const auto outputs = tee_->outputs();
    for (CInfTeeOutputPin* out : *outputs)
        if (out->IsConnected()) {
            const HRESULT hr = out->DeliverEndOfStream();
            if (FAILED(hr) && SUCCEEDED(result))
                result = hr;
        }
    return result;
}

HRESULT CInfTeeInputPin::BeginFlush()
{
    RETURN_IF_FAILED(CBaseInputPin::BeginFlush());
    const auto outputs = tee_->outputs();
    for (CInfTeeOutputPin* out : *outputs)
        if (out->IsConnected())
            out->DeliverBeginFlush();
    return S_OK;
}

HRESULT CInfTeeInputPin::EndFlush()
{
    const auto outputs = tee_->outputs();
    for (CInfTeeOutputPin* out : *outputs)
        if (out->IsConnected())
            out->DeliverEndFlush();
    return CBaseInputPin::EndFlush();
}

HRESULT CInfTeeInputPin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate)
{
    CBaseInputPin::NewSegment(start, stop, rate);
    const auto outputs = tee_->outputs();
    for (CInfTeeOutputPin* out : *outputs)
        if (out->IsConnected())
            out->DeliverNewSegment(start, stop, rate);
    return S_OK;
}

// ---------------------------------------------------------------------------
// Outputs

CInfTeeOutputPin::CInfTeeOutputPin(CInfTee* tee, CCritSec* lock, HRESULT* phr, const wchar_t* name)
    : CBaseOutputPin(L"Tee output", tee, lock, phr, name)
    , tee_(tee)
{ }

HRESULT CInfTeeOutputPin::CheckMediaType(const CMediaType* type)
{
    if (!tee_->input_.IsConnected())
        return VFW_E_NOT_CONNECTED;
    return *type == tee_->input_.CurrentMediaType() ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CInfTeeOutputPin::GetMediaType(int position, CMediaType* type)
{
    if (position < 0)
        return E_INVALIDARG;
    if (!tee_->input_.IsConnected())
        return VFW_E_NOT_CONNECTED;
    if (position > 0)
        return VFW_S_NO_MORE_ITEMS;
    *type = tee_->input_.CurrentMediaType();
    return S_OK;
}

HRESULT CInfTeeOutputPin::DecideAllocator(IMemInputPin* pin, IMemAllocator** allocator)
{
    // Sharing the upstream allocator read-only: every branch sees the same
    // buffer and nothing is copied.
    if (IMemAllocator* upstream = tee_->input_.Allocator();
        upstream && SUCCEEDED(pin->NotifyAllocator(upstream, TRUE))) {
        shared_ = true;
        *allocator = upstream;
        upstream->AddRef();
        return S_OK;
    }
    shared_ = false;
    return CBaseOutputPin::DecideAllocator(pin, allocator);
}

HRESULT CInfTeeOutputPin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request)
{
    IMemAllocator* upstream = tee_->input_.Allocator();
    if (!upstream)
        return VFW_E_NO_ALLOCATOR;
    ALLOCATOR_PROPERTIES in {};
    RETURN_IF_FAILED(upstream->GetProperties(&in));
    request->cBuffers = std::max<LONG>(in.cBuffers, std::max<LONG>(request->cBuffers, 1));
    request->cbBuffer = std::max(in.cbBuffer, request->cbBuffer);
    request->cbAlign = std::max<LONG>(1, in.cbAlign);
    ALLOCATOR_PROPERTIES actual {};
    RETURN_IF_FAILED(allocator->SetProperties(request, &actual));
    return actual.cbBuffer < request->cbBuffer ? E_FAIL : S_OK;
}

HRESULT CInfTeeOutputPin::CompleteConnect(IPin* receivePin)
{
    RETURN_IF_FAILED(CBaseOutputPin::CompleteConnect(receivePin));
    tee_->ensureFreeOutput();
    return S_OK;
}

HRESULT CInfTeeOutputPin::BreakConnect()
{
    shared_ = false;
    return CBaseOutputPin::BreakConnect();
}

HRESULT CInfTeeOutputPin::DeliverSample(IMediaSample* sample)
{
    if (shared_)
        return m_pInputPin->Receive(sample);
    ComPtr<IMediaSample> copy;
    RETURN_IF_FAILED(GetDeliveryBuffer(copy.GetAddressOf(), nullptr, nullptr, 0));
    RETURN_IF_FAILED(CopySample(sample, copy.Get()));
    return Deliver(copy.Get());
}

// ---------------------------------------------------------------------------
// Filter

CInfTee::CInfTee(IUnknown* outer, HRESULT* phr)
    : CBaseFilter(L"Infinite Pin Tee", outer, &filterLock_, CLSID_InfTee)
    , input_(this, &filterLock_, phr)
    , outputs_(std::make_shared<const Outputs>())
{
    ensureFreeOutput();
}

CInfTee::~CInfTee() = default;

int CInfTee::GetPinCount()
{
    std::lock_guard lock(pinLock_);
    return 1 + static_cast<int>(outputPins_.size());
}

CBasePin* CInfTee::GetPin(int n)
{
    if (n == 0)
        return &input_;
    std::lock_guard lock(pinLock_);
    return n > 0 && n <= static_cast<int>(outputPins_.size()) ? outputPins_[n - 1].get() : nullptr;
}

void CInfTee::ensureFreeOutput()
{
    std::lock_guard lock(pinLock_);
    for (const auto& out : outputPins_)
        if (!out->IsConnected())
            return;
    const std::wstring name = L"Output" + std::to_wstring(outputPins_.size() + 1);
    HRESULT hr = S_OK;
    auto pin = std::make_unique<CInfTeeOutputPin>(this, &filterLock_, &hr, name.c_str());
    if (FAILED(hr))
        return;
    outputPins_.push_back(std::move(pin));
    auto snapshot = std::make_shared<Outputs>();
    for (const auto& out : outputPins_)
        snapshot->push_back(out.get());
    outputs_ = std::move(snapshot);
    IncrementPinVersion();
}

std::shared_ptr<const CInfTee::Outputs> CInfTee::outputs() const
{
    std::lock_guard lock(pinLock_);
    return outputs_;
}

HRESULT CreateInfTee(IUnknown* outer, REFIID riid, void** object)
{
    return CreateComObject<CInfTee>(outer, riid, object);
}
