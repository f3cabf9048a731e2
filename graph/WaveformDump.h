// The waveform dump: a renderer that reduces decoded PCM to waveform points
// and writes them, one per line, to the waveform data file that the document
// reads (ReadWaveformFile) and the view draws.
//
// CDKWaveformDumpFilter is the filter (IBaseFilter, IFileSinkFilter: the data
// file is named through SetFileName), CDKWaveformDumpInputPin its one input
// pin, and CDKWaveformDump the data file with the reduction of samples to
// points, owned by the filter.
//
// The pin accepts 8- and 16-bit PCM audio only; the reader graph puts a
// decoder in front. Each point stands for one frame plus the step, in bytes
// of PCM: sampleRate / (pointsPerSecond × channels), where pointsPerSecond is
// 40 up to 11999 Hz, 60 up to 31999 Hz, 100 below 48000 Hz and 300 from
// there, rounded down to whole frames (44100 Hz stereo 16-bit: 220 + 4 bytes
// a point, about 790 points a second). 16-bit points are the channel average
// of a frame (-32768..32767), 8-bit points the channel average of
// (byte - 128) (-128..127). The frame a point is taken from is the first of
// its span, carried across buffers, so points
// are evenly spaced over the whole stream whatever the buffer sizes.
//
// The data file reads, in lines ending in "\r\n":
//   channels \t sampleRate \t bytesPerSample \t duration(%f s) \t maxPoint \t minPoint
//   one point per line, in time order ("%d").
// The header is known only at the end of the stream, so the points go to an
// unnamed scratch file beside the data file and are copied behind the header
// when the stream ends; the data file holds its final content only then.
//
// A write that fails (a full disk above all) stops the dump: the failure is
// reported to the graph under the streaming error policy (EC_ERRORABORT with
// the HRESULT), the file is closed and the write-error flag set, so that
// Pause does not reopen it until Run or SetFileName clears the flag. The
// document shows DumpFullDiskMessage() when the flag says the disk was full.
//
// Threads: Receive and EndOfStream on the upstream streaming thread under the
// receive lock; state changes and SetFileName on the application's thread
// under the filter lock. Lock order: filter lock, then receive lock, then the
// dump's file lock; the dump's own state is guarded by its file lock.
#pragma once

#include "platform/dshow/BaseFilter.h"
#include "platform/dshow/RenderedInputPin.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

inline constexpr GUID CLSID_DKWaveformDump = MakeGuid("5B1C7F62-3D0E-4A8B-9C71-2E6F1D8A4B30");

// What the user is told when the disk holding the data file is full.
inline constexpr const char* kDumpFailureTitle = "Dump Filter failure";
inline constexpr const char* kDumpFullDiskMessage
    = "The disk containing dump file has run out of space, so the dump filter has been stopped.\r\n\r\n"
      "You must set a new dump file name or restart the graph to clear this filter error.";

// The data file and the reduction of PCM to points.
class CDKWaveformDump {
public:
    CDKWaveformDump() = default;
    CDKWaveformDump(const CDKWaveformDump&) = delete;
    CDKWaveformDump& operator=(const CDKWaveformDump&) = delete;
    ~CDKWaveformDump();

    // Names the data file and creates it empty (a file of that name is
    // emptied; a link, folder or device is refused). Clears the write error.
    HRESULT SetFileName(const std::wstring& name);
    std::wstring FileName() const;

    // Opens the file for a run (nothing when open already); fails without a
    // name or after a write error.
    HRESULT Open();
    void Close();
    bool WriteError() const;
    void ClearWriteError();
    // The failure that stopped the dump (S_OK when none).
    HRESULT LastWriteError() const;

    // The connected format: 8 or 16 bits. The points of the previous
    // connection are kept (maxPoint and minPoint are never reset).
    void SetFormat(int channels, int sampleRate, int bytesPerSample);

    // Streaming thread. S_OK, or the write failure (the file is closed then).
    HRESULT ProcessData(const BYTE* data, size_t length);
    // Writes the header and the points into the data file and closes the
    // scratch file: the file is complete.
    HRESULT WriteHeader();

private:
    HRESULT openLocked();
    void closeLocked();
    HRESULT flushLocked();
    HRESULT failLocked(int error);
    void addPointLocked(int point);

    mutable std::mutex m_fileLock;
    std::wstring m_fileName; // with m_fileLock
    int m_fd = -1; // with m_fileLock: the data file, open for a run
    int m_scratch = -1; // with m_fileLock: the points, until the header is known
    bool m_writeError = false; // with m_fileLock
    HRESULT m_lastError = S_OK; // with m_fileLock
    std::string m_pending; // with m_fileLock: point lines not yet written

    int m_channels = 0; // with m_fileLock: the format
    int m_sampleRate = 0; // with m_fileLock
    int m_bytesPerSample = 0; // with m_fileLock
    int m_step = 0; // with m_fileLock
    uint64_t m_totalBytes = 0; // with m_fileLock: PCM bytes of this stream
    uint64_t m_skip = 0; // with m_fileLock: bytes to pass over before the next point's frame
    std::vector<BYTE> m_frame; // with m_fileLock: the next point's frame, while incomplete
    size_t m_frameFill = 0; // with m_fileLock: its bytes so far
    int m_maxPoint = 0; // with m_fileLock
    int m_minPoint = 0; // with m_fileLock
};

class CDKWaveformDumpFilter;

class CDKWaveformDumpInputPin : public CRenderedInputPin {
public:
    CDKWaveformDumpInputPin(CDKWaveformDumpFilter* filter, CCritSec* lock, CCritSec* receiveLock, HRESULT* phr);

    // 8- or 16-bit PCM audio; VFW_E_TYPE_NOT_ACCEPTED otherwise.
    HRESULT CheckMediaType(const CMediaType* type) override;
    HRESULT SetMediaType(const CMediaType* type) override;
    HRESULT ReceiveCanBlock() override;
    HRESULT Receive(IMediaSample* sample) override;
    HRESULT EndOfStream() override;

private:
    CDKWaveformDumpFilter* const m_filter;
    CCritSec* const m_receiveLock;
};

class CDKWaveformDumpFilter : public CBaseFilter, public IFileSinkFilter {
public:
    explicit CDKWaveformDumpFilter(HRESULT* phr = nullptr);

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override;

    int GetPinCount() override;
    CBasePin* GetPin(int n) override;

    HRESULT Stop() override;
    // A data file that cannot be opened fails the transition: a waveform
    // that could not be written is never reported as complete.
    HRESULT Pause() override;
    // From stopped, clears the write error, so that the file is reopened.
    HRESULT Run(REFERENCE_TIME tStart) override;

    // IFileSinkFilter. A name longer than the system's path limit gives
    // HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE) and keeps the old name.
    HRESULT SetFileName(LPCOLESTR fileName, const AM_MEDIA_TYPE* type) override;
    HRESULT GetCurFile(LPOLESTR* fileName, AM_MEDIA_TYPE* type) override;

    // True when a full disk stopped the dump (show kDumpFullDiskMessage).
    bool StoppedByFullDisk() const;

private:
    friend class CDKWaveformDumpInputPin;

    CCritSec m_filterLock;
    CCritSec m_receiveLock;
    CDKWaveformDump m_dump;
    std::unique_ptr<CDKWaveformDumpInputPin> m_pin;
};
