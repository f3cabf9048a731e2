/*
 * A DirectShow source filter with one output pin that records from a PulseAudio source. When the
 * pin goes active it opens a corked record stream; Run uncorks the stream and Pause corks it
 * again. The read callback copies whole frames into a CaptureQueue, and the base class's streaming
 * thread drains the queue in FillBuffer, stamping times from a running frame count. StopAt, or
 * loss of the source, finishes the queue, so the streaming thread delivers what is left and then
 * ends the stream. StopAt and GetInfo take PulseConnection's lock because they read the counters
 * the callback writes.
 */
#include "platform/audio/AudioCaptureFilter.h"

#include "platform/audio/AudioFormat.h"
#include "platform/audio/PulseConnection.h"
#include "platform/com/Trace.h"
#include "platform/dshow/MediaGuids.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace kestra::audio {

namespace {

// Nine rates, two channel counts and two sample sizes give the 36 capabilities of
// kCapabilityCount.
constexpr std::array<DWORD, 9> kRates = { 8000, 11025, 16000, 22050, 32000, 44100, 48000, 88200, 96000 };
constexpr int kCapabilityCount = static_cast<int>(kRates.size()) * 2 * 2;
constexpr DWORD kMinRate = 8000;
constexpr DWORD kMaxRate = 96000;
constexpr LONG kDefaultBuffers = 4;
// Audio queued for a graph that falls behind, in seconds.
constexpr DWORD kQueueSeconds = 10;
// The largest LONGLONG. As a stop frame it means no end is requested, so the limit in onRead never
// cuts a fragment.
constexpr LONGLONG kNoStop = 0x7FFFFFFFFFFFFFFF;

// Accepts 8- or 16-bit mono or stereo PCM in the rate range whose derived fields agree. For
// example, 44100 Hz stereo 16-bit needs nBlockAlign 4 and nAvgBytesPerSec 176400.
bool isCaptureFormat(const WAVEFORMATEX& format)
{
    return format.wFormatTag == WAVE_FORMAT_PCM && (format.wBitsPerSample == 8 || format.wBitsPerSample == 16)
        && (format.nChannels == 1 || format.nChannels == 2) && format.nSamplesPerSec >= kMinRate
        && format.nSamplesPerSec <= kMaxRate
        && format.nBlockAlign == format.nChannels * format.wBitsPerSample / 8
        && format.nAvgBytesPerSec == format.nSamplesPerSec * format.nBlockAlign;
}

// Compares only tag, channels, rate and bits; CheckMediaType runs isCaptureFormat first, which
// pins down block align and byte rate.
bool sameFormat(const WAVEFORMATEX& a, const WAVEFORMATEX& b)
{
    return a.wFormatTag == b.wFormatTag && a.nChannels == b.nChannels && a.nSamplesPerSec == b.nSamplesPerSec
        && a.wBitsPerSample == b.wBitsPerSample;
}

// The format of capability i: rates, then channels, then bits.
WAVEFORMATEX capabilityFormat(int i)
{
    // For example, i = 7 gives kRates[1] = 11025 Hz, (7/2)%2 = 1 so stereo, and 7%2 = 1 so 16
    // bits.
    const DWORD rate = kRates[static_cast<size_t>(i / 4)];
    const WORD channels = static_cast<WORD>(1 + (i / 2) % 2);
    const WORD bits = static_cast<WORD>(8 * (1 + i % 2));
    return makeWaveFormat(WAVE_FORMAT_PCM, rate, channels, bits);
}

} // namespace

// ---------------------------------------------------------------------------
// The pin

CAudioCapturePin::CAudioCapturePin(CAudioCaptureFilter* filter, HRESULT* phr)
    : CSourceStream(L"Audio capture pin", phr, filter, filter->pStateLock(), L"Capture")
    , m_pCapture(filter)
    , m_format(makeWaveFormat(WAVE_FORMAT_PCM, 44100, 2, 16))
{ }

// Closing here clears the stream callbacks that hold this pin's pointer. closeStream does nothing
// when no stream is open.
CAudioCapturePin::~CAudioCapturePin()
{
    closeStream();
}

