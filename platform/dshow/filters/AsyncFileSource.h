// The asynchronous file source: offers a file to a parser downstream, which
// pulls the bytes it wants through IAsyncReader (the source itself never
// pushes). Its one output pin offers major type MEDIATYPE_Stream with a
// subtype recognised from the file's first bytes (WAVE, MPEG audio, ASF), or
// GUID_NULL when the parser has to decide.
//
// Reads are done on the caller's thread: Request queues a sample, WaitForNext
// reads the oldest queued one and returns it; SyncRead reads at once. While
// flushing, queued requests come back unfilled with VFW_E_WRONG_STATE and new
// ones are refused. Byte ranges of requested samples are their times divided
// by UNITS.
//
// Threads: IAsyncReader from any thread (the parser's reader thread); the
// request queue is guarded by the request lock; the file descriptor is fixed
// after Load and read with pread, which needs no lock.
#pragma once

#include "platform/dshow/BaseFilter.h"
#include "platform/dshow/BasePin.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>

class CAsyncFileSource;

class CAsyncOutputPin : public CBasePin, public IAsyncReader {
public:
    CAsyncOutputPin(CAsyncFileSource* source, CCritSec* lock, HRESULT* phr);

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override;

    HRESULT CheckMediaType(const CMediaType* type) override;
    HRESULT GetMediaType(int position, CMediaType* type) override;
    HRESULT CheckConnect(IPin* pin) override;

    // An output pin takes no stream calls.
    HRESULT EndOfStream() override;

    // IAsyncReader
    HRESULT RequestAllocator(IMemAllocator* preferred, ALLOCATOR_PROPERTIES* properties,
                             IMemAllocator** actual) override;
    HRESULT Request(IMediaSample* sample, DWORD_PTR user) override;
    HRESULT WaitForNext(DWORD msTimeout, IMediaSample** sample, DWORD_PTR* user) override;
    HRESULT SyncReadAligned(IMediaSample* sample) override;
    HRESULT SyncRead(LONGLONG position, LONG length, BYTE* buffer) override;
    HRESULT Length(LONGLONG* total, LONGLONG* available) override;
    HRESULT BeginFlush() override;
    HRESULT EndFlush() override;

private:
    struct PendingRead {
        IMediaSample* sample;  // counted while queued
        DWORD_PTR user;
    };

    HRESULT readInto(IMediaSample* sample);

    CAsyncFileSource* const source_;
    std::mutex requestLock_;
    std::condition_variable requestArrived_;
    std::deque<PendingRead> pending_;  // with requestLock_
    bool flushing_ = false;            // with requestLock_
};

class CAsyncFileSource : public CBaseFilter, public IFileSourceFilter {
public:
    CAsyncFileSource(IUnknown* outer, HRESULT* phr);
    ~CAsyncFileSource() override;

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override;

    int GetPinCount() override;
    CBasePin* GetPin(int n) override;

    // IFileSourceFilter
    HRESULT Load(LPCOLESTR fileName, const AM_MEDIA_TYPE* type) override;
    HRESULT GetCurFile(LPOLESTR* fileName, AM_MEDIA_TYPE* type) override;

private:
    friend class CAsyncOutputPin;

    CCritSec filterLock_;
    CAsyncOutputPin pin_;
    // Set once by Load (on the application's thread, before connection), then only read.
    int fd_ = -1;
    LONGLONG length_ = 0;
    std::wstring fileName_;
    CMediaType type_;
};

// The class registry's factory (CLSID_AsyncReader).
HRESULT CreateAsyncFileSource(IUnknown* outer, REFIID riid, void** object);
