/*
 * Implements a push source filter in three parts. CSource owns a list of CSourceStream output
 * pins, each running a worker thread that fills and delivers samples, and CSourceSeeking turns
 * IMediaSeeking calls into seeks on the CSource. Pins drive their worker through CallWorker
 * requests: Active creates the thread and sends CMD_INIT then CMD_RUN, while Inactive sends
 * CMD_STOP then CMD_EXIT. CSource::Seek flushes and stops every stream, lets OnSeek move the
 * reader, then stores the new segment and restarts each stream. Positions, duration and rate live
 * in CSource under its state lock.
 */
#include "platform/dshow/SourceStream.h"

#include "platform/com/Trace.h"

#include <algorithm>

// ---------------------------------------------------------------------------
// CSourceStream

CSourceStream::CSourceStream(
    const wchar_t* pObjectName, HRESULT* phr, CBaseFilter* pFilter, CCritSec* pLock, LPCWSTR pName)
    : CAMThread(phr)
    , CBaseOutputPin(pObjectName, pFilter, pLock, phr, pName)
{ }

CSourceStream::~CSourceStream() = default;

HRESULT CSourceStream::Active()
{
    // The base pin is activated before the worker starts, and deactivated again below if the
    // worker cannot be started.
    RETURN_IF_FAILED(CBaseOutputPin::Active());
    // Cleared before the thread starts, since a value left by the last Inactive would end the
    // first run at once.
    m_bStopRequested = false;
    // A failed Create gives E_FAIL; otherwise this is the worker's reply to CMD_INIT, which is
    // OnThreadCreate's result.
    HRESULT hr = Create() ? static_cast<HRESULT>(CallWorker(CMD_INIT)) : E_FAIL;
    if (SUCCEEDED(hr))
        hr = static_cast<HRESULT>(CallWorker(CMD_RUN));
    if (FAILED(hr)) {
        CallWorker(CMD_EXIT); // fails at once when OnThreadCreate ended the thread
        Close();
        CBaseOutputPin::Inactive();
    }
    return hr;
}

HRESULT CSourceStream::Inactive()
{
    // Set first so the worker's loop ends at its next check instead of starting another sample.
    m_bStopRequested = true;
    OnStopRequested();
    // Decommitting releases a worker blocked in GetDeliveryBuffer.
    const HRESULT hr = CBaseOutputPin::Inactive();
    // There is no thread when Active failed, since it closed it then; only the base pin is
    // deactivated.
    if (ThreadExists()) {
        // CMD_STOP is answered once the run loop has returned, then CMD_EXIT has the worker run
        // OnThreadDestroy and end.
        CallWorker(CMD_STOP);
        CallWorker(CMD_EXIT);
        Close();
    }
    return hr;
}

void CSourceStream::StopStreaming()
{
    m_bStopRequested = true;
    OnStopRequested();
    // CMD_STOP is answered by ThreadProc only after DoBufferProcessingLoop has returned.
    CallWorker(CMD_STOP);
}

HRESULT CSourceStream::StartStreaming()
{
    m_bStopRequested = false;
    return static_cast<HRESULT>(CallWorker(CMD_RUN));
}

HRESULT CSourceStream::BeginSeek()
{
    // Without a worker nothing is streaming, so there is nothing to flush or stop.
    if (!ThreadExists())
        return S_OK;
    // The flush first: it releases a renderer that holds the worker in Receive.
    const HRESULT hr = DeliverBeginFlush();
    StopStreaming();
    // An unconnected pin has nobody to flush, which does not fail the seek.
    return hr == VFW_E_NOT_CONNECTED ? S_OK : hr;
}

HRESULT CSourceStream::EndSeek(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate)
{
    {
        // The segment is stored even without a worker, so the next run opens its segment at the
        // new position.
        CAutoLock lock(&m_segmentLock);
        m_tStart = tStart;
        m_tStop = tStop;
        m_dRate = dRate;
    }
    if (!ThreadExists())
        return S_OK;
    const HRESULT hrFlush = DeliverEndFlush();
    const HRESULT hr = StartStreaming();
    // A failed restart outranks a flush error, and an unconnected pin again counts as success.
    return FAILED(hr) ? hr : (hrFlush == VFW_E_NOT_CONNECTED ? S_OK : hrFlush);
}

void CSourceStream::SetSegmentStop(REFERENCE_TIME tStop)
{
    CAutoLock lock(&m_segmentLock);
    m_tStop = tStop;
}

