// COggSplitter: the recorder's Ogg file parser. It sits behind the
// asynchronous file source, pulls the file through IAsyncReader (the
// source's own file handle, never a second one), and offers one output pin
// per group of streams it can deliver ("Audio %d", "Video %d", "Subtitle %d"
// or "Stream %d" by serial): Vorbis packets for the Vorbis decoder, and the
// media streams (audio, FourCC video, text; OggMediaStream.h) with the types
// their headers describe.
//
// On connection it reads the first 64 KiB for the streams (header packets:
// Vorbis identification, comment and setup; media stream headers and their
// comments), collects the chapters from the comments, groups streams of the
// same type (only the first of a group is enabled, unless all streams are
// enabled; a text stream that opens a group sits behind a "no subtitles"
// stream), makes the output pins, and reads the last 64 KiB for the
// duration (a chained file is read whole, section by section). A file
// without any stream it can deliver is refused.
//
// While paused or running, the input pin's reader thread reads the file in
// 64 KiB chunks and queues each page to its stream; every stream with a
// connected pin delivers on a thread of its own (COggStream). A page of a
// stream that begins after the first section (a chained file) continues the
// first ended stream of the same kind.
//
// Seeking: every output pin answers IMediaSeeking, all acting on the
// filter's positions (duration, current, stop, rate); the graph reaches them
// through the decoder and the renderer. A seek flushes downstream, stops the
// pins' threads and the reader, finds the byte position by an interpolation
// search over the file (OggSeekSearch), and restarts: every pin delivers
// NewSegment from the new position, then, flagged as a discontinuity, its
// stream's headers and the packets from the target on, stamped relative to
// it (the last packet before the target goes first, as preroll). The graph
// calls every output pin with the same request: the seek happens once. A
// chained file (sections with positions of their own) is read again from its
// start, the packets before the target dropped.
//
// Locks: the filter lock (m_lock) guards the pins, the streams, the
// positions and the state; it is held by connection and state changes, never
// by the worker threads. Each page queue has its own lock. The reader and
// the streams meet through events: a page event per stream (reader →
// stream) and the reader event (stream → reader, below the low mark); stop
// flags are set before the events are signalled. Stop decommits the output
// allocators (releasing a stream blocked on a buffer) before it waits for
// the threads.
#pragma once

#include "filters/OggChapters.h"
#include "filters/OggFileLayout.h"
#include "filters/OggSeekSearch.h"
#include "filters/OggStream.h"
#include "filters/VorbisPacketizer.h"
#include "platform/dshow/AMThread.h"
#include "platform/dshow/BaseFilter.h"
#include "platform/dshow/BasePin.h"
#include "platform/dshow/MediaTimeSeeking.h"
#include "platform/dshow/SourceStream.h"

#include <array>
#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

inline constexpr GUID CLSID_OggSplitter = MakeGuid("F07E245F-5A1F-4D1E-8BFF-DC31D84A55AB");

class COggSplitter;

// The input pin; its worker thread is the file reader.
class COggSplitInputPin : public CBaseInputPin, public CAMThread {
public:
    COggSplitInputPin(COggSplitter* filter, CCritSec* lock, HRESULT* phr);
    ~COggSplitInputPin() override;

    // MEDIATYPE_Stream, any subtype.
    HRESULT CheckMediaType(const CMediaType* pmt) override;
    // Requires IAsyncReader on the peer.
    HRESULT CheckConnect(IPin* pPin) override;
    // Parses the file.
    HRESULT CompleteConnect(IPin* pReceivePin) override;
    // Removes the output pins and the streams.
    HRESULT BreakConnect() override;
    // The reader is never pushed to, and has no allocator to decommit.
    HRESULT EndOfStream() override { return S_OK; }
    HRESULT Inactive() override;

    IAsyncReader* Reader() const { return m_reader.Get(); }
    CAMEvent& ReaderEvent() { return m_readerEvent; }

    // Controlling thread (filter lock): start reading at byte `offset`, stop.
    bool StartReading(int64_t offset);
    void StopReading();

private:
    enum Command : DWORD { kRun = 1, kStop, kExit };

    DWORD ThreadProc() override;
    void Read();
    // Queues the page to its stream; false when the reader is to stop.
    bool Dispatch(const ogg_page& page);

    COggSplitter* const m_splitter;
    ComPtr<IAsyncReader> m_reader; // set at connection (filter lock), used by the reader thread
    CAMEvent m_readerEvent; // stream → reader: below the low mark
    std::atomic<bool> m_stop { false };
    int64_t m_startOffset = 0; // set by StartReading, then the reader thread's
    // serial → stream: set by StartReading, then the reader thread's.
    std::map<int, COggStream*> m_route;
};

