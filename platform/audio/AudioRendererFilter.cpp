/*
 * Plays a graph's audio on the sound server and also serves as the graph's reference clock. The
 * input pin accepts formats the server can play and opens a playback stream at Active. Each sample
 * goes to write(), which copies whole frames as the server makes room and keeps the last second in
 * a ring. EndOfStream waits on drain(), so completion follows the last audible frame. Pausing from
 * running corks the stream, flushes what the server still holds and writes the unplayed part again
 * from the ring; Run uncorks it. The clock follows system time while not playing and the stream's
 * played time while running, and never goes backwards.
 */
#include "platform/audio/AudioRendererFilter.h"

#include "platform/audio/AudioFormat.h"
#include "platform/audio/PulseConnection.h"
#include "platform/com/Trace.h"
#include "platform/dshow/MediaGuids.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace kestra::audio {

namespace {

// Volumes are in hundredths of a dB, so this is -100 dB; put_Volume accepts values from 0 down to
// this one.
constexpr LONG kSilentVolume = -10000;
// The server-side buffer the renderer keeps filled.
constexpr pa_usec_t kTargetLatency = 200 * PA_USEC_PER_MSEC;
// How long a wait on the server lasts before its condition is checked again.
constexpr auto kWaitSlice = std::chrono::seconds(1);

REFERENCE_TIME systemNow()
{
    using namespace std::chrono;
    // Steady time in 100 ns units, the unit of REFERENCE_TIME; only differences from an anchor are
    // ever used.
    return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count() / 100;
}

pa_volume_t volumeFromHundredthsDb(LONG value)
{
    // -600 becomes pa_sw_volume_from_dB(-6.0); any value at or below kSilentVolume is muted rather
    // than converted.
    return value <= kSilentVolume ? PA_VOLUME_MUTED : pa_sw_volume_from_dB(value / 100.0);
}

// Waits (lock held) until done() holds, however long that takes.
void waitFor(PulseConnection& connection, const std::function<bool()>& done)
{
    // Each wait is bounded by kWaitSlice, but the loop only ends when done() holds. Callers
    // therefore put the stopping, flushing and stream-failure checks into done() itself.
    while (!connection.waitUntil(done, PulseConnection::Clock::now() + kWaitSlice)) { }
}

// Position reporting: upstream's answers, except the current position, which
// is that of the audio the renderer has played.
class CRendererPosition final : public CPosPassThru {
public:
    CRendererPosition(IUnknown* owner, HRESULT* phr, IPin* pin, CAudioRendererFilter* renderer)
        : CPosPassThru(L"Audio renderer position", owner, phr, pin)
        , m_renderer(renderer)
    { }

    HRESULT GetCurrentPosition(LONGLONG* pCurrent) override
    {
        if (!pCurrent)
            return E_POINTER;
        // When the renderer cannot tell (no segment started, or no ready stream), the answer from
        // upstream is used instead.
        return m_renderer->PlayedPosition(*pCurrent) ? S_OK : CPosPassThru::GetCurrentPosition(pCurrent);
    }

    HRESULT GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) override
    {
        const HRESULT hr = CPosPassThru::GetPositions(pCurrent, pStop);
        LONGLONG played = 0;
        // The stop position and the result come from upstream; only the current position is
        // replaced, and only when upstream succeeded.
        if (SUCCEEDED(hr) && pCurrent && m_renderer->PlayedPosition(played))
            *pCurrent = played;
        return hr;
    }

private:
    CAudioRendererFilter* const m_renderer; // the owner, which outlives this object
};

} // namespace

// ---------------------------------------------------------------------------
// The input pin

CAudioRendererInputPin::CAudioRendererInputPin(CAudioRendererFilter* filter, CCritSec* lock, HRESULT* phr)
    : CRenderedInputPin(L"Audio renderer input pin", filter, lock, phr, L"Audio Input pin (rendered)")
    , m_pRenderer(filter)
{ }