HRESULT CAudioCapturePin::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (riid == IID_IAMStreamConfig)
        return GetInterface(static_cast<IAMStreamConfig*>(this), ppv);
    if (riid == IID_IAMBufferNegotiation)
        return GetInterface(static_cast<IAMBufferNegotiation*>(this), ppv);
    if (riid == IID_IAMStreamControl)
        return GetInterface(static_cast<IAMStreamControl*>(this), ppv);
    return CSourceStream::NonDelegatingQueryInterface(riid, ppv);
}

// Accepts only the current format, so a connecting peer cannot pick another one; the format
// changes only through SetFormat.
HRESULT CAudioCapturePin::CheckMediaType(const CMediaType* pmt)
{
    const WAVEFORMATEX* format = pmt ? waveFormatOf(*pmt) : nullptr;
    if (!format || *pmt->Subtype() != MEDIASUBTYPE_PCM || !isCaptureFormat(*format)
        || !sameFormat(*format, m_format))
        return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
}

HRESULT CAudioCapturePin::GetMediaType(int iPosition, CMediaType* pMediaType)
{
    if (const HRESULT hr = SingleMediaTypeAt(iPosition); hr != S_OK)
        return hr;
    *pMediaType = makeAudioType(m_format);
    return S_OK;
}

ALLOCATOR_PROPERTIES CAudioCapturePin::defaultProperties() const
{
    // Half a second per sample: a latency setting of L ms then scales it to
    // L ms through the callers' cbBuffer × 2 × L / 1000.
    const LONG half = static_cast<LONG>(m_format.nAvgBytesPerSec / 2);
    ALLOCATOR_PROPERTIES properties {};
    properties.cBuffers = kDefaultBuffers;
    // Rounds down to whole frames, never below one frame. For example, 11025 Hz stereo 16-bit
    // gives half = 22050, and 22050 % 4 = 2 leaves 22048 bytes.
    properties.cbBuffer = std::max<LONG>(half - half % m_format.nBlockAlign, m_format.nBlockAlign);
    properties.cbAlign = 1;
    properties.cbPrefix = 0;
    // A value from SuggestAllocatorProperties replaces a default only when it is positive. A
    // suggested size is rounded to whole frames the same way.
    if (m_suggested) {
        if (m_suggested->cBuffers > 0)
            properties.cBuffers = m_suggested->cBuffers;
        if (m_suggested->cbBuffer > 0)
            properties.cbBuffer = std::max<LONG>(
                m_suggested->cbBuffer - m_suggested->cbBuffer % m_format.nBlockAlign, m_format.nBlockAlign);
        if (m_suggested->cbAlign > 0)
            properties.cbAlign = m_suggested->cbAlign;
        if (m_suggested->cbPrefix > 0)
            properties.cbPrefix = m_suggested->cbPrefix;
    }
    return properties;
}

HRESULT CAudioCapturePin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* ppropInputRequest)
{
    // Only while connecting: the allocator is not committed yet.
    ALLOCATOR_PROPERTIES wanted = defaultProperties();
    // The peer can raise the count, alignment and prefix, but not the buffer size, which stays the
    // pin's frame-aligned choice.
    if (ppropInputRequest) {
        wanted.cBuffers = std::max(wanted.cBuffers, ppropInputRequest->cBuffers);
        wanted.cbAlign = std::max(wanted.cbAlign, ppropInputRequest->cbAlign);
        wanted.cbPrefix = std::max(wanted.cbPrefix, ppropInputRequest->cbPrefix);
    }
    ALLOCATOR_PROPERTIES actual {};
    const HRESULT hr = pAlloc->SetProperties(&wanted, &actual);
    if (FAILED(hr))
        return hr;
    // The allocator may grant other values than those asked for; a buffer smaller than one frame
    // could carry no audio, so the connection fails.
    return actual.cbBuffer >= m_format.nBlockAlign ? S_OK : E_FAIL;
}

