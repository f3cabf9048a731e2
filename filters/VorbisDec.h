// CVorbisDec: the recorder's Vorbis decoder filter. Vorbis packets in ("Ogg
// Vorbis Packets", one packet per sample, as the Ogg splitter delivers them),
// interleaved PCM out ("PCM Audio"), 32-bit float or 16-bit, in WAVE channel
// order, with the gain a "RERAZ_GAIN" or "POSTGAIN" comment asks for.
//
// Header packets (odd first byte) are kept as copies; the decoder is set up
// from them at the first audio packet, and again after every discontinuity
// or flush, so a stream that resends its headers after a seek (or a chained
// file's next section, with new headers) decodes from there without leftover
// audio. Decoding runs one packet behind: a packet is decoded when its
// successor arrives (not at all when that successor starts before zero, a
// packet only needed to prime a seek) or at end of stream, so that the last
// packet knows it ends the stream and libvorbis trims it to its granule
// position.
//
// Output samples carry the times of the frames they hold, from the decoder's
// granule position; the frames of one packet that do not fit one output
// buffer go on in the next buffers.
//
// Locks: m_decoderLock guards the pending sample, the header copies and the
// decoder state. It is taken by Receive and EndOfStream (streaming thread,
// under the receive lock), by BeginFlush (after the flush has gone
// downstream, so a Receive blocked on a delivery buffer has returned) and by
// StopStreaming (both base locks held).
#pragma once

#include "filters/VorbisPcmOutput.h"
#include "filters/VorbisSynthesis.h"
#include "platform/dshow/TransformFilter.h"

#include <array>

inline constexpr GUID CLSID_VorbisDec = MakeGuid("02391F44-2767-4E6A-A484-9B47B506F3A4");

// The input pin: two buffers are enough for one packet of look-ahead.
class CVorbisDecInputPin : public CTransformInputPin {
public:
    CVorbisDecInputPin(CTransformFilter* pFilter, HRESULT* phr);
    HRESULT QueryId(LPWSTR* Id) override;
    HRESULT GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps) override;
};

class CVorbisDec : public CTransformFilter {
public:
    explicit CVorbisDec(IUnknown* pUnk, HRESULT* phr = nullptr);
    ~CVorbisDec() override;

    HRESULT CheckInputType(const CMediaType* mtIn) override;
    HRESULT CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) override;
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProp) override;
    // 0: float or 16-bit (as float-first says), 1: the other.
    HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
    HRESULT StartStreaming() override;
    HRESULT StopStreaming() override;
    HRESULT SetMediaType(PIN_DIRECTION direction, const CMediaType* pmt) override;
    HRESULT Receive(IMediaSample* pSample) override;
    HRESULT EndOfStream() override;
    HRESULT BeginFlush() override;

    // Whether the float type is offered first (the default); set while stopped.
    void SetFloatFirst(bool floatFirst) { m_floatFirst = floatFirst; }

private:
    // Decodes the pending packet (with m_decoderLock).
    HRESULT DecodePending(bool endOfStream, bool skip);
    HRESULT Initialise();
    // Delivers every frame the decoder holds, in as many buffers as it takes.
    HRESULT DeliverFrames();
    void ForgetHeaders();

    // Input format, set with the input type (filter lock).
    int m_channels = 0;
    uint32_t m_rate = 0;
    bool m_floatFirst = true; // filter lock
    VorbisPcmLayout m_layout; // format part set with the output type (filter lock); gain with m_decoderLock

    CCritSec m_decoderLock;
    ComPtr<IMediaSample> m_pending; // with m_decoderLock
    std::array<VorbisHeaderBytes, 3> m_headers; // identification, comment, setup; with m_decoderLock
    VorbisSynthesis m_synthesis; // with m_decoderLock
    int64_t m_packetNo = 0; // with m_decoderLock
};