HRESULT CAudioRendererInputPin::CheckMediaType(const CMediaType* pmt)
{
    // Only audio types with a FORMAT_WaveFormatEx block get this far. sampleSpecOf also rejects
    // blocks whose size disagrees with the channels and bits.
    const WAVEFORMATEX* format = pmt ? waveFormatOf(*pmt) : nullptr;
    if (!format)
        return VFW_E_TYPE_NOT_ACCEPTED;
    const pa_sample_spec spec = sampleSpecOf(*format);
    // Besides a valid server sample spec, the pin takes at most 8 channels.
    if (!pa_sample_spec_valid(&spec) || format->nChannels > 8)
        return VFW_E_TYPE_NOT_ACCEPTED;
    const GUID subtype = MediaSubtypeFromWaveTag(effectiveTag(*format));
    // The subtype may name either the effective tag or the raw tag, so extensible PCM is accepted
    // with the PCM subtype or with the extensible one.
    if (*pmt->Subtype() != subtype && *pmt->Subtype() != MediaSubtypeFromWaveTag(format->wFormatTag))
        return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
}

HRESULT CAudioRendererInputPin::Receive(IMediaSample* pSample)
{
    // The base class's checks run first, and anything but S_OK from them is returned without
    // writing.
    const HRESULT hr = CRenderedInputPin::Receive(pSample);
    if (hr != S_OK)
        return hr;
    // write() gives S_FALSE when stopping or flushing and E_FAIL when the stream fails;
    // ApplyStreamingPolicy decides what the pin returns for each.
    return ApplyStreamingPolicy(m_pRenderer->write(pSample));
}

HRESULT CAudioRendererInputPin::EndOfStream()
{
    // Completion only once the last sample has been heard.
    if (m_pRenderer->drain() != S_OK)
        return S_OK;
    return CRenderedInputPin::EndOfStream();
}

HRESULT CAudioRendererInputPin::BeginFlush()
{
    const HRESULT hr = CRenderedInputPin::BeginFlush();
    // The base BeginFlush has already set the flushing state that write() and drain() test, and
    // flush() wakes them so they leave.
    m_pRenderer->flush();
    return hr;
}

HRESULT CAudioRendererInputPin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate)
{
    // PlayedPosition reads the segment on the application's thread, with the
    // main loop lock.
    PulseConnection::Lock lock(PulseConnection::instance());
    const HRESULT hr = CRenderedInputPin::NewSegment(tStart, tStop, dRate);
    // The next written sample re-anchors the segment's time and byte position, so played positions
    // count from the new segment.
    m_pRenderer->m_segmentStarted = false;
    return hr;
}

HRESULT CAudioRendererInputPin::Active()
{
    // m_mt is the connected type; without a wave format the pin counts as unconnected.
    const WAVEFORMATEX* format = waveFormatOf(m_mt);
    if (!format)
        return VFW_E_NOT_CONNECTED;
    // The stream is opened before the base Active, so it exists when samples arrive; if opening
    // fails, the pin stays inactive.
    const HRESULT hr = m_pRenderer->openStream(*format);
    if (FAILED(hr))
        return hr;
    return CRenderedInputPin::Active();
}

HRESULT CAudioRendererInputPin::Inactive()
{
    // m_stopping is set and the waiters woken before the base Inactive, so a write or drain
    // waiting on the server returns S_FALSE before the stream is closed.
    m_pRenderer->wakeStreaming();
    const HRESULT hr = CRenderedInputPin::Inactive();
    m_pRenderer->closeStream();
    return hr;
}

// ---------------------------------------------------------------------------
// The filter

CAudioRendererFilter::CAudioRendererFilter(HRESULT* phr)
    : CBaseFilter(L"Audio renderer", nullptr, &m_lock, CLSID_DSoundRender, phr)
    , m_pin(std::make_unique<CAudioRendererInputPin>(this, &m_lock, phr))
{
    // A separate result lets a failed position object overwrite *phr, while a success leaves any
    // earlier pin error in place.
    HRESULT hr = S_OK;
    auto* position = new CRendererPosition(GetOwner(), &hr, m_pin.get(), this);
    // Seeking queries are forwarded through this IUnknown of the position object, see
    // NonDelegatingQueryInterface.
    position->NonDelegatingQueryInterface(IID_IUnknown, reinterpret_cast<void**>(m_seeking.GetAddressOf()));
    if (FAILED(hr) && phr)
        *phr = hr;
    // The clock runs on system time from construction, measured from this anchor.
    m_anchorSystem = systemNow();
}