HRESULT CAudioCapturePin::SetFormat(AM_MEDIA_TYPE* pmt)
{
    if (!pmt)
        return E_POINTER;
    const WAVEFORMATEX* format = waveFormatOf(*pmt);
    if (!format || pmt->subtype != MEDIASUBTYPE_PCM || !isCaptureFormat(*format))
        return VFW_E_INVALIDMEDIATYPE;
    // The type is built before the lock is taken. Under the lock the format may change only while
    // stopped, and only after a connected peer has accepted it, so a refusal leaves m_format as it
    // was.
    const CMediaType type = makeAudioType(*format);
    {
        CAutoLock lock(m_pLock);
        if (!m_pFilter->IsStopped())
            return VFW_E_NOT_STOPPED;
        if (IsConnected() && GetConnected()->QueryAccept(&type) != S_OK)
            return VFW_E_INVALIDMEDIATYPE;
        m_format = *format;
        // Only the WAVEFORMATEX part is kept, so cbSize must say that no extra bytes follow.
        m_format.cbSize = 0;
        if (!IsConnected())
            return S_OK;
    }
    // The lock has been released by now. During reconnection, CheckMediaType accepts the new
    // m_format.
    return reconnect(type);
}

HRESULT CAudioCapturePin::reconnect(const CMediaType& type)
{
    // The graph takes its own lock and then the filters' (to stop, to
    // connect): calling it with the filter lock held would invert that order.
    return m_pFilter->ReconnectPin(this, &type);
}

HRESULT CAudioCapturePin::GetFormat(AM_MEDIA_TYPE** ppmt)
{
    if (!ppmt)
        return E_POINTER;
    CAutoLock lock(m_pLock);
    const CMediaType type = makeAudioType(m_format);
    *ppmt = CreateMediaType(&type);
    return *ppmt ? S_OK : E_OUTOFMEMORY;
}

HRESULT CAudioCapturePin::GetNumberOfCapabilities(int* piCount, int* piSize)
{
    if (!piCount || !piSize)
        return E_POINTER;
    *piCount = kCapabilityCount;
    *piSize = sizeof(AUDIO_STREAM_CONFIG_CAPS);
    return S_OK;
}

HRESULT CAudioCapturePin::GetStreamCaps(int iIndex, AM_MEDIA_TYPE** ppmt, BYTE* pSCC)
{
    if (!ppmt)
        return E_POINTER;
    *ppmt = nullptr;
    // Any index outside 0 to 35 returns S_FALSE and leaves *ppmt null.
    if (iIndex < 0 || iIndex >= kCapabilityCount)
        return S_FALSE;
    const WAVEFORMATEX format = capabilityFormat(iIndex);
    const CMediaType type = makeAudioType(format);
    *ppmt = CreateMediaType(&type);
    if (!*ppmt)
        return E_OUTOFMEMORY;
    // Each capability is one fixed format, so minimum and maximum are equal. pSCC must hold the
    // piSize bytes reported by GetNumberOfCapabilities.
    if (pSCC) {
        AUDIO_STREAM_CONFIG_CAPS caps {};
        caps.guid = MEDIATYPE_Audio;
        caps.MinimumChannels = caps.MaximumChannels = format.nChannels;
        caps.ChannelsGranularity = 1;
        caps.MinimumBitsPerSample = caps.MaximumBitsPerSample = format.wBitsPerSample;
        caps.BitsPerSampleGranularity = 8;
        caps.MinimumSampleFrequency = caps.MaximumSampleFrequency = format.nSamplesPerSec;
        caps.SampleFrequencyGranularity = 1;
        std::memcpy(pSCC, &caps, sizeof caps);
    }
    return S_OK;
}

HRESULT CAudioCapturePin::SuggestAllocatorProperties(const ALLOCATOR_PROPERTIES* pprop)
{
    if (!pprop)
        return E_POINTER;
    CMediaType type;
    {
        CAutoLock lock(m_pLock);
        if (!m_pFilter->IsStopped())
            return VFW_E_WRONG_STATE;
        // Stored even while unconnected; defaultProperties applies it when buffers are next
        // agreed.
        m_suggested = *pprop;
        if (!IsConnected())
            return S_OK; // taken when the pin connects
        // The current type is copied under the lock so the reconnection can run after the lock is
        // released.
        type = m_mt;
    }
    // Buffers are agreed when the pins connect: connect again.
    return reconnect(type);
}

