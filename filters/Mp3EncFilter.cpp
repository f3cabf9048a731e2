/*
 * Encodes 16-bit PCM into an MPEG-1 audio stream as a DirectShow transform filter, with all
 * encoding state held in m_encoder. Type negotiation checks input formats and hands them to the
 * encoder, and builds the output format block from the input format plus the parameter block,
 * reconnecting the output when a new input type arrives. StartStreaming resets the output clock
 * and opens the encoder. Transform then turns each input sample into exactly one output sample
 * with timestamps counted from the frames encoded. EndOfStream and BeginFlush drain what the
 * encoder still holds into one final sample, stamped at the last end time Transform recorded, and
 * the property getters and setters read or write single entries of the encoder's parameter block.
 */
#include "filters/Mp3EncFilter.h"

#include <algorithm>
#include <cstring>

namespace kestra {

namespace {

// DecideBufferSize asks for this many buffers and refuses an allocator that grants fewer.
constexpr LONG kOutputBuffers = 4;
// Floor for each output buffer's size; a larger input buffer can raise it but never lower it.
constexpr LONG kOutputBufferSize = 48000;
// Sample size advertised only in the output type offered once the input is connected.
constexpr LONG kOutputSampleSize = 4096;

// Yields the format block only when the type declares WAVEFORMATEX and the block is long enough
// for one; callers treat nullptr as an unusable type.
const WAVEFORMATEX* waveFormat(const CMediaType* type)
{
    if (*type->FormatType() != FORMAT_WaveFormatEx || type->FormatLength() < sizeof(WAVEFORMATEX))
        return nullptr;
    return reinterpret_cast<const WAVEFORMATEX*>(type->Format());
}

// Bytes of one frame of the 16-bit PCM the encoder accepts. A peer's block
// alignment may disagree with its channels; trusting it would read past the
// input or leave part of it unencoded.
size_t frameBytes(const WAVEFORMATEX& format)
{
    // Example: 2 channels of 16 bits give 2 * 16 / 8 = 4 bytes; zero channels or zero bits give 0,
    // which Transform and DecideBufferSize check for before dividing by it.
    return size_t { format.nChannels } * format.wBitsPerSample / 8;
}

// Copies one of the sample's flags to the output. The input answers S_OK or
// S_FALSE; anything else is a broken sample.
template <typename Get, typename Set> HRESULT copyFlag(Get get, Set set)
{
    // The setter receives true for S_OK and false for S_FALSE.
    const HRESULT hr = get();
    if (hr != S_OK && hr != S_FALSE)
        return E_UNEXPECTED;
    set(hr == S_OK);
    return S_OK;
}

} // namespace

// Filling the parameter block here means getters return real defaults even before anything is
// configured.
CMP3EncFilter::CMP3EncFilter(LPUNKNOWN outer)
    : CTransformFilter(L"MP3 encoder", outer, CLSID_MP3Enc)
{
    SetDefaults();
}

// Only the properties interface is added; every other id goes to the base class.
HRESULT CMP3EncFilter::NonDelegatingQueryInterface(REFIID iid, void** object)
{
    if (iid == IID_IMP3AudioEncProperties)
        return GetInterface(static_cast<IMP3AudioEncProperties*>(this), object);
    return CTransformFilter::NonDelegatingQueryInterface(iid, object);
}

HRESULT CMP3EncFilter::Transform(IMediaSample* in, IMediaSample* out)
{
    // While stopped nothing reaches the encoder; an empty output sample is returned with S_OK.
    if (m_State == State_Stopped) {
        out->SetActualDataLength(0);
        return S_OK;
    }
    const WAVEFORMATEX* format = waveFormat(&m_pInput->CurrentMediaType());
    BYTE* source = nullptr;
    BYTE* target = nullptr;
    if (!format || frameBytes(*format) == 0 || FAILED(in->GetPointer(&source))
        || FAILED(out->GetPointer(&target)))
        return E_UNEXPECTED;
    // A negative length counts as 0, and a partial trailing frame is dropped: 4101 bytes of 4-byte
    // frames give 1025 frames, and the last byte is ignored.
    const LONG length = std::max<LONG>(0, in->GetActualDataLength());
    const size_t frames = static_cast<size_t>(length) / frameBytes(*format);

    // The encoder gets frames * channels 16-bit values and the whole output buffer, and returns
    // how many bytes it wrote there.
    const size_t bytes
        = m_encoder.Encode(std::span(reinterpret_cast<const int16_t*>(source), frames * format->nChannels),
            std::span(target, static_cast<size_t>(std::max<LONG>(0, out->GetSize()))));
    out->SetActualDataLength(static_cast<LONG>(bytes));

    // The WAV writer downstream replaces these with byte positions.
    REFERENCE_TIME start = m_outputTime;
    // Times come from frames counted, not from the input's stamps: 1024 frames at 44100 Hz add
    // 1024 * 10000000 / 44100 = 232199 units. A zero rate in the format would divide by zero here.
    REFERENCE_TIME end = start + static_cast<REFERENCE_TIME>(frames) * UNITS / format->nSamplesPerSec;
    out->SetTime(&start, &end);
    // m_lastEndTime is kept so DeliverRemainder can stamp the final sample where this one ended.
    m_outputTime = m_lastEndTime = end;

    LONGLONG mediaStart = 0;
    LONGLONG mediaEnd = 0;
    // Media times are copied only when the input actually carries them.
    if (in->GetMediaTime(&mediaStart, &mediaEnd) == S_OK)
        out->SetMediaTime(&mediaStart, &mediaEnd);
    // The flags are copied in order, and the first unexpected answer fails the whole sample.
    HRESULT hr = copyFlag([&] { return in->IsSyncPoint(); }, [&](bool on) { out->SetSyncPoint(on); });
    if (SUCCEEDED(hr))
        hr = copyFlag([&] { return in->IsPreroll(); }, [&](bool on) { out->SetPreroll(on); });
    if (SUCCEEDED(hr))
        hr = copyFlag([&] { return in->IsDiscontinuity(); }, [&](bool on) { out->SetDiscontinuity(on); });
    if (FAILED(hr))
        return hr;
    AM_MEDIA_TYPE* type = nullptr;
    // A format change announced on the input sample is passed downstream, and the copy is freed.
    if (in->GetMediaType(&type) == S_OK) {
        out->SetMediaType(type);
        DeleteMediaType(type);
    }
    return S_OK;
}

// Rejects anything that is not audio, lacks a WAVEFORMATEX, or is temporally compressed; rate,
// channel and bit checks are left to the encoder, whose result is returned.
HRESULT CMP3EncFilter::CheckInputType(const CMediaType* type)
{
    const WAVEFORMATEX* format = waveFormat(type);
    if (*type->Type() != MEDIATYPE_Audio || !format || type->IsTemporalCompressed()) {
        return E_INVALIDARG;
    }
    return m_encoder.SetInputType(*format);
}

HRESULT CMP3EncFilter::CheckTransform(const CMediaType* in, const CMediaType* out)
{
    const WAVEFORMATEX* outFormat = waveFormat(out);
    if (!outFormat)
        return VFW_E_INVALIDMEDIATYPE;
    // Stays zeroed when the encoder has no block, which skips the rate check below.
    Mp3ParameterBlock params {};
    const WAVEFORMATEX* inFormat = waveFormat(in);
    // When the input rate is a whole multiple of the chosen output rate the
    // output must be at that rate.
    if (inFormat && m_encoder.GetParams(&params) == S_OK && params.outSampleRate > 0
        && inFormat->nSamplesPerSec % static_cast<uint32_t>(params.outSampleRate) == 0
        && outFormat->nSamplesPerSec != static_cast<uint32_t>(params.outSampleRate))
        return VFW_E_TYPE_NOT_ACCEPTED;
    // Also reached when no output rate is set or the input rate is not a multiple. Example: output
    // 44100 with input 88200 forces 44100, while input 48000 lets any output rate through.
    return S_OK;
}

HRESULT CMP3EncFilter::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request)
{
    // Each input sample becomes one output sample. Input buffers larger than
    // the usual 48000-byte output could hold get larger output buffers, so
    // that LAME never runs out of room and drops audio.
    LONG size = kOutputBufferSize;
    // The size comes from the input allocator's buffer, turned into frames and passed with the
    // input and output rates to mp3WorstCaseBytes.
    const WAVEFORMATEX* format = waveFormat(&m_pInput->CurrentMediaType());
    ALLOCATOR_PROPERTIES input {};
    Mp3ParameterBlock params {};
    // The result is ignored; without a block the output rate stays 0.
    m_encoder.GetParams(&params);
    if (format && frameBytes(*format) && m_pInput->PeekAllocator()
        && SUCCEEDED(m_pInput->PeekAllocator()->GetProperties(&input)))
        size = std::max(size,
            static_cast<LONG>(mp3WorstCaseBytes(static_cast<size_t>(input.cbBuffer) / frameBytes(*format),
                format->nSamplesPerSec, static_cast<uint32_t>(std::max(0, params.outSampleRate)))));

    // The caller's request is overwritten rather than merged.
    request->cBuffers = kOutputBuffers;
    request->cbBuffer = size;
    ALLOCATOR_PROPERTIES actual {};
    const HRESULT hr = allocator->SetProperties(request, &actual);
    if (FAILED(hr))
        return hr;
    // Granting less than asked fails the connection, because Transform puts a whole input sample's
    // encoding into one buffer.
    if (actual.cBuffers < request->cBuffers || actual.cbBuffer < request->cbBuffer)
        return E_INVALIDARG;
    return S_OK;
}