CAudioRendererFilter::~CAudioRendererFilter()
{
    // Stopping closes the stream first; the advise thread is then told to exit and joined before
    // the members it uses are destroyed.
    if (!IsStopped())
        Stop();
    {
        std::lock_guard lock(m_adviseMutex);
        m_adviseExit = true;
        m_adviseChanged.notify_all();
    }
    if (m_adviseThread.joinable())
        m_adviseThread.join();
}

HRESULT CAudioRendererFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (riid == IID_IBasicAudio)
        return GetInterface(static_cast<IBasicAudio*>(this), ppv);
    if (riid == IID_IReferenceClock)
        return GetInterface(static_cast<IReferenceClock*>(this), ppv);
    if (riid == IID_IAMFilterMiscFlags)
        return GetInterface(static_cast<IAMFilterMiscFlags*>(this), ppv);
    // Seeking is offered only when the position object was obtained.
    if ((riid == IID_IMediaSeeking || riid == IID_IMediaPosition) && m_seeking)
        return m_seeking->QueryInterface(riid, ppv);
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

CBasePin* CAudioRendererFilter::GetPin(int n)
{
    return n == 0 ? m_pin.get() : nullptr;
}

HRESULT CAudioRendererFilter::Stop()
{
    CAutoLock lock(&m_lock);
    {
        std::lock_guard clock(m_clockMutex);
        // clockTime is read while m_playing still holds its old value, so the new system-time
        // anchor continues the clock from where it stands.
        m_anchorClock = clockTime();
        m_anchorSystem = systemNow();
        m_playing = false;
    }
    return CBaseFilter::Stop();
}

HRESULT CAudioRendererFilter::Pause()
{
    CAutoLock lock(&m_lock);
    // Only a running stream needs holding; from stopped there is no playback to keep.
    if (m_State == State_Running) {
        holdPlayback();
        std::lock_guard clock(m_clockMutex);
        m_anchorClock = clockTime();
        m_anchorSystem = systemNow();
        m_playing = false;
    }
    return CBaseFilter::Pause();
}

HRESULT CAudioRendererFilter::Run(REFERENCE_TIME tStart)
{
    CAutoLock lock(&m_lock);
    // The stream is uncorked only after the base Run succeeded; cork(false) gives S_FALSE without
    // a ready stream.
    const HRESULT hr = CBaseFilter::Run(tStart);
    if (FAILED(hr))
        return hr;
    cork(false);
    std::lock_guard clock(m_clockMutex);
    m_anchorClock = clockTime();
    m_anchorSystem = systemNow();
    PulseConnection::Lock pulse(PulseConnection::instance());
    // m_anchorPlayed is the played time at this instant. Without a known played time, m_playing
    // stays false and the clock keeps to system time. The order of locks is the clock mutex, then
    // the main loop lock, the same as in clockTime.
    m_playing = playedTime(m_anchorPlayed);
    return hr;
}

