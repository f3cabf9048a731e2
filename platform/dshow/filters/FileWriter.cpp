/*
 * Stores received samples at their byte offsets. writeSample passes each sample to bufferLocked,
 * which gathers contiguous bytes in pending_. flushPendingLocked writes them out through
 * writeAtLocked, which uses pwrite at explicit offsets. The flusher thread, end of stream, Stop
 * and every IStream call on the pin flush those bytes, the last through withFileLocked, which
 * first opens the file if no run holds it. Pause opens the file and starts the flusher; Stop joins
 * it, flushes, truncates to end_ and closes. The first failure is latched in error_ by
 * reportLocked. Pause, Stop and SetFileName take filterLock_ before fileLock_, never the other way
 * round.
 */
#include "platform/dshow/filters/FileWriter.h"

#include "platform/com/TaskMemory.h"
#include "platform/dshow/ClassRegistry.h"
#include "platform/dshow/MediaType.h"
#include "platform/dshow/filters/FileSystem.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr HRESULT kNoFileName = HRESULT_FROM_WIN32(123); // ERROR_INVALID_NAME
// pending_ never grows past this size; a sample this large or larger skips gathering and is
// written directly.
constexpr size_t kGatherSize = 256 * 1024;
// Gathered bytes wait at most this long before they are written, so that a
// recording that ends without a stop (the process killed, the power lost)
// leaves all but its last moment in the file.
constexpr std::chrono::milliseconds kGatherTime(250);

