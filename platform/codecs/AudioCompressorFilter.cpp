/*
 * Turns PCM into one of five compressed wave formats with FFmpeg encoders. compressedWaveFormat
 * derives, by probing the encoder, the exact format block a kind makes from a given input, and
 * offering and checking the output type both use it. While streaming, encoded packets are packed
 * into one delivery buffer at a time, delivered after each input sample and at end of stream, and
 * stamped from their pts at the output rate; a flush reopens the encoder.
 */
#include "platform/codecs/AudioCompressorFilter.h"

#include "platform/codecs/PcmInput.h"

#include <algorithm>
#include <cstring>

namespace kestra::codecs {

namespace {

// DecideBufferSize refuses an allocator that grants fewer or smaller buffers than these.
constexpr LONG kOutputBuffers = 4;
constexpr LONG kOutputBufferSize = 64 * 1024;

const CompressorKind kKinds[] = {
    { L"IMA ADPCM", MakeGuid("A2E1C6B3-5E0D-4F0B-9C61-3A57C8F0A111"), WAVE_FORMAT_IMA_ADPCM, 4,
        "adpcm_ima_wav", 0, 2 },
    { L"Microsoft ADPCM", MakeGuid("A2E1C6B3-5E0D-4F0B-9C61-3A57C8F0A102"), WAVE_FORMAT_ADPCM, 4, "adpcm_ms",
        0, 2 },
    { L"CCITT A-Law", MakeGuid("A2E1C6B3-5E0D-4F0B-9C61-3A57C8F0A106"), WAVE_FORMAT_ALAW, 8, "pcm_alaw", 0, 8 },
    { L"CCITT u-Law", MakeGuid("A2E1C6B3-5E0D-4F0B-9C61-3A57C8F0A107"), WAVE_FORMAT_MULAW, 8, "pcm_mulaw", 0,
        8 },
    { L"GSM 6.10", MakeGuid("A2E1C6B3-5E0D-4F0B-9C61-3A57C8F0A131"), WAVE_FORMAT_GSM610, 0, "libgsm_ms", 8000,
        1 },
};

// A kind with a fixed rate always encodes at it, otherwise at the input's rate, and channels are
// capped at the kind's maximum: a fixed rate of 8000 with one channel turns 44100 Hz stereo into
// 8000 Hz mono.
EncoderTarget targetFor(const CompressorKind& kind, const WAVEFORMATEX& input)
{
    EncoderTarget target;
    target.encoder = kind.encoder;
    target.sampleRate = kind.fixedRate ? kind.fixedRate : static_cast<int>(input.nSamplesPerSec);
    target.channels = std::min<int>(input.nChannels, kind.maxChannels);
    return target;
}

} // namespace

std::span<const CompressorKind> compressorKinds()
{
    return kKinds;
}

std::vector<BYTE> compressedWaveFormat(const CompressorKind& kind, const WAVEFORMATEX& input)
{
    // Input that is not plain PCM, an encoder that cannot be set up, or a block size that does not
    // fit the 16-bit nBlockAlign all yield an empty block, which callers take as refusal.
    if (!isPlainPcm(input))
        return {};
    const EncoderTarget target = targetFor(kind, input);
    EncoderProbe probe;
    if (!probeEncoder(target, &probe) || probe.blockAlign <= 0 || probe.blockAlign > 0xFFFF)
        return {};
    // ADPCM and GSM blocks announce their samples per block in the extra
    // bytes (FFmpeg's extradata for ADPCM carries it, with the coefficients
    // of Microsoft ADPCM); the G.711 laws have none.
    std::vector<BYTE> extra = probe.extradata;
    // Without extradata the samples per block go in as two little-endian bytes, 505 becoming 0xF9,
    // 0x01; 8-bit kinds get none.
    if (extra.empty() && probe.frameSize > 0 && kind.bitsPerSample != 8)
        extra = { static_cast<BYTE>(probe.frameSize & 0xFF), static_cast<BYTE>(probe.frameSize >> 8) };
    WAVEFORMATEX format {};
    format.wFormatTag = kind.formatTag;
    format.nChannels = static_cast<WORD>(target.channels);
    format.nSamplesPerSec = static_cast<DWORD>(target.sampleRate);
    format.nBlockAlign = static_cast<WORD>(probe.blockAlign);
    // Bytes per second from whole blocks: at 8000 Hz with 65-byte blocks of 320 samples, 8000 × 65
    // / 320 = 1625. Without a frame size each sample counts as one block.
    format.nAvgBytesPerSec = probe.frameSize > 0
        ? static_cast<DWORD>(int64_t { target.sampleRate } * probe.blockAlign / probe.frameSize)
        : static_cast<DWORD>(target.sampleRate * probe.blockAlign);
    format.wBitsPerSample = kind.bitsPerSample;
    format.cbSize = static_cast<WORD>(extra.size());
    std::vector<BYTE> block(sizeof format + extra.size());
    std::memcpy(block.data(), &format, sizeof format);
    std::copy(extra.begin(), extra.end(), block.begin() + sizeof format);
    return block;
}

CAudioCompressorFilter::CAudioCompressorFilter(const CompressorKind& kind)
    : CTransformFilter(L"Audio compressor", nullptr, kind.clsid)
    , m_kind(kind)
{ }

HRESULT CAudioCompressorFilter::CheckInputType(const CMediaType* type)
{
    const WAVEFORMATEX* format = pcmInputFormat(*type);
    if (!format)
        return VFW_E_TYPE_NOT_ACCEPTED;
    return compressedWaveFormat(m_kind, *format).empty() ? VFW_E_TYPE_NOT_ACCEPTED : S_OK;
}

HRESULT CAudioCompressorFilter::CheckTransform(const CMediaType* in, const CMediaType* out)
{
    const WAVEFORMATEX* format = pcmInputFormat(*in);
    if (!format || *out->Type() != MEDIATYPE_Audio || *out->FormatType() != FORMAT_WaveFormatEx)
        return VFW_E_TYPE_NOT_ACCEPTED;
    const std::vector<BYTE> wanted = compressedWaveFormat(m_kind, *format);
    // The output type must equal the derived block byte for byte, extra bytes included.
    const bool same = !wanted.empty() && out->FormatLength() == wanted.size()
        && std::equal(wanted.begin(), wanted.end(), out->Format());
    return same ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CAudioCompressorFilter::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request)
{
    request->cBuffers = kOutputBuffers;
    request->cbBuffer = kOutputBufferSize;
    ALLOCATOR_PROPERTIES actual {};
    RETURN_IF_FAILED(allocator->SetProperties(request, &actual));
    return actual.cBuffers < request->cBuffers || actual.cbBuffer < request->cbBuffer ? E_INVALIDARG : S_OK;
}

HRESULT CAudioCompressorFilter::GetMediaType(int position, CMediaType* type)
{
    // The single output type is derived from the input pin's current type, so with no input format
    // there is none.
    if (const HRESULT hr = SingleMediaTypeAt(position); hr != S_OK)
        return hr;
    const WAVEFORMATEX* input = pcmInputFormat(m_pInput->CurrentMediaType());
    const std::vector<BYTE> block = input ? compressedWaveFormat(m_kind, *input) : std::vector<BYTE>();
    if (block.empty())
        return VFW_E_NO_TYPES;
    const GUID subtype = MediaSubtypeFromWaveTag(m_kind.formatTag);
    type->SetType(&MEDIATYPE_Audio);
    type->SetSubtype(&subtype);
    type->SetFormatType(&FORMAT_WaveFormatEx);
    type->SetFormat(block.data(), static_cast<ULONG>(block.size()));
    type->SetSampleSize(reinterpret_cast<const WAVEFORMATEX*>(block.data())->nBlockAlign);
    type->SetTemporalCompression(FALSE);
    return S_OK;
}

HRESULT CAudioCompressorFilter::StartStreaming()
{
    const WAVEFORMATEX* input = pcmInputFormat(m_pInput->CurrentMediaType());
    if (!input)
        return VFW_E_NOT_CONNECTED;
    const EncoderTarget target = targetFor(m_kind, *input);
    // Kept for turning packet timestamps into reference time.
    m_outputRate = target.sampleRate;
    m_pending.Reset();
    m_pendingBytes = 0;
    m_pendingStart = -1;
    return m_encoder.open(*input, target);
}

HRESULT CAudioCompressorFilter::StopStreaming()
{
    m_pending.Reset();
    m_encoder.close();
    return S_OK;
}

HRESULT CAudioCompressorFilter::Receive(IMediaSample* sample)
{
    // Samples of other stream ids go downstream as they are.
    if (m_pInput->SampleProps()->dwStreamId != AM_STREAM_MEDIA)
        return m_pOutput->Deliver(sample);
    if (!m_encoder.isOpen())
        return VFW_E_WRONG_STATE;
    BYTE* data = nullptr;
    RETURN_IF_FAILED(sample->GetPointer(&data));
    const auto length = static_cast<size_t>(std::max<LONG>(0, sample->GetActualDataLength()));
    HRESULT hr = m_encoder.encode(
        std::span<const uint8_t>(data, length), [this](const AVPacket& packet) { return appendPacket(packet); });
    if (SUCCEEDED(hr))
        hr = deliverPending();
    // Anything but S_OK, S_FALSE from a delivery included, drops the pending buffer and is
    // reported as a streaming error.
    return hr == S_OK ? S_OK : fail(hr);
}

HRESULT CAudioCompressorFilter::EndOfStream()
{
    if (m_encoder.isOpen()) {
        // The drained packets are delivered before the base class passes end of stream on.
        HRESULT hr = m_encoder.finish([this](const AVPacket& packet) { return appendPacket(packet); });
        if (SUCCEEDED(hr))
            hr = deliverPending();
        if (hr != S_OK)
            return fail(hr);
    }
    return CTransformFilter::EndOfStream();
}

HRESULT CAudioCompressorFilter::EndFlush()
{
    {
        // A flush ends the stream's continuity: start the encoder afresh.
        CAutoLock lock(&m_csReceive);
        m_pending.Reset();
        const WAVEFORMATEX* input = pcmInputFormat(m_pInput->CurrentMediaType());
        // Reopens only an encoder that is open, so a flush while stopped starts nothing.
        if (m_encoder.isOpen() && input)
            m_encoder.open(*input, targetFor(m_kind, *input));
    }
    return CTransformFilter::EndFlush();
}

HRESULT CAudioCompressorFilter::appendPacket(const AVPacket& packet)
{
    // Packets share one delivery buffer until the next would not fit; then the buffer goes out and
    // a new one is fetched. A packet larger than an empty buffer is an error.
    if (m_pending && m_pendingBytes + packet.size > m_pending->GetSize())
        RETURN_IF_FAILED(deliverPending());
    if (!m_pending) {
        RETURN_IF_FAILED(m_pOutput->GetDeliveryBuffer(m_pending.GetAddressOf(), nullptr, nullptr, 0));
        m_pendingBytes = 0;
        m_pendingStart = -1;
    }
    if (packet.size > m_pending->GetSize())
        return VFW_E_BUFFER_OVERFLOW;
    BYTE* target = nullptr;
    RETURN_IF_FAILED(m_pending->GetPointer(&target));
    std::memcpy(target + m_pendingBytes, packet.data, static_cast<size_t>(packet.size));
    m_pendingBytes += packet.size;
    if (m_pendingStart < 0)
        m_pendingStart = packet.pts;
    m_pendingEnd = packet.pts + packet.duration;
    return S_OK;
}

HRESULT CAudioCompressorFilter::deliverPending()
{
    if (!m_pending)
        return S_OK;
    // m_pending is cleared before delivery, so a failed delivery leaves no half-sent buffer to
    // append to.
    const ComPtr<IMediaSample> sample = std::move(m_pending);
    m_pending.Reset();
    sample->SetActualDataLength(m_pendingBytes);
    // Timestamps are taken as sample counts at the output rate: pts 8000 at 8000 Hz gives
    // 10,000,000 units, one second.
    REFERENCE_TIME start = m_pendingStart * UNITS / m_outputRate;
    REFERENCE_TIME end = m_pendingEnd * UNITS / m_outputRate;
    sample->SetTime(&start, &end);
    sample->SetSyncPoint(TRUE);
    return m_pOutput->Deliver(sample.Get());
}

HRESULT CAudioCompressorFilter::fail(HRESULT hr)
{
    m_pending.Reset();
    ReportStreamingError(hr);
    return hr;
}

HRESULT CreateAudioCompressor(const CompressorKind& kind, IBaseFilter** filter)
{
    if (!filter)
        return E_POINTER;
    ComPtr<CAudioCompressorFilter> created = MakeCom<CAudioCompressorFilter>(kind);
    *filter = created.Detach();
    return S_OK;
}

} // namespace kestra::codecs
