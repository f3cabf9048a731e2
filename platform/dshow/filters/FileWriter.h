// The File Writer: a renderer that stores the bytes it receives in a file.
//
// Every sample is written at the byte offset its start time carries (the
// writer filters upstream stamp their samples with byte positions); a sample
// without times goes right after the previous one. The input pin also offers
// IStream (seek, write, read), through which a writer filter rewrites its
// header in place, also after the graph has stopped.
//
// Consecutive samples are gathered into writes of up to 256 KiB, flushed
// before any other write, at end of stream, at stop, before IStream calls and
// by the writer's flusher thread once they have waited a quarter of a second
// (what a killed recorder leaves is in the file up to about that moment).
//
// The file is opened when the graph pauses (emptied first with
// AM_FILE_OVERWRITE), cut to the bytes written at the end of the stream and
// at stop (so an older, longer file leaves no tail), and closed at stop. End
// of stream signals EC_COMPLETE. A write that fails (a full disk, an I/O
// error) is reported to the graph as EC_ERRORABORT with its error, fails the
// sample, and fails every later sample until the next run: data is never
// lost silently.
//
// Threads: Receive and EndOfStream on the upstream streaming thread; state
// changes, SetFileName and IStream on the application's thread; the flusher
// thread while the filter runs or is paused. The file (descriptor, positions,
// gathered bytes, error) is guarded by the file lock.
#pragma once

#include "platform/dshow/BaseFilter.h"
#include "platform/dshow/RenderedInputPin.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CFileWriter;

class CFileWriterInputPin : public CRenderedInputPin, public IStream {
public:
    CFileWriterInputPin(CFileWriter* writer, CCritSec* lock, HRESULT* phr);

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override;

    // Any type: the writer stores bytes.
    HRESULT CheckMediaType(const CMediaType* type) override;
    HRESULT Receive(IMediaSample* sample) override;
    HRESULT EndOfStream() override;

    // IStream
    HRESULT Read(void* data, ULONG size, ULONG* read) override;
    HRESULT Write(const void* data, ULONG size, ULONG* written) override;
    HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) override;
    HRESULT SetSize(ULARGE_INTEGER size) override;
    HRESULT Commit(DWORD flags) override;

private:
    CFileWriter* const writer_;
};

class CFileWriter : public CBaseFilter, public IFileSinkFilter2 {
public:
    CFileWriter(IUnknown* outer, HRESULT* phr);
    ~CFileWriter() override;

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override;

    int GetPinCount() override;
    CBasePin* GetPin(int n) override;

    HRESULT Stop() override;
    HRESULT Pause() override;

    // IFileSinkFilter2
    HRESULT SetFileName(LPCOLESTR fileName, const AM_MEDIA_TYPE* type) override;
    HRESULT GetCurFile(LPOLESTR* fileName, AM_MEDIA_TYPE* type) override;
    HRESULT SetMode(DWORD flags) override;
    HRESULT GetMode(DWORD* flags) override;

private:
    friend class CFileWriterInputPin;

    HRESULT openLocked(bool forStreaming);
    // Runs the operation on the file, opened (not emptied) for this call
    // alone when no run has it open: a header may be rewritten after stop.
    template <class Operation> HRESULT withFileLocked(Operation operation);
    HRESULT finishLocked();
    HRESULT closeLocked();
    HRESULT writeAtLocked(const BYTE* data, size_t size, ULONGLONG offset);
    // Samples that follow each other are gathered and written together.
    HRESULT bufferLocked(const BYTE* data, size_t size, ULONGLONG offset);
    HRESULT flushPendingLocked();
    // The flusher thread: writes gathered bytes once the first of them has
    // waited a quarter of a second. Takes the file lock.
    void flushLoop();
    // Ends the flusher thread (from the application's thread, without the
    // file lock).
    void stopFlusher();
    HRESULT writeSample(IMediaSample* sample);
    HRESULT endOfStream();
    void reportLocked(HRESULT error);

    CCritSec filterLock_;
    std::unique_ptr<CFileWriterInputPin> pin_;

    std::mutex fileLock_;
    std::wstring fileName_; // with fileLock_
    DWORD mode_ = 0; // with fileLock_
    int fd_ = -1; // with fileLock_
    bool streaming_ = false; // with fileLock_: opened for a run (else only for one IStream call)
    ULONGLONG end_ = 0; // with fileLock_: one past the highest byte written since opening
    ULONGLONG next_ = 0; // with fileLock_: where a sample without times goes
    ULONGLONG streamPos_ = 0; // with fileLock_: the IStream position
    HRESULT error_ = S_OK; // with fileLock_: the first write error of this run
    std::vector<BYTE> pending_; // with fileLock_: gathered bytes not yet written
    ULONGLONG pendingOffset_ = 0; // with fileLock_: where pending_ goes
    std::chrono::steady_clock::time_point pendingSince_; // with fileLock_: when pending_ began
    std::condition_variable gathering_; // with fileLock_: pending_ began, or the flusher is to stop
    bool stopFlusher_ = false; // with fileLock_
    std::thread flusher_; // runs flushLoop from the run's start to its stop
};

// The class registry's factory (CLSID_FileWriter).
HRESULT CreateFileWriter(IUnknown* outer, REFIID riid, void** object);