// The output pin of a group of streams: it delivers the group's enabled
// stream (switched while its thread is stopped). Its streaming thread
// (CSourceStream) turns the stream's queued pages into timed packets and
// delivers one packet per sample, with times relative to the segment start:
// - Vorbis (VorbisPacketizer): after a discontinuity (the start of a run, a
//   seek, a chained file's next section) the three stored header packets
//   first, with times 0; then the audio packets with start and stop = the
//   packet's granule position in time;
// - a media stream (MediaPacketizer): from the first sync point on, each
//   sample with its start and stop; a text stream first delivers one empty
//   text sample (0 to 1);
// - the "no subtitles" stream: an empty text sample for every second of the
//   segment.
// At the end of the file, or past the segment's stop, the stream ends.
//
// IMediaSeeking (application's thread) passes every call to the filter,
// whose positions all pins share.
class COggSplitOutputPin : public CSourceStream, public CMediaTimeSeeking {
public:
    COggSplitOutputPin(COggSplitter* filter, CCritSec* lock, COggStream* stream, const std::wstring& name,
        const std::atomic<bool>& endOfFile, HRESULT* phr);

    DECLARE_IUNKNOWN
    // Adds IMediaSeeking.
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IMediaSeeking: media time only; seeking absolute, forwards and
    // backwards, the stop position and the duration.
    HRESULT GetCapabilities(DWORD* pCapabilities) override;
    HRESULT CheckCapabilities(DWORD* pCapabilities) override;
    HRESULT GetDuration(LONGLONG* pDuration) override;
    HRESULT GetStopPosition(LONGLONG* pStop) override;
    // E_NOTIMPL: the renderer knows what has been played.
    HRESULT GetCurrentPosition(LONGLONG* pCurrent) override;
    HRESULT SetPositions(
        LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop, DWORD dwStopFlags) override;
    HRESULT GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) override;
    HRESULT GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) override;
    HRESULT SetRate(double dRate) override;
    HRESULT GetRate(double* pdRate) override;
    HRESULT GetPreroll(LONGLONG* pllPreroll) override;

    HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
    // Exactly the stream's type.
    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProp) override;

    // The stream it delivers: changed only while its thread is stopped (filter lock).
    COggStream* Stream() const { return m_stream; }
    void SetStream(COggStream* stream) { m_stream = stream; }
    // At least the largest buffer its group's streams need (filter lock, before connecting).
    void SetBufferSize(LONG size) { m_bufferSize = size; }
    LONG BufferSize() const { return m_bufferSize; }

protected:
    HRESULT FillBuffer(IMediaSample* pSample) override;
    HRESULT OnThreadStartPlay() override;
    void OnStopRequested() override { m_stream.load()->Wake(); }

private:
    struct Outgoing {
        std::vector<unsigned char> bytes;
        REFERENCE_TIME start;
        REFERENCE_TIME stop;
        int64_t mediaStart;
        int64_t mediaStop;
        bool syncPoint;
        bool discontinuity;
    };

    // Queues the next packet to go out (with the headers before it after a
    // discontinuity). S_OK: queued, or a packet skipped; S_FALSE: nothing
    // yet, wait for a page; VFW_S_NO_MORE_ITEMS: the stream has ended.
    HRESULT QueueNext();
    HRESULT QueueNextVorbis(COggStream& stream);
    HRESULT QueueNextMedia(COggStream& stream);
    HRESULT QueueNextPseudo();
    void QueuePacket(VorbisTimedPacket& packet);

    COggSplitter* const m_splitter;
    std::atomic<COggStream*> m_stream;
    const std::atomic<bool>& m_endOfFile;
    LONG m_bufferSize; // filter lock

    // Streaming thread only.
    VorbisPacketizer m_packetizer;
    std::unique_ptr<MediaPacketizer> m_media; // for a media stream
    REFERENCE_TIME m_pseudoNext = 0; // the "no subtitles" stream's next sample
    std::array<VorbisHeaderBytes, 3> m_headerCopies;
    std::deque<Outgoing> m_outgoing;
    // The last packet before the segment start, held while the packets after a discontinuity are before it.
    std::optional<Outgoing> m_preroll;
    bool m_discontinuity = true;
    bool m_ended = false;
    REFERENCE_TIME m_lastDelivered = 0;
};

class COggSplitter : public CBaseFilter, public IAMStreamSelect {
public:
    explicit COggSplitter(IUnknown* pUnk, HRESULT* phr = nullptr);
    ~COggSplitter() override;

