// CVorbisEnc: the recorder's Vorbis encoder filter. Interleaved PCM in
// ("PCM Audio"), Vorbis packets out ("Ogg Vorbis Packets"), one packet per
// output sample, for the Ogg multiplexer. The first three samples of a run
// are the identification, comment and setup headers, with times 0; every
// audio packet's start time is its granule position in 100 ns units, its stop
// time the position the analysis had reached.
//
// The input timeline is kept whole: a sample that starts after the frames
// already submitted has the hole filled with silence, frames before them are
// dropped. libvorbis (vorbisenc) does the analysis, in quality mode or in
// managed-bitrate mode as the output format block says; the capture graph
// builder configures it through IAMStreamConfig on the output pin while the
// graph is stopped.
#pragma once

#include "filters/VorbisEncoderState.h"
#include "filters/VorbisFrameFeeder.h"
#include "platform/dshow/TransformFilter.h"

class CVorbisEnc;

// The output pin, which also configures the encoder (IAMStreamConfig).
class CVorbisEncOutputPin : public CTransformOutputPin, public IAMStreamConfig {
public:
    CVorbisEncOutputPin(CVorbisEnc* pFilter, HRESULT* phr);

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IAMStreamConfig. No lock: called while the graph is stopped.
    // Copies the bitrates and quality of the type's Vorbis format block into
    // the filter and makes the type the pin's current type as it is.
    HRESULT SetFormat(AM_MEDIA_TYPE* pmt) override;
    // A task-memory copy of the current type (or of the proposed one while
    // the current type is incomplete).
    HRESULT GetFormat(AM_MEDIA_TYPE** ppmt) override;
    HRESULT GetNumberOfCapabilities(int* piCount, int* piSize) override;
    HRESULT GetStreamCaps(int iIndex, AM_MEDIA_TYPE** ppmt, BYTE* pSCC) override;

private:
    CVorbisEnc* const m_pVorbisEnc;
};

class CVorbisEnc : public CTransformFilter {
public:
    explicit CVorbisEnc(IUnknown* pUnk, HRESULT* phr = nullptr);
    ~CVorbisEnc() override;

    HRESULT CheckInputType(const CMediaType* mtIn) override;
    HRESULT CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) override;
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProp) override;
    HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
    HRESULT StartStreaming() override;
    HRESULT StopStreaming() override;
    HRESULT SetMediaType(PIN_DIRECTION direction, const CMediaType* pmt) override;
    HRESULT Receive(IMediaSample* pSample) override;
    HRESULT EndOfStream() override;

private:
    friend class CVorbisEncOutputPin;

    // Sends the packets the analysis has finished, the headers first.
    HRESULT Drain();
    HRESULT SendHeaders();

    // Encoding parameters, set by SetFormat while stopped.
    LONG m_MinBitrate = -1;
    LONG m_AvgBitrate = 128000;
    LONG m_MaxBitrate = -1;
    float m_Quality = 0.3f;

    // Input layout and channel map, set with the input type (filter lock).
    VorbisFrameFeeder m_feeder;
    DWORD m_inputRate = 0;

    // Run state: receive lock (and both locks at start and stop).
    VorbisEncoderState m_encoder;
    int64_t m_samplesSubmitted = 0; // frames handed to the analysis, silence included
    bool m_headersSent = false;
    bool m_inputEnded = false;
};