HRESULT CMP3EncFilter::GetMediaType(int position, CMediaType* type)
{
    // Only the position SingleMediaTypeAt accepts goes on; any other answer it gives is returned
    // as is.
    if (const HRESULT hr = SingleMediaTypeAt(position); hr != S_OK)
        return hr;
    type->SetType(&MEDIATYPE_Stream);
    type->SetSubtype(&MEDIASUBTYPE_MPEG1Audio);
    // Before the input is connected, only type and subtype are offered, with no format.
    if (!m_pInput || !m_pInput->IsConnected()) {
        type->SetFormatType(&FORMAT_None);
        return S_OK;
    }
    type->SetSampleSize(kOutputSampleSize);
    type->SetTemporalCompression(FALSE);
    type->SetFormatType(&FORMAT_WaveFormatEx);
    // If the block cannot be built, the type names WAVEFORMATEX but carries no format block.
    if (RebuildOutputFormat())
        type->SetFormat(m_outputFormat.data(), static_cast<ULONG>(m_outputFormat.size()));
    return S_OK;
}

HRESULT CMP3EncFilter::StartStreaming()
{
    // Each run's timestamps restart at zero.
    m_outputTime = 0;
    m_lastEndTime = 0;
    // Opens the encoder with the parameters current now; a failure fails the start of streaming.
    return m_encoder.Open();
}

