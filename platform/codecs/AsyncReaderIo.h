// The byte side of the decoder filter: an FFmpeg I/O context whose reads and
// seeks go to the IAsyncReader of the file source upstream, so that FFmpeg
// never opens the file itself. Reads are synchronous (SyncRead) on the
// calling thread; the context keeps its own read position.
//
// Threads: one thread at a time (the application's thread while the pin
// connects, then the decoder's streaming thread); the object has no lock.
#pragma once

#include "platform/com/ComPtr.h"
#include "platform/dshow/Interfaces.h"

#include <memory>

struct AVIOContext;

namespace kestra::codecs {

class AsyncReaderIo {
public:
    // An I/O context over `reader`, or the failure (E_OUTOFMEMORY, or the
    // reader's failure to tell its length).
    static HRESULT Create(IAsyncReader* reader, std::unique_ptr<AsyncReaderIo>* io);
    ~AsyncReaderIo();

    AsyncReaderIo(const AsyncReaderIo&) = delete;
    AsyncReaderIo& operator=(const AsyncReaderIo&) = delete;

    // The context to hand to avformat (AVFormatContext::pb); owned here.
    AVIOContext* Context() const { return context_; }
    LONGLONG Length() const { return length_; }
    // The last failure of the reader (S_OK when none), for the decoder to
    // tell a read error from a damaged file.
    HRESULT LastError() const { return lastError_; }

private:
    AsyncReaderIo(IAsyncReader* reader, LONGLONG length);

    static int read(void* opaque, uint8_t* buffer, int size);
    static int64_t seek(void* opaque, int64_t offset, int whence);

    ComPtr<IAsyncReader> reader_;
    const LONGLONG length_;
    LONGLONG position_ = 0;
    HRESULT lastError_ = S_OK;
    AVIOContext* context_ = nullptr;
};

} // namespace kestra::codecs
