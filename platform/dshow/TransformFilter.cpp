/*
 * Implements a filter with one input and one output pin that passes each media sample to a
 * subclass's Transform and delivers the result. Both pins share the filter lock m_csFilter.
 * Samples and end of stream enter through the input pin under m_csReceive, which Stop and Pause
 * also take, so a state change waits for a Receive in progress. For each sample the filter takes a
 * buffer from the output pin's allocator, gives it the input's times and flags, calls Transform
 * and delivers it. Flushes, new segments and end of stream go straight downstream, and each pin
 * forwards connection and media-type questions to the filter's virtual hooks.
 */
#include "platform/dshow/TransformFilter.h"

#include "platform/com/Trace.h"

#include <cwchar>

// ---------------------------------------------------------------------------
// CTransformFilter

CTransformFilter::CTransformFilter(const wchar_t* pName, IUnknown* pUnk, REFCLSID clsid)
    : CBaseFilter(pName, pUnk, &m_csFilter, clsid)
{ }

CTransformFilter::~CTransformFilter() = default;

int CTransformFilter::GetPinCount()
{
    return 2;
}

// Pins are created on first use, the output only if the input succeeded. On any failure both are
// reset and nullptr is returned, so the next call tries again.
CBasePin* CTransformFilter::GetPin(int n)
{
    if (!m_pInput) {
        HRESULT hr = S_OK;
        m_pInput = std::make_unique<CTransformInputPin>(L"Transform input pin", this, &hr, L"XForm In");
        if (SUCCEEDED(hr))
            m_pOutput
                = std::make_unique<CTransformOutputPin>(L"Transform output pin", this, &hr, L"XForm Out");
        if (FAILED(hr)) {
            m_pOutput.reset();
            m_pInput.reset();
            return nullptr;
        }
    }
    switch (n) {
    case 0:
        return m_pInput.get();
    case 1:
        return m_pOutput.get();
    default:
        return nullptr;
    }
}

HRESULT CTransformFilter::FindPin(LPCWSTR Id, IPin** ppPin)
{
    if (!Id || !ppPin)
        return E_POINTER;
    CBasePin* pin = nullptr;
    // The short ids In and Out map to the input and the output; every other id goes to
    // CBaseFilter::FindPin.
    if (std::wcscmp(Id, L"In") == 0)
        pin = GetPin(0);
    else if (std::wcscmp(Id, L"Out") == 0)
        pin = GetPin(1);
    if (pin)
        return GetInterface(static_cast<IPin*>(pin), reinterpret_cast<void**>(ppPin));
    return CBaseFilter::FindPin(Id, ppPin);
}

HRESULT CTransformFilter::Stop()
{
    CAutoLock filterLock(&m_csFilter);
    if (m_State == State_Stopped)
        return S_OK;
    // With a pin missing or unconnected, nothing was streamed, so only the state and the
    // end-of-stream flag are reset.
    if (!m_pInput || !m_pInput->IsConnected() || !m_pOutput->IsConnected()) {
        m_State = State_Stopped;
        m_bEOSDelivered = false;
        return S_OK;
    }
    // Decommitting the input's allocator first makes the upstream producer's
    // GetBuffer fail, so no new Receive starts while we wait for the
    // receive lock.
    m_pInput->Inactive();
    CAutoLock receiveLock(&m_csReceive);
    m_pOutput->Inactive();
    // When StopStreaming fails, m_State keeps its old value and the failure is returned, although
    // both pins are already inactive.
    const HRESULT hr = StopStreaming();
    if (SUCCEEDED(hr)) {
        m_State = State_Stopped;
        m_bEOSDelivered = false;
    }
    return hr;
}

HRESULT CTransformFilter::Pause()
{
    CAutoLock filterLock(&m_csFilter);
    HRESULT hr = S_OK;
    if (m_State == State_Paused) {
        // nothing to do
    } else if (!m_pInput || !m_pInput->IsConnected()) {
        // Nothing will ever arrive: let downstream complete.
        if (m_pOutput && !m_bEOSDelivered) {
            // Delivered once per stop. Only Stop clears m_bEOSDelivered, so pausing again after
            // running does not send end of stream a second time.
            m_pOutput->DeliverEndOfStream();
            m_bEOSDelivered = true;
        }
        m_State = State_Paused;
    } else if (!m_pOutput->IsConnected()) {
        // An unconnected output has nowhere to deliver to, so the filter pauses without starting
        // streaming.
        m_State = State_Paused;
    } else {
        const bool starting = m_State == State_Stopped;
        // StartStreaming runs only on the step from stopped to paused, and under the receive lock
        // so no Receive overlaps it.
        if (starting) {
            CAutoLock receiveLock(&m_csReceive);
            hr = StartStreaming();
        }
        if (SUCCEEDED(hr)) {
            hr = CBaseFilter::Pause();
            if (FAILED(hr) && starting) {
                // Undo the half-done start, so a later Stop is not needed to balance it.
                m_pInput->Inactive();
                m_pOutput->Inactive();
                CAutoLock receiveLock(&m_csReceive);
                StopStreaming();
            }
        }
    }
    // Cleared on every Pause, so the first output afterwards carries no earlier skip, and a new
    // drop can send EC_QUALITY_CHANGE again.
    m_bSampleSkipped = false;
    m_bQualityChanged = false;
    KESTRA_TRACE("filter", "%ls pause: 0x%08x", m_Name.c_str(), static_cast<unsigned>(hr));
    return hr;
}