HRESULT CAudioRendererFilter::openStream(const WAVEFORMATEX& format)
{
    PulseConnection& connection = PulseConnection::instance();
    PulseConnection::Lock lock(connection);
    pa_context* context = connection.context();
    if (!context)
        return E_FAIL;
    m_format = format;
    const pa_sample_spec spec = sampleSpecOf(format);
    pa_channel_map map;
    // The WAVEEX mapping orders channels as wave formats do, extended to spec.channels.
    pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_WAVEEX);
    m_stream = pa_stream_new(context, "Playback", &spec, &map);
    if (!m_stream)
        return E_FAIL;
    m_stopping = false;
    m_bytesWritten = 0;
    // One second of bytes: at 44100 Hz stereo 16 bits that is 176400, the most resendUnplayed can
    // give back.
    m_history.assign(format.nAvgBytesPerSec, 0); // one second
    m_segmentStarted = false;
    m_holding = false;
    pa_stream_set_state_callback(m_stream, &CAudioRendererFilter::onStreamEvent, this);
    pa_stream_set_write_callback(
        m_stream, [](pa_stream*, size_t, void*) { PulseConnection::instance().signal(); }, nullptr);
    pa_buffer_attr attributes;
    // Every field set to all ones is the server's own default; only tlength is set.
    std::memset(&attributes, 0xFF, sizeof attributes); // the server's defaults
    // 200 ms of audio: 35280 bytes at 44100 Hz stereo 16 bits.
    attributes.tlength = static_cast<uint32_t>(pa_usec_to_bytes(kTargetLatency, &spec));
    // The stream starts corked and Run uncorks it. Interpolated, automatically updated timing lets
    // pa_stream_get_time answer between server updates.
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_INTERPOLATE_TIMING
        | PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_ADJUST_LATENCY);
    const pa_cvolume volume = streamVolume();
    bool ready = pa_stream_connect_playback(m_stream, nullptr, &attributes, flags, &volume, nullptr) == 0;
    if (ready) {
        // Waits at most kRequestTimeout for the stream to leave CREATING; any state but READY then
        // counts as failure, and the stream is released.
        connection.waitUntil([this] { return pa_stream_get_state(m_stream) != PA_STREAM_CREATING; },
            PulseConnection::Clock::now() + PulseConnection::kRequestTimeout);
        ready = pa_stream_get_state(m_stream) == PA_STREAM_READY;
    }
    KESTRA_TRACE("audio", "playback stream: %s", ready ? "ready" : "failed");
    if (!ready) {
        releaseStream();
        return E_FAIL;
    }
    return S_OK;
}

void CAudioRendererFilter::closeStream()
{
    PulseConnection::Lock lock(PulseConnection::instance());
    releaseStream();
}

void CAudioRendererFilter::releaseStream()
{
    if (!m_stream)
        return;
    // The callbacks are cleared before disconnecting, so the termination that follows is not
    // reported as a lost stream and nothing calls back into this object.
    pa_stream_set_state_callback(m_stream, nullptr, nullptr);
    pa_stream_set_write_callback(m_stream, nullptr, nullptr);
    pa_stream_disconnect(m_stream);
    pa_stream_unref(m_stream);
    m_stream = nullptr;
}

void CAudioRendererFilter::wakeStreaming()
{
    PulseConnection& connection = PulseConnection::instance();
    PulseConnection::Lock lock(connection);
    // write() and drain() return S_FALSE once they see this, and onStreamEvent ignores a lost
    // stream; openStream clears the flag again.
    m_stopping = true;
    connection.signal();
}

HRESULT CAudioRendererFilter::cork(bool corked)
{
    PulseConnection& connection = PulseConnection::instance();
    PulseConnection::Lock lock(connection);
    // With no ready stream there is nothing to cork, so the result is S_FALSE.
    if (!m_stream || pa_stream_get_state(m_stream) != PA_STREAM_READY)
        return S_FALSE;
    return connection.complete(pa_stream_cork(m_stream, corked ? 1 : 0, nullptr, nullptr)) ? S_OK : E_FAIL;
}

void CAudioRendererFilter::remember(const BYTE* data, size_t bytes)
{
    if (m_history.empty())
        return;
    for (size_t done = 0; done < bytes;) {
        // Stream byte n lives at n % size, so the ring always holds the last size bytes. With a
        // size of 176400, byte 200000 goes to 23600. Callers must remember before advancing
        // m_bytesWritten.
        const size_t at = (m_bytesWritten + done) % m_history.size();
        // A chunk stops at the end of the ring, and the next round wraps to 0.
        const size_t chunk = std::min(bytes - done, m_history.size() - at);
        std::memcpy(&m_history[at], data + done, chunk);
        done += chunk;
    }
}

