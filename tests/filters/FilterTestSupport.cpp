/*
 * Implements a source filter that pushes test-supplied buffers through one output pin, and a sink
 * filter whose one input pin records every sample it receives. Helpers build a 16-bit PCM type and
 * start, stop and take apart chains. A test connects the pins, calls RunFilters, pushes with
 * TestSource::Push and PushEndOfStream on its own thread, then calls StopFilters and
 * DisconnectFilters. PacketSink copies samples under m_dataLock, so the test can read Samples and
 * EndOfStreamCount while streaming goes on.
 */
#include "tests/filters/FilterTestSupport.h"

#include "platform/dshow/MediaGuids.h"
#include "platform/dshow/WaveFormat.h"

#include <algorithm>
#include <cstring>

TestSourcePin::TestSourcePin(
    TestSource* pFilter, CCritSec* pLock, HRESULT* phr, const CMediaType& type, LONG bufferSize)
    : CBaseOutputPin(L"test source pin", pFilter, pLock, phr, L"Out")
    , m_type(type)
    , m_bufferSize(bufferSize)
{ }

HRESULT TestSourcePin::CheckMediaType(const CMediaType* pmt)
{
    // Only the exact type given at construction is accepted.
    return pmt && *pmt == m_type ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT TestSourcePin::GetMediaType(int iPosition, CMediaType* pMediaType)
{
    if (iPosition < 0)
        return E_INVALIDARG;
    // The source offers a single type, at position 0.
    if (iPosition > 0)
        return VFW_S_NO_MORE_ITEMS;
    return pMediaType->Set(m_type);
}

HRESULT TestSourcePin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProp)
{
    // Each value keeps what the downstream pin asked for if that is larger: at least 4 buffers of
    // at least m_bufferSize bytes, aligned to at least 1.
    pProp->cBuffers = std::max<LONG>(pProp->cBuffers, 4);
    pProp->cbBuffer = std::max(pProp->cbBuffer, m_bufferSize);
    pProp->cbAlign = std::max<LONG>(pProp->cbAlign, 1);
    ALLOCATOR_PROPERTIES actual {};
    return pAlloc->SetProperties(pProp, &actual);
}

TestSource::TestSource(const CMediaType& type, LONG bufferSize)
    : CBaseFilter(L"test source", nullptr, &m_lock, GUID_NULL)
{
    HRESULT hr = S_OK;
    // hr is not checked after the pin is built.
    m_pin = std::make_unique<TestSourcePin>(this, &m_lock, &hr, type, bufferSize);
}

HRESULT TestSource::Push(
    const void* data, size_t length, const REFERENCE_TIME* start, const REFERENCE_TIME* stop, bool syncPoint,
    bool discontinuity)
{
    ComPtr<IMediaSample> sample;
    RETURN_IF_FAILED(m_pin->GetDeliveryBuffer(sample.GetAddressOf(), nullptr, nullptr, 0));
    // Data longer than the buffer gives VFW_E_BUFFER_OVERFLOW, and the ComPtr releases the unused
    // sample.
    if (static_cast<LONG>(length) > sample->GetSize())
        return VFW_E_BUFFER_OVERFLOW;
    BYTE* out = nullptr;
    RETURN_IF_FAILED(sample->GetPointer(&out));
    if (length > 0)
        std::memcpy(out, data, length);
    sample->SetActualDataLength(static_cast<LONG>(length));
    // With no start the sample stays untimed; with a start but no stop, the stop equals the start.
    REFERENCE_TIME startTime = start ? *start : 0;
    REFERENCE_TIME stopTime = stop ? *stop : startTime;
    sample->SetTime(start ? &startTime : nullptr, start ? &stopTime : nullptr);
    sample->SetSyncPoint(syncPoint ? TRUE : FALSE);
    sample->SetDiscontinuity(discontinuity ? TRUE : FALSE);
    // Deliver hands the sample to the connected input pin on the calling thread, and its result is
    // returned to the test.
    return m_pin->Deliver(sample);
}

PacketSinkPin::PacketSinkPin(PacketSink* pFilter, CCritSec* pLock, HRESULT* phr)
    : CBaseInputPin(L"packet sink pin", pFilter, pLock, phr, L"In")
    , m_pSink(pFilter)
{ }

