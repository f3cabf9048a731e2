#include "app/cli/PcmPushSource.h"

#include "platform/dshow/MediaGuids.h"

#include <algorithm>

namespace kestra::cli {

class PcmPushSource::OutputPin : public CBaseOutputPin {
public:
    OutputPin(PcmPushSource* source, HRESULT* phr)
        : CBaseOutputPin(L"PCM source output", source, &source->m_lock, phr, L"Out")
        , m_source(*source)
    { }

    HRESULT CheckMediaType(const CMediaType* type) override
    {
        CMediaType ours;
        GetMediaType(0, &ours);
        return *type == ours ? S_OK : S_FALSE;
    }

    HRESULT GetMediaType(int position, CMediaType* type) override
    {
        if (const HRESULT hr = SingleMediaTypeAt(position); hr != S_OK)
            return hr;
        type->InitMediaType();
        type->SetType(&MEDIATYPE_Audio);
        type->SetSubtype(&MEDIASUBTYPE_PCM);
        type->SetSampleSize(m_source.m_format.nBlockAlign);
        type->SetFormatType(&FORMAT_WaveFormatEx);
        if (!type->SetFormat(reinterpret_cast<const BYTE*>(&m_source.m_format), sizeof(WAVEFORMATEX)))
            return E_OUTOFMEMORY;
        return S_OK;
    }

    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override
    {
        request->cBuffers = std::max<LONG>(request->cBuffers, 1);
        request->cbBuffer = std::max(request->cbBuffer, m_source.m_bufferBytes);
        request->cbAlign = std::max<LONG>(request->cbAlign, 1);
        ALLOCATOR_PROPERTIES actual {};
        RETURN_IF_FAILED(allocator->SetProperties(request, &actual));
        return actual.cBuffers >= 1 && actual.cbBuffer >= m_source.m_bufferBytes ? S_OK : E_FAIL;
    }

private:
    PcmPushSource& m_source;
};

PcmPushSource::PcmPushSource(const WAVEFORMATEX& format, LONG bufferFrames)
    : CBaseFilter(L"PCM source", nullptr, &m_lock, CLSID_PcmPushSource)
    , m_format { format.wFormatTag, format.nChannels, format.nSamplesPerSec, format.nAvgBytesPerSec,
        format.nBlockAlign, format.wBitsPerSample, 0 }
    , m_bufferBytes(bufferFrames * format.nBlockAlign)
{
    HRESULT hr = S_OK;
    m_pin = std::make_unique<OutputPin>(this, &hr);
}

PcmPushSource::~PcmPushSource() = default;

CBasePin* PcmPushSource::GetPin(int n)
{
    return n == 0 ? m_pin.get() : nullptr;
}

HRESULT PcmPushSource::Push(const std::function<size_t(std::span<uint8_t>)>& fill)
{
    for (;;) {
        ComPtr<IMediaSample> sample;
        RETURN_IF_FAILED(m_pin->GetDeliveryBuffer(sample.GetAddressOf(), nullptr, nullptr, 0));
        BYTE* buffer = nullptr;
        RETURN_IF_FAILED(sample->GetPointer(&buffer));
        const LONG room = sample->GetSize() - sample->GetSize() % m_format.nBlockAlign;
        const size_t bytes = fill(std::span(buffer, static_cast<size_t>(room)));
        if (bytes == 0)
            return S_OK;
        RETURN_IF_FAILED(sample->SetActualDataLength(static_cast<LONG>(bytes)));
        REFERENCE_TIME start = m_frames * UNITS / m_format.nSamplesPerSec;
        m_frames += static_cast<REFERENCE_TIME>(bytes / m_format.nBlockAlign);
        REFERENCE_TIME end = m_frames * UNITS / m_format.nSamplesPerSec;
        sample->SetTime(&start, &end);
        sample->SetSyncPoint(TRUE);
        const HRESULT hr = m_pin->Deliver(sample.Get());
        if (hr != S_OK)
            return hr;
    }
}

HRESULT PcmPushSource::EndOfStream()
{
    return m_pin->DeliverEndOfStream();
}

} // namespace kestra::cli
