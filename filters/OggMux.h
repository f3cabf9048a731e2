// COggMux: the recorder's Ogg multiplexer. Each input ("Stream %d") carries
// one packet stream and becomes one Ogg logical stream whose serial is the
// input's stream index; the output ("Ogg Stream") hands the Ogg byte stream,
// page by page, to the File Writer, each page stamped with the byte range it
// occupies in the file. Pages leave in page-time order across streams (ties
// to the lower stream index), and a stream that runs ahead waits for the
// others (OggFlowControl). A new free input is added whenever every input is
// connected.
//
// Inputs carry Vorbis packets (the Vorbis encoder's output type) or other
// media in the media stream format (audio with a WAVEFORMATEX, FourCC video
// with a VIDEOINFOHEADER, text; OggMediaStream.h); the mapping of a stream
// kind onto Ogg lives in OggStreamMapping.
//
// The filter has no thread of its own: everything runs on the streaming
// threads of the filters that feed its inputs.
//
// Locks, in the order they may be taken: the filter lock (pin array, state,
// end-of-stream check); an input's pin lock (its Receive, EndOfStream and
// Inactive); the page writer's lock (writing pages of all streams); then the
// page queues', the position lock and the output pin's position lock, each
// held briefly. The flow-control wait holds only the waiting input's pin lock.
#pragma once

#include "filters/OggMuxStream.h"
#include "filters/OggPageWriter.h"
#include "platform/dshow/BaseFilter.h"
#include "platform/dshow/BasePin.h"

#include <memory>
#include <vector>

class COggMux;

class COggMuxInputPin : public CBaseInputPin {
public:
    COggMuxInputPin(COggMux* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName, int index);

    // Filter lock, application's thread.
    HRESULT Active() override;
    // Releases a Receive waiting in flow control, then waits for it to return.
    HRESULT Inactive() override;
    // Vorbis packets with their format block, or a media stream type.
    HRESULT CheckMediaType(const CMediaType* pmt) override;
    // Appends a free input when this was the last one.
    HRESULT CompleteConnect(IPin* pReceivePin) override;

    // Streaming thread.
    HRESULT EndOfStream() override;
    HRESULT NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;
    HRESULT Receive(IMediaSample* pSample) override;
    // Flushing thread.
    HRESULT BeginFlush() override;
    HRESULT EndFlush() override;

    HRESULT NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) override;

    OggMuxStream& Stream() { return m_stream; }
    // Drops what the stream still holds (the filter stops).
    void Discard();

private:
    COggMux* const m_pMux;
    CCritSec m_csPin; // serialises Receive, EndOfStream, Inactive and Discard
    OggMuxStream m_stream;
    LONG m_bufferSize = 0; // of the upstream allocator, set at connection
};

class COggMuxOutputPin : public CBaseOutputPin {
public:
    COggMuxOutputPin(COggMux* pFilter, CCritSec* pLock, HRESULT* phr);

    // Adds the filter's IMediaSeeking.
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    // Starts the byte count again at 0.
    HRESULT Active() override;
    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProp) override;

    // Delivers one page as one sample whose times are its byte range in the
    // file. Streaming thread, under the page writer's lock.
    HRESULT DeliverPage(const OggPageNode& page);
    // Bytes delivered since the run started. Any thread.
    ULONGLONG WritePosition();

private:
    COggMux* const m_pMux;
    CCritSec m_csPosition;
    ULONGLONG m_writePosition = 0; // with m_csPosition
};

class COggMux : public CBaseFilter, public IMediaSeeking, private OggMuxHost {
public:
    explicit COggMux(IUnknown* pUnk, HRESULT* phr = nullptr);
    ~COggMux() override;

    DECLARE_IUNKNOWN
    // Adds IMediaSeeking.
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // Input pins + 1; pin 0 is the output, pin n the input of stream n − 1.
    int GetPinCount() override;
    CBasePin* GetPin(int n) override;

    // Pausing from stopped starts every connected input's stream; a
    // multiplexer without connected inputs ends its output at once.
    HRESULT Pause() override;
    // Stopping drops what the streams still hold: a stop without end of
    // stream leaves the file at the last page written.
    HRESULT Stop() override;

    // IMediaSeeking: positions of the written stream (media time or bytes),
    // durations and positions from upstream.
    HRESULT GetCapabilities(DWORD* pCapabilities) override;
    HRESULT CheckCapabilities(DWORD* pCapabilities) override;
    HRESULT IsFormatSupported(const GUID* pFormat) override;
    HRESULT QueryPreferredFormat(GUID* pFormat) override;
    HRESULT GetTimeFormat(GUID* pFormat) override;
    HRESULT IsUsingTimeFormat(const GUID* pFormat) override;
    HRESULT SetTimeFormat(const GUID* pFormat) override;
    HRESULT GetDuration(LONGLONG* pDuration) override;
    HRESULT GetStopPosition(LONGLONG* pStop) override;
    HRESULT GetCurrentPosition(LONGLONG* pCurrent) override;
    HRESULT ConvertTimeFormat(
        LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source, const GUID* pSourceFormat) override;
    HRESULT SetPositions(
        LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop, DWORD dwStopFlags) override;
    HRESULT GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) override;
    HRESULT GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) override;
    HRESULT SetRate(double dRate) override;
    HRESULT GetRate(double* pdRate) override;
    HRESULT GetPreroll(LONGLONG* pllPreroll) override;

private:
    friend class COggMuxInputPin;
    friend class COggMuxOutputPin;

    // OggMuxHost, streaming threads.
    void NotePageProduced() override;
    void WriteReadyPages() override;

    // Filter lock: a new free input once every input is connected.
    HRESULT AddInputPinIfAllConnected();
    // Filter lock: end of stream downstream once every connected input has ended.
    HRESULT CheckEndOfStream();
    // The upstream IMediaSeeking of each connected input, in stream order.
    std::vector<ComPtr<IMediaSeeking>> UpstreamSeeking();

    CCritSec m_csFilter;
    OggPageWriter m_writer;
    std::unique_ptr<COggMuxOutputPin> m_pOutput;
    std::vector<std::unique_ptr<COggMuxInputPin>> m_inputs; // with m_csFilter; changes only while stopped
    GUID m_timeFormat = TIME_FORMAT_MEDIA_TIME; // with m_csFilter
    bool m_endOfStreamDelivered = false; // this run; with m_csFilter
};
