/*
 * Holds the input pin and filter of a PCM renderer used by the tests. Receive converts each
 * sample's frames to per-channel floats, or only counts them, under m_dataLock. The streaming
 * thread writes through that lock and the test's accessors read copies through it. Active and
 * BeginFlush both call Forget, so a new run or a seek starts empty, while NewSegment's start
 * survives Forget. Seeking interfaces are answered by a position pass-through bound to the pin.
 */
#include "tests/filters/PcmSink.h"

#include "platform/dshow/MediaGuids.h"
#include "platform/dshow/PosPassThru.h"
#include "platform/dshow/WaveFormat.h"

#include <cstring>

PcmSinkPin::PcmSinkPin(PcmSink* sink, CCritSec* lock, HRESULT* phr)
    : CBaseInputPin(L"PCM sink input", sink, lock, phr, L"In")
    , m_sink(sink)
{ }

HRESULT PcmSinkPin::CheckMediaType(const CMediaType* pmt)
{
    // The format length is checked before Format() is read as a WAVEFORMATEX.
    if (pmt == nullptr || *pmt->Type() != MEDIATYPE_Audio || *pmt->Subtype() != MEDIASUBTYPE_PCM
        || *pmt->FormatType() != FORMAT_WaveFormatEx || pmt->FormatLength() < sizeof(WAVEFORMATEX))
        return VFW_E_TYPE_NOT_ACCEPTED;
    const auto* wave = reinterpret_cast<const WAVEFORMATEX*>(pmt->Format());
    // Receive reads 32-bit samples as float and 16-bit samples as int16.
    return wave->nChannels > 0 && (wave->wBitsPerSample == 16 || wave->wBitsPerSample == 32)
        ? S_OK
        : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT PcmSinkPin::Receive(IMediaSample* pSample)
{
    // Any answer other than S_OK from the base, S_FALSE included, returns before anything is
    // counted or kept.
    const HRESULT hr = CBaseInputPin::Receive(pSample);
    if (hr != S_OK)
        return hr;
    const auto* wave = reinterpret_cast<const WAVEFORMATEX*>(m_mt.Format());
    const int channels = wave->nChannels;
    const bool asFloat = wave->wBitsPerSample == 32;
    BYTE* data = nullptr;
    RETURN_IF_FAILED(pSample->GetPointer(&data));
    // A partial trailing frame is dropped. For example, 17641 bytes with a block align of 4 gives
    // 4410 frames.
    const int64_t frames = pSample->GetActualDataLength() / wave->nBlockAlign;
    REFERENCE_TIME start = 0, stop = 0;
    // The result of GetTime is ignored, so a sample without times is stamped with start 0.
    pSample->GetTime(&start, &stop);
    std::lock_guard lock(m_sink->m_dataLock);
    // Frames are counted before the m_keep check, so a counting-only sink still reports totals
    // without storing samples.
    m_sink->m_frames += frames;
    if (!m_sink->m_keep)
        return S_OK;
    m_sink->m_stamps.emplace_back(start, frames);
    m_sink->m_channels.resize(static_cast<size_t>(channels));
    for (int64_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c) {
            float value = 0;
            if (asFloat) {
                std::memcpy(&value, data + (i * channels + c) * 4, 4);
            } else {
                int16_t sample = 0;
                std::memcpy(&sample, data + (i * channels + c) * 2, 2);
                // Dividing by 32767 maps -32768 slightly below -1.0.
                value = sample / 32767.0f;
            }
            m_sink->m_channels[static_cast<size_t>(c)].push_back(value);
        }
    return S_OK;
}

HRESULT PcmSinkPin::EndOfStream()
{
    {
        std::lock_guard lock(m_sink->m_dataLock);
        ++m_sink->m_endOfStreams;
    }
    // The event is sent after the count is updated and outside m_dataLock.
    m_sink->NotifyEvent(EC_COMPLETE, S_OK, 0);
    return S_OK;
}

HRESULT PcmSinkPin::Active()
{
    // What was kept is cleared before the pin becomes active, so nothing from the last run is left
    // when samples arrive.
    m_sink->Forget();
    return CBaseInputPin::Active();
}

HRESULT PcmSinkPin::BeginFlush()
{
    const HRESULT hr = CBaseInputPin::BeginFlush();
    m_sink->Forget();
    return hr;
}

HRESULT PcmSinkPin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate)
{
    {
        std::lock_guard lock(m_sink->m_dataLock);
        // Forget does not reset this value, so it outlasts a flush.
        m_sink->m_segmentStart = tStart;
    }
    return CBaseInputPin::NewSegment(tStart, tStop, dRate);
}

PcmSink::PcmSink(bool keepSamples)
    : CBaseFilter(L"PCM sink", nullptr, &m_lock, GUID_NULL)
    , m_keep(keepSamples)
{
    HRESULT hr = S_OK;
    m_pin = std::make_unique<PcmSinkPin>(this, &m_lock, &hr);
}

std::vector<std::vector<float>> PcmSink::Channels()
{
    std::lock_guard lock(m_dataLock);
    return m_channels;
}

HRESULT PcmSink::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (riid == IID_IMediaSeeking || riid == IID_IMediaPosition) {
        CAutoLock lock(&m_lock);
        // The pass-through is made on the first request for either interface and reused after
        // that.
        if (!m_seeking)
            RETURN_IF_FAILED(CreatePosPassThru(GetOwner(), FALSE, m_pin.get(), m_seeking.GetAddressOf()));
        return m_seeking->QueryInterface(riid, ppv);
    }
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

void PcmSink::Forget()
{
    std::lock_guard lock(m_dataLock);
    m_channels.clear();
    m_stamps.clear();
    m_frames = 0;
    m_endOfStreams = 0;
}

REFERENCE_TIME PcmSink::SegmentStart()
{
    std::lock_guard lock(m_dataLock);
    return m_segmentStart;
}

int64_t PcmSink::Frames()
{
    std::lock_guard lock(m_dataLock);
    return m_frames;
}

std::vector<std::pair<REFERENCE_TIME, int64_t>> PcmSink::Stamps()
{
    std::lock_guard lock(m_dataLock);
    return m_stamps;
}

int PcmSink::EndOfStreams()
{
    std::lock_guard lock(m_dataLock);
    return m_endOfStreams;
}