void CAudioRendererFilter::holdPlayback()
{
    PulseConnection& connection = PulseConnection::instance();
    PulseConnection::Lock lock(connection);
    // The requests below wait for the server with the main loop lock
    // released; meanwhile write() must not add audio, or it would land
    // before the audio given again (out of place) or after the position
    // taken as the end of what was written (played twice).
    m_holding = true;
    // write() may run while the server requests below release the lock; m_holding keeps it waiting
    // until the resend is done.
    resendUnplayed(connection);
    m_holding = false;
    // Wakes a write() held by m_holding.
    connection.signal();
}

void CAudioRendererFilter::resendUnplayed(PulseConnection& connection)
{
    if (!m_stream || pa_stream_get_state(m_stream) != PA_STREAM_READY)
        return;
    connection.complete(pa_stream_cork(m_stream, 1, nullptr, nullptr));
    // Corked and with fresh timing, the played time is the position where playback halted.
    connection.complete(pa_stream_update_timing_info(m_stream, nullptr, nullptr));
    pa_usec_t played = 0;
    const bool known = playedTime(played);
    if (!known)
        return;
    // From the played position on, everything the server took from us is
    // written again after a flush of what it still holds.
    const pa_sample_spec spec = sampleSpecOf(m_format);
    uint64_t from = pa_usec_to_bytes(played, &spec);
    // Rounds down to a whole frame.
    from -= from % m_format.nBlockAlign;
    // Nothing is resent when all written audio has been played, or when the unplayed part is older
    // than the ring still holds.
    if (from >= m_bytesWritten || m_bytesWritten - from > m_history.size())
        return;
    // The flush drops the server's unplayed queue; the write index read afterwards is where
    // writing resumes.
    connection.complete(pa_stream_flush(m_stream, nullptr, nullptr));
    connection.complete(pa_stream_update_timing_info(m_stream, nullptr, nullptr));
    const pa_timing_info* timing = pa_stream_get_timing_info(m_stream);
    if (!timing || timing->write_index < 0)
        return;
    const auto restart = static_cast<uint64_t>(timing->write_index);
    std::vector<uint8_t> again(m_bytesWritten - from);
    for (size_t i = 0; i < again.size(); ++i)
        again[i] = m_history[(from + i) % m_history.size()];
    if (pa_stream_write(m_stream, again.data(), again.size(), nullptr, 0, PA_SEEK_RELATIVE) < 0)
        return;
    // Server position restart now plays what was at position from.
    m_segmentBytes += restart - from;
    m_bytesWritten = restart;
    // The ring follows the new server positions because remember writes at m_bytesWritten, which
    // is now restart.
    remember(again.data(), again.size());
    m_bytesWritten += again.size();
}

HRESULT CAudioRendererFilter::write(IMediaSample* sample)
{
    BYTE* data = nullptr;
    if (FAILED(sample->GetPointer(&data)))
        return E_POINTER;
    PulseConnection& connection = PulseConnection::instance();
    PulseConnection::Lock lock(connection);
    size_t left = static_cast<size_t>(std::max<LONG>(sample->GetActualDataLength(), 0));
    // A negative length counts as 0 and a trailing partial frame is dropped; the max with 1 avoids
    // a modulo by zero without a format.
    left -= left % std::max<WORD>(m_format.nBlockAlign, 1);
    while (left > 0) {
        // Waits for room on the server or for a reason to give up; while m_holding is set, room is
        // ignored.
        waitFor(connection, [&] {
            return m_stopping || !m_stream || m_pin->IsFlushing()
                || !PA_STREAM_IS_GOOD(pa_stream_get_state(m_stream))
                || (!m_holding && pa_stream_writable_size(m_stream) > 0);
        });
        // Stopping or flushing abandons the rest of the sample quietly, and a failed stream is an
        // error.
        if (m_stopping || !m_stream || m_pin->IsFlushing())
            return S_FALSE;
        if (!PA_STREAM_IS_GOOD(pa_stream_get_state(m_stream)))
            return E_FAIL;
        // The first write of a segment records the sample's start time and the byte where it
        // begins; a sample without times counts as starting at 0.
        if (!m_segmentStarted) {
            REFERENCE_TIME start = 0, stop = 0;
            if (FAILED(sample->GetTime(&start, &stop)))
                start = 0;
            m_segmentTime = start;
            m_segmentBytes = m_bytesWritten;
            m_segmentStarted = true;
        }
        size_t count = std::min(pa_stream_writable_size(m_stream), left);
        count -= count % m_format.nBlockAlign; // whole frames only
        if (count == 0)
            count = std::min<size_t>(m_format.nBlockAlign, left);
        if (pa_stream_write(m_stream, data, count, nullptr, 0, PA_SEEK_RELATIVE) < 0)
            return E_FAIL;
        // Recorded before m_bytesWritten advances, since remember places the bytes at that
        // position.
        remember(data, count);
        data += count;
        left -= count;
        m_bytesWritten += count;
    }
    return S_OK;
}

