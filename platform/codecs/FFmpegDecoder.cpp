/*
 * Decodes an audio file into PCM inside a filter graph. The input pin connects only to a pin that
 * offers IAsyncReader, and opening the decoder on that reader is part of the connection, so the
 * output pin can offer a type only after that. The output pin runs the source-stream thread:
 * FillBuffer reads whole sample frames from the decoder and stamps them relative to the segment
 * start. Seeks reach the decoder through OnSeek. Breaking the input connection drops the decoder
 * and resets the duration.
 */
#include "platform/codecs/FFmpegDecoder.h"

#include "platform/com/Trace.h"
#include "platform/dshow/MediaGuids.h"

#include <algorithm>

namespace kestra::codecs {

namespace {

// Minimum number of buffers asked of the allocator; a larger count from the peer is kept.
constexpr int kBuffers = 4;

} // namespace

// ---------------------------------------------------------------------------
// Input pin

CFFmpegDecoderInput::CFFmpegDecoderInput(CFFmpegDecoder* filter, CCritSec* lock, HRESULT* phr)
    : CBasePin(L"FFmpeg decoder input", filter, lock, phr, L"Input", PINDIR_INPUT)
    , filter_(filter)
{ }

HRESULT CFFmpegDecoderInput::CheckMediaType(const CMediaType* type)
{
    // Any subtype is accepted here, because the container is only probed in CompleteConnect.
    return type->majortype == MEDIATYPE_Stream ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CFFmpegDecoderInput::CheckConnect(IPin* pin)
{
    RETURN_IF_FAILED(CBasePin::CheckConnect(pin));
    ComPtr<IAsyncReader> reader;
    // Refuses a peer without IAsyncReader before the connection is made, since the decoder can
    // only pull from such a reader.
    return pin->QueryInterface(IID_PPV_ARGS(reader.GetAddressOf()));
}

HRESULT CFFmpegDecoderInput::CompleteConnect(IPin* pin)
{
    RETURN_IF_FAILED(CBasePin::CompleteConnect(pin));
    ComPtr<IAsyncReader> reader;
    RETURN_IF_FAILED(pin->QueryInterface(IID_PPV_ARGS(reader.GetAddressOf())));
    // A file the decoder cannot open fails the connection, so an unreadable file never leaves a
    // connected input without a decoder.
    return filter_->OpenDecoder(reader.Get());
}

HRESULT CFFmpegDecoderInput::BreakConnect()
{
    // Drops the decoder before the base breaks the link, so the output pin reports not connected
    // from here on.
    filter_->CloseDecoder();
    return CBasePin::BreakConnect();
}

// ---------------------------------------------------------------------------
// Output pin

CFFmpegDecoderOutput::CFFmpegDecoderOutput(CFFmpegDecoder* filter, HRESULT* phr)
    : CSourceStream(L"FFmpeg decoder output", phr, filter, filter->pStateLock(), L"Output")
    , CSourceSeeking(filter)
    , filter_(filter)
{ }

HRESULT CFFmpegDecoderOutput::NonDelegatingQueryInterface(REFIID riid, void** object)
{
    // Seeking is answered by the output pin itself, through its CSourceSeeking base.
    if (riid == IID_IMediaSeeking)
        return GetInterface(static_cast<IMediaSeeking*>(this), object);
    return CSourceStream::NonDelegatingQueryInterface(riid, object);
}

HRESULT CFFmpegDecoderOutput::CheckConnect(IPin* pin)
{
    // Nothing to offer before a file is open.
    if (!filter_->decoder_)
        return VFW_E_NOT_CONNECTED;
    return CSourceStream::CheckConnect(pin);
}

HRESULT CFFmpegDecoderOutput::GetMediaType(int position, CMediaType* type)
{
    if (position < 0)
        return E_INVALIDARG;
    if (!filter_->decoder_)
        return VFW_E_NOT_CONNECTED;
    // Position 0 is the only type; any later index ends the enumeration.
    if (position > 0)
        return VFW_S_NO_MORE_ITEMS;
    const AudioFileDecoder& decoder = *filter_->decoder_;
    type->InitMediaType();
    type->SetType(&MEDIATYPE_Audio);
    type->SetSubtype(&MEDIASUBTYPE_PCM);
    type->SetFormatType(&FORMAT_WaveFormatEx);
    // One sample frame is the sample size, so a sample always holds whole frames.
    type->SetSampleSize(decoder.Format().nBlockAlign);
    type->SetTemporalCompression(FALSE);
    return type->SetFormat(reinterpret_cast<const BYTE*>(&decoder.Format()), decoder.FormatSize()) ? S_OK
                                                                                                   : E_OUTOFMEMORY;
}

HRESULT CFFmpegDecoderOutput::CheckMediaType(const CMediaType* type)
{
    CMediaType offered;
    RETURN_IF_FAILED(GetMediaType(0, &offered));
    // Only the exact offered type is accepted, format block included.
    return *type == offered ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CFFmpegDecoderOutput::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request)
{
    if (!filter_->decoder_)
        return VFW_E_NOT_CONNECTED;
    // A tenth of a second per sample, in whole sample frames.
    const WAVEFORMATEX& format = filter_->decoder_->Format();
    const LONG block = format.nBlockAlign;
    // About 0.1 s, rounded down to whole frames but never below one frame. Example: 11025 Hz
    // stereo 16-bit has block 4 and 44100 bytes/s; 4410 / 4 * 4 = 4408 bytes.
    const LONG size = std::max<LONG>(block, static_cast<LONG>(format.nAvgBytesPerSec / 10) / block * block);
    request->cBuffers = std::max<LONG>(request->cBuffers, kBuffers);
    request->cbBuffer = std::max(request->cbBuffer, size);
    request->cbAlign = std::max<LONG>(request->cbAlign, 1);
    ALLOCATOR_PROPERTIES actual {};
    RETURN_IF_FAILED(allocator->SetProperties(request, &actual));
    // The allocator may grant less than was asked; less than one frame cannot carry any audio.
    return actual.cbBuffer < block ? E_FAIL : S_OK;
}

HRESULT CFFmpegDecoderOutput::SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags)
{
    if ((currentFlags & AM_SEEKING_PositioningBitsMask) == AM_SEEKING_AbsolutePositioning && current) {
        CAutoLock lock(filter_->pStateLock());
        // An unknown duration (MAX_TIME) leaves the position unclamped.
        if (filter_->duration_ != MAX_TIME)
            *current = std::min<LONGLONG>(*current, filter_->duration_);
    }
    return CSourceSeeking::SetPositions(current, currentFlags, stop, stopFlags);
}

HRESULT CFFmpegDecoderOutput::OnThreadCreate()
{
    return filter_->decoder_ ? S_OK : VFW_E_NOT_CONNECTED;
}

HRESULT CFFmpegDecoderOutput::FillBuffer(IMediaSample* sample)
{
    AudioFileDecoder& decoder = *filter_->decoder_;
    const LONG block = decoder.Format().nBlockAlign;
    // The capacity is rounded down to whole frames so a frame is never split across samples.
    LONG capacity = sample->GetSize() / block * block;
    const REFERENCE_TIME segmentStop = SegmentStop();
    // Only a stop before the known duration limits reading; otherwise the file plays to its real
    // end.
    if (segmentStop < filter_->duration_) {
        const int64_t left = decoder.FramesBefore(segmentStop);
        if (left <= 0)
            return S_FALSE;
        // Example: block 4, capacity 17640 bytes, 1000 frames before the stop: min(4410, 1000) * 4
        // = 4000 bytes.
        capacity = static_cast<LONG>(std::min<int64_t>(capacity / block, left) * block);
    }
    BYTE* data = nullptr;
    RETURN_IF_FAILED(sample->GetPointer(&data));
    LONG filled = 0;
    REFERENCE_TIME start = 0;
    const HRESULT hr = decoder.Read(data, capacity, &filled, &start);
    // Any result but S_OK, including the decoder's end-of-file result, goes back to the stream
    // thread as is.
    if (hr != S_OK)
        return hr;
    const REFERENCE_TIME segmentStart = SegmentStart();
    // Start and end come from the decoder's own positions before and after the read, shifted to
    // the segment start.
    REFERENCE_TIME from = start - segmentStart, to = decoder.Position() - segmentStart;
    RETURN_IF_FAILED(sample->SetTime(&from, &to));
    RETURN_IF_FAILED(sample->SetActualDataLength(filled));
    return sample->SetSyncPoint(TRUE);
}

// ---------------------------------------------------------------------------
// Filter

CFFmpegDecoder::CFFmpegDecoder(IUnknown* outer, HRESULT* phr)
    : CSource(L"FFmpeg Audio Decoder", outer, CLSID_FFmpegDecoder, phr)
    , input_(this, pStateLock(), phr)
{
    output_ = AddPin(std::make_unique<CFFmpegDecoderOutput>(this, phr));
}

CFFmpegDecoder::~CFFmpegDecoder() = default;

int CFFmpegDecoder::GetPinCount()
{
    // The input pin is a member rather than one of CSource's pins, so it is counted here in
    // addition to them.
    return 1 + CSource::GetPinCount();
}

CBasePin* CFFmpegDecoder::GetPin(int n)
{
    // The input pin is index 0 and CSource's pins follow it, shifted by one.
    return n == 0 ? &input_ : CSource::GetPin(n - 1);
}

HRESULT CFFmpegDecoder::OpenDecoder(IAsyncReader* reader)
{
    std::unique_ptr<AudioFileDecoder> decoder;
    const HRESULT hr = AudioFileDecoder::Open(reader, &decoder);
    KESTRA_TRACE("codecs", "file opened: 0x%08x", static_cast<unsigned>(hr));
    RETURN_IF_FAILED(hr);
    REFERENCE_TIME duration = MAX_TIME;
    // If the container reports no duration, it stays MAX_TIME.
    decoder->Duration(&duration);
    // The members change only after a successful open; a failed open returns first and leaves them
    // untouched.
    decoder_ = std::move(decoder);
    duration_ = duration;
    SetDuration(duration);
    return S_OK;
}

void CFFmpegDecoder::CloseDecoder()
{
    decoder_.reset();
    duration_ = MAX_TIME;
    SetDuration(MAX_TIME);
}

HRESULT CFFmpegDecoder::OnSeek(REFERENCE_TIME start, REFERENCE_TIME, double)
{
    // Without a decoder there is nothing to reposition, so the seek succeeds as a no-op.
    return decoder_ ? decoder_->Seek(start) : S_OK;
}

} // namespace kestra::codecs