HRESULT CMP3EncFilter::SetMediaType(PIN_DIRECTION direction, const CMediaType* type)
{
    // The base class records the type first; only after that is a format block required, for both
    // directions.
    HRESULT hr = CTransformFilter::SetMediaType(direction, type);
    if (FAILED(hr))
        return hr;
    const WAVEFORMATEX* format = waveFormat(type);
    if (!format)
        return VFW_E_INVALIDMEDIATYPE;
    // Only an input type reconfigures the encoder.
    if (direction != PINDIR_INPUT)
        return S_OK;
    hr = m_encoder.SetInputType(*format);
    if (FAILED(hr))
        return hr;
    RebuildOutputFormat();
    // A connected output is reconnected so downstream sees the format derived from the new input.
    return m_pOutput && m_pOutput->IsConnected() ? ReconnectOutput() : S_OK;
}

HRESULT CMP3EncFilter::EndOfStream()
{
    // A failure here is reported by the input pin; a refusal is not one.
    RETURN_IF_FAILED(DeliverRemainder());
    // The remainder is delivered before end of stream is passed on, so the last frames arrive
    // ahead of it.
    return CTransformFilter::EndOfStream();
}

HRESULT CMP3EncFilter::BeginFlush()
{
    // Delivery's result is ignored; the flush proceeds regardless.
    DeliverRemainder();
    return CTransformFilter::BeginFlush();
}