HRESULT CAudioRendererFilter::drain()
{
    PulseConnection& connection = PulseConnection::instance();
    PulseConnection::Lock lock(connection);
    if (!m_stream || m_stopping)
        return S_FALSE;
    // The drain callback sets this from the main loop, so it is cleared before each drain.
    m_drained = false;
    pa_operation* operation = pa_stream_drain(
        m_stream,
        [](pa_stream*, int, void* self) {
            static_cast<CAudioRendererFilter*>(self)->m_drained = true;
            PulseConnection::instance().signal();
        },
        this);
    if (!operation)
        return E_FAIL;
    waitFor(connection, [&] {
        return m_drained || m_stopping || !m_stream || m_pin->IsFlushing()
            || !PA_STREAM_IS_GOOD(pa_stream_get_state(m_stream));
    });
    // An operation still running is cancelled so its callback does not fire after this drain has
    // returned.
    if (pa_operation_get_state(operation) == PA_OPERATION_RUNNING)
        pa_operation_cancel(operation);
    pa_operation_unref(operation);
    // S_OK only when the drain finished and neither stopping nor flushing interrupted it.
    return m_drained && !m_stopping && !m_pin->IsFlushing() ? S_OK : S_FALSE;
}

void CAudioRendererFilter::flush()
{
    PulseConnection& connection = PulseConnection::instance();
    PulseConnection::Lock lock(connection);
    // Wakes write() and drain() so they see the flushing state set by the base BeginFlush.
    connection.signal();
    m_segmentStarted = false;
    if (!m_stream || pa_stream_get_state(m_stream) != PA_STREAM_READY)
        return;
    connection.complete(pa_stream_flush(m_stream, nullptr, nullptr));
    // Writing goes on where the server now stands.
    connection.complete(pa_stream_update_timing_info(m_stream, nullptr, nullptr));
    if (const pa_timing_info* timing = pa_stream_get_timing_info(m_stream))
        m_bytesWritten = static_cast<uint64_t>(std::max<int64_t>(timing->write_index, 0));
}

bool CAudioRendererFilter::playedTime(pa_usec_t& played)
{
    // False without a ready stream, or while the server cannot yet say how much has been played.
    return m_stream && pa_stream_get_state(m_stream) == PA_STREAM_READY
        && pa_stream_get_time(m_stream, &played) == 0;
}

bool CAudioRendererFilter::PlayedPosition(REFERENCE_TIME& position)
{
    PulseConnection::Lock lock(PulseConnection::instance());
    pa_usec_t played = 0;
    if (!m_segmentStarted || !playedTime(played) || m_format.nBlockAlign == 0)
        return false;
    const pa_sample_spec spec = sampleSpecOf(m_format);
    const auto playedBytes = static_cast<int64_t>(pa_usec_to_bytes(played, &spec));
    const int64_t written = static_cast<int64_t>(m_bytesWritten - m_segmentBytes);
    // Counts only this segment's audio, clamped between nothing and all that was written. With
    // 88200 bytes played at 44100 Hz stereo 16 bits, that is 22050 frames, or 5000000 units past
    // the segment's start.
    const int64_t heard = std::clamp<int64_t>(playedBytes - static_cast<int64_t>(m_segmentBytes), 0, written);
    position = m_pin->CurrentStartTime() + m_segmentTime
        + framesToTime(heard / m_format.nBlockAlign, m_format.nSamplesPerSec);
    return true;
}