DWORD CSourceStream::ThreadProc()
{
    // The first request is CMD_INIT; OnThreadCreate's failure ends the thread.
    if (GetRequest() != CMD_INIT) {
        // Any other first request is refused and the thread ends.
        Reply(static_cast<DWORD>(E_UNEXPECTED));
        return 1;
    }
    const HRESULT hrCreate = OnThreadCreate();
    Reply(static_cast<DWORD>(hrCreate));
    if (FAILED(hrCreate))
        return 1;

    for (;;) {
        switch (GetRequest()) {
        case CMD_RUN:
            Reply(S_OK);
            DoBufferProcessingLoop();
            break; // the request that ended the run is answered here
        case CMD_EXIT:
            Reply(static_cast<DWORD>(OnThreadDestroy()));
            return 0;
        default: // CMD_STOP: the run has ended
            Reply(S_OK);
            break;
        }
    }
}

void CSourceStream::DoBufferProcessingLoop()
{
    // Each run opens with a new segment carrying the start, stop and rate last set through EndSeek
    // or SetSegmentStop.
    DeliverNewSegment(CurrentStartTime(), CurrentStopTime(), CurrentRate());
    HRESULT hr = OnThreadStartPlay();
    if (FAILED(hr)) {
        m_pFilter->ReportStreamingError(hr);
        return;
    }
    // Only the first sample of each run is marked as a discontinuity, so samples after a seek are
    // not taken as continuing the old ones.
    bool discontinuity = true;
    // CheckRequest sees a pending CMD_STOP or CMD_EXIT without taking it; ThreadProc then reads
    // and answers it.
    while (!m_bStopRequested && !CheckRequest(nullptr)) {
        ComPtr<IMediaSample> sample;
        hr = GetDeliveryBuffer(sample.GetAddressOf(), nullptr, nullptr, 0);
        if (FAILED(hr)) {
            m_pFilter->ReportStreamingError(hr); // a decommit while stopping is a refusal
            return;
        }
        hr = FillBuffer(sample.Get());
        if (m_bStopRequested)
            return; // whatever FillBuffer made of the stop, nothing more goes out
        // S_FALSE from FillBuffer means the data has ended: the sample is dropped and end of
        // stream goes downstream.
        if (hr == S_FALSE) {
            sample = nullptr;
            DeliverEndOfStream();
            return;
        }
        if (FAILED(hr)) {
            KESTRA_TRACE(
                "source", "%ls: FillBuffer failed (0x%08x)", Name().c_str(), static_cast<unsigned>(hr));
            m_pFilter->ReportStreamingError(hr);
            return;
        }
        if (discontinuity) {
            sample->SetDiscontinuity(TRUE);
            discontinuity = false;
        }
        hr = Deliver(sample.Get());
        if (hr != S_OK) {
            // S_FALSE (flushing, or no more wanted) and refusals end the run quietly.
            m_pFilter->ReportStreamingError(hr);
            return;
        }
    }
}

// ---------------------------------------------------------------------------
// CSource

CSource::CSource(const wchar_t* pName, IUnknown* pUnk, REFCLSID clsid, HRESULT* phr)
    : CBaseFilter(pName, pUnk, &m_cStateLock, clsid, phr)
{ }

CSource::~CSource() = default;

int CSource::GetPinCount()
{
    return StreamCount();
}

CBasePin* CSource::GetPin(int n)
{
    return Stream(n);
}

CSourceStream* CSource::Stream(int n) const
{
    // Out-of-range indices, negative ones included, give null rather than failing.
    return n >= 0 && n < StreamCount() ? m_paStreams[static_cast<size_t>(n)].get() : nullptr;
}

void CSource::AddStream(std::unique_ptr<CSourceStream> pin)
{
    CAutoLock lock(&m_cStateLock);
    m_paStreams.push_back(std::move(pin));
    // Raising the pin version lets pin enumerators made before the change notice it.
    IncrementPinVersion();
}