HRESULT CMP3EncFilter::DeliverRemainder()
{
    ComPtr<IMediaSample> sample;
    // Without a connected output no buffer exists, and the failure path below runs.
    HRESULT hr = m_pOutput->IsConnected()
        ? m_pOutput->GetDeliveryBuffer(sample.GetAddressOf(), nullptr, nullptr, 0)
        : VFW_E_NOT_CONNECTED;
    BYTE* target = nullptr;
    if (SUCCEEDED(hr))
        hr = sample->GetPointer(&target);
    // On failure the encoder is closed without Finish, so the frames it holds are dropped.
    if (FAILED(hr)) {
        m_encoder.Close();
        return hr;
    }
    const size_t bytes
        = m_encoder.Finish(std::span(target, static_cast<size_t>(std::max<LONG>(0, sample->GetSize()))));
    // When nothing is left, no sample is delivered.
    if (bytes == 0)
        return S_OK;
    sample->SetActualDataLength(static_cast<LONG>(bytes));
    // A zero-length span at the previous end time, so the stream's timeline does not grow.
    REFERENCE_TIME start = m_lastEndTime;
    REFERENCE_TIME end = m_lastEndTime;
    sample->SetTime(&start, &end);
    return m_pOutput->Deliver(sample.Get());
}

bool CMP3EncFilter::RebuildOutputFormat()
{
    WAVEFORMATEX input {};
    Mp3ParameterBlock params {};
    // m_outputFormat keeps its old contents when this fails; only the flag turns false.
    m_outputFormatBuilt = m_encoder.GetInputType(&input) == S_OK && m_encoder.GetParams(&params) == S_OK;
    if (m_outputFormatBuilt)
        m_outputFormat = buildMpeg1Format(params, input.wBitsPerSample);
    return m_outputFormatBuilt;
}

HRESULT CMP3EncFilter::ReconnectOutput()
{
    if (!m_pGraph)
        return VFW_E_NOT_IN_GRAPH;
    CMediaType type;
    HRESULT hr = GetMediaType(0, &type);
    if (FAILED(hr))
        return hr;
    // Callers reach this only with a connected output, so the peer is expected to be present.
    ComPtr<IPin> peer(m_pOutput->GetConnected());
    // If the peer takes the new type, the same pin pair is simply reconnected.
    if (peer->QueryAccept(&type) == S_OK)
        return m_pGraph->Reconnect(m_pOutput.get());
    // The downstream pin wants another type: let the graph builder find a
    // way, with intermediate filters if need be.
    ComPtr<IGraphBuilder> builder;
    hr = m_pGraph->QueryInterface(IID_PPV_ARGS(builder.GetAddressOf()));
    if (FAILED(hr))
        return hr;
    // Both sides are disconnected before the builder connects them again.
    peer->Disconnect();
    m_pOutput->Disconnect();
    return builder->Connect(m_pOutput.get(), peer.Get());
}

// The member pointer picks the entry, so every getter shares this one path.
HRESULT CMP3EncFilter::GetEntry(int32_t Mp3ParameterBlock::*entry, int32_t* value)
{
    if (!value)
        return E_POINTER;
    Mp3ParameterBlock params {};
    m_encoder.GetParams(&params); // a zeroed block while none is set
    *value = params.*entry;
    return S_OK;
}

HRESULT CMP3EncFilter::SetEntry(int32_t Mp3ParameterBlock::*entry, int32_t value)
{
    // The encoder's answer is not examined; setters always return S_OK.
    m_encoder.SetParam(entry, value);
    return S_OK;
}

