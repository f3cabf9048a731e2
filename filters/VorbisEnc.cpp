/*
 * Encodes interleaved PCM into Vorbis packets as a DirectShow transform filter, one packet per
 * output sample. SetMediaType parses the input type into the frame feeder's layout and
 * m_inputRate, and the output pin's SetFormat stores bitrates and quality that GetMediaType writes
 * into the proposed format block. StartStreaming opens the libvorbis state from the connected
 * output block once its channels and rate match the input. Receive feeds frames in passes and
 * calls Drain after each pass, which sends the three headers once and then every finished packet.
 * EndOfStream flushes the analysis before passing end of stream on, and StopStreaming closes the
 * encoder so later samples are rejected.
 */
#include "filters/VorbisEnc.h"

#include "filters/BufferRequest.h"
#include "filters/OggVorbisGuids.h"
#include "filters/TimeScale.h"
#include "filters/VorbisInputFormat.h"
#include "platform/com/Trace.h"
#include "platform/dshow/MediaGuids.h"

#include <algorithm>
#include <cstring>

namespace {

// Smallest output buffer, in bytes, asked for in DecideBufferSize; a packet larger than the buffer
// handed out is refused in PacketSample with VFW_E_BUFFER_OVERFLOW.
constexpr LONG kMinOutputBuffer = 16384;

// An output sample holding `packet`, with its times set.
HRESULT PacketSample(CBaseOutputPin& pin, const ogg_packet& packet, REFERENCE_TIME start, REFERENCE_TIME stop,
    DWORD flags, ComPtr<IMediaSample>& sample)
{
    // ReleaseAndGetAddressOf drops the sample left from the caller's previous packet, so one
    // ComPtr can be reused across a loop of packets.
    RETURN_IF_FAILED(pin.GetDeliveryBuffer(sample.ReleaseAndGetAddressOf(), &start, &stop, flags));
    // Checked before the copy so the memcpy never writes past the delivery buffer.
    if (packet.bytes > sample->GetSize())
        return VFW_E_BUFFER_OVERFLOW;
    BYTE* out = nullptr;
    RETURN_IF_FAILED(sample->GetPointer(&out));
    std::memcpy(out, packet.packet, static_cast<size_t>(packet.bytes));
    RETURN_IF_FAILED(sample->SetActualDataLength(static_cast<LONG>(packet.bytes)));
    RETURN_IF_FAILED(sample->SetTime(&start, &stop));
    return sample->SetDiscontinuity(FALSE);
}

} // namespace

// ---------------------------------------------------------------------------
// CVorbisEncOutputPin

CVorbisEncOutputPin::CVorbisEncOutputPin(CVorbisEnc* pFilter, HRESULT* phr)
    : CTransformOutputPin(L"Vorbis encoder output", pFilter, phr, L"Ogg Vorbis Packets")
    , m_pVorbisEnc(pFilter)
{ }

// Exposes IAMStreamConfig so the graph builder can set the bitrates and quality; every other
// interface is answered by the base pin.
HRESULT CVorbisEncOutputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (riid == IID_IAMStreamConfig)
        return GetInterface(static_cast<IAMStreamConfig*>(this), ppv);
    return CTransformOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CVorbisEncOutputPin::SetFormat(AM_MEDIA_TYPE* pmt)
{
    // The input must be connected because the proposed type takes its channels and rate from the
    // input layout.
    if (!m_pVorbisEnc->m_pInput->IsConnected())
        return VFW_E_NOT_CONNECTED;
    if (pmt == nullptr)
        return E_POINTER;
    const auto block = VorbisFormatBlock::Read(pmt->pbFormat, pmt->cbFormat);
    if (!block)
        return E_INVALIDARG;
    // Only the bitrates and quality reach the filter's fields; the channels and rate in pmt
    // survive only in m_mt, where StartStreaming compares them with the input.
    m_pVorbisEnc->m_MinBitrate = block->MinBitrate;
    m_pVorbisEnc->m_AvgBitrate = block->AvgBitrate;
    m_pVorbisEnc->m_MaxBitrate = block->MaxBitrate;
    m_pVorbisEnc->m_Quality = block->Quality;
    return m_mt.Set(*pmt);
}