void CAudioRendererFilter::onStreamEvent(pa_stream* stream, void* self)
{
    auto* renderer = static_cast<CAudioRendererFilter*>(self);
    const pa_stream_state_t state = pa_stream_get_state(stream);
    // Losing the stream while not stopping is reported as a streaming error; during a stop it is
    // expected.
    if ((state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) && !renderer->m_stopping) {
        KESTRA_TRACE("audio", "playback stream lost");
        renderer->ReportStreamingError(E_FAIL);
    }
    // Any state change wakes the waiters so they recheck the stream.
    PulseConnection::instance().signal();
}

// ---------------------------------------------------------------------------
// Volume

pa_cvolume CAudioRendererFilter::streamVolume() const
{
    pa_cvolume volume;
    // At least one channel, even before a format is set.
    const uint8_t channels = static_cast<uint8_t>(std::max<WORD>(m_format.nChannels, 1));
    pa_cvolume_set(&volume, channels, volumeFromHundredthsDb(m_volume));
    const LONG balance = m_balance;
    // Only stereo is balanced: +1000 lowers the left channel by 10 dB and leaves the right one as
    // it is.
    if (channels == 2 && balance != 0) {
        // A positive balance attenuates the left channel, a negative one the right.
        const pa_volume_t attenuation = volumeFromHundredthsDb(-std::abs(balance));
        pa_volume_t& side = balance > 0 ? volume.values[0] : volume.values[1];
        side = pa_sw_volume_multiply(side, attenuation);
    }
    return volume;
}

void CAudioRendererFilter::applyVolume()
{
    PulseConnection& connection = PulseConnection::instance();
    PulseConnection::Lock lock(connection);
    // Without a ready stream the values are only kept; openStream applies them through
    // streamVolume.
    if (!m_stream || pa_stream_get_state(m_stream) != PA_STREAM_READY)
        return;
    pa_context* context = connection.context();
    const pa_cvolume volume = streamVolume();
    if (context)
        connection.complete(pa_context_set_sink_input_volume(
            context, pa_stream_get_index(m_stream), &volume, nullptr, nullptr));
}

HRESULT CAudioRendererFilter::put_Volume(LONG lVolume)
{
    if (lVolume < kSilentVolume || lVolume > 0)
        return E_INVALIDARG;
    m_volume = lVolume;
    applyVolume();
    return S_OK;
}

HRESULT CAudioRendererFilter::get_Volume(LONG* plVolume)
{
    if (!plVolume)
        return E_POINTER;
    *plVolume = m_volume;
    return S_OK;
}

HRESULT CAudioRendererFilter::put_Balance(LONG lBalance)
{
    if (lBalance < -10000 || lBalance > 10000)
        return E_INVALIDARG;
    m_balance = lBalance;
    applyVolume();
    return S_OK;
}

HRESULT CAudioRendererFilter::get_Balance(LONG* plBalance)
{
    if (!plBalance)
        return E_POINTER;
    *plBalance = m_balance;
    return S_OK;
}

// ---------------------------------------------------------------------------
// The reference clock

REFERENCE_TIME CAudioRendererFilter::clockTime()
{
    // Without playing, the clock is its anchor plus the system time elapsed since then. While
    // playing, it is the anchor plus the played time since Run, with microseconds times 10 giving
    // 100 ns units.
    REFERENCE_TIME time = m_anchorClock + (systemNow() - m_anchorSystem);
    if (m_playing) {
        PulseConnection::Lock lock(PulseConnection::instance());
        pa_usec_t played = 0;
        if (playedTime(played))
            time = m_anchorClock
                + (static_cast<REFERENCE_TIME>(played) - static_cast<REFERENCE_TIME>(m_anchorPlayed)) * 10;
    }
    // The clock never steps back: if the played time lags the estimate, the clock holds still
    // until it catches up.
    m_lastTime = std::max(time, m_lastTime);
    return m_lastTime;
}

