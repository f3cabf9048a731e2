/*
 * Test doubles for DirectShow graphs. TestGraph only lets filters join, reconnects pins on request
 * and records event codes for tests to wait on. CollectingSink's pin copies each received sample's
 * times, flags and bytes under the sink's mutex and wakes waiters by total byte count.
 * ToneSource's pin streams a fixed length of 16-bit PCM, either a sine or a counter, with
 * contiguous timestamps and then ends. Free helpers measure a tone's frequency, suggest a pin's
 * buffer size and tear filters out of a graph.
 */
#include "tests/platform/audio/TestFilters.h"

#include "platform/audio/AudioFormat.h"
#include "platform/dshow/MediaGuids.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

using namespace kestra::audio;

TestGraph::TestGraph()
    : CUnknown(L"Test graph", nullptr)
{ }

HRESULT TestGraph::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (riid == IID_IFilterGraph)
        return GetInterface(static_cast<IFilterGraph*>(this), ppv);
    if (riid == IID_IMediaEventSink)
        return GetInterface(static_cast<IMediaEventSink*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// The filter is only told it joined this graph; nothing is recorded here, so filters are detached
// by dismantle rather than by the graph.
HRESULT TestGraph::AddFilter(IBaseFilter* filter, LPCWSTR name)
{
    return filter->JoinFilterGraph(this, name);
}

// Both pins are disconnected first, with results ignored, so already-connected pins connect again
// and renegotiate their type and allocator.
HRESULT TestGraph::ConnectDirect(IPin* out, IPin* in, const AM_MEDIA_TYPE* type)
{
    out->Disconnect();
    in->Disconnect();
    return out->Connect(in, type);
}

// Only the event code is kept; both parameters are discarded.
HRESULT TestGraph::Notify(LONG code, LONG_PTR, LONG_PTR)
{
    std::lock_guard lock(mutex_);
    events_.push_back(code);
    notified_.notify_all();
    return S_OK;
}

// Events are never removed, so this returns true at once for a code notified before the call.
bool TestGraph::waitForEvent(LONG code, std::chrono::milliseconds timeout)
{
    std::unique_lock lock(mutex_);
    return notified_.wait_for(
        lock, timeout, [&] { return std::find(events_.begin(), events_.end(), code) != events_.end(); });
}

int TestGraph::count(LONG code)
{
    std::lock_guard lock(mutex_);
    return static_cast<int>(std::count(events_.begin(), events_.end(), code));
}

CollectingPin::CollectingPin(CollectingSink* sink, CCritSec* lock, HRESULT* phr)
    : CRenderedInputPin(L"Collecting pin", sink, lock, phr, L"In")
    , sink_(sink)
{ }

HRESULT CollectingPin::CheckMediaType(const CMediaType* pmt)
{
    return pmt && waveFormatOf(*pmt) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CollectingPin::Receive(IMediaSample* sample)
{
    // Any result other than S_OK from the base check is passed back and the sample is not
    // recorded.
    const HRESULT hr = CRenderedInputPin::Receive(sample);
    if (hr != S_OK)
        return hr;
    ReceivedSample received;
    sample->GetTime(&received.start, &received.stop);
    received.discontinuity = sample->IsDiscontinuity() == S_OK;
    received.bytes = static_cast<size_t>(sample->GetActualDataLength());
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    // The mutex is held only for the appends, so samples(), data() and waitForBytes always see a
    // sample's record and its bytes together.
    std::lock_guard lock(sink_->mutex_);
    sink_->samples_.push_back(received);
    sink_->data_.insert(sink_->data_.end(), data, data + received.bytes);
    sink_->received_.notify_all();
    return S_OK;
}

CollectingSink::CollectingSink()
    : CBaseFilter(L"Collecting sink", nullptr, &lock_, GUID {})
    , pin_(std::make_unique<CollectingPin>(this, &lock_, nullptr))
{ }

std::vector<ReceivedSample> CollectingSink::samples()
{
    std::lock_guard lock(mutex_);
    return samples_;
}

std::vector<uint8_t> CollectingSink::data()
{
    std::lock_guard lock(mutex_);
    return data_;
}

// bytes is a running total since the sink was made, not since the call; callers add data().size()
// to wait for more.
bool CollectingSink::waitForBytes(size_t bytes, std::chrono::milliseconds timeout)
{
    std::unique_lock lock(mutex_);
    return received_.wait_for(lock, timeout, [&] { return data_.size() >= bytes; });
}

TonePin::TonePin(ToneSource* source, HRESULT* phr)
    : CSourceStream(L"Tone pin", phr, source, source->pStateLock(), L"Out")
    , source_(source)
{ }

HRESULT TonePin::CheckMediaType(const CMediaType* pmt)
{
    const WAVEFORMATEX* format = pmt ? waveFormatOf(*pmt) : nullptr;
    // Only the exact format the source was built with is accepted, compared byte for byte over the
    // WAVEFORMATEX.
    return format && std::memcmp(format, &source_->format_, sizeof *format) == 0 ? S_OK
                                                                                 : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT TonePin::GetMediaType(int position, CMediaType* type)
{
    if (position != 0)
        return VFW_S_NO_MORE_ITEMS;
    *type = makeAudioType(source_->format_);
    return S_OK;
}

HRESULT TonePin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES*)
{
    // The peer's request is ignored: four buffers of a fiftieth of a second each, so 176400 bytes
    // per second gives 3528-byte buffers of 20 ms.
    ALLOCATOR_PROPERTIES wanted { 4, static_cast<LONG>(source_->format_.nAvgBytesPerSec / 50), 1, 0 };
    ALLOCATOR_PROPERTIES actual {};
    return allocator->SetProperties(&wanted, &actual);
}

// Runs when the streaming thread starts, so every run restarts the tone and its timestamps from
// frame zero.
HRESULT TonePin::OnThreadCreate()
{
    frame_ = 0;
    return S_OK;
}

HRESULT TonePin::FillBuffer(IMediaSample* sample)
{
    const WAVEFORMATEX& format = source_->format_;
    // For example 1.5 s at 44100 Hz gives 66150 frames. Once they are sent, S_FALSE ends the
    // stream.
    const LONGLONG total = std::llround(source_->seconds_ * format.nSamplesPerSec);
    if (frame_ >= total)
        return S_FALSE;
    BYTE* data = nullptr;
    RETURN_IF_FAILED(sample->GetPointer(&data));
    // A 3528-byte buffer with 4-byte frames holds 882 frames; the last buffer carries only what
    // remains.
    const LONGLONG frames = std::min<LONGLONG>(sample->GetSize() / format.nBlockAlign, total - frame_);
    auto* pcm = reinterpret_cast<int16_t*>(data);
    for (LONGLONG i = 0; i < frames; ++i) {
        const double t = static_cast<double>(frame_ + i) / format.nSamplesPerSec;
        // The counter repeats 1 to kCounterPeriod; the sine is 440 Hz at amplitude 12000. Each
        // value is written to every channel.
        const auto value = source_->wave_ == ToneSource::Wave::Counter
            ? static_cast<int16_t>(1 + (frame_ + i) % ToneSource::kCounterPeriod)
            : static_cast<int16_t>(12000 * std::sin(2 * std::numbers::pi * 440 * t));
        for (int c = 0; c < format.nChannels; ++c)
            pcm[i * format.nChannels + c] = value;
    }
    // Times come from the absolute frame count, so each sample's stop equals the next sample's
    // start.
    REFERENCE_TIME start = framesToTime(frame_, format.nSamplesPerSec);
    REFERENCE_TIME stop = framesToTime(frame_ + frames, format.nSamplesPerSec);
    sample->SetTime(&start, &stop);
    sample->SetActualDataLength(static_cast<LONG>(frames * format.nBlockAlign));
    sample->SetSyncPoint(TRUE);
    frame_ += frames;
    return S_OK;
}

ToneSource::ToneSource(WAVEFORMATEX format, double seconds, Wave wave)
    : CSource(L"Tone source", nullptr, GUID {})
    , format_(format)
    , seconds_(seconds)
    , wave_(wave)
    , pin_(AddPin(std::make_unique<TonePin>(this, nullptr)))
{ }

double dominantFrequency(const std::vector<uint8_t>& pcm, int channels, int sampleRate)
{
    // The strongest spectral line of channel 0 (at most five seconds of it),
    // found by a Goertzel scan: 1 Hz steps from 50 Hz to 2 kHz, then 0.05 Hz
    // steps around the best. Unlike counting zero crossings, a short gap the
    // sound server leaves in a test tone only widens the line, not moves it.
    const size_t stride = 2 * static_cast<size_t>(channels);
    // Assumes 16-bit samples, hence 2 bytes per channel. The cap at 44100 Hz is 220500 frames.
    const size_t frames = std::min(pcm.size() / stride, static_cast<size_t>(sampleRate) * 5);
    std::vector<double> x(frames);
    for (size_t i = 0; i < frames; ++i) {
        int16_t v;
        std::memcpy(&v, &pcm[i * stride], 2);
        x[i] = v;
    }
    auto power = [&](double f) {
        // Goertzel recurrence: power(f) is the squared magnitude of the signal's component at f.
        const double coeff = 2 * std::cos(2 * std::numbers::pi * f / sampleRate);
        double s1 = 0, s2 = 0;
        for (double v : x) {
            const double s0 = v + coeff * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        return s1 * s1 + s2 * s2 - coeff * s1 * s2;
    };
    auto strongest = [&](double from, double to, double step) {
        // Starting below any possible power lets the first frequency win at first; on a tie the
        // lower frequency stays.
        double best = from, bestPower = -1;
        for (double f = from; f <= to; f += step) {
            const double p = power(f);
            if (p > bestPower) {
                best = f;
                bestPower = p;
            }
        }
        return best;
    };
    // Without this check, an empty input would scan all-zero powers and return 50.
    if (frames == 0)
        return 0;
    // A coarse best of 440 Hz leads to a fine scan from 439 to 441 Hz in 0.05 Hz steps.
    const double coarse = strongest(50, 2000, 1);
    return strongest(coarse - 1, coarse + 1, 0.05);
}

HRESULT suggestSampleBytes(IPin* pin, LONG bytes)
{
    ComPtr<IAMBufferNegotiation> negotiation;
    if (const HRESULT hr
        = pin->QueryInterface(IID_IAMBufferNegotiation, reinterpret_cast<void**>(negotiation.GetAddressOf()));
        FAILED(hr))
        return hr;
    // Negative fields state no preference, so only the buffer size is suggested.
    const ALLOCATOR_PROPERTIES properties { -1, bytes, -1, -1 };
    return negotiation->SuggestAllocatorProperties(&properties);
}

void dismantle(std::initializer_list<IBaseFilter*> filters)
{
    // Every filter is stopped before any pin is disconnected, because a pin of a running filter
    // cannot be disconnected.
    for (IBaseFilter* filter : filters)
        if (filter)
            filter->Stop();
    for (IBaseFilter* filter : filters) {
        if (!filter)
            continue;
        ComPtr<IEnumPins> pins;
        if (SUCCEEDED(filter->EnumPins(pins.GetAddressOf()))) {
            ComPtr<IPin> pin;
            while (pins->Next(1, pin.ReleaseAndGetAddressOf(), nullptr) == S_OK)
                pin->Disconnect();
        }
        // Leaves the graph last, once its pins are free; null entries are skipped in both passes.
        filter->JoinFilterGraph(nullptr, nullptr);
    }
}