    DECLARE_IUNKNOWN
    // Adds IAMStreamSelect.
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IAMStreamSelect (application's thread): the streams in file order
    // (with the "no subtitles" stream), then the chapters. A stream's name
    // is its kind and its LANGUAGE comment (or its serial), its locale the
    // language's identifier, its group that of its type; a chapter's name is
    // "hh:mm:ss.mmm name", its group -16, enabled while the graph plays in
    // it. Enable(stream, AMSTREAMSELECTENABLE_ENABLE) makes that stream the
    // one its group's pin delivers: a running graph goes on from where it
    // plays, in the new stream. The stream's type must be the one the pin is
    // connected with (VFW_E_TYPE_NOT_ACCEPTED otherwise). Enable(i, -1) asks
    // for all streams to be enabled at the next parse.
    HRESULT Count(DWORD* pcStreams) override;
    HRESULT Info(LONG lIndex, AM_MEDIA_TYPE** ppmt, DWORD* pdwFlags, LCID* plcid, DWORD* pdwGroup,
        WCHAR** ppszName, IUnknown** ppObject, IUnknown** ppUnk) override;
    HRESULT Enable(LONG lIndex, DWORD dwFlags) override;

    int GetPinCount() override;
    // 0: the input pin; n: output pin n − 1.
    CBasePin* GetPin(int n) override;

    HRESULT Stop() override;
    HRESULT Pause() override;

    // Whether alternative streams of a group get pins of their own; read when
    // the file is parsed (off unless asked for while disconnected).
    void SetEnableAllStreams(bool all);

    REFERENCE_TIME Duration();
    // What the last seek's search read (tests, benchmarks).
    OggSeekResult LastSeekSearch();

private:
    friend class COggSplitInputPin;
    friend class COggSplitOutputPin;

    // IMediaSeeking::SetPositions from `pin` (application's thread).
    HRESULT SetPositions(const COggSplitOutputPin* pin, LONGLONG* pCurrent, DWORD dwCurrentFlags,
        LONGLONG* pStop, DWORD dwStopFlags);
    // With the filter lock, every thread stopped: the byte position to read from for `target`.
    OggSeekResult SearchOffset(REFERENCE_TIME target);
    // With the filter lock: the seek itself (flush, stop, search, restart),
    // running `whileStopped` once every thread has stopped.
    HRESULT Reposition(
        REFERENCE_TIME current, REFERENCE_TIME stop, const std::function<void()>& whileStopped = {});
    // The position the graph plays at, or the start of the last seek; without the filter lock.
    REFERENCE_TIME PlayingPosition();

    // With the filter lock.
    HRESULT Parse(IAsyncReader* reader);
    void RemoveStreams();

    CCritSec m_lock;
    std::unique_ptr<COggSplitInputPin> m_input;
    std::vector<std::unique_ptr<COggSplitOutputPin>> m_outputs; // with m_lock
    std::vector<std::unique_ptr<COggStream>> m_streams; // with m_lock; fixed while active
    std::vector<OggChapter> m_chapters; // with m_lock; from the comments at parsing
    bool m_enableAllStreams = false; // with m_lock
    // Pins and streams of an earlier connection, kept for whoever still holds a pin.
    std::vector<std::unique_ptr<COggSplitOutputPin>> m_retiredOutputs; // with m_lock
    std::vector<std::unique_ptr<COggStream>> m_retiredStreams; // with m_lock

    // Positions, 100 ns (with m_lock).
    REFERENCE_TIME m_duration = 0x3FFFFFFFFFFFFFFF;
    REFERENCE_TIME m_current = 0;
    REFERENCE_TIME m_stopPosition = 0x3FFFFFFFFFFFFFFF;
    double m_rate = 1.0;
    // Where reading starts for the current position (with m_lock), and
    // whether that is in the middle of the streams (read by the pins'
    // threads when they start, which the seek orders after the write).
    int64_t m_readOffset = 0;
    std::atomic<bool> m_midStream { false };
    bool m_chained = false; // with m_lock
    LONGLONG m_fileLength = 0; // with m_lock
    OggSeekResult m_lastSearch; // with m_lock

    // The last seek asked of a pin, to run a request the graph passes to
    // every pin once (with m_seekRequestLock, taken before m_lock).
    std::mutex m_seekRequestLock;
    const COggSplitOutputPin* m_lastSeekPin = nullptr;
    REFERENCE_TIME m_lastSeekTarget = 0;

    std::atomic<bool> m_endOfFile { false }; // set by the reader, cleared at each start
};

// The class registry's factory (CLSID_OggSplitter).
HRESULT CreateOggSplitter(IUnknown* outer, REFIID riid, void** object);