// clang-format off
HRESULT CMP3EncFilter::GetBitrate(int32_t* v) { return GetEntry(&Mp3ParameterBlock::bitrate, v); }
HRESULT CMP3EncFilter::SetBitrate(int32_t v) { return SetEntry(&Mp3ParameterBlock::bitrate, v); }
HRESULT CMP3EncFilter::GetVbrMinBitrate(int32_t* v) { return GetEntry(&Mp3ParameterBlock::vbrMinBitrate, v); }
HRESULT CMP3EncFilter::SetVbrMinBitrate(int32_t v) { return SetEntry(&Mp3ParameterBlock::vbrMinBitrate, v); }
HRESULT CMP3EncFilter::GetVbrMaxBitrate(int32_t* v) { return GetEntry(&Mp3ParameterBlock::vbrMaxBitrate, v); }
HRESULT CMP3EncFilter::SetVbrMaxBitrate(int32_t v) { return SetEntry(&Mp3ParameterBlock::vbrMaxBitrate, v); }
HRESULT CMP3EncFilter::GetQuality(int32_t* v) { return GetEntry(&Mp3ParameterBlock::quality, v); }
HRESULT CMP3EncFilter::SetQuality(int32_t v) { return SetEntry(&Mp3ParameterBlock::quality, v); }
HRESULT CMP3EncFilter::GetVbrQuality(int32_t* v) { return GetEntry(&Mp3ParameterBlock::vbrQuality, v); }
HRESULT CMP3EncFilter::SetVbrQuality(int32_t v) { return SetEntry(&Mp3ParameterBlock::vbrQuality, v); }
HRESULT CMP3EncFilter::GetOutputSampleRate(int32_t* v) { return GetEntry(&Mp3ParameterBlock::outSampleRate, v); }
HRESULT CMP3EncFilter::SetOutputSampleRate(int32_t v) { return SetEntry(&Mp3ParameterBlock::outSampleRate, v); }
HRESULT CMP3EncFilter::GetChannelMode(int32_t* v) { return GetEntry(&Mp3ParameterBlock::channelMode, v); }
HRESULT CMP3EncFilter::SetChannelMode(int32_t v) { return SetEntry(&Mp3ParameterBlock::channelMode, v); }
HRESULT CMP3EncFilter::GetCrc(int32_t* v) { return GetEntry(&Mp3ParameterBlock::crc, v); }
HRESULT CMP3EncFilter::SetCrc(int32_t v) { return SetEntry(&Mp3ParameterBlock::crc, v); }
HRESULT CMP3EncFilter::GetOriginal(int32_t* v) { return GetEntry(&Mp3ParameterBlock::originalFlag, v); }
HRESULT CMP3EncFilter::SetOriginal(int32_t v) { return SetEntry(&Mp3ParameterBlock::originalFlag, v); }
HRESULT CMP3EncFilter::GetCopyright(int32_t* v) { return GetEntry(&Mp3ParameterBlock::copyrightFlag, v); }
HRESULT CMP3EncFilter::SetCopyright(int32_t v) { return SetEntry(&Mp3ParameterBlock::copyrightFlag, v); }
HRESULT CMP3EncFilter::GetVbrHardMin(int32_t* v) { return GetEntry(&Mp3ParameterBlock::vbrHardMin, v); }
HRESULT CMP3EncFilter::SetVbrHardMin(int32_t v) { return SetEntry(&Mp3ParameterBlock::vbrHardMin, v); }
HRESULT CMP3EncFilter::GetLowBandwidth(int32_t* v) { return GetEntry(&Mp3ParameterBlock::lowBandwidth, v); }
HRESULT CMP3EncFilter::SetLowBandwidth(int32_t v) { return SetEntry(&Mp3ParameterBlock::lowBandwidth, v); }
HRESULT CMP3EncFilter::GetNoFilters(int32_t* v) { return GetEntry(&Mp3ParameterBlock::noFilters, v); }
HRESULT CMP3EncFilter::SetNoFilters(int32_t v) { return SetEntry(&Mp3ParameterBlock::noFilters, v); }
HRESULT CMP3EncFilter::GetStrictIso(int32_t* v) { return GetEntry(&Mp3ParameterBlock::strictIso, v); }
HRESULT CMP3EncFilter::SetStrictIso(int32_t v) { return SetEntry(&Mp3ParameterBlock::strictIso, v); }
HRESULT CMP3EncFilter::GetExtraValue1(int32_t* v) { return GetEntry(&Mp3ParameterBlock::extraValue1, v); }
HRESULT CMP3EncFilter::SetExtraValue1(int32_t v) { return SetEntry(&Mp3ParameterBlock::extraValue1, v); }
HRESULT CMP3EncFilter::GetForceMs(int32_t* v) { return GetEntry(&Mp3ParameterBlock::forceMs, v); }
HRESULT CMP3EncFilter::SetForceMs(int32_t v) { return SetEntry(&Mp3ParameterBlock::forceMs, v); }
HRESULT CMP3EncFilter::GetExtraValue2(int32_t* v) { return GetEntry(&Mp3ParameterBlock::extraValue2, v); }
HRESULT CMP3EncFilter::SetExtraValue2(int32_t v) { return SetEntry(&Mp3ParameterBlock::extraValue2, v); }
// clang-format on