HRESULT CAudioCapturePin::GetAllocatorProperties(ALLOCATOR_PROPERTIES* pprop)
{
    if (!pprop)
        return E_POINTER;
    CAutoLock lock(m_pLock);
    // When connected, reports the allocator's granted values; otherwise reports what
    // DecideBufferSize would start from.
    if (m_pAllocator)
        return m_pAllocator->GetProperties(pprop);
    *pprop = defaultProperties();
    return S_OK;
}

HRESULT CAudioCapturePin::Active()
{
    if (!m_pAllocator)
        return VFW_E_NO_ALLOCATOR;
    // The properties were agreed at connection; the peer may have committed
    // the allocator already (the graph pauses downstream first).
    ALLOCATOR_PROPERTIES actual {};
    HRESULT hr = m_pAllocator->GetProperties(&actual);
    if (FAILED(hr))
        return hr;
    // The sample size is whole frames of the granted buffer. openStream uses it as the server's
    // fragment size, so it must be set before the stream is opened.
    m_sampleBytes = actual.cbBuffer - actual.cbBuffer % m_format.nBlockAlign;
    // Sized for kQueueSeconds of audio. For example, at 176400 bytes per second the queue holds
    // 1,764,000 bytes.
    m_queue = std::make_unique<CaptureQueue>(
        size_t { m_format.nAvgBytesPerSec } * kQueueSeconds, m_format.nBlockAlign);
    // Resetting the counters restarts sample times at zero each time the pin becomes active.
    m_framesDelivered = 0;
    m_lost = false;
    m_recording = false;
    m_ended = false;
    // The stream opens corked, so nothing is queued until Run calls StartRecording.
    hr = openStream();
    if (SUCCEEDED(hr))
        hr = CSourceStream::Active(); // commits the allocator, starts the worker
    // On failure the stream and the queue are both released, leaving the pin as inactive as
    // before.
    if (FAILED(hr)) {
        closeStream();
        m_queue.reset();
    }
    return hr;
}

HRESULT CAudioCapturePin::Inactive()
{
    // Cleared first so the read callback stops queuing while the base class stops the streaming
    // thread.
    m_recording = false;
    // Wakes the worker (OnStopRequested), decommits, waits for the worker.
    const HRESULT hr = CSourceStream::Inactive();
    // The queue is reset only after closeStream has cleared the callbacks, so no callback can
    // reach a freed queue.
    closeStream();
    m_queue.reset();
    return hr;
}

// Closing the queue makes a pending read return 0, letting FillBuffer end while stopping.
void CAudioCapturePin::OnStopRequested()
{
    if (m_queue)
        m_queue->close();
}

HRESULT CAudioCapturePin::StartRecording()
{
    // Set before uncorking so the first data the server sends is queued.
    m_recording = true;
    return cork(false);
}

HRESULT CAudioCapturePin::StopRecording()
{
    m_recording = false;
    return cork(true);
}