HRESULT CTransformFilter::Transform(IMediaSample*, IMediaSample*)
{
    // A subclass that keeps the default Receive must override this; the default rejects every
    // media sample.
    return E_UNEXPECTED;
}

HRESULT CTransformFilter::StartStreaming()
{
    return S_OK;
}

HRESULT CTransformFilter::StopStreaming()
{
    return S_OK;
}

HRESULT CTransformFilter::AlterQuality(Quality)
{
    // S_FALSE means the filter did not handle the message, which makes the output pin's Notify
    // pass it upstream.
    return S_FALSE;
}

HRESULT CTransformFilter::SetMediaType(PIN_DIRECTION, const CMediaType*)
{
    return S_OK;
}

HRESULT CTransformFilter::CheckConnect(PIN_DIRECTION, IPin*)
{
    return S_OK;
}

HRESULT CTransformFilter::BreakConnect(PIN_DIRECTION)
{
    return S_OK;
}

HRESULT CTransformFilter::CompleteConnect(PIN_DIRECTION, IPin*)
{
    return S_OK;
}

HRESULT CTransformFilter::InitializeOutputSample(IMediaSample* pSample, IMediaSample** ppOutSample)
{
    const AM_SAMPLE2_PROPERTIES* const props = m_pInput->SampleProps();
    // Tells the allocator when the previous frame was skipped and when this sample is not a sync
    // point.
    DWORD flags = m_bSampleSkipped ? AM_GBF_PREVFRAMESKIPPED : 0;
    if (!(props->dwSampleFlags & AM_SAMPLE_SPLICEPOINT))
        flags |= AM_GBF_NOTASYNCPOINT;
    REFERENCE_TIME start = props->tStart;
    REFERENCE_TIME stop = props->tStop;
    const bool timeValid = props->dwSampleFlags & AM_SAMPLE_TIMEVALID;
    // A stop time is copied only together with a valid start.
    const bool stopValid = timeValid && (props->dwSampleFlags & AM_SAMPLE_STOPVALID);
    IMediaSample* out = nullptr;
    RETURN_IF_FAILED(
        m_pOutput->GetDeliveryBuffer(&out, timeValid ? &start : nullptr, stopValid ? &stop : nullptr, flags));
    out->SetTime(timeValid ? &start : nullptr, stopValid ? &stop : nullptr);
    out->SetSyncPoint((props->dwSampleFlags & AM_SAMPLE_SPLICEPOINT) ? TRUE : FALSE);
    out->SetPreroll((props->dwSampleFlags & AM_SAMPLE_PREROLL) ? TRUE : FALSE);
    // A skipped earlier sample marks this output as a discontinuity, so downstream learns of the
    // gap.
    out->SetDiscontinuity(
        (props->dwSampleFlags & AM_SAMPLE_DATADISCONTINUITY) || m_bSampleSkipped ? TRUE : FALSE);
    // An input discontinuity already reports the gap, so a pending skip is cleared here.
    if (props->dwSampleFlags & AM_SAMPLE_DATADISCONTINUITY)
        m_bSampleSkipped = false;
    LONGLONG mediaStart = 0;
    LONGLONG mediaEnd = 0;
    // Media times are copied only when GetMediaTime returns exactly S_OK.
    if (pSample->GetMediaTime(&mediaStart, &mediaEnd) == S_OK)
        out->SetMediaTime(&mediaStart, &mediaEnd);
    *ppOutSample = out;
    return S_OK;
}