HRESULT CAudioRendererFilter::GetTime(REFERENCE_TIME* pTime)
{
    if (!pTime)
        return E_POINTER;
    // clockTime reads and writes the anchors and m_lastTime, so every caller holds m_clockMutex.
    std::lock_guard lock(m_clockMutex);
    *pTime = clockTime();
    return S_OK;
}

HRESULT CAudioRendererFilter::AdviseTime(
    REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, CAMEvent* hEvent, DWORD_PTR* pdwAdviseCookie)
{
    // A single advise is a periodic one with period 0, due at base plus stream time.
    return AdvisePeriodic(baseTime + streamTime, 0, hEvent, pdwAdviseCookie);
}

HRESULT CAudioRendererFilter::AdvisePeriodic(
    REFERENCE_TIME startTime, REFERENCE_TIME periodTime, CAMEvent* hSemaphore, DWORD_PTR* pdwAdviseCookie)
{
    if (!hSemaphore || !pdwAdviseCookie)
        return E_POINTER;
    if (periodTime < 0 || startTime < 0)
        return E_INVALIDARG;
    std::lock_guard lock(m_adviseMutex);
    *pdwAdviseCookie = m_nextCookie++;
    m_advises.emplace(*pdwAdviseCookie, Advise { startTime, periodTime, hSemaphore });
    // The thread starts with the first advise and runs until the destructor tells it to exit.
    if (!m_adviseThread.joinable())
        m_adviseThread = std::thread([this] { adviseLoop(); });
    m_adviseChanged.notify_all();
    return S_OK;
}

HRESULT CAudioRendererFilter::Unadvise(DWORD_PTR dwAdviseCookie)
{
    std::lock_guard lock(m_adviseMutex);
    return m_advises.erase(dwAdviseCookie) ? S_OK : S_FALSE;
}

void CAudioRendererFilter::adviseLoop()
{
    // The clock follows the audio, so due times are checked against it often
    // rather than turned into one long sleep.
    constexpr auto kTick = std::chrono::milliseconds(2);
    std::unique_lock lock(m_adviseMutex);
    while (!m_adviseExit) {
        REFERENCE_TIME now = 0;
        {
            // The lock order is the advise mutex, then the clock mutex, then the main loop lock
            // inside clockTime.
            std::lock_guard clock(m_clockMutex);
            now = clockTime();
        }
        for (auto it = m_advises.begin(); it != m_advises.end();) {
            Advise& advise = it->second;
            if (advise.due > now) {
                ++it;
                continue;
            }
            advise.event->Set();
            // A single advise is removed once it fires.
            if (advise.period == 0) {
                it = m_advises.erase(it);
                continue;
            }
            // A periodic advise skips the periods it missed and fires once: due 100, period 30 and
            // now 175 fire once, and the next due time is 190.
            while (advise.due <= now)
                advise.due += advise.period;
            ++it;
        }
        // With nothing pending the thread sleeps until an advise arrives or exit is asked;
        // otherwise it polls every 2 ms.
        if (m_advises.empty())
            m_adviseChanged.wait(lock, [this] { return m_adviseExit || !m_advises.empty(); });
        else
            m_adviseChanged.wait_for(lock, kTick);
    }
}

HRESULT CreateAudioRenderer(IBaseFilter** filter)
{
    if (!filter)
        return E_POINTER;
    HRESULT hr = S_OK;
    // A failed constructor result leaves *filter untouched; on success the caller gets its own
    // reference through AddRef before renderer goes out of scope.
    ComPtr<CAudioRendererFilter> renderer(new CAudioRendererFilter(&hr));
    if (FAILED(hr))
        return hr;
    *filter = renderer.Get();
    (*filter)->AddRef();
    return S_OK;
}

} // namespace kestra::audio
