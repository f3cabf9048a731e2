/*
 * Implements the Vorbis decoder filter. Receive keeps one media sample in m_pending. When the next
 * sample arrives, DecodePending handles the held one: it stores a copy if the packet is a header,
 * or otherwise opens VorbisSynthesis from the stored headers through Initialise, feeds it the
 * packet and calls DeliverFrames. DeliverFrames drains the decoded frames into output buffers and
 * times them from the decoder's granule position. Type negotiation records the input's channels
 * and rate and the output layout, which must agree with the headers before decoding starts.
 */
#include "filters/VorbisDec.h"

#include "filters/BufferRequest.h"
#include "filters/OggVorbisGuids.h"
#include "filters/TimeScale.h"
#include "filters/VorbisFormatBlock.h"
#include "filters/VorbisFrameFeeder.h"
#include "platform/com/TaskMemory.h"
#include "platform/com/Trace.h"
#include "platform/dshow/MediaGuids.h"
#include "platform/dshow/WaveFormat.h"

#include <algorithm>
#include <cstdlib>

namespace {

// DecideBufferSize sizes each output buffer to hold this many frames of the agreed layout.
constexpr int kOutputFrames = 4096;

// The header slot of a header packet's type byte (1, 3, 5), or -1.
int HeaderSlot(unsigned char type)
{
    // Only the low three bits are tested. Types 1, 3 and 5 fill slots 0, 1 and 2. Any other odd
    // type returns −1, and DecodePending then drops that packet.
    switch (type & 7) {
    case 1:
        return 0;
    case 3:
        return 1;
    case 5:
        return 2;
    default:
        return -1;
    }
}

} // namespace

// ---------------------------------------------------------------------------
// CVorbisDecInputPin

CVorbisDecInputPin::CVorbisDecInputPin(CTransformFilter* pFilter, HRESULT* phr)
    : CTransformInputPin(L"Vorbis decoder input", pFilter, phr, L"Ogg Vorbis Packets")
{ }

HRESULT CVorbisDecInputPin::QueryId(LPWSTR* Id)
{
    if (Id == nullptr)
        return E_POINTER;
    *Id = CoTaskMemStrDup(L"In");
    // A null result from the copy means the allocation failed.
    return *Id ? S_OK : E_OUTOFMEMORY;
}

HRESULT CVorbisDecInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps)
{
    if (pProps == nullptr)
        return E_POINTER;
    *pProps = ALLOCATOR_PROPERTIES { 2, 0, 0, 0 };
    return S_OK;
}

// ---------------------------------------------------------------------------
// CVorbisDec

CVorbisDec::CVorbisDec(IUnknown* pUnk, HRESULT* phr)
    : CTransformFilter(L"DK Vorbis Decoder", pUnk, CLSID_VorbisDec)
{
    HRESULT hr = S_OK;
    m_pInput = std::make_unique<CVorbisDecInputPin>(this, &hr);
    m_pOutput = std::make_unique<CTransformOutputPin>(L"Vorbis decoder output", this, &hr, L"PCM Audio");
    // Both pins report into the same hr, so a failure in either one reaches the caller.
    if (phr && FAILED(hr))
        *phr = hr;
}

CVorbisDec::~CVorbisDec() = default;

HRESULT CVorbisDec::CheckInputType(const CMediaType* mtIn)
{
    if (mtIn == nullptr || *mtIn->Type() != MEDIATYPE_Audio || *mtIn->Subtype() != MEDIASUBTYPE_Vorbis
        || *mtIn->FormatType() != FORMAT_VorbisFormat)
        return VFW_E_TYPE_NOT_ACCEPTED;
    // A block without channels or rate cannot describe the output.
    const auto block = VorbisFormatBlock::Read(mtIn->Format(), mtIn->FormatLength());
    if (!block || block->nChannels == 0 || block->nSamplesPerSec == 0)
        return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
}

HRESULT CVorbisDec::CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut)
{
    if (mtOut == nullptr || *mtOut->Type() != MEDIATYPE_Audio || *mtOut->Subtype() != MEDIASUBTYPE_PCM
        || *mtOut->FormatType() != FORMAT_WaveFormatEx || mtOut->FormatLength() < sizeof(WAVEFORMATEX))
        return VFW_E_TYPE_NOT_ACCEPTED;
    const auto* wave = reinterpret_cast<const WAVEFORMATEX*>(mtOut->Format());
    // The conversion writes exactly this layout: the input's channels, float or 16-bit.
    if (wave->nSamplesPerSec == 0 || wave->nChannels != m_channels
        || (wave->wBitsPerSample != 32 && wave->wBitsPerSample != 16))
        return VFW_E_TYPE_NOT_ACCEPTED;
    return CheckInputType(mtIn);
}

HRESULT CVorbisDec::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProp)
{
    if (pAlloc == nullptr || pProp == nullptr)
        return E_POINTER;
    return RequestOutputBuffers(pAlloc, pProp, m_layout.FrameBytes() * kOutputFrames, 1);
}