HRESULT CAudioCapturePin::openStream()
{
    PulseConnection& connection = PulseConnection::instance();
    PulseConnection::Lock lock(connection);
    pa_context* context = connection.context();
    if (!context)
        return E_FAIL;
    const pa_sample_spec spec = sampleSpecOf(m_format);
    m_stream = pa_stream_new(context, "Recording", &spec, nullptr);
    if (!m_stream)
        return E_FAIL;
    m_framesRecorded = 0;
    // Both counters are reset before the callbacks are installed, because onRead compares them.
    m_stopFrame = kNoStop;
    pa_stream_set_read_callback(m_stream, &CAudioCapturePin::onRead, this);
    pa_stream_set_state_callback(m_stream, &CAudioCapturePin::onState, this);
    pa_buffer_attr attributes;
    std::memset(&attributes, 0xFF, sizeof attributes); // the server's defaults
    // Asks the server for fragments the size of one media sample; the other fields keep the
    // server's values.
    attributes.fragsize = static_cast<uint32_t>(m_sampleBytes);
    // A removed source ends the recording instead of moving it elsewhere.
    const auto flags = static_cast<pa_stream_flags_t>(
        PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
    const std::string& source = m_pCapture->SourceName();
    bool ready = pa_stream_connect_record(m_stream, source.c_str(), &attributes, flags) == 0;
    if (ready) {
        // Waits at most kRequestTimeout for onState to signal that the stream has left CREATING. A
        // stream still creating after that counts as failed.
        connection.waitUntil([this] { return pa_stream_get_state(m_stream) != PA_STREAM_CREATING; },
            PulseConnection::Clock::now() + PulseConnection::kRequestTimeout);
        ready = pa_stream_get_state(m_stream) == PA_STREAM_READY;
    }
    KESTRA_TRACE("audio", "record stream on %s: %s", source.c_str(), ready ? "ready" : "failed");
    if (!ready) {
        // Calls releaseStream, not closeStream, because the connection lock is already held here.
        releaseStream();
        return E_FAIL;
    }
    return S_OK;
}

void CAudioCapturePin::closeStream()
{
    PulseConnection& connection = PulseConnection::instance();
    PulseConnection::Lock lock(connection);
    releaseStream();
}

void CAudioCapturePin::releaseStream()
{
    if (!m_stream)
        return;
    // The callbacks are cleared before disconnecting, so none runs for this pin once the stream is
    // going away.
    pa_stream_set_read_callback(m_stream, nullptr, nullptr);
    pa_stream_set_state_callback(m_stream, nullptr, nullptr);
    pa_stream_disconnect(m_stream);
    pa_stream_unref(m_stream);
    m_stream = nullptr;
}

HRESULT CAudioCapturePin::cork(bool corked)
{
    PulseConnection& connection = PulseConnection::instance();
    PulseConnection::Lock lock(connection);
    // Returns S_FALSE without a ready stream, so Run and Pause do not fail on a pin whose stream
    // is gone.
    if (!m_stream || pa_stream_get_state(m_stream) != PA_STREAM_READY)
        return S_FALSE;
    return connection.complete(pa_stream_cork(m_stream, corked ? 1 : 0, nullptr, nullptr)) ? S_OK : E_FAIL;
}

void CAudioCapturePin::onRead(pa_stream* stream, size_t, void* self)
{
    auto* pin = static_cast<CAudioCapturePin*>(self);
    // 8-bit PCM is unsigned, so its silence is 0x80; 16-bit is signed, so its silence is zero.
    const uint8_t silence = pin->m_format.wBitsPerSample == 8 ? 0x80 : 0;
    const size_t frameBytes = pin->m_format.nBlockAlign;
    while (pa_stream_readable_size(stream) > 0) {
        const void* data = nullptr;
        size_t bytes = 0;
        // A fragment with bytes but no data is a hole in the stream; it becomes silence below.
        if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0)
            break;
        // Data arriving while paused or after the end is still dropped from the server and never
        // queued.
        if (pin->m_recording && !pin->m_ended) {
            // Up to the requested end, in whole frames.
            const LONGLONG frames = std::min<LONGLONG>(
                static_cast<LONGLONG>(bytes / frameBytes), pin->m_stopFrame - pin->m_framesRecorded);
            bytes = static_cast<size_t>(frames) * frameBytes;
            if (data)
                pin->m_queue->push(data, bytes);
            else
                pin->m_queue->pushSilence(bytes, silence);
            pin->m_framesRecorded += frames;
            pin->endAt(pin->m_stopFrame);
        }
        pa_stream_drop(stream);
    }
}

// Stores the stop even when it is not reached yet, so later reads end the stream once enough
// frames have arrived. After the end, further calls do nothing, so the queue is finished only
// once.
void CAudioCapturePin::endAt(LONGLONG stopFrame)
{
    m_stopFrame = stopFrame;
    if (m_ended || m_framesRecorded < stopFrame)
        return;
    m_ended = true;
    // The streaming thread delivers what is queued, then end of stream.
    m_queue->finish();
}