HRESULT CSource::RemovePin(CSourceStream* pPin)
{
    CAutoLock lock(&m_cStateLock);
    // Pins may be removed only while stopped, when no worker is running.
    if (!IsStopped())
        return VFW_E_NOT_STOPPED;
    const auto found = std::find_if(
        m_paStreams.begin(), m_paStreams.end(), [pPin](const auto& stream) { return stream.get() == pPin; });
    if (found == m_paStreams.end())
        return E_INVALIDARG;
    // Both ends are disconnected so the peer keeps no link to a pin that the erase below destroys.
    if (IPin* peer = pPin->GetConnected()) {
        peer->Disconnect();
        pPin->Disconnect();
    }
    m_paStreams.erase(found);
    IncrementPinVersion();
    return S_OK;
}

HRESULT CSource::Seek(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate)
{
    CAutoLock lock(&m_cStateLock);
    HRESULT hr = S_OK;
    // Every stream is stopped before the reader moves, so no worker delivers from the old
    // position; the first failure is kept, but the remaining streams are still stopped.
    for (const auto& stream : m_paStreams) {
        const HRESULT hrPin = stream->BeginSeek();
        if (FAILED(hrPin) && SUCCEEDED(hr))
            hr = hrPin;
    }
    // OnSeek runs with all workers stopped; the base version accepts every seek.
    const HRESULT hrSeek = OnSeek(tStart, tStop, dRate);
    if (SUCCEEDED(hrSeek)) {
        m_tCurrent = tStart;
        m_tStop = tStop;
        m_dRate = dRate;
    }
    for (const auto& stream : m_paStreams) {
        // On a failed OnSeek each stream restarts with its own previous segment, so playback
        // resumes where it was.
        const HRESULT hrPin = SUCCEEDED(hrSeek)
            ? stream->EndSeek(tStart, tStop, dRate)
            : stream->EndSeek(stream->CurrentStartTime(), stream->CurrentStopTime(), stream->CurrentRate());
        if (FAILED(hrPin) && SUCCEEDED(hr))
            hr = hrPin;
    }
    // OnSeek's failure wins over any stream error.
    return FAILED(hrSeek) ? hrSeek : hr;
}

HRESULT CSource::OnSeek(REFERENCE_TIME, REFERENCE_TIME, double)
{
    return S_OK;
}

void CSource::SetDuration(REFERENCE_TIME tDuration)
{
    CAutoLock lock(&m_cStateLock);
    m_tDuration = tDuration;
    // A new duration also becomes the stop position, for the filter and every stream.
    SetStopPosition(tDuration);
}

void CSource::SetStopPosition(REFERENCE_TIME tStop)
{
    CAutoLock lock(&m_cStateLock);
    m_tStop = tStop;
    for (const auto& stream : m_paStreams)
        stream->SetSegmentStop(tStop);
}

void CSource::SetRate(double dRate)
{
    CAutoLock lock(&m_cStateLock);
    m_dRate = dRate;
}

REFERENCE_TIME CSource::Duration() const
{
    CAutoLock lock(&m_cStateLock);
    return m_tDuration;
}

REFERENCE_TIME CSource::CurrentPosition() const
{
    CAutoLock lock(&m_cStateLock);
    return m_tCurrent;
}

REFERENCE_TIME CSource::StopPosition() const
{
    CAutoLock lock(&m_cStateLock);
    return m_tStop;
}

double CSource::Rate() const
{
    CAutoLock lock(&m_cStateLock);
    return m_dRate;
}

// ---------------------------------------------------------------------------
// CSourceSeeking

namespace {

// The current position is not among these, as GetCurrentPosition answers E_NOTIMPL.
constexpr DWORD kSourceSeekingCaps = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards
    | AM_SEEKING_CanSeekBackwards | AM_SEEKING_CanGetStopPos | AM_SEEKING_CanGetDuration;

} // namespace

CSourceSeeking::CSourceSeeking(CSource* pSource)
    : m_pSource(pSource)
{ }

HRESULT CSourceSeeking::GetCapabilities(DWORD* pCapabilities)
{
    if (!pCapabilities)
        return E_POINTER;
    *pCapabilities = kSourceSeekingCaps;
    return S_OK;
}

HRESULT CSourceSeeking::CheckCapabilities(DWORD* pCapabilities)
{
    if (!pCapabilities)
        return E_POINTER;
    // S_FALSE when any asked-for bit lies outside the set: CanSeekAbsolute alone gives S_OK, and
    // adding any bit not listed above gives S_FALSE.
    return (*pCapabilities & ~kSourceSeekingCaps) == 0 ? S_OK : S_FALSE;
}

HRESULT CSourceSeeking::GetDuration(LONGLONG* pDuration)
{
    if (!pDuration)
        return E_POINTER;
    *pDuration = m_pSource->Duration();
    return S_OK;
}