HRESULT CVorbisDec::GetMediaType(int iPosition, CMediaType* pMediaType)
{
    if (!m_pInput->IsConnected())
        return E_UNEXPECTED;
    if (iPosition < 0)
        return E_INVALIDARG;
    if (iPosition > 1)
        return VFW_S_NO_MORE_ITEMS;
    // When float-first is false, position 0 gives 16-bit and position 1 gives float.
    const bool asFloat = (iPosition == 0) == m_floatFirst;
    return MakeVorbisPcmType(m_channels, m_rate, asFloat, pMediaType);
}

HRESULT CVorbisDec::SetMediaType(PIN_DIRECTION direction, const CMediaType* pmt)
{
    if (pmt == nullptr)
        return S_OK;
    if (direction == PINDIR_INPUT) {
        // If the block cannot be read, the earlier channels and rate are kept.
        if (const auto block = VorbisFormatBlock::Read(pmt->Format(), pmt->FormatLength())) {
            m_channels = block->nChannels;
            m_rate = block->nSamplesPerSec;
        }
    } else if (pmt->FormatLength() >= sizeof(WAVEFORMATEX)) {
        const auto* wave = reinterpret_cast<const WAVEFORMATEX*>(pmt->Format());
        m_layout.channels = wave->nChannels;
        // CheckTransform accepts only 16 or 32 bits, so 32 means float.
        m_layout.asFloat = wave->wBitsPerSample == 32;
        m_layout.channelMap = WaveChannelMap(wave->nChannels);
    }
    return S_OK;
}

HRESULT CVorbisDec::StartStreaming()
{
    CAutoLock lock(&m_decoderLock);
    // Dropping the header copies means a restarted stream has to send its headers again before any
    // audio can be decoded.
    m_pending.Reset();
    m_synthesis.Close();
    ForgetHeaders();
    return S_OK;
}

HRESULT CVorbisDec::StopStreaming()
{
    CAutoLock lock(&m_decoderLock);
    m_pending.Reset();
    m_synthesis.Close();
    ForgetHeaders();
    return S_OK;
}

void CVorbisDec::ForgetHeaders()
{
    // Swapping with an empty value releases the storage, which clear alone would keep.
    for (VorbisHeaderBytes& header : m_headers)
        VorbisHeaderBytes().swap(header);
}

HRESULT CVorbisDec::Receive(IMediaSample* pSample)
{
    // Non-media samples pass straight through and never enter the one-packet delay.
    if (m_pInput->SampleProps()->dwStreamId != AM_STREAM_MEDIA)
        return m_pOutput->Deliver(pSample);
    CAutoLock lock(&m_decoderLock);
    // The new sample becomes the pending one. On the first sample there is nothing earlier to
    // decode yet.
    ComPtr<IMediaSample> previous = std::move(m_pending);
    m_pending = pSample;
    if (!previous)
        return S_OK;
    REFERENCE_TIME start = 0, stop = 0;
    const bool skip = SUCCEEDED(pSample->GetTime(&start, &stop)) && start < 0;
    // Headers after audio open a new section (a chained file): the packet
    // before them is the last of its section, trimmed to its granule position.
    BYTE* next = nullptr;
    const bool sectionEnds = SUCCEEDED(pSample->GetPointer(&next)) && pSample->GetActualDataLength() > 0
        && (next[0] & 1) != 0;
    // The earlier sample is moved back into m_pending for DecodePending, then the new one is
    // restored. Trace: previous = A and m_pending = B; after the swap m_pending = A; A is decoded;
    // then m_pending = B.
    std::swap(previous, m_pending);
    const HRESULT hr = DecodePending(sectionEnds, skip);
    m_pending = std::move(previous);
    // When ReportStreamingError returns true, the failure is returned as VFW_E_RUNTIME_ERROR.
    return ReportStreamingError(hr) ? VFW_E_RUNTIME_ERROR : hr;
}

HRESULT CVorbisDec::EndOfStream()
{
    {
        CAutoLock lock(&m_decoderLock);
        if (m_pending) {
            // The last packet is decoded as the end of its stream so that it is trimmed to its
            // granule position.
            const HRESULT hr = DecodePending(true, false);
            m_pending.Reset();
            // End of stream still goes downstream, so the graph completes.
            ReportStreamingError(hr);
        }
    }
    return CTransformFilter::EndOfStream();
}

HRESULT CVorbisDec::BeginFlush()
{
    const HRESULT hr = CTransformFilter::BeginFlush();
    CAutoLock lock(&m_decoderLock);
    if (m_pending) {
        // With skip set, a pending header is still stored, but pending audio is dropped undecoded.
        DecodePending(true, true);
        m_pending.Reset();
    }
    // Closing forces Initialise to run again from the kept headers at the next audio packet.
    m_synthesis.Close();
    return hr;
}