HRESULT CTransformFilter::Receive(IMediaSample* pSample)
{
    // Samples on a stream other than AM_STREAM_MEDIA are delivered unchanged, without Transform.
    if (m_pInput->SampleProps()->dwStreamId != AM_STREAM_MEDIA)
        return m_pOutput->Deliver(pSample);

    IMediaSample* rawOut = nullptr;
    RETURN_IF_FAILED(InitializeOutputSample(pSample, &rawOut));
    ComPtr<IMediaSample> out;
    // Attach takes over the reference from GetDeliveryBuffer, so the output sample is released on
    // every path out.
    out.Attach(rawOut);

    HRESULT hr = Transform(pSample, out);
    // S_OK delivers the sample. S_FALSE drops it and returns S_OK, so upstream keeps sending. Any
    // other result is returned without delivering.
    if (hr == S_OK) {
        hr = m_pOutput->Deliver(out);
        m_bSampleSkipped = false;
    } else if (hr == S_FALSE) {
        // The transform dropped this sample; the next output marks the gap.
        m_bSampleSkipped = true;
        // EC_QUALITY_CHANGE is sent once per Pause, however many samples are dropped.
        if (!m_bQualityChanged) {
            NotifyEvent(EC_QUALITY_CHANGE, 0, 0);
            m_bQualityChanged = true;
        }
        return S_OK;
    }
    return hr;
}

HRESULT CTransformFilter::EndOfStream()
{
    // Without an output pin (GetPin never called) there is nothing downstream, so these return
    // S_OK.
    return m_pOutput ? m_pOutput->DeliverEndOfStream() : S_OK;
}

HRESULT CTransformFilter::BeginFlush()
{
    return m_pOutput ? m_pOutput->DeliverBeginFlush() : S_OK;
}

HRESULT CTransformFilter::EndFlush()
{
    return m_pOutput ? m_pOutput->DeliverEndFlush() : S_OK;
}

HRESULT CTransformFilter::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate)
{
    return m_pOutput ? m_pOutput->DeliverNewSegment(tStart, tStop, dRate) : S_OK;
}

// ---------------------------------------------------------------------------
// CTransformInputPin

CTransformInputPin::CTransformInputPin(
    const wchar_t* pObjectName, CTransformFilter* pTransformFilter, HRESULT* phr, LPCWSTR pName)
    : CBaseInputPin(pObjectName, pTransformFilter, &pTransformFilter->m_csFilter, phr, pName)
    , m_pTransformFilter(pTransformFilter)
{ }

HRESULT CTransformInputPin::CheckConnect(IPin* pPin)
{
    // The filter's hook is asked first; if it refuses, the base pin's checks do not run.
    RETURN_IF_FAILED(m_pTransformFilter->CheckConnect(PINDIR_INPUT, pPin));
    return CBaseInputPin::CheckConnect(pPin);
}

HRESULT CTransformInputPin::BreakConnect()
{
    // The hook's result is ignored, so the base pin always breaks the connection.
    m_pTransformFilter->BreakConnect(PINDIR_INPUT);
    return CBaseInputPin::BreakConnect();
}

HRESULT CTransformInputPin::CompleteConnect(IPin* pReceivePin)
{
    RETURN_IF_FAILED(m_pTransformFilter->CompleteConnect(PINDIR_INPUT, pReceivePin));
    return CBaseInputPin::CompleteConnect(pReceivePin);
}

HRESULT CTransformInputPin::CheckMediaType(const CMediaType* mtIn)
{
    // Any result other than S_OK refuses the type, S_FALSE included. Once the output is connected,
    // a new input type must also transform to the output's current type.
    const HRESULT hr = m_pTransformFilter->CheckInputType(mtIn);
    if (hr != S_OK)
        return hr;
    CTransformOutputPin* output = m_pTransformFilter->m_pOutput.get();
    if (output && output->IsConnected())
        return m_pTransformFilter->CheckTransform(mtIn, &output->CurrentMediaType());
    return S_OK;
}

HRESULT CTransformInputPin::SetMediaType(const CMediaType* mt)
{
    // The base pin takes the type first; if that fails, the filter's hook is not called.
    RETURN_IF_FAILED(CBaseInputPin::SetMediaType(mt));
    return m_pTransformFilter->SetMediaType(PINDIR_INPUT, mt);
}

HRESULT CTransformInputPin::CheckStreaming()
{
    // An input without a connected output refuses samples with VFW_E_NOT_CONNECTED.
    if (!m_pTransformFilter->m_pOutput->IsConnected())
        return VFW_E_NOT_CONNECTED;
    return CBaseInputPin::CheckStreaming();
}

HRESULT CTransformInputPin::Receive(IMediaSample* pSample)
{
    // The receive lock puts samples, end of stream and Stop in order; Stop takes it after the
    // input goes inactive.
    CAutoLock lock(&m_pTransformFilter->m_csReceive);
    const HRESULT hr = CBaseInputPin::Receive(pSample);
    if (hr != S_OK)
        return hr;
    return ApplyStreamingPolicy(m_pTransformFilter->Receive(pSample));
}

HRESULT CTransformInputPin::EndOfStream()
{
    CAutoLock lock(&m_pTransformFilter->m_csReceive);
    const HRESULT hr = CheckStreaming();
    if (hr != S_OK)
        return hr;
    return ApplyStreamingPolicy(m_pTransformFilter->EndOfStream());
}