LONGLONG CAudioCapturePin::framesHeldByServer()
{
    PulseConnection& connection = PulseConnection::instance();
    // Without a completed timing update, or with a negative latency, nothing counts as held, and
    // the stop falls at the frames already queued.
    if (!m_stream || pa_stream_get_state(m_stream) != PA_STREAM_READY
        || !connection.complete(pa_stream_update_timing_info(m_stream, nullptr, nullptr)))
        return 0;
    pa_usec_t latency = 0;
    int negative = 0;
    if (pa_stream_get_latency(m_stream, &latency, &negative) != 0 || negative)
        return 0;
    // Microseconds times ten gives REFERENCE_TIME units of 100 ns, which timeToFrames expects.
    return timeToFrames(static_cast<LONGLONG>(latency) * 10, m_format.nSamplesPerSec);
}

HRESULT CAudioCapturePin::StartAt(const REFERENCE_TIME*, DWORD)
{
    // Only stop times are supported.
    return E_NOTIMPL;
}

HRESULT CAudioCapturePin::StopAt(const REFERENCE_TIME* ptStop, BOOL, DWORD dwCookie)
{
    if (dwCookie != 0)
        return E_INVALIDARG;
    CAutoLock lock(m_pLock);
    // The queue exists only between Active and Inactive, so a stop needs an active pin.
    if (m_pFilter->IsStopped() || !m_queue)
        return VFW_E_WRONG_STATE;
    PulseConnection::Lock pulse(PulseConnection::instance());
    if (m_ended)
        return S_FALSE; // already ended
    // kNoStop cancels a requested end that has not yet been reached.
    if (ptStop && *ptStop == kNoStop) {
        m_stopFrame = kNoStop;
        return S_OK;
    }
    LONGLONG stopFrame = 0;
    if (ptStop) {
        // A negative time clamps to frame 0, which ends the stream at once with what is already
        // queued.
        stopFrame = std::max<LONGLONG>(timeToFrames(*ptStop, m_format.nSamplesPerSec), 0);
    } else {
        // Now: what is queued plus what the server recorded and still holds.
        // While paused nothing more comes, so the stream ends with the queue.
        // (The server's callback may run while the timing request waits.)
        const LONGLONG queued = m_framesRecorded;
        stopFrame = queued + (m_recording ? framesHeldByServer() : 0);
    }
    endAt(stopFrame);
    return S_OK;
}

HRESULT CAudioCapturePin::GetInfo(AM_STREAM_INFO* pInfo)
{
    if (!pInfo)
        return E_POINTER;
    *pInfo = {};
    PulseConnection::Lock pulse(PulseConnection::instance());
    // After the end, samples are reported as discarded; a pending stop reports its time.
    if (m_ended)
        pInfo->dwFlags = AM_STREAM_INFO_DISCARDING;
    else if (m_stream && m_stopFrame != kNoStop) {
        pInfo->dwFlags = AM_STREAM_INFO_STOP_DEFINED;
        pInfo->tStop = framesToTime(m_stopFrame, m_format.nSamplesPerSec);
    }
    return S_OK;
}

void CAudioCapturePin::onState(pa_stream* stream, void* self)
{
    auto* pin = static_cast<CAudioCapturePin*>(self);
    const pa_stream_state_t state = pa_stream_get_state(stream);
    // With PA_STREAM_DONT_MOVE, a removed source lands here instead of the stream moving
    // elsewhere.
    if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) {
        // The streaming thread delivers what is queued, then reports the loss.
        pin->m_lost = true;
        pin->m_queue->finish();
    }
    // Wakes any waiter on the connection, including openStream's wait for the stream to leave
    // CREATING.
    PulseConnection::instance().signal();
}

