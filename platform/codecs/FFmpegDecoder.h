// The decoder filter for automatic graph building: behind the asynchronous
// file source it reads any container FFmpeg knows (WAV of any encoding, MP3
// with or without tags, WMA, ...) through the source's IAsyncReader and
// pushes PCM from a thread of its own (AudioFileDecoder does the FFmpeg side).
// The graph manager inserts it when it renders a file (DecoderServices
// registers it); Ogg files are refused at connection, so that the recorder's
// own Ogg splitter takes them.
//
// Pins: "Input" takes MEDIATYPE_Stream from a pin that offers IAsyncReader;
// the file is probed when it connects, and a file FFmpeg cannot read refuses
// the connection. "Output" offers one type: MEDIATYPE_Audio / PCM with the
// decoder's WAVEFORMATEX (16-bit, or 8-bit for an 8-bit source; WAVE channel
// order, WAVE_FORMAT_EXTENSIBLE beyond two channels). Its thread is the
// source-stream base's: samples of about a tenth of a second, stamped from
// the segment start, end of stream at the end of the file or at a stop
// position set before the duration.
//
// Seeking: IMediaSeeking on the output pin (the renderers' pass-through finds
// it there) with the source-stream base's protocol. A start beyond the
// duration is the duration, so the stream ends at once. A stop at or beyond
// the duration means the end of the file: a container's duration may be an
// estimate (an MP3 without a header of frame counts), and what lies beyond
// it still plays.
//
// Locks: the filter lock (CSource's) guards connection, state and seeking.
// decoder_ and duration_ are set and dropped while the filter is stopped
// (connection); the streaming thread uses them, and a seek uses the decoder
// while that thread is stopped. The base's protocol keeps them apart, so
// they need no lock of their own.
#pragma once

#include "platform/codecs/AudioFileDecoder.h"
#include "platform/dshow/SourceStream.h"

#include <memory>

namespace kestra::codecs {

inline constexpr CLSID CLSID_FFmpegDecoder = MakeGuid("9C6E2B71-5D48-4A3F-B0E2-6F1D8C4A7E35");

class CFFmpegDecoder;

class CFFmpegDecoderInput : public CBasePin {
public:
    CFFmpegDecoderInput(CFFmpegDecoder* filter, CCritSec* lock, HRESULT* phr);

    HRESULT CheckMediaType(const CMediaType* type) override;
    HRESULT CheckConnect(IPin* pin) override;
    HRESULT CompleteConnect(IPin* pin) override;
    HRESULT BreakConnect() override;

    // Nothing is pushed into this pin: its peer is read.
    HRESULT EndOfStream() override { return E_UNEXPECTED; }
    HRESULT BeginFlush() override { return E_UNEXPECTED; }
    HRESULT EndFlush() override { return E_UNEXPECTED; }

private:
    CFFmpegDecoder* const filter_;
};

class CFFmpegDecoderOutput : public CSourceStream, public CSourceSeeking {
public:
    CFFmpegDecoderOutput(CFFmpegDecoder* filter, HRESULT* phr);

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override;

    HRESULT CheckMediaType(const CMediaType* type) override;
    HRESULT GetMediaType(int position, CMediaType* type) override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
    HRESULT CheckConnect(IPin* pin) override;

    // Positions clamped to 0 .. the duration, then the base's seek.
    HRESULT SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags) override;

protected:
    // Refuses to stream (and so to pause) without a file.
    HRESULT OnThreadCreate() override;
    HRESULT FillBuffer(IMediaSample* sample) override;

private:
    CFFmpegDecoder* const filter_;
};

class CFFmpegDecoder : public CSource {
public:
    CFFmpegDecoder(IUnknown* outer, HRESULT* phr);
    ~CFFmpegDecoder() override;

    int GetPinCount() override;
    CBasePin* GetPin(int n) override;

protected:
    HRESULT OnSeek(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

private:
    friend class CFFmpegDecoderInput;
    friend class CFFmpegDecoderOutput;

    // Filter lock, stopped: the decoder for the connected reader, or none.
    HRESULT OpenDecoder(IAsyncReader* reader);
    void CloseDecoder();

    CFFmpegDecoderInput input_;
    CFFmpegDecoderOutput* output_ = nullptr; // owned by CSource
    std::unique_ptr<AudioFileDecoder> decoder_; // see Locks above
    REFERENCE_TIME duration_ = MAX_TIME; // see Locks above
};

} // namespace kestra::codecs