HRESULT CVorbisDec::DecodePending(bool endOfStream, bool skip)
{
    IMediaSample* sample = m_pending.Get();
    BYTE* data = nullptr;
    RETURN_IF_FAILED(sample->GetPointer(&data));
    // A negative length is treated as empty.
    const long length = std::max<LONG>(sample->GetActualDataLength(), 0);
    if (length > 0 && (data[0] & 1) != 0) {
        if (const int slot = HeaderSlot(data[0]); slot >= 0)
            m_headers[static_cast<size_t>(slot)].assign(data, data + length);
        return S_OK;
    }
    // The discontinuity check comes before the skip test, so even a skipped packet resets the
    // decoder.
    if (sample->IsDiscontinuity() == S_OK)
        m_synthesis.Close();
    if (skip || length == 0)
        return S_OK;
    if (!m_synthesis.IsOpen())
        RETURN_IF_FAILED(Initialise());
    REFERENCE_TIME start = 0, stop = 0;
    RETURN_IF_FAILED(sample->GetTime(&start, &stop));
    // The first packet after set-up goes in without a position, so that
    // libvorbis trims the start of a stream whose first position says so.
    const int64_t granule = m_packetNo == 3 ? -1 : TimeToFrames(start, m_synthesis.Rate());
    // A refused packet is only traced. The packet number still advances, and frames already
    // decoded are still delivered.
    if (!m_synthesis.Decode(data, length, granule, m_packetNo++, endOfStream))
        KESTRA_TRACE("vorbis", "packet %lld refused by the decoder", static_cast<long long>(m_packetNo - 1));
    return DeliverFrames();
}

HRESULT CVorbisDec::Initialise()
{
    for (const VorbisHeaderBytes& header : m_headers)
        if (header.empty()) {
            KESTRA_TRACE("vorbis", "audio packet before the three headers");
            return E_FAIL;
        }
    if (!m_synthesis.Open(m_headers[0], m_headers[1], m_headers[2])) {
        KESTRA_TRACE("vorbis", "the stream's headers are not valid Vorbis headers");
        return E_FAIL;
    }
    // The output type was agreed for the format block's layout; a stream whose
    // headers disagree would be written with the wrong frame size.
    if (m_synthesis.Channels() != m_layout.channels || m_synthesis.Rate() != static_cast<long>(m_rate)) {
        KESTRA_TRACE("vorbis", "headers say %d ch, %ld Hz; the output is %d ch, %u Hz", m_synthesis.Channels(),
            m_synthesis.Rate(), m_layout.channels, m_rate);
        m_synthesis.Close();
        return VFW_E_TYPE_NOT_ACCEPTED;
    }
    m_packetNo = 3;
    // The gain is reset so that a section without a gain comment does not keep the previous one.
    // RERAZ_GAIN takes precedence, and text that is not a number parses as 0.
    m_layout.gain.reset();
    auto gain = m_synthesis.Comment("RERAZ_GAIN");
    if (!gain)
        gain = m_synthesis.Comment("POSTGAIN");
    if (gain)
        m_layout.gain = static_cast<float>(std::strtod(*gain, nullptr));
    return S_OK;
}

HRESULT CVorbisDec::DeliverFrames()
{
    const int64_t rate = m_synthesis.Rate();
    float** pcm = nullptr;
    int available = m_synthesis.Pending(&pcm);
    while (available > 0) {
        ComPtr<IMediaSample> out;
        if (const HRESULT hr = m_pOutput->GetDeliveryBuffer(out.GetAddressOf(), nullptr, nullptr, 0); FAILED(hr)) {
            // On every failure path the decoded frames are discarded, so stale audio is not
            // emitted later.
            m_synthesis.Discard();
            return hr;
        }
        BYTE* buffer = nullptr;
        RETURN_IF_FAILED(out->GetPointer(&buffer));
        // A buffer too small for a single frame fails here rather than looping forever.
        const int capacity = out->GetSize() / m_layout.FrameBytes();
        if (capacity <= 0) {
            m_synthesis.Discard();
            return VFW_E_BUFFER_OVERFLOW;
        }
        const int frames = std::min(available, capacity);
        WriteVorbisPcm(m_layout, pcm, frames, buffer);
        m_synthesis.Consume(frames);
        const int left = available - frames;
        // Example: with granule 10000, 6000 frames available and a capacity of 4096, the first
        // buffer covers frames 4000 to 8096 and the second covers 8096 to 10000, so consecutive
        // times are contiguous.
        const int64_t end = m_synthesis.Granule() - left;
        REFERENCE_TIME start = FramesToTime(end - frames, rate);
        REFERENCE_TIME stop = FramesToTime(end, rate);
        out->SetSyncPoint(TRUE);
        out->SetDiscontinuity(FALSE);
        out->SetPreroll(FALSE);
        out->SetActualDataLength(frames * m_layout.FrameBytes());
        out->SetTime(&start, &stop);
        // S_FALSE: downstream is flushing; the rest of this packet is not wanted.
        if (const HRESULT hr = m_pOutput->Deliver(out.Get()); hr != S_OK) {
            m_synthesis.Discard();
            return hr;
        }
        available = m_synthesis.Pending(&pcm);
    }
    return S_OK;
}