HRESULT CAudioCapturePin::FillBuffer(IMediaSample* pSample)
{
    const DWORD rate = m_format.nSamplesPerSec;
    const size_t frameBytes = m_format.nBlockAlign;
    BYTE* data = nullptr;
    RETURN_IF_FAILED(pSample->GetPointer(&data));
    bool discontinuity = false;
    const size_t bytes = m_queue->read(data, static_cast<size_t>(m_sampleBytes), discontinuity);
    if (bytes == 0) {
        // Closed by a stop (the base drops whatever comes back), finished
        // by the requested end, or by the loss of the source.
        if (m_lost && !StopRequested()) {
            KESTRA_TRACE(
                "audio", "capture source lost after %lld frames", static_cast<long long>(m_framesDelivered));
            return E_FAIL;
        }
        KESTRA_TRACE(
            "audio", "capture stream ended after %lld frames", static_cast<long long>(m_framesDelivered));
        return S_FALSE;
    }
    const LONGLONG frames = static_cast<LONGLONG>(bytes / frameBytes);
    // Times follow the delivered frame count rather than a clock, so consecutive samples abut
    // exactly. The media times are the frame indices themselves.
    REFERENCE_TIME start = framesToTime(m_framesDelivered, rate);
    REFERENCE_TIME stop = framesToTime(m_framesDelivered + frames, rate);
    LONGLONG mediaStart = m_framesDelivered;
    LONGLONG mediaStop = m_framesDelivered + frames;
    pSample->SetActualDataLength(static_cast<LONG>(bytes));
    pSample->SetTime(&start, &stop);
    pSample->SetMediaTime(&mediaStart, &mediaStop);
    pSample->SetSyncPoint(TRUE);
    // Kept for Deliver, which the base class calls after FillBuffer succeeds.
    m_gapBefore = discontinuity;
    m_framesDelivered += frames;
    return S_OK;
}

HRESULT CAudioCapturePin::Deliver(IMediaSample* pSample)
{
    pSample->SetDiscontinuity(m_gapBefore ? TRUE : FALSE);
    return CSourceStream::Deliver(pSample);
}

// ---------------------------------------------------------------------------
// The filter

CAudioCaptureFilter::CAudioCaptureFilter(const std::string& sourceName, HRESULT* phr)
    : CSource(L"Audio capture filter", nullptr, CLSID_AudioRecord, phr)
    , m_sourceName(sourceName)
{
    CAutoLock lock(&m_cStateLock);
    m_pin = AddPin(std::make_unique<CAudioCapturePin>(this, phr));
}

CAudioCaptureFilter::~CAudioCaptureFilter()
{
    // Stopping deactivates the pin, releasing its stream and queue before the filter goes away.
    if (!IsStopped())
        Stop();
}

HRESULT CAudioCaptureFilter::Stop()
{
    CAutoLock lock(&m_cStateLock);
    return CBaseFilter::Stop();
}

HRESULT CAudioCaptureFilter::Pause()
{
    CAutoLock lock(&m_cStateLock);
    // Only leaving Running corks the stream; going from Stopped to Paused leaves it corked as
    // opened.
    if (m_State == State_Running && m_pin->IsConnected())
        m_pin->StopRecording();
    return CBaseFilter::Pause();
}

HRESULT CAudioCaptureFilter::Run(REFERENCE_TIME tStart)
{
    CAutoLock lock(&m_cStateLock);
    // The base Run comes first: from Stopped it pauses the filter, which activates the pin and
    // opens its stream before the stream is uncorked.
    const HRESULT hr = CBaseFilter::Run(tStart);
    if (FAILED(hr) || !m_pin->IsConnected())
        return hr;
    return m_pin->StartRecording();
}

HRESULT CAudioCaptureFilter::GetState(DWORD dwMSecs, FILTER_STATE* State)
{
    const HRESULT hr = CBaseFilter::GetState(dwMSecs, State);
    // A live source has no data to cue while paused; VFW_S_CANT_CUE tells the graph not to wait
    // for it.
    return SUCCEEDED(hr) && *State == State_Paused ? VFW_S_CANT_CUE : hr;
}

HRESULT CreateAudioCaptureFilter(const std::string& sourceName, IBaseFilter** filter)
{
    if (!filter)
        return E_POINTER;
    HRESULT hr = S_OK;
    // On failure, the ComPtr's release frees the partly built filter. On success, the extra AddRef
    // is the caller's reference, which outlives the ComPtr.
    ComPtr<CAudioCaptureFilter> capture(new CAudioCaptureFilter(sourceName, &hr));
    if (FAILED(hr))
        return hr;
    *filter = capture.Get();
    (*filter)->AddRef();
    return S_OK;
}

} // namespace kestra::audio