HRESULT PacketSinkPin::CheckMediaType(const CMediaType* pmt)
{
    return pmt ? S_OK : E_POINTER;
}

HRESULT PacketSinkPin::Receive(IMediaSample* pSample)
{
    // Any result other than S_OK from the base check is passed back, and nothing is recorded.
    const HRESULT hr = CBaseInputPin::Receive(pSample);
    if (hr != S_OK)
        return hr;
    REFERENCE_TIME start = 0, stop = 0;
    RETURN_IF_FAILED(pSample->GetTime(&start, &stop));
    BYTE* data = nullptr;
    RETURN_IF_FAILED(pSample->GetPointer(&data));
    const auto length = static_cast<size_t>(pSample->GetActualDataLength());
    std::lock_guard lock(m_pSink->m_dataLock);
    // The bytes are copied, so the record outlives the sample's buffer; IsDiscontinuity returns
    // S_OK when the flag is set.
    m_pSink->m_samples.push_back({ start, stop, { data, data + length }, pSample->IsDiscontinuity() == S_OK });
    return S_OK;
}

HRESULT PacketSinkPin::EndOfStream()
{
    std::lock_guard lock(m_pSink->m_dataLock);
    // End of stream is only counted, not passed on.
    ++m_pSink->m_endOfStreamCount;
    return S_OK;
}

PacketSink::PacketSink()
    : CBaseFilter(L"packet sink", nullptr, &m_lock, GUID_NULL)
{
    HRESULT hr = S_OK;
    m_pin = std::make_unique<PacketSinkPin>(this, &m_lock, &hr);
}

std::vector<ReceivedSample> PacketSink::Samples()
{
    std::lock_guard lock(m_dataLock);
    // Returns a copy taken under the lock, so later samples do not change the caller's view.
    return m_samples;
}

int PacketSink::EndOfStreamCount()
{
    std::lock_guard lock(m_dataLock);
    return m_endOfStreamCount;
}

CMediaType PcmType(int channels, int rate)
{
    WAVEFORMATEX wfx {};
    wfx.wFormatTag = WAVE_FORMAT_PCM;
    wfx.nChannels = static_cast<WORD>(channels);
    wfx.nSamplesPerSec = static_cast<DWORD>(rate);
    wfx.wBitsPerSample = 16;
    // Example: stereo at 44100 Hz gives a 4-byte block and 176400 bytes per second.
    wfx.nBlockAlign = static_cast<WORD>(channels * 2);
    wfx.nAvgBytesPerSec = wfx.nSamplesPerSec * wfx.nBlockAlign;
    CMediaType type(&MEDIATYPE_Audio);
    type.SetSubtype(&MEDIASUBTYPE_PCM);
    type.SetFormatType(&FORMAT_WaveFormatEx);
    type.SetSampleSize(wfx.nBlockAlign);
    type.SetFormat(reinterpret_cast<const BYTE*>(&wfx), sizeof wfx);
    return type;
}

HRESULT RunFilters(std::initializer_list<IBaseFilter*> downstreamFirst)
{
    // All filters are paused before any runs. A failure returns at once, leaving the earlier
    // filters paused.
    for (IBaseFilter* f : downstreamFirst)
        RETURN_IF_FAILED(f->Pause());
    for (IBaseFilter* f : downstreamFirst)
        RETURN_IF_FAILED(f->Run(0));
    return S_OK;
}

HRESULT StopFilters(std::initializer_list<IBaseFilter*> upstreamFirst)
{
    HRESULT result = S_OK;
    // Every filter is stopped even after a failure, and the last failure is returned.
    for (IBaseFilter* f : upstreamFirst)
        if (const HRESULT hr = f->Stop(); FAILED(hr))
            result = hr;
    return result;
}

void DisconnectFilters(std::initializer_list<CBaseFilter*> filters)
{
    // Disconnecting each pin releases its hold on the peer pin's filter.
    for (CBaseFilter* f : filters)
        for (int i = 0; i < f->GetPinCount(); ++i)
            if (CBasePin* pin = f->GetPin(i))
                pin->Disconnect();
}