HRESULT CSourceSeeking::GetStopPosition(LONGLONG* pStop)
{
    if (!pStop)
        return E_POINTER;
    *pStop = m_pSource->StopPosition();
    return S_OK;
}

HRESULT CSourceSeeking::GetCurrentPosition(LONGLONG*)
{
    return E_NOTIMPL;
}

HRESULT CSourceSeeking::SetPositions(
    LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop, DWORD dwStopFlags)
{
    // Only the positioning bits choose the mode; AM_SEEKING_ReturnTime is tested on the full flags
    // below.
    const DWORD currentHow = dwCurrentFlags & AM_SEEKING_PositioningBitsMask;
    const DWORD stopHow = dwStopFlags & AM_SEEKING_PositioningBitsMask;
    if ((currentHow != AM_SEEKING_NoPositioning && !pCurrent)
        || (stopHow != AM_SEEKING_NoPositioning && !pStop))
        return E_POINTER;
    // A source knows where it reads, not where playback is: the current
    // position is only ever given absolutely.
    if (currentHow != AM_SEEKING_NoPositioning && currentHow != AM_SEEKING_AbsolutePositioning)
        return E_INVALIDARG;

    // The state lock is held across reading the positions, seeking and returning the new values,
    // so they all see one state.
    CAutoLock lock(m_pSource->pStateLock());
    const REFERENCE_TIME current
        = currentHow == AM_SEEKING_AbsolutePositioning ? *pCurrent : m_pSource->CurrentPosition();
    REFERENCE_TIME stop = m_pSource->StopPosition();
    // With current 10 and stop 50, absolute 70 gives 70, relative 20 gives 70 and incremental 20
    // gives 30. A relative change to a stop of MAX_TIME leaves it there.
    if (stopHow == AM_SEEKING_AbsolutePositioning)
        stop = *pStop;
    else if (stopHow == AM_SEEKING_RelativePositioning && stop != MAX_TIME)
        stop += *pStop;
    else if (stopHow == AM_SEEKING_IncrementalPositioning)
        stop = current + *pStop;
    // A negative start or a stop before the start is refused before anything moves.
    if (current < 0 || stop < current)
        return E_INVALIDARG;

    HRESULT hr = S_OK;
    // A new current position means a full seek at the present rate; a stop alone only moves the
    // segment end.
    if (currentHow != AM_SEEKING_NoPositioning)
        hr = m_pSource->Seek(current, stop, m_pSource->Rate());
    else if (stopHow != AM_SEEKING_NoPositioning)
        m_pSource->SetStopPosition(stop);
    // Times are written back only on success and only where ReturnTime is set, with the values the
    // source now holds.
    if (SUCCEEDED(hr) && pCurrent && (dwCurrentFlags & AM_SEEKING_ReturnTime))
        *pCurrent = m_pSource->CurrentPosition();
    if (SUCCEEDED(hr) && pStop && (dwStopFlags & AM_SEEKING_ReturnTime))
        *pStop = m_pSource->StopPosition();
    return hr;
}

HRESULT CSourceSeeking::GetPositions(LONGLONG* pCurrent, LONGLONG* pStop)
{
    CAutoLock lock(m_pSource->pStateLock());
    if (pCurrent)
        *pCurrent = m_pSource->CurrentPosition();
    if (pStop)
        *pStop = m_pSource->StopPosition();
    return S_OK;
}

HRESULT CSourceSeeking::GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest)
{
    if (pEarliest)
        *pEarliest = 0;
    // All of the duration counts as available, from zero.
    if (pLatest)
        *pLatest = m_pSource->Duration();
    return S_OK;
}

HRESULT CSourceSeeking::SetRate(double dRate)
{
    // Zero and negative rates are refused; the stored rate reaches the streams only with the next
    // seek.
    if (dRate <= 0)
        return E_INVALIDARG;
    m_pSource->SetRate(dRate);
    return S_OK;
}

HRESULT CSourceSeeking::GetRate(double* pdRate)
{
    if (!pdRate)
        return E_POINTER;
    *pdRate = m_pSource->Rate();
    return S_OK;
}

HRESULT CSourceSeeking::GetPreroll(LONGLONG* pllPreroll)
{
    if (!pllPreroll)
        return E_POINTER;
    *pllPreroll = 0;
    return S_OK;
}
