/*
 * Implements the WAV writer's transform. Each input sample is copied into an output sample whose
 * times are rewritten to the byte range it takes in the file, while m_dataSize counts the bytes
 * passed. StartStreaming sets the header size from the input format and writes a header for no
 * data. Transform advances the count, Receive takes it back when a sample is not delivered, and
 * StopStreaming rewrites the header with the final count. Header writes go through the IStream of
 * the pin connected downstream.
 */
#include "filters/WavDestFilter.h"

#include "filters/WavHeader.h"
#include "platform/com/Trace.h"

#include <cstring>
#include <memory>

namespace kestra {

CWavDestOutputPin::CWavDestOutputPin(CTransformFilter* filter, HRESULT* phr)
    : CTransformOutputPin(L"WAV writer output", filter, phr, L"Out")
{ }

HRESULT CWavDestOutputPin::CheckMediaType(const CMediaType* type)
{
    // Any type other than the WAVE byte stream is rejected with S_FALSE.
    return *type->Type() == MEDIATYPE_Stream && *type->Subtype() == MEDIASUBTYPE_WAVE ? S_OK : S_FALSE;
}

CWavDestFilter::CWavDestFilter(LPUNKNOWN outer)
    : CTransformFilter(L"WAV writer", outer, CLSID_WavDest)
{ }

CBasePin* CWavDestFilter::GetPin(int n)
{
    CAutoLock lock(&m_csFilter);
    // Both pins are created on the first request, under the filter lock, so neither is handed out
    // without the other.
    if (!m_pInput) {
        HRESULT hr = S_OK;
        m_pInput = std::make_unique<CTransformInputPin>(L"WAV writer input", this, &hr, L"In");
        m_pOutput = std::make_unique<CWavDestOutputPin>(this, &hr);
    }
    if (n == 0)
        return m_pInput.get();
    return n == 1 ? m_pOutput.get() : nullptr;
}

HRESULT CWavDestFilter::Transform(IMediaSample* in, IMediaSample* out)
{
    BYTE* source = nullptr;
    BYTE* target = nullptr;
    HRESULT hr = in->GetPointer(&source);
    if (SUCCEEDED(hr))
        hr = out->GetPointer(&target);
    if (FAILED(hr))
        return hr;
    const LONG length = in->GetActualDataLength();
    // A negative length, or one larger than the output buffer, is refused before the copy.
    if (length < 0 || length > out->GetSize())
        return E_FAIL;
    std::memcpy(target, source, static_cast<size_t>(length));
    REFERENCE_TIME start = 0;
    REFERENCE_TIME end = 0;
    // The input times are copied here but replaced further down by the byte positions. Media times
    // and a changed media type pass through unchanged.
    if (in->GetTime(&start, &end) == S_OK)
        out->SetTime(&start, &end);
    LONGLONG mediaStart = 0;
    LONGLONG mediaEnd = 0;
    if (in->GetMediaTime(&mediaStart, &mediaEnd) == S_OK)
        out->SetMediaTime(&mediaStart, &mediaEnd);
    AM_MEDIA_TYPE* type = nullptr;
    if (in->GetMediaType(&type) == S_OK) {
        out->SetMediaType(type);
        DeleteMediaType(type);
    }
    out->SetActualDataLength(length);

    // The File Writer writes each sample at the byte position its times carry.
    const auto position = wavDataPosition(m_headerSize, m_dataSize, static_cast<uint32_t>(length));
    if (!position) {
        KESTRA_TRACE("wav", "%u data bytes: no room for %d more in a RIFF file", m_dataSize, length);
        return E_FAIL;
    }
    REFERENCE_TIME byteStart = *position;
    REFERENCE_TIME byteEnd = byteStart + length;
    out->SetTime(&byteStart, &byteEnd);
    // The count advances only after a position was granted, so a refused sample adds nothing.
    m_dataSize += static_cast<uint32_t>(length);
    return S_OK;
}

HRESULT CWavDestFilter::CheckInputType(const CMediaType* type)
{
    return *type->FormatType() == FORMAT_WaveFormatEx ? S_OK : S_FALSE;
}

HRESULT CWavDestFilter::CheckTransform(const CMediaType* in, const CMediaType*)
{
    const HRESULT hr = CheckInputType(in);
    return FAILED(hr) ? hr : S_OK;
}

HRESULT CWavDestFilter::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request)
{
    // The output buffer matches the input allocator's buffer size, because each input sample goes
    // whole into one output sample.
    if (!m_pInput || !m_pInput->IsConnected() || !m_pInput->PeekAllocator())
        return E_UNEXPECTED;
    ALLOCATOR_PROPERTIES input {};
    HRESULT hr = m_pInput->PeekAllocator()->GetProperties(&input);
    if (FAILED(hr))
        return hr;
    request->cBuffers = 1;
    request->cbAlign = 1;
    request->cbBuffer = input.cbBuffer;
    ALLOCATOR_PROPERTIES actual {};
    hr = allocator->SetProperties(request, &actual);
    if (FAILED(hr))
        return hr;
    if (actual.cBuffers < 1 || actual.cbBuffer < request->cbBuffer)
        return E_FAIL;
    return S_OK;
}