HRESULT CMP3EncFilter::GetVbrEnabled(int32_t* enabled)
{
    // Any nonzero mode reads back as 1, so mode 2 written by SetVbrEnabled reads back as 1.
    const HRESULT hr = GetEntry(&Mp3ParameterBlock::vbrMode, enabled);
    if (SUCCEEDED(hr))
        *enabled = *enabled != 0;
    return hr;
}

HRESULT CMP3EncFilter::SetVbrEnabled(int32_t enabled)
{
    // LAME's mode 2 is its default variable-bitrate algorithm.
    return SetEntry(&Mp3ParameterBlock::vbrMode, enabled ? 2 : 0);
}

HRESULT CMP3EncFilter::GetInputSampleRate(int32_t* hz)
{
    if (!hz)
        return E_POINTER;
    WAVEFORMATEX format {};
    const HRESULT hr = m_encoder.GetInputType(&format);
    *hz = SUCCEEDED(hr) ? static_cast<int32_t>(format.nSamplesPerSec) : 0;
    return hr;
}

HRESULT CMP3EncFilter::GetInputChannels(int32_t* channels)
{
    if (!channels)
        return E_POINTER;
    WAVEFORMATEX format {};
    const HRESULT hr = m_encoder.GetInputType(&format);
    *channels = SUCCEEDED(hr) ? format.nChannels : 0;
    return hr;
}

HRESULT CMP3EncFilter::GetParameterBlock(uint8_t* buffer, uint32_t* size)
{
    // A null size pointer fails outright, with nothing written.
    if (!size)
        return E_FAIL;
    // A null buffer is a size query that succeeds; a short buffer gets the size and fails.
    if (!buffer || *size < kMp3ParameterBlockSize) {
        const bool tooSmall = buffer != nullptr;
        *size = kMp3ParameterBlockSize;
        return tooSmall ? E_FAIL : S_OK;
    }
    Mp3ParameterBlock params {};
    // With no block set, the buffer is left untouched but S_OK is still returned.
    if (m_encoder.GetParams(&params) == S_OK)
        std::memcpy(buffer, &params, kMp3ParameterBlockSize);
    return S_OK;
}

HRESULT CMP3EncFilter::SetParameterBlock(const uint8_t* buffer, uint32_t size)
{
    // Only an exact-size block is taken; it replaces every entry at once.
    if (!buffer || size != kMp3ParameterBlockSize)
        return E_FAIL;
    Mp3ParameterBlock params {};
    std::memcpy(&params, buffer, kMp3ParameterBlockSize);
    m_encoder.SetParams(params);
    return S_OK;
}

HRESULT CMP3EncFilter::SetDefaults()
{
    // Each entry goes through its own setter; ExtraValue2 is the one entry not set here, so it
    // keeps whatever the block held.
    SetBitrate(128);
    SetVbrEnabled(0);
    SetVbrMinBitrate(80);
    SetVbrMaxBitrate(160);
    SetQuality(5);
    SetVbrQuality(4);
    SetOutputSampleRate(44100);
    SetCrc(0);
    SetOriginal(0);
    SetCopyright(0);
    SetVbrHardMin(0);
    SetLowBandwidth(0);
    SetNoFilters(0);
    SetStrictIso(0);
    SetExtraValue1(0);
    SetForceMs(0);
    SetChannelMode(0);
    return S_OK;
}

HRESULT CMP3EncFilter::IsInputTypeSet()
{
    // Turns the encoder's flag into S_OK or E_FAIL.
    return m_encoder.IsInputTypeSet() ? S_OK : E_FAIL;
}

} // namespace kestra
