/*
 * Implements the push source's single output pin on CSourceStream. It offers exactly one PCM media
 * type built from the owner's WAVEFORMATEX. It asks the allocator for buffers of at least
 * bufferFrames whole frames. On its streaming thread it fills each sample by calling the owner's
 * fill function. Sample times come from the frames delivered since streaming started, and each
 * filled sample adds to the owner's atomic frame count.
 */
#include "app/cli/PcmPushSource.h"

#include "platform/dshow/MediaGuids.h"

#include <algorithm>

namespace kestra::cli {

class PcmPushSource::OutputPin final : public CSourceStream {
public:
    OutputPin(PcmPushSource* source, HRESULT* phr)
        : CSourceStream(L"PCM source output", phr, source, source->pStateLock(), L"Out")
        , m_source(*source)
    { }

    // Accepts only a type equal to the one offered at position 0, so a peer cannot connect with
    // any other format.
    HRESULT CheckMediaType(const CMediaType* type) override
    {
        CMediaType ours;
        GetMediaType(0, &ours);
        return *type == ours ? S_OK : S_FALSE;
    }

    HRESULT GetMediaType(int position, CMediaType* type) override
    {
        // Any result from SingleMediaTypeAt other than S_OK is passed back before the type is
        // touched.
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

    // Raises the request to at least one buffer of m_bufferBytes, for example 4608 frames at a
    // block align of 4 give 18432 bytes. An allocator that grants less is refused.
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override
    {
        request->cBuffers = std::max<LONG>(request->cBuffers, 1);
        request->cbBuffer = std::max(request->cbBuffer, m_source.m_bufferBytes);
        request->cbAlign = std::max<LONG>(request->cbAlign, 1);
        ALLOCATOR_PROPERTIES actual {};
        RETURN_IF_FAILED(allocator->SetProperties(request, &actual));
        return actual.cBuffers >= 1 && actual.cbBuffer >= m_source.m_bufferBytes ? S_OK : E_FAIL;
    }

protected:
    // Restarts sample times at zero each time streaming starts.
    HRESULT OnThreadStartPlay() override
    {
        m_streamFrames = 0;
        return S_OK;
    }

    HRESULT FillBuffer(IMediaSample* sample) override
    {
        if (!m_source.m_fill)
            return S_FALSE;
        BYTE* buffer = nullptr;
        RETURN_IF_FAILED(sample->GetPointer(&buffer));
        // The buffer is trimmed to whole frames; a 10000-byte sample with a block align of 6
        // offers 9996 bytes.
        const LONG room = sample->GetSize() - sample->GetSize() % m_source.m_format.nBlockAlign;
        const size_t bytes = m_source.m_fill(std::span(buffer, static_cast<size_t>(room)));
        // S_FALSE ends the stream, both when there is no fill function and when it writes nothing.
        if (bytes == 0)
            return S_FALSE;
        RETURN_IF_FAILED(sample->SetActualDataLength(static_cast<LONG>(bytes)));
        const LONGLONG frames = static_cast<LONGLONG>(bytes / m_source.m_format.nBlockAlign);
        const LONGLONG rate = m_source.m_format.nSamplesPerSec;
        // Times are in 100-ns units, computed from the running frame count and divided last so
        // truncation does not add up. At 44100 Hz, frames 0 to 4608 give 0 to 1044897.
        REFERENCE_TIME start = m_streamFrames * UNITS / rate;
        m_streamFrames += frames;
        REFERENCE_TIME end = m_streamFrames * UNITS / rate;
        sample->SetTime(&start, &end);
        sample->SetSyncPoint(TRUE);
        m_source.m_frames += static_cast<uint64_t>(frames);
        return S_OK;
    }

private:
    PcmPushSource& m_source;
    LONGLONG m_streamFrames = 0; // streaming thread
};

// Copies the format field by field with cbSize set to 0, so the type's format block is a plain
// WAVEFORMATEX whatever follows the caller's struct.
PcmPushSource::PcmPushSource(const WAVEFORMATEX& format, LONG bufferFrames, Fill fill)
    : CSource(L"PCM source", nullptr, CLSID_PcmPushSource)
    , m_format { format.wFormatTag, format.nChannels, format.nSamplesPerSec, format.nAvgBytesPerSec,
        format.nBlockAlign, format.wBitsPerSample, 0 }
    , m_bufferBytes(bufferFrames * format.nBlockAlign)
    , m_fill(std::move(fill))
{
    HRESULT hr = S_OK;
    AddPin(std::make_unique<OutputPin>(this, &hr));
}

PcmPushSource::~PcmPushSource() = default;

} // namespace kestra::cli