HRESULT CWavDestFilter::GetMediaType(int position, CMediaType* type)
{
    if (const HRESULT hr = SingleMediaTypeAt(position); hr != S_OK)
        return hr;
    type->SetType(&MEDIATYPE_Stream);
    type->SetSubtype(&MEDIASUBTYPE_WAVE);
    return S_OK;
}

HRESULT CWavDestFilter::StartStreaming()
{
    // This must equal the length buildWavHeader produces for the same format block; otherwise the
    // first sample's position would not sit right behind the header.
    m_headerSize = m_pInput->CurrentMediaType().FormatLength() + kWavHeaderOverhead;
    m_dataSize = 0;
    // The header for no audio yet, so that a file whose writing never
    // finishes still says what its audio is. Without a stream to write it
    // through the run still starts; the header at stop reports that.
    const HRESULT hr = WriteHeader();
    // E_NOINTERFACE, a downstream pin without IStream, still lets the run start; any other failure
    // stops it.
    return hr == E_NOINTERFACE ? S_OK : hr;
}

HRESULT CWavDestFilter::StopStreaming()
{
    return WriteHeader();
}

HRESULT CWavDestFilter::Receive(IMediaSample* sample)
{
    // Transform advances m_dataSize before the base class delivers the sample. If delivery does
    // not return S_OK, the count goes back, so the next sample takes the refused one's position
    // and the final header leaves it out.
    const uint32_t dataSize = m_dataSize;
    const HRESULT hr = CTransformFilter::Receive(sample);
    // A sample the File Writer refused is not part of the file.
    if (hr != S_OK)
        m_dataSize = dataSize;
    return hr;
}

HRESULT CWavDestFilter::WriteHeader()
{
    // Without a downstream connection there is no stream to write through.
    IPin* peer = m_pOutput->GetConnected();
    if (!peer)
        return E_FAIL;
    ComPtr<IStream> stream;
    HRESULT hr = peer->QueryInterface(IID_PPV_ARGS(stream.GetAddressOf()));
    if (FAILED(hr))
        return hr;
    const CMediaType& type = m_pInput->CurrentMediaType();
    const std::vector<uint8_t> header
        = buildWavHeader(std::span(type.Format(), type.FormatLength()), m_dataSize);
    LARGE_INTEGER origin {};
    // Seeking to offset 0 makes the header fill the bytes in front of the first sample's position.
    hr = stream->Seek(origin, STREAM_SEEK_SET, nullptr);
    if (FAILED(hr))
        return hr;
    hr = stream->Write(header.data(), static_cast<ULONG>(header.size()), nullptr);
    KESTRA_TRACE("wav", "header of %zu bytes for %u data bytes: 0x%08x", header.size(), m_dataSize,
        static_cast<unsigned>(hr));
    // Any success code from Write is reported as S_OK.
    return FAILED(hr) ? hr : S_OK;
}

} // namespace kestra
