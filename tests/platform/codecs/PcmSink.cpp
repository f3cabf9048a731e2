/*
 * A capturing renderer for the decoding tests. Its single input pin accepts PCM in a wave format
 * and appends each received sample's bytes, plus a record of its start, length and discontinuity
 * flag, to the filter's buffers. It empties those buffers on every flush and counts the flushes.
 * The filter aggregates a seeking pass-through over its pin and answers IMediaSeeking and
 * IMediaPosition with it. Construction stores the instance in a process-wide pointer that
 * LastPcmSink reads and that the destructor clears only while it still names that instance.
 */
#include "tests/platform/codecs/PcmSink.h"

#include "platform/dshow/ClassRegistry.h"
#include "platform/dshow/FilterRegistry.h"
#include "platform/dshow/MediaGuids.h"
#include "platform/dshow/PosPassThru.h"

#include <atomic>

namespace kestra::codecs::test {

namespace {

constexpr CLSID kPcmSinkId = MakeGuid("2F6D8B10-4C3A-4E7B-9A1D-0C5E6F7A8B90");
std::atomic<PcmSink*> lastSink = nullptr;

} // namespace

PcmSinkPin::PcmSinkPin(PcmSink* sink, CCritSec* lock, HRESULT* phr)
    : CRenderedInputPin(L"PCM sink input", sink, lock, phr, L"In")
    , sink_(sink)
{ }

HRESULT PcmSinkPin::CheckMediaType(const CMediaType* type)
{
    // 18 bytes is the size of a WAVEFORMATEX, so the graph's Format() can read the whole header.
    return type->majortype == MEDIATYPE_Audio && type->subtype == MEDIASUBTYPE_PCM
            && type->formattype == FORMAT_WaveFormatEx && type->cbFormat >= 18
        ? S_OK
        : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT PcmSinkPin::Receive(IMediaSample* sample)
{
    // Any base result other than S_OK, success codes included, is passed back without recording
    // the sample.
    const HRESULT hr = CRenderedInputPin::Receive(sample);
    if (hr != S_OK)
        return hr;
    BYTE* data = nullptr;
    RETURN_IF_FAILED(sample->GetPointer(&data));
    REFERENCE_TIME start = -1, stop = -1;
    // A sample without a time is recorded with start -1.
    if (FAILED(sample->GetTime(&start, &stop)))
        start = -1;
    std::lock_guard lock(sink_->receivedLock_);
    sink_->bytes_.insert(sink_->bytes_.end(), data, data + sample->GetActualDataLength());
    sink_->samples_.push_back({ start, sample->GetActualDataLength(), sample->IsDiscontinuity() == S_OK });
    return S_OK;
}

HRESULT PcmSinkPin::BeginFlush()
{
    {
        // A renderer drops what it holds: what comes next is the new segment.
        std::lock_guard lock(sink_->receivedLock_);
        ++sink_->flushes_;
        sink_->bytes_.clear();
        sink_->samples_.clear();
    }
    // The records are cleared before the base flush handling runs.
    return CRenderedInputPin::BeginFlush();
}

PcmSink::PcmSink(IUnknown*, HRESULT* phr)
    : CBaseFilter(L"PCM sink", nullptr, &lock_, kPcmSinkId)
    , pin_(this, &lock_, phr)
{
    // The pass-through is created with this filter's owner as its outer unknown. A failure is
    // reported through phr and leaves seeking_ null, so queries fall back to the base class.
    const HRESULT hr = CreatePosPassThru(GetOwner(), FALSE, &pin_, seeking_.GetAddressOf());
    if (FAILED(hr) && phr)
        *phr = hr;
    lastSink = this;
}

PcmSink::~PcmSink()
{
    PcmSink* self = this;
    // Clears lastSink only if it still names this sink, so destroying an older sink never erases a
    // newer one.
    lastSink.compare_exchange_strong(self, nullptr);
}

HRESULT PcmSink::NonDelegatingQueryInterface(REFIID riid, void** object)
{
    if ((riid == IID_IMediaSeeking || riid == IID_IMediaPosition) && seeking_)
        return seeking_->QueryInterface(riid, object);
    return CBaseFilter::NonDelegatingQueryInterface(riid, object);
}

std::vector<BYTE> PcmSink::Bytes() const
{
    std::lock_guard lock(receivedLock_);
    // Returns a copy taken under the lock, so a test can read while the pin keeps receiving.
    return bytes_;
}

std::vector<PcmSink::Received> PcmSink::Samples() const
{
    std::lock_guard lock(receivedLock_);
    return samples_;
}

void PcmSink::Clear()
{
    std::lock_guard lock(receivedLock_);
    bytes_.clear();
    samples_.clear();
}

int PcmSink::Flushes() const
{
    std::lock_guard lock(receivedLock_);
    return flushes_;
}

void RegisterPcmSink()
{
    // MERIT_PREFERRED + 1 ranks the sink above any audio PCM renderer registered at preferred
    // merit or lower, so RenderFile connects to it first.
    RegisterFilter({ kPcmSinkId, L"PCM sink", MERIT_PREFERRED + 1, { { MEDIATYPE_Audio, MEDIASUBTYPE_PCM } }, {},
        &CreateComObject<PcmSink> });
}

PcmSink* LastPcmSink()
{
    return lastSink;
}

} // namespace kestra::codecs::test