// finishLocked truncates only regular files, so a device or pipe given as the file name is never
// cut.
bool IsRegularFile(int fd)
{
    struct stat st { };
    return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

// ---------------------------------------------------------------------------
// Input pin

CFileWriterInputPin::CFileWriterInputPin(CFileWriter* writer, CCritSec* lock, HRESULT* phr)
    : CRenderedInputPin(L"File Writer input", writer, lock, phr, L"in")
    , writer_(writer)
{ }

HRESULT CFileWriterInputPin::NonDelegatingQueryInterface(REFIID riid, void** object)
{
    // ISequentialStream is answered with the IStream pointer, since IStream derives from it.
    if (riid == IID_IStream || riid == IID_ISequentialStream)
        return GetInterface(static_cast<IStream*>(this), object);
    return CRenderedInputPin::NonDelegatingQueryInterface(riid, object);
}

HRESULT CFileWriterInputPin::CheckMediaType(const CMediaType*)
{
    return S_OK;
}

HRESULT CFileWriterInputPin::Receive(IMediaSample* sample)
{
    // Any result but S_OK from the base checks, such as a sample arriving while flushing or
    // stopped, is handed back without writing anything.
    const HRESULT hr = CRenderedInputPin::Receive(sample);
    if (hr != S_OK)
        return hr;
    return ApplyStreamingPolicy(writer_->writeSample(sample));
}

HRESULT CFileWriterInputPin::EndOfStream()
{
    // A stream whose bytes could not all be stored does not complete: the
    // graph has had EC_ERRORABORT instead.
    if (const HRESULT hr = writer_->endOfStream(); FAILED(hr))
        return ApplyStreamingPolicy(hr);
    return CRenderedInputPin::EndOfStream();
}

HRESULT CFileWriterInputPin::Read(void* data, ULONG size, ULONG* read)
{
    if (!data)
        return E_POINTER;
    // withFileLocked expects fileLock_ to be held already. The loop retries on EINTR and stops
    // early at end of file. For example, asking for 100 bytes with only 60 left gives done=60 and
    // S_FALSE.
    std::lock_guard lock(writer_->fileLock_);
    ULONG done = 0;
    const HRESULT hr = writer_->withFileLocked([&] {
        while (done < size) {
            const ssize_t n = pread(writer_->fd_, static_cast<BYTE*>(data) + done, size - done,
                static_cast<off_t>(writer_->streamPos_ + done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return HResultFromErrno(errno);
            if (n == 0)
                break;
            done += static_cast<ULONG>(n);
        }
        return S_OK;
    });
    // The position advances by the bytes actually read, even when a later pread failed.
    writer_->streamPos_ += done;
    if (read)
        *read = done;
    return FAILED(hr) ? hr : (done == size ? S_OK : S_FALSE);
}

HRESULT CFileWriterInputPin::Write(const void* data, ULONG size, ULONG* written)
{
    if (!data)
        return E_POINTER;
    std::lock_guard lock(writer_->fileLock_);
    // The whole buffer is written or the call fails. Because writeAtLocked raises end_, a header
    // rewritten here is not cut away by a later finishLocked.
    const HRESULT hr = writer_->withFileLocked(
        [&] { return writer_->writeAtLocked(static_cast<const BYTE*>(data), size, writer_->streamPos_); });
    if (SUCCEEDED(hr))
        writer_->streamPos_ += size;
    if (written)
        *written = SUCCEEDED(hr) ? size : 0;
    return hr;
}

HRESULT CFileWriterInputPin::Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position)
{
    std::lock_guard lock(writer_->fileLock_);
    LONGLONG base = 0;
    switch (origin) {
    case STREAM_SEEK_SET:
        break;
    case STREAM_SEEK_CUR:
        base = static_cast<LONGLONG>(writer_->streamPos_);
        break;
    case STREAM_SEEK_END:
        RETURN_IF_FAILED(writer_->withFileLocked([&] {
            struct stat st { };
            if (fstat(writer_->fd_, &st) != 0)
                return HResultFromErrno(errno);
            // The larger of the size on disk and end_ is taken, so bytes counted in end_ are never
            // seeked over.
            base = std::max<LONGLONG>(st.st_size, static_cast<LONGLONG>(writer_->end_));
            return S_OK;
        }));
        break;
    default:
        return STG_E_INVALIDFUNCTION;
    }
    // A target before byte 0 is refused and the position stays as it was. For example, SEEK_CUR
    // from 10 with a move of -20 fails. A target past the end is allowed, and a later Write leaves
    // a hole.
    if (base + move.QuadPart < 0)
        return STG_E_INVALIDFUNCTION;
    writer_->streamPos_ = static_cast<ULONGLONG>(base + move.QuadPart);
    if (position)
        position->QuadPart = writer_->streamPos_;
    return S_OK;
}

HRESULT CFileWriterInputPin::SetSize(ULARGE_INTEGER size)
{
    std::lock_guard lock(writer_->fileLock_);
    return writer_->withFileLocked([&] {
        if (ftruncate(writer_->fd_, static_cast<off_t>(size.QuadPart)) != 0)
            return HResultFromErrno(errno);
        // end_ follows the new size, so finishLocked later cuts to this size rather than to an
        // older, higher end.
        writer_->end_ = size.QuadPart;
        return S_OK;
    });
}

HRESULT CFileWriterInputPin::Commit(DWORD)
{
    std::lock_guard lock(writer_->fileLock_);
    // This syncs only what the descriptor already holds and succeeds when no file is open. EINVAL,
    // which fdatasync gives for files that cannot be synced, counts as success.
    if (writer_->fd_ >= 0 && fdatasync(writer_->fd_) != 0 && errno != EINVAL)
        return HResultFromErrno(errno);
    return S_OK;
}

// ---------------------------------------------------------------------------
// Filter

CFileWriter::CFileWriter(IUnknown* outer, HRESULT* phr)
    : CBaseFilter(L"File Writer", outer, &filterLock_, CLSID_FileWriter)
    , pin_(std::make_unique<CFileWriterInputPin>(this, &filterLock_, phr))
{ }

CFileWriter::~CFileWriter()
{
    // The flusher is joined before fileLock_ is taken, because stopFlusher takes that lock itself.
    // Errors from the last flush and the close are dropped here.
    stopFlusher();
    std::lock_guard lock(fileLock_);
    flushPendingLocked();
    closeLocked();
}

HRESULT CFileWriter::NonDelegatingQueryInterface(REFIID riid, void** object)
{
    if (riid == IID_IFileSinkFilter2 || riid == IID_IFileSinkFilter)
        return GetInterface(static_cast<IFileSinkFilter2*>(this), object);
    return CBaseFilter::NonDelegatingQueryInterface(riid, object);
}

int CFileWriter::GetPinCount()
{
    return 1;
}

CBasePin* CFileWriter::GetPin(int n)
{
    return n == 0 ? pin_.get() : nullptr;
}

HRESULT CFileWriter::Pause()
{
    CAutoLock lock(&filterLock_);
    // Only the step out of Stopped starts a run; pausing from Running skips to the base class.
    if (m_State == State_Stopped) {
        {
            std::lock_guard fileLock(fileLock_);
            // A new run starts with no latched error.
            error_ = S_OK;
            RETURN_IF_FAILED(openLocked(true));
            // stopFlusher_ is cleared under the lock before the thread starts, or the new flusher
            // would see the old stop request and return at once.
            stopFlusher_ = false;
        }
        if (!flusher_.joinable())
            flusher_ = std::thread(&CFileWriter::flushLoop, this);
    }
    return CBaseFilter::Pause();
}

HRESULT CFileWriter::Stop()
{
    CAutoLock lock(&filterLock_);
    const HRESULT stopped = CBaseFilter::Stop();
    // The flusher is joined outside fileLock_: flushLoop needs that lock to wake up, so joining
    // while holding it would deadlock.
    stopFlusher();
    std::lock_guard fileLock(fileLock_);
    // No run holds the file (Pause failed to open it, or a second Stop), so there is nothing to
    // finish.
    if (!streaming_)
        return stopped;
    HRESULT hr = S_OK;
    // After a latched error the gathered bytes are dropped, not written, and the file is not
    // truncated.
    if (SUCCEEDED(error_)) {
        hr = flushPendingLocked();
        if (SUCCEEDED(hr))
            hr = finishLocked();
    }
    pending_.clear();
    const HRESULT closed = closeLocked();
    // The close result counts only when every earlier step succeeded, so the first failure is the
    // one returned.
    if (SUCCEEDED(hr))
        hr = closed;
    if (FAILED(hr))
        reportLocked(hr);
    return FAILED(hr) ? hr : stopped;
}

HRESULT CFileWriter::openLocked(bool forStreaming)
{
    // An open descriptor is reused, and its streaming_ flag stays as it was.
    if (fd_ >= 0)
        return S_OK;
    if (fileName_.empty())
        return kNoFileName;
    int flags = O_RDWR | O_CREAT | O_CLOEXEC;
    // Only a run opened with AM_FILE_OVERWRITE empties the file; a temporary open for IStream
    // never does, though both create a missing file (mode 0666, less the umask).
    if (forStreaming && (mode_ & AM_FILE_OVERWRITE))
        flags |= O_TRUNC;
    fd_ = open(NarrowPath(fileName_).c_str(), flags, 0666);
    if (fd_ < 0)
        return HResultFromErrno(errno);
    streaming_ = forStreaming;
    // A temporary open keeps streamPos_, so a seek made after stop holds from one IStream call to
    // the next.
    if (forStreaming)
        end_ = next_ = streamPos_ = 0;
    return S_OK;
}

template <class Operation> HRESULT CFileWriter::withFileLocked(Operation operation)
{
    // A temporary open is closed again after the operation. With a run's file, pending bytes are
    // flushed first, so the operation sees them and cannot be overwritten by them later.
    const bool temporary = fd_ < 0;
    if (temporary)
        RETURN_IF_FAILED(openLocked(false));
    else
        RETURN_IF_FAILED(flushPendingLocked());
    HRESULT hr = operation();
    if (temporary) {
        const HRESULT closed = closeLocked();
        if (SUCCEEDED(hr))
            hr = closed;
    }
    return hr;
}

HRESULT CFileWriter::finishLocked()
{
    // The file ends where the bytes of this run end: nothing of an older,
    // longer file remains behind them.
    if (fd_ >= 0 && IsRegularFile(fd_) && ftruncate(fd_, static_cast<off_t>(end_)) != 0)
        return HResultFromErrno(errno);
    return S_OK;
}

HRESULT CFileWriter::closeLocked()
{
    if (fd_ < 0)
        return S_OK;
    // fd_ is reset even when close fails, so the descriptor is never closed twice.
    const int failed = close(fd_);
    fd_ = -1;
    streaming_ = false;
    return failed ? HResultFromErrno(errno) : S_OK;
}

HRESULT CFileWriter::writeAtLocked(const BYTE* data, size_t size, ULONGLONG offset)
{
    size_t done = 0;
    while (done < size) {
        // Partial writes continue from where they stopped. A zero return counts as a full disk, so
        // the loop cannot spin forever.
        const ssize_t n = pwrite(fd_, data + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return HResultFromErrno(errno);
        if (n == 0)
            return HResultFromErrno(ENOSPC);
        done += static_cast<size_t>(n);
    }
    // end_ only grows: rewriting an earlier header never lowers it.
    end_ = std::max<ULONGLONG>(end_, offset + size);
    return S_OK;
}

HRESULT CFileWriter::bufferLocked(const BYTE* data, size_t size, ULONGLONG offset)
{
    // For example, 100 bytes pending at 1000 and a 50-byte sample at 1100 make 150 bytes at 1000.
    // A sample at 1200 instead flushes and starts a new gather. Appending keeps pendingSince_, so
    // the wait counts from the first byte.
    if (!pending_.empty() && offset == pendingOffset_ + pending_.size()
        && pending_.size() + size <= kGatherSize) {
        pending_.insert(pending_.end(), data, data + size);
        end_ = std::max<ULONGLONG>(end_, offset + size);
        return S_OK;
    }
    RETURN_IF_FAILED(flushPendingLocked());
    // The flush before this keeps earlier bytes ahead of a large sample written directly.
    if (size >= kGatherSize)
        return writeAtLocked(data, size, offset);
    pending_.reserve(kGatherSize);
    pending_.assign(data, data + size);
    pendingOffset_ = offset;
    pendingSince_ = std::chrono::steady_clock::now();
    end_ = std::max<ULONGLONG>(end_, offset + size);
    // This wakes a flusher that is waiting on an empty pending_, so it starts timing the new
    // gather.
    gathering_.notify_one();
    return S_OK;
}

void CFileWriter::flushLoop()
{
    std::unique_lock lock(fileLock_);
    // The lock is held except inside the waits. Every wakeup, spurious or not, goes back through
    // the checks.
    while (!stopFlusher_) {
        if (pending_.empty()) {
            gathering_.wait(lock);
            continue;
        }
        const auto due = pendingSince_ + kGatherTime;
        if (std::chrono::steady_clock::now() < due)
            gathering_.wait_until(lock, due);
        else if (SUCCEEDED(error_))
            flushPendingLocked();
        else
            pending_.clear(); // the run failed: nothing more is written
    }
}

void CFileWriter::stopFlusher()
{
    {
        std::lock_guard lock(fileLock_);
        // Setting the flag under the lock means the flusher cannot miss it between its check and
        // its wait. join is skipped when no thread was started.
        stopFlusher_ = true;
    }
    gathering_.notify_one();
    if (flusher_.joinable())
        flusher_.join();
}

HRESULT CFileWriter::flushPendingLocked()
{
    if (pending_.empty())
        return S_OK;
    const HRESULT hr = writeAtLocked(pending_.data(), pending_.size(), pendingOffset_);
    // Bytes that failed to write are dropped, not retried, and the failure is latched.
    pending_.clear();
    if (FAILED(hr))
        reportLocked(hr);
    return hr;
}

HRESULT CFileWriter::writeSample(IMediaSample* sample)
{
    BYTE* data = nullptr;
    // The sample's pointer, length and times are read before fileLock_ is taken.
    RETURN_IF_FAILED(sample->GetPointer(&data));
    const LONG length = sample->GetActualDataLength();
    REFERENCE_TIME start = 0, stop = 0;
    const bool timed = SUCCEEDED(sample->GetTime(&start, &stop));

    std::lock_guard lock(fileLock_);
    // Once a write has failed, every later sample of the run gets that same error.
    if (FAILED(error_))
        return error_;
    // No open file means the filter is stopped.
    if (fd_ < 0)
        return VFW_E_WRONG_STATE;
    // A negative length or start cannot be a byte range, so it is latched as a run failure like a
    // write error.
    if (length < 0 || (timed && start < 0)) {
        reportLocked(E_INVALIDARG);
        return E_INVALIDARG;
    }
    // For example, start 4096 with length 512 fills bytes 4096 to 4607 and sets next_ to 4608,
    // where an untimed sample goes next.
    const ULONGLONG offset = timed ? static_cast<ULONGLONG>(start) : next_;
    const HRESULT hr = bufferLocked(data, static_cast<size_t>(length), offset);
    if (FAILED(hr)) {
        reportLocked(hr);
        return hr;
    }
    next_ = offset + static_cast<ULONGLONG>(length);
    return S_OK;
}

HRESULT CFileWriter::endOfStream()
{
    std::lock_guard lock(fileLock_);
    if (FAILED(error_))
        return error_;
    // The file is cut to end_ here while it stays open; Stop cuts again after any later IStream
    // writes.
    HRESULT hr = flushPendingLocked();
    if (SUCCEEDED(hr))
        hr = finishLocked();
    if (FAILED(hr))
        reportLocked(hr);
    return hr;
}

void CFileWriter::reportLocked(HRESULT error)
{
    if (FAILED(error_))
        return; // the first error of a run is the one reported
    error_ = error;
    ReportStreamingError(error);
}

HRESULT CFileWriter::SetFileName(LPCOLESTR fileName, const AM_MEDIA_TYPE*)
{
    if (!fileName)
        return E_POINTER;
    CAutoLock lock(&filterLock_);
    // The name is fixed during a run because the file was opened at Pause.
    if (m_State != State_Stopped)
        return VFW_E_NOT_STOPPED;
    std::lock_guard fileLock(fileLock_);
    fileName_ = fileName;
    return S_OK;
}

HRESULT CFileWriter::GetCurFile(LPOLESTR* fileName, AM_MEDIA_TYPE* type)
{
    if (!fileName)
        return E_POINTER;
    std::lock_guard lock(fileLock_);
    *fileName = fileName_.empty() ? nullptr : CoTaskMemStrDup(fileName_.c_str());
    if (!fileName_.empty() && !*fileName)
        return E_OUTOFMEMORY;
    if (type)
        *type = AM_MEDIA_TYPE {};
    return S_OK;
}

HRESULT CFileWriter::SetMode(DWORD flags)
{
    // Only AM_FILE_OVERWRITE is accepted. It is read at the next run's open, so a change made
    // during a run waits for the next Pause.
    if (flags & ~AM_FILE_OVERWRITE)
        return E_INVALIDARG;
    std::lock_guard lock(fileLock_);
    mode_ = flags;
    return S_OK;
}

HRESULT CFileWriter::GetMode(DWORD* flags)
{
    if (!flags)
        return E_POINTER;
    std::lock_guard lock(fileLock_);
    *flags = mode_;
    return S_OK;
}

HRESULT CreateFileWriter(IUnknown* outer, REFIID riid, void** object)
{
    return CreateComObject<CFileWriter>(outer, riid, object);
}