HRESULT CVorbisEncOutputPin::GetFormat(AM_MEDIA_TYPE** ppmt)
{
    if (!m_pVorbisEnc->m_pInput->IsConnected())
        return VFW_E_NOT_CONNECTED;
    if (ppmt == nullptr)
        return E_POINTER;
    CMediaType type;
    // While the pin has no complete type, the proposal from GetMediaType(0) is returned, built
    // from the current encoding fields and the input layout.
    if (m_mt.majortype == GUID_NULL || m_mt.formattype == GUID_NULL)
        RETURN_IF_FAILED(m_pVorbisEnc->GetMediaType(0, &type));
    else
        RETURN_IF_FAILED(type.Set(m_mt));
    *ppmt = CreateMediaType(&type);
    // CreateMediaType allocates in task memory; the caller frees it with DeleteMediaType, as
    // applyOggSettings does.
    return *ppmt ? S_OK : E_OUTOFMEMORY;
}

HRESULT CVorbisEncOutputPin::GetNumberOfCapabilities(int*, int*)
{
    // No capability list is offered; the format is read and set only through GetFormat and
    // SetFormat.
    return E_NOTIMPL;
}

HRESULT CVorbisEncOutputPin::GetStreamCaps(int, AM_MEDIA_TYPE**, BYTE*)
{
    return E_NOTIMPL;
}

// ---------------------------------------------------------------------------
// CVorbisEnc

CVorbisEnc::CVorbisEnc(IUnknown* pUnk, HRESULT* phr)
    : CTransformFilter(L"DK Vorbis Encoder", pUnk, CLSID_VorbisEnc)
{
    HRESULT hr = S_OK;
    m_pInput = std::make_unique<CTransformInputPin>(L"Vorbis encoder input", this, &hr, L"PCM Audio");
    m_pOutput = std::make_unique<CVorbisEncOutputPin>(this, &hr);
    // Both pins report into the same hr, and *phr is written only on failure, so an earlier error
    // of the caller is not overwritten with success.
    if (phr && FAILED(hr))
        *phr = hr;
}

CVorbisEnc::~CVorbisEnc() = default;

HRESULT CVorbisEnc::CheckInputType(const CMediaType* mtIn)
{
    // Any WAVEFORMATEX layout ReadVorbisInputLayout accepts passes, that is 16-bit integer or
    // 32-bit float with nonzero channels and rate; the major type and subtype are not checked.
    if (mtIn == nullptr || *mtIn->FormatType() != FORMAT_WaveFormatEx
        || !ReadVorbisInputLayout(mtIn->Format(), mtIn->FormatLength()))
        return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
}

HRESULT CVorbisEnc::CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut)
{
    // Only the type GUIDs are checked here; whether the block's channels and rate fit the input is
    // left to StartStreaming.
    if (mtOut == nullptr || *mtOut->Type() != MEDIATYPE_Audio || *mtOut->Subtype() != MEDIASUBTYPE_Vorbis
        || *mtOut->FormatType() != FORMAT_VorbisFormat)
        return VFW_E_TYPE_NOT_ACCEPTED;
    return CheckInputType(mtIn);
}

HRESULT CVorbisEnc::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProp)
{
    return RequestOutputBuffers(pAlloc, pProp, kMinOutputBuffer, 1);
}