HRESULT CTransformInputPin::BeginFlush()
{
    CAutoLock lock(&m_pTransformFilter->m_csFilter);
    if (!IsConnected() || !m_pTransformFilter->m_pOutput->IsConnected())
        return VFW_E_NOT_CONNECTED;
    // On BeginFlush the input pin starts flushing before the flush goes downstream; EndFlush
    // reverses the order.
    RETURN_IF_FAILED(CBaseInputPin::BeginFlush());
    return m_pTransformFilter->BeginFlush();
}

HRESULT CTransformInputPin::EndFlush()
{
    CAutoLock lock(&m_pTransformFilter->m_csFilter);
    if (!IsConnected() || !m_pTransformFilter->m_pOutput->IsConnected())
        return VFW_E_NOT_CONNECTED;
    RETURN_IF_FAILED(m_pTransformFilter->EndFlush());
    return CBaseInputPin::EndFlush();
}

HRESULT CTransformInputPin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate)
{
    // The pin records the segment itself and ignores that result, then passes the segment
    // downstream.
    CBasePin::NewSegment(tStart, tStop, dRate);
    return m_pTransformFilter->NewSegment(tStart, tStop, dRate);
}

// ---------------------------------------------------------------------------
// CTransformOutputPin

CTransformOutputPin::CTransformOutputPin(
    const wchar_t* pObjectName, CTransformFilter* pTransformFilter, HRESULT* phr, LPCWSTR pName)
    : CBaseOutputPin(pObjectName, pTransformFilter, &pTransformFilter->m_csFilter, phr, pName)
    , m_pTransformFilter(pTransformFilter)
{ }

CTransformOutputPin::~CTransformOutputPin() = default;

HRESULT CTransformOutputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    // Both seeking interfaces come from one pass-through object, created on first request under
    // the pin's lock, which works through the input pin.
    if (riid == IID_IMediaSeeking || riid == IID_IMediaPosition) {
        if (!ppv)
            return E_POINTER;
        {
            CAutoLock lock(m_pLock);
            if (!m_pPosition)
                RETURN_IF_FAILED(CreatePosPassThru(
                    GetOwner(), FALSE, m_pTransformFilter->m_pInput.get(), m_pPosition.GetAddressOf()));
        }
        return m_pPosition->QueryInterface(riid, ppv);
    }
    return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CTransformOutputPin::CheckConnect(IPin* pPin)
{
    RETURN_IF_FAILED(m_pTransformFilter->CheckConnect(PINDIR_OUTPUT, pPin));
    return CBaseOutputPin::CheckConnect(pPin);
}

HRESULT CTransformOutputPin::BreakConnect()
{
    m_pTransformFilter->BreakConnect(PINDIR_OUTPUT);
    return CBaseOutputPin::BreakConnect();
}

HRESULT CTransformOutputPin::CompleteConnect(IPin* pReceivePin)
{
    RETURN_IF_FAILED(m_pTransformFilter->CompleteConnect(PINDIR_OUTPUT, pReceivePin));
    return CBaseOutputPin::CompleteConnect(pReceivePin);
}

HRESULT CTransformOutputPin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProp)
{
    return m_pTransformFilter->DecideBufferSize(pAlloc, pProp);
}

HRESULT CTransformOutputPin::CheckMediaType(const CMediaType* mtOut)
{
    CTransformInputPin* input = m_pTransformFilter->m_pInput.get();
    // An output type can be checked only against the type of a connected input; until then every
    // type is refused.
    if (!input || !input->IsConnected())
        return E_INVALIDARG;
    return m_pTransformFilter->CheckTransform(&input->CurrentMediaType(), mtOut);
}

HRESULT CTransformOutputPin::SetMediaType(const CMediaType* pmt)
{
    RETURN_IF_FAILED(CBaseOutputPin::SetMediaType(pmt));
    return m_pTransformFilter->SetMediaType(PINDIR_OUTPUT, pmt);
}

HRESULT CTransformOutputPin::GetMediaType(int iPosition, CMediaType* pMediaType)
{
    CTransformInputPin* input = m_pTransformFilter->m_pInput.get();
    // The output offers no types before the input is connected.
    if (!input || !input->IsConnected())
        return VFW_S_NO_MORE_ITEMS;
    return m_pTransformFilter->GetMediaType(iPosition, pMediaType);
}

HRESULT CTransformOutputPin::Notify(IBaseFilter*, Quality q)
{
    const HRESULT hr = m_pTransformFilter->AlterQuality(q);
    // Only S_FALSE from AlterQuality sends the message upstream through the input pin; any other
    // result is returned as it is.
    if (hr != S_FALSE)
        return hr;
    return m_pTransformFilter->m_pInput->PassNotify(q);
}
