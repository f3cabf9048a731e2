/*
 * Serves a loaded regular file to a downstream parser through IAsyncReader, doing every read on
 * the calling thread. Load opens the file once, records its size and builds the single
 * MEDIATYPE_Stream type from a caller's subtype or from the file's first bytes. Request validates
 * a sample's byte range and queues it with a held reference; WaitForNext pops the oldest entry and
 * fills it with pread, while SyncRead and SyncReadAligned read at once. BeginFlush wakes every
 * waiter, and the destructor drains the queue in flush mode so that no queued sample stays
 * referenced.
 */
#include "platform/dshow/filters/AsyncFileSource.h"

#include "platform/com/ComPtr.h"
#include "platform/com/TaskMemory.h"
#include "platform/dshow/Allocator.h"
#include "platform/dshow/ClassRegistry.h"
#include "platform/dshow/MediaGuids.h"
#include "platform/dshow/filters/FileSystem.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The subtype a parser would recognise from the first bytes of the file.
GUID SubtypeOf(const BYTE* head, size_t size)
{
    // Compared against the file's first eight bytes only.
    static constexpr BYTE kAsfHeader[] = { 0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11 };
    // Checks run in order, so a RIFF/WAVE file is taken as WAVE even if later bytes would match
    // another test.
    if (size >= 12 && std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WAVE", 4) == 0)
        return MEDIASUBTYPE_WAVE;
    if (size >= sizeof kAsfHeader && std::memcmp(head, kAsfHeader, sizeof kAsfHeader) == 0)
        return MEDIASUBTYPE_Asf;
    if (size >= 3 && std::memcmp(head, "ID3", 3) == 0)
        return MEDIASUBTYPE_MPEG1Audio;
    // An MPEG audio frame without an ID3 tag begins with eleven set bits: the first byte all ones
    // and the top three bits of the second.
    if (size >= 2 && head[0] == 0xFF && (head[1] & 0xE0) == 0xE0)
        return MEDIASUBTYPE_MPEG1Audio;
    // GUID_NULL leaves the choice of format to the parser.
    return GUID_NULL;
}

// Reads up to `length` bytes at `position`; the count read, or -errno.
ssize_t ReadAt(int fd, BYTE* buffer, size_t length, LONGLONG position)
{
    // pread may return fewer bytes than asked, so the loop continues at the advanced offset; a
    // return of 0 means end of file. A 10-byte file read for 16 bytes at 0 gives 10.
    size_t done = 0;
    while (done < length) {
        const ssize_t n = pread(fd, buffer + done, length - done, static_cast<off_t>(position + done));
        // A read interrupted by a signal is retried, not reported.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -errno;
        if (n == 0)
            break;
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

} // namespace

// ---------------------------------------------------------------------------
// Output pin

CAsyncOutputPin::CAsyncOutputPin(CAsyncFileSource* source, CCritSec* lock, HRESULT* phr)
    : CBasePin(L"Async source output", source, lock, phr, L"Output", PINDIR_OUTPUT)
    , source_(source)
{ }

HRESULT CAsyncOutputPin::NonDelegatingQueryInterface(REFIID riid, void** object)
{
    if (riid == IID_IAsyncReader)
        return GetInterface(static_cast<IAsyncReader*>(this), object);
    return CBasePin::NonDelegatingQueryInterface(riid, object);
}

HRESULT CAsyncOutputPin::CheckMediaType(const CMediaType* type)
{
    if (source_->fd_ < 0)
        return VFW_E_NOT_CONNECTED;
    if (type->majortype != MEDIATYPE_Stream)
        return VFW_E_TYPE_NOT_ACCEPTED;
    // A GUID_NULL subtype is accepted as matching any file.
    return type->subtype == source_->type_.subtype || type->subtype == GUID_NULL ? S_OK
                                                                                 : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CAsyncOutputPin::GetMediaType(int position, CMediaType* type)
{
    if (position < 0)
        return E_INVALIDARG;
    if (source_->fd_ < 0)
        return E_UNEXPECTED;
    // There is exactly one type, at position 0.
    if (position > 0)
        return VFW_S_NO_MORE_ITEMS;
    *type = source_->type_;
    return S_OK;
}

HRESULT CAsyncOutputPin::CheckConnect(IPin* pin)
{
    // Nothing to read before a file is loaded.
    if (source_->fd_ < 0)
        return E_UNEXPECTED;
    return CBasePin::CheckConnect(pin);
}

HRESULT CAsyncOutputPin::EndOfStream()
{
    return E_UNEXPECTED;
}

HRESULT CAsyncOutputPin::RequestAllocator(
    IMemAllocator* preferred, ALLOCATOR_PROPERTIES* properties, IMemAllocator** actual)
{
    if (!properties || !actual)
        return E_POINTER;
    *actual = nullptr;
    ALLOCATOR_PROPERTIES wanted = *properties;
    // An alignment of 0 is raised to 1 before either allocator sees it.
    wanted.cbAlign = std::max<LONG>(1, wanted.cbAlign);
    ALLOCATOR_PROPERTIES granted {};
    // The caller's allocator is kept if it takes the properties; otherwise a new CMemAllocator is
    // made.
    if (preferred && SUCCEEDED(preferred->SetProperties(&wanted, &granted))) {
        *actual = preferred;
        preferred->AddRef();
        return S_OK;
    }

    HRESULT hr = S_OK;
    ComPtr<IMemAllocator> own = MakeCom<CMemAllocator>(L"Async source allocator", nullptr, &hr);
    RETURN_IF_FAILED(hr);
    RETURN_IF_FAILED(own->SetProperties(&wanted, &granted));
    return own.CopyTo(actual);
}

HRESULT CAsyncOutputPin::Request(IMediaSample* sample, DWORD_PTR user)
{
    if (!sample)
        return E_POINTER;
    REFERENCE_TIME start = 0, stop = 0;
    RETURN_IF_FAILED(sample->GetTime(&start, &stop));
    // Times are byte offsets times UNITS: start 0 and stop 100*UNITS on a 64-byte sample is
    // refused before it is queued.
    if (start < 0 || stop < start || (stop - start) / UNITS > sample->GetSize())
        return E_INVALIDARG;
    {
        std::lock_guard lock(requestLock_);
        if (flushing_)
            return VFW_E_WRONG_STATE;
        // This reference is the queue's, handed to the caller by WaitForNext or released by the
        // destructor.
        sample->AddRef();
        pending_.push_back({ sample, user });
    }
    requestArrived_.notify_one();
    return S_OK;
}

HRESULT CAsyncOutputPin::WaitForNext(DWORD msTimeout, IMediaSample** sample, DWORD_PTR* user)
{
    if (!sample || !user)
        return E_POINTER;
    *sample = nullptr;
    *user = 0;
    PendingRead next {};
    bool flushing = false;
    {
        std::unique_lock lock(requestLock_);
        // The predicate makes a flush end the wait even with nothing queued.
        auto ready = [&] { return !pending_.empty() || flushing_; };
        if (msTimeout == INFINITE)
            requestArrived_.wait(lock, ready);
        else if (!requestArrived_.wait_for(lock, std::chrono::milliseconds(msTimeout), ready))
            return VFW_E_TIMEOUT;
        // Read under the lock so that a request taken during a flush is returned unfilled.
        flushing = flushing_;
        // Only reached when flushing with an empty queue, so the caller gets no sample.
        if (pending_.empty())
            return VFW_E_WRONG_STATE;
        next = pending_.front();
        pending_.pop_front();
    }
    // The queue's reference goes to the caller.
    *sample = next.sample;
    *user = next.user;
    return flushing ? VFW_E_WRONG_STATE : readInto(next.sample);
}

HRESULT CAsyncOutputPin::readInto(IMediaSample* sample)
{
    REFERENCE_TIME start = 0, stop = 0;
    RETURN_IF_FAILED(sample->GetTime(&start, &stop));
    BYTE* buffer = nullptr;
    RETURN_IF_FAILED(sample->GetPointer(&buffer));
    // start 100*UNITS and stop 164*UNITS read 64 bytes at offset 100; division truncates any
    // fraction of a byte.
    const LONGLONG first = start / UNITS;
    const LONGLONG length = (stop - start) / UNITS;
    if (first < 0 || length < 0 || length > sample->GetSize())
        return E_INVALIDARG;
    const ssize_t n = ReadAt(source_->fd_, buffer, static_cast<size_t>(length), first);
    if (n < 0)
        return HResultFromErrno(static_cast<int>(-n));
    sample->SetActualDataLength(static_cast<LONG>(n));
    // A short read at end of file still succeeds, with S_FALSE and the actual data length set to
    // the bytes read.
    return n == length ? S_OK : S_FALSE;
}

HRESULT CAsyncOutputPin::SyncReadAligned(IMediaSample* sample)
{
    if (!sample)
        return E_POINTER;
    return readInto(sample);
}

HRESULT CAsyncOutputPin::SyncRead(LONGLONG position, LONG length, BYTE* buffer)
{
    if (!buffer)
        return E_POINTER;
    if (position < 0 || length < 0)
        return E_INVALIDARG;
    const ssize_t n = ReadAt(source_->fd_, buffer, static_cast<size_t>(length), position);
    if (n < 0)
        return HResultFromErrno(static_cast<int>(-n));
    // S_FALSE marks a read cut short by end of file; the buffer past the bytes read is left as it
    // was.
    return n == length ? S_OK : S_FALSE;
}

HRESULT CAsyncOutputPin::Length(LONGLONG* total, LONGLONG* available)
{
    if (!total || !available)
        return E_POINTER;
    *total = *available = source_->length_;
    return S_OK;
}

HRESULT CAsyncOutputPin::BeginFlush()
{
    {
        std::lock_guard lock(requestLock_);
        flushing_ = true;
    }
    // All waiters are woken, since each may hold its own WaitForNext.
    requestArrived_.notify_all();
    return S_OK;
}

HRESULT CAsyncOutputPin::EndFlush()
{
    std::lock_guard lock(requestLock_);
    // No wake-up is needed: waiters only block for requests, and none can arrive while flushing.
    flushing_ = false;
    return S_OK;
}

// ---------------------------------------------------------------------------
// Filter

CAsyncFileSource::CAsyncFileSource(IUnknown* outer, HRESULT* phr)
    : CBaseFilter(L"File Source (Async.)", outer, &filterLock_, CLSID_AsyncReader)
    , pin_(this, &filterLock_, phr)
{ }

CAsyncFileSource::~CAsyncFileSource()
{
    // Requests a parser left queued give their samples back.
    pin_.BeginFlush();
    IMediaSample* sample = nullptr;
    DWORD_PTR user = 0;
    // With flushing set, each call returns at once: queued samples come back one by one, then a
    // null sample ends the loop.
    while (pin_.WaitForNext(0, &sample, &user) != VFW_E_TIMEOUT && sample) {
        sample->Release();
        sample = nullptr;
    }
    if (fd_ >= 0)
        close(fd_);
}

HRESULT CAsyncFileSource::NonDelegatingQueryInterface(REFIID riid, void** object)
{
    if (riid == IID_IFileSourceFilter)
        return GetInterface(static_cast<IFileSourceFilter*>(this), object);
    return CBaseFilter::NonDelegatingQueryInterface(riid, object);
}

int CAsyncFileSource::GetPinCount()
{
    return 1;
}

CBasePin* CAsyncFileSource::GetPin(int n)
{
    return n == 0 ? &pin_ : nullptr;
}

HRESULT CAsyncFileSource::Load(LPCOLESTR fileName, const AM_MEDIA_TYPE* type)
{
    if (!fileName)
        return E_POINTER;
    CAutoLock lock(&filterLock_);
    // A second Load fails while the first file stays open.
    if (fd_ >= 0)
        return E_UNEXPECTED; // one file per source
    // Not blocking: opening a pipe would otherwise wait for a writer; only
    // regular files are taken below.
    const int fd = open(NarrowPath(fileName).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return HResultFromErrno(errno);
    struct stat st { };
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        // A directory gives E_INVALIDARG; a failed fstat leaves st zeroed, so its errno is
        // reported instead.
        const HRESULT hr = S_ISDIR(st.st_mode) ? E_INVALIDARG : HResultFromErrno(errno);
        close(fd);
        return hr;
    }
    BYTE head[16] = {};
    const ssize_t n = ReadAt(fd, head, sizeof head, 0);
    type_.InitMediaType();
    type_.majortype = MEDIATYPE_Stream;
    // A caller's type supplies only the subtype; a read error counts as an empty head and so
    // yields GUID_NULL.
    type_.subtype = type ? type->subtype : SubtypeOf(head, n > 0 ? static_cast<size_t>(n) : 0);
    type_.bFixedSizeSamples = TRUE;
    // One-byte fixed-size samples fit a byte stream read at arbitrary offsets.
    type_.lSampleSize = 1;
    fd_ = fd;
    length_ = st.st_size;
    fileName_ = fileName;
    return S_OK;
}

HRESULT CAsyncFileSource::GetCurFile(LPOLESTR* fileName, AM_MEDIA_TYPE* type)
{
    if (!fileName)
        return E_POINTER;
    CAutoLock lock(&filterLock_);
    *fileName = nullptr;
    if (fd_ < 0)
        return E_FAIL;
    *fileName = CoTaskMemStrDup(fileName_.c_str());
    if (!*fileName)
        return E_OUTOFMEMORY;
    if (type)
        return CopyMediaType(type, &type_);
    return S_OK;
}

HRESULT CreateAsyncFileSource(IUnknown* outer, REFIID riid, void** object)
{
    return CreateComObject<CAsyncFileSource>(outer, riid, object);
}