HRESULT CVorbisEnc::GetMediaType(int iPosition, CMediaType* pMediaType)
{
    // Any result other than S_OK from SingleMediaTypeAt is returned as is, before pMediaType is
    // touched.
    if (const HRESULT hr = SingleMediaTypeAt(iPosition); hr != S_OK)
        return hr;
    if (pMediaType == nullptr)
        return E_POINTER;
    VorbisFormatBlock block;
    // With the default fields and a stereo 44100 Hz input, the block is 2 ch, 44100 Hz, Min −1,
    // Avg 128000, Max −1, Quality 0.3; 0.3 lies in −0.1 … 1.0, so Open uses quality mode and the
    // bitrates go unused.
    block.nChannels = static_cast<uint16_t>(m_feeder.Channels());
    block.nSamplesPerSec = m_inputRate;
    block.MinBitrate = m_MinBitrate;
    block.AvgBitrate = m_AvgBitrate;
    block.MaxBitrate = m_MaxBitrate;
    block.Quality = m_Quality;
    pMediaType->InitMediaType();
    pMediaType->SetType(&MEDIATYPE_Audio);
    pMediaType->SetSubtype(&MEDIASUBTYPE_Vorbis);
    pMediaType->SetFormatType(&FORMAT_VorbisFormat);
    // Vorbis packets differ in size, so the type has no fixed sample size.
    pMediaType->SetVariableSize();
    if (!pMediaType->SetFormat(reinterpret_cast<const BYTE*>(&block), sizeof block))
        return E_OUTOFMEMORY;
    return S_OK;
}

HRESULT CVorbisEnc::SetMediaType(PIN_DIRECTION direction, const CMediaType* pmt)
{
    // Only the input type is read here; the output type is read from the pin at StartStreaming. A
    // format that fails to parse leaves the previous layout in place.
    if (direction == PINDIR_INPUT && pmt != nullptr) {
        if (const auto layout = ReadVorbisInputLayout(pmt->Format(), pmt->FormatLength())) {
            m_feeder.SetLayout(layout->channels, layout->bytesPerSample);
            m_inputRate = layout->rate;
        }
    }
    return S_OK;
}

HRESULT CVorbisEnc::StartStreaming()
{
    const CMediaType& out = m_pOutput->CurrentMediaType();
    const auto format = VorbisFormatBlock::Read(out.Format(), out.FormatLength());
    // The analysis buffer has the block's channel count and the frame timing
    // uses the input's rate: a block that disagrees with the input would
    // overrun the buffer or stretch the audio.
    if (!format || format->nChannels != m_feeder.Channels() || format->nSamplesPerSec != m_inputRate) {
        KESTRA_TRACE("vorbis", "output format does not match the input (%d ch, %u Hz)", m_feeder.Channels(),
            static_cast<unsigned>(m_inputRate));
        return VFW_E_TYPE_NOT_ACCEPTED;
    }
    // Open closes any state left from an earlier run before setting up the new one.
    if (!m_encoder.Open(*format)) {
        KESTRA_TRACE("vorbis", "libvorbis has no mode for %u ch, %u Hz, quality %g, bitrates %d/%d/%d",
            format->nChannels, format->nSamplesPerSec, format->Quality, format->MinBitrate,
            format->AvgBitrate, format->MaxBitrate);
        return E_FAIL;
    }
    KESTRA_TRACE("vorbis", "start: %u ch, %u Hz, %s", format->nChannels, format->nSamplesPerSec,
        format->IsQualityMode() ? "quality mode" : "managed bitrate");
    // Resetting m_headersSent makes the first Drain of every run send the headers again.
    m_headersSent = false;
    m_inputEnded = false;
    m_samplesSubmitted = 0;
    return S_OK;
}

HRESULT CVorbisEnc::StopStreaming()
{
    m_encoder.Close();
    return S_OK;
}

