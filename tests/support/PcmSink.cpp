/*
 * Implements the test PCM renderer. The input pin accepts only PCM wave formats. For each sample
 * it receives, it adds the sample's frames to a count, and when the sink keeps samples it also
 * appends the bytes and a start/size/discontinuity record. A flush or an activation empties what
 * is held. All received state lives in the sink under m_receivedLock, which the pin's streaming
 * calls and the test's accessors share; the accessors return copies. The filter aggregates a
 * position pass-through over its pin to answer the seeking interfaces. A file-wide atomic pointer
 * tracks the most recently constructed sink for tests whose sink the filter registry creates.
 */
#include "tests/support/PcmSink.h"

#include "platform/dshow/ClassRegistry.h"
#include "platform/dshow/FilterRegistry.h"
#include "platform/dshow/MediaGuids.h"
#include "platform/dshow/PosPassThru.h"
#include "platform/dshow/WaveFormat.h"

#include <atomic>
#include <cstring>

namespace kestra::test {

namespace {

constexpr CLSID kPcmSinkId = MakeGuid("2F6D8B10-4C3A-4E7B-9A1D-0C5E6F7A8B90");
// Atomic because sinks are constructed and destroyed in the graph's calls, while LastPcmSink reads
// it from the test.
std::atomic<PcmSink*> lastSink = nullptr;

} // namespace

PcmSinkPin::PcmSinkPin(PcmSink* sink, CCritSec* lock, HRESULT* phr)
    : CRenderedInputPin(L"PCM sink input", sink, lock, phr, L"In")
    , m_sink(sink)
{ }

HRESULT PcmSinkPin::CheckMediaType(const CMediaType* type)
{
    // The size floor is 16 bytes (an 18-byte WAVEFORMATEX minus its trailing cbSize WORD), so a
    // format block without cbSize is still accepted.
    if (type->majortype != MEDIATYPE_Audio || type->subtype != MEDIASUBTYPE_PCM
        || type->formattype != FORMAT_WaveFormatEx || type->cbFormat < sizeof(WAVEFORMATEX) - sizeof(WORD))
        return VFW_E_TYPE_NOT_ACCEPTED;
    const auto* wave = reinterpret_cast<const WAVEFORMATEX*>(type->Format());
    // Zero channels or zero block align are refused because Receive and Stamps divide by the block
    // align.
    return wave->nChannels > 0 && wave->nBlockAlign > 0 ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT PcmSinkPin::Receive(IMediaSample* sample)
{
    // When the base refuses the sample (stopped, flushing, after end of stream), its result is
    // passed on and nothing is counted.
    const HRESULT hr = CRenderedInputPin::Receive(sample);
    if (hr != S_OK)
        return hr;
    BYTE* data = nullptr;
    RETURN_IF_FAILED(sample->GetPointer(&data));
    REFERENCE_TIME start = -1, stop = -1;
    if (FAILED(sample->GetTime(&start, &stop)))
        start = -1;
    const LONG size = sample->GetActualDataLength();
    std::lock_guard lock(m_sink->m_receivedLock);
    // Frames are counted before the keep check, so a sink that keeps nothing still counts. For
    // example, 4096 bytes of 16-bit stereo (block align 4) adds 1024 frames; a trailing partial
    // frame is dropped by the integer division.
    m_sink->m_frames += size / m_sink->BlockAlign();
    if (!m_sink->m_keep)
        return S_OK;
    m_sink->m_bytes.insert(m_sink->m_bytes.end(), data, data + size);
    m_sink->m_samples.push_back({ start, size, sample->IsDiscontinuity() == S_OK });
    return S_OK;
}

HRESULT PcmSinkPin::EndOfStream()
{
    {
        std::lock_guard lock(m_sink->m_receivedLock);
        ++m_sink->m_endOfStreams;
    }
    return CRenderedInputPin::EndOfStream();
}

// The flush count survives, and so does the end-of-stream count; only the held data and the frame
// count restart.
HRESULT PcmSinkPin::BeginFlush()
{
    {
        // A renderer drops what it holds: what comes next is the new segment.
        std::lock_guard lock(m_sink->m_receivedLock);
        ++m_sink->m_flushes;
        m_sink->m_bytes.clear();
        m_sink->m_samples.clear();
        m_sink->m_frames = 0;
    }
    return CRenderedInputPin::BeginFlush();
}

// Unlike a flush, activation also zeroes the end-of-stream count, so each run counts its own ends.
// Flushes and the segment start carry over.
HRESULT PcmSinkPin::Active()
{
    {
        std::lock_guard lock(m_sink->m_receivedLock);
        m_sink->m_bytes.clear();
        m_sink->m_samples.clear();
        m_sink->m_frames = 0;
        m_sink->m_endOfStreams = 0;
    }
    return CRenderedInputPin::Active();
}

HRESULT PcmSinkPin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate)
{
    {
        std::lock_guard lock(m_sink->m_receivedLock);
        m_sink->m_segmentStart = start;
    }
    return CRenderedInputPin::NewSegment(start, stop, rate);
}

PcmSink::PcmSink(bool keepSamples)
    : CBaseFilter(L"PCM sink", nullptr, &m_lock, kPcmSinkId)
    , m_pin(this, &m_lock, nullptr)
    , m_keep(keepSamples)
{
    // The pass-through is aggregated with this filter as its outer unknown and wraps the pin. If
    // it cannot be made, m_seeking stays empty.
    CreatePosPassThru(GetOwner(), FALSE, &m_pin, m_seeking.GetAddressOf());
    lastSink = this;
}

// The outer unknown is ignored. Failure to create the pass-through is reported as E_OUTOFMEMORY.
PcmSink::PcmSink(IUnknown*, HRESULT* phr)
    : PcmSink(true)
{
    if (!m_seeking && phr)
        *phr = E_OUTOFMEMORY;
}

PcmSink::~PcmSink()
{
    PcmSink* self = this;
    // lastSink is cleared only if it still points at this sink, so destroying an older sink does
    // not forget a newer one.
    lastSink.compare_exchange_strong(self, nullptr);
}

HRESULT PcmSink::NonDelegatingQueryInterface(REFIID riid, void** object)
{
    if ((riid == IID_IMediaSeeking || riid == IID_IMediaPosition) && m_seeking)
        return m_seeking->QueryInterface(riid, object);
    return CBaseFilter::NonDelegatingQueryInterface(riid, object);
}

int PcmSink::BlockAlign() const
{
    // Reads the pin's current media type, so it is meaningful only once the pin is connected.
    return reinterpret_cast<const WAVEFORMATEX*>(Type().Format())->nBlockAlign;
}

std::vector<BYTE> PcmSink::Bytes() const
{
    std::lock_guard lock(m_receivedLock);
    return m_bytes;
}

std::vector<PcmSink::Received> PcmSink::Samples() const
{
    std::lock_guard lock(m_receivedLock);
    return m_samples;
}

std::vector<std::vector<float>> PcmSink::Channels() const
{
    std::lock_guard lock(m_receivedLock);
    // With nothing held, the result has no planes at all, not one empty plane per channel.
    if (m_bytes.empty())
        return {};
    const auto* wave = reinterpret_cast<const WAVEFORMATEX*>(Type().Format());
    const size_t channels = wave->nChannels;
    // A width of 4 bytes is read as float; every other width is read as signed 16-bit.
    const size_t width = wave->wBitsPerSample / 8;
    std::vector<std::vector<float>> planes(channels);
    // Only whole frames are read. With 16-bit stereo (4-byte frames), 10 held bytes give 2 values
    // per channel.
    for (size_t at = 0; at + width * channels <= m_bytes.size(); at += width * channels)
        for (size_t c = 0; c < channels; ++c) {
            float value = 0;
            if (width == 4) {
                std::memcpy(&value, &m_bytes[at + c * 4], 4);
            } else {
                int16_t sample = 0;
                std::memcpy(&sample, &m_bytes[at + c * 2], 2);
                value = sample / 32767.0f;
            }
            planes[c].push_back(value);
        }
    return planes;
}

int64_t PcmSink::Frames() const
{
    std::lock_guard lock(m_receivedLock);
    return m_frames;
}

std::vector<std::pair<REFERENCE_TIME, int64_t>> PcmSink::Stamps() const
{
    std::lock_guard lock(m_receivedLock);
    std::vector<std::pair<REFERENCE_TIME, int64_t>> stamps;
    // With no samples, the format is not read, so this also works before the pin is connected.
    const int align = m_samples.empty() ? 1 : BlockAlign();
    for (const Received& s : m_samples)
        stamps.emplace_back(s.start, s.size / align);
    return stamps;
}

// Only the kept bytes and records are forgotten; the frame, flush and end-of-stream counts stay.
void PcmSink::Clear()
{
    std::lock_guard lock(m_receivedLock);
    m_bytes.clear();
    m_samples.clear();
}

int PcmSink::Flushes() const
{
    std::lock_guard lock(m_receivedLock);
    return m_flushes;
}

REFERENCE_TIME PcmSink::SegmentStart() const
{
    std::lock_guard lock(m_receivedLock);
    return m_segmentStart;
}

int PcmSink::EndOfStreams() const
{
    std::lock_guard lock(m_receivedLock);
    return m_endOfStreams;
}

void RegisterPcmSink()
{
    RegisterFilter({ kPcmSinkId, L"PCM sink", MERIT_PREFERRED + 1, { { MEDIATYPE_Audio, MEDIASUBTYPE_PCM } }, {},
        &CreateComObject<PcmSink> });
}

PcmSink* LastPcmSink()
{
    // Null once the most recently made sink is destroyed, even if older sinks still exist.
    return lastSink;
}

} // namespace kestra::test