HRESULT CVorbisEnc::Receive(IMediaSample* pSample)
{
    // Samples of any stream other than AM_STREAM_MEDIA are passed downstream without being
    // encoded.
    if (m_pInput->SampleProps()->dwStreamId != AM_STREAM_MEDIA)
        return m_pOutput->Deliver(pSample);
    // Rejected after end of stream, and while the encoder is closed, that is before StartStreaming
    // or after StopStreaming.
    if (m_inputEnded || !m_encoder.IsOpen())
        return VFW_E_SAMPLE_REJECTED_EOS;
    REFERENCE_TIME start = 0, stop = 0;
    const bool timed = SUCCEEDED(pSample->GetTime(&start, &stop));
    BYTE* data = nullptr;
    RETURN_IF_FAILED(pSample->GetPointer(&data));
    // Trailing bytes short of a whole frame are dropped: stereo 16-bit has 4-byte frames, so 4098
    // bytes give 1024 frames; a negative length counts as 0.
    const int64_t frames = std::max<LONG>(pSample->GetActualDataLength(), 0) / m_feeder.FrameBytes();
    // An untimed sample follows on from what was submitted.
    const int64_t startFrame = timed ? TimeToFrames(start, m_inputRate) : m_samplesSubmitted;
    // The first delivery failure ends the stream (the input pin reports it);
    // a refusal downstream (flushing) only loses those packets.
    HRESULT delivered = S_OK;
    // Once delivered holds a failure, later passes still hand their frames to the analysis but
    // skip Drain, so their packets wait in the encoder for a later Drain.
    m_feeder.Feed(
        m_samplesSubmitted, startFrame, data, frames, [this](int room) { return m_encoder.Buffer(room); },
        [&](int written) {
            m_encoder.Wrote(written);
            if (SUCCEEDED(delivered))
                delivered = Drain();
        });
    return FAILED(delivered) ? delivered : S_OK;
}

HRESULT CVorbisEnc::EndOfStream()
{
    // The receive lock keeps end of input from interleaving with a Receive that is using the
    // encoder state.
    CAutoLock lock(&m_csReceive);
    // Only the first end of stream while the encoder is open flushes; a repeat, or one while
    // closed, goes straight to the base class.
    if (m_encoder.IsOpen() && !m_inputEnded) {
        m_inputEnded = true;
        // Zero frames tell libvorbis that input has ended, so it finishes the last blocks and
        // marks the final packet.
        m_encoder.Wrote(0);
        // If draining fails, the error is returned and end of stream is not passed downstream.
        RETURN_IF_FAILED(Drain());
    }
    return CTransformFilter::EndOfStream();
}

HRESULT CVorbisEnc::Drain()
{
    // The flag is set only after the headers go out, so a failed attempt is retried on the next
    // Drain.
    if (!m_headersSent) {
        RETURN_IF_FAILED(SendHeaders());
        m_headersSent = true;
    }
    const int64_t rate = m_encoder.Rate();
    ogg_packet packet;
    ComPtr<IMediaSample> sample;
    // Times follow the granule positions: at 44100 Hz a packet with granulepos 44100 starts at
    // 10,000,000 (one second in 100 ns units); the stop time is the analysis position after the
    // packet was taken.
    while (m_encoder.NextPacket(packet)) {
        RETURN_IF_FAILED(PacketSample(*m_pOutput, packet, FramesToTime(packet.granulepos, rate),
            FramesToTime(m_encoder.Granule(), rate), AM_GBF_NOTASYNCPOINT, sample));
        RETURN_IF_FAILED(m_pOutput->Deliver(sample));
    }
    return S_OK;
}

HRESULT CVorbisEnc::SendHeaders()
{
    ogg_packet headers[3];
    // One libvorbis call produces all three headers, in stream order.
    m_encoder.Headers(headers[0], headers[1], headers[2]);
    ComPtr<IMediaSample> sample;
    for (const ogg_packet& header : headers) {
        const HRESULT hr = PacketSample(*m_pOutput, header, 0, 0, 0, sample);
        // Only an overflow stops the header run and is returned; any other failure of PacketSample
        // skips that header and goes on with the next.
        if (hr == VFW_E_BUFFER_OVERFLOW)
            return hr;
        if (SUCCEEDED(hr))
            m_pOutput->Deliver(sample);
    }
    return S_OK;
}
