// kestra-cli graph-throughput IN OUT: copies IN to OUT through a filter graph
// shaped like a recording graph: a source pushing 4 KiB samples stamped with
// their byte positions -> infinite pin tee -> pass-through transform -> File
// Writer, without a clock, as fast as the filters go. The engine's benchmark
// runs it against cat doing the same copy.
#include "app/cli/Command.h"

#include "platform/com/ComPtr.h"
#include "platform/dshow/BaseFilter.h"
#include "platform/dshow/BasePin.h"
#include "platform/dshow/ClassRegistry.h"
#include "platform/dshow/MediaGuids.h"
#include "platform/dshow/PinList.h"
#include "platform/dshow/TransformFilter.h"
#include "platform/dshow/filters/FileSystem.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// The most bytes one sample carries; a file is cut into samples of this size with a shorter last
// one, e.g. 10000 bytes go as 4096, 4096 and 1808. The buffer request and its check in
// RequestSampleBuffers both rest on it.
constexpr LONG kSampleSize = 4096;
constexpr CLSID kFileReaderId = MakeGuid("5E0F4A90-1B7C-4D2E-A3F6-7C8D9E0A1B21");
constexpr CLSID kPassThroughId = MakeGuid("5E0F4A90-1B7C-4D2E-A3F6-7C8D9E0A1B22");

// Eight buffers of one sample each, for both the source and the transform.
HRESULT RequestSampleBuffers(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request)
{
    // std::max only raises what the downstream pin asked for, so a larger request from the other
    // side is kept.
    request->cBuffers = std::max<LONG>(request->cBuffers, 8);
    request->cbBuffer = std::max(request->cbBuffer, kSampleSize);
    request->cbAlign = std::max<LONG>(request->cbAlign, 1);
    ALLOCATOR_PROPERTIES actual {};
    RETURN_IF_FAILED(allocator->SetProperties(request, &actual));
    // The allocator may grant other values than asked. Only the buffer size is checked, because
    // push and Transform copy up to kSampleSize bytes into each buffer; fewer buffers are
    // accepted.
    return actual.cbBuffer < kSampleSize ? E_FAIL : S_OK;
}

// Pushes the file in 4 KiB samples from pause until its end. The file is
// mapped, so that reading it costs what cat's in-kernel copy costs.
class CFileReaderPin : public CBaseOutputPin {
public:
    CFileReaderPin(CBaseFilter* reader, CCritSec* lock)
        : CBaseOutputPin(L"File reader output", reader, lock, nullptr, L"Out")
    { }
    // Must be called before the graph is paused, since Active starts the thread that reads file_
    // and size_.
    void SetFile(const BYTE* file, LONGLONG size)
    {
        file_ = file;
        size_ = size;
    }

    // Accepts any stream type whatever its subtype and format, which matches the one type
    // GetMediaType offers.
    HRESULT CheckMediaType(const CMediaType* type) override
    {
        return type->majortype == MEDIATYPE_Stream ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT GetMediaType(int position, CMediaType* type) override
    {
        if (position < 0)
            return E_INVALIDARG;
        if (position > 0)
            return VFW_S_NO_MORE_ITEMS;
        type->InitMediaType();
        type->majortype = MEDIATYPE_Stream;
        return S_OK;
    }
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override
    {
        return RequestSampleBuffers(allocator, request);
    }
    // The base class goes first so the allocator is committed before the worker asks it for
    // buffers.
    HRESULT Active() override
    {
        RETURN_IF_FAILED(CBaseOutputPin::Active());
        worker_ = std::thread([this] { push(); });
        return S_OK;
    }
    // The join comes after the base call; joining first would wait forever on a worker blocked for
    // a buffer that only the decommit releases.
    HRESULT Inactive() override
    {
        const HRESULT hr = CBaseOutputPin::Inactive(); // a blocked GetDeliveryBuffer returns
        if (worker_.joinable())
            worker_.join();
        return hr;
    }

private:
    // Hands the mapped file on in 4 KiB samples, stamped with their positions.
    void push()
    {
        for (LONGLONG position = 0; position < size_;) {
            const LONG n = static_cast<LONG>(std::min<LONGLONG>(kSampleSize, size_ - position));
            ComPtr<IMediaSample> sample;
            // A failure, as when Inactive decommits the allocator, ends the push without an end of
            // stream.
            if (FAILED(GetDeliveryBuffer(sample.GetAddressOf(), nullptr, nullptr, 0)))
                return;
            BYTE* data = nullptr;
            sample->GetPointer(&data);
            std::memcpy(data, file_ + position, static_cast<size_t>(n));
            // The times are byte offsets, not 100 ns units: the second sample is stamped 4096 to
            // 8192. With no clock set on the graph, nothing waits on them.
            REFERENCE_TIME start = position, stop = position + n;
            sample->SetTime(&start, &stop);
            sample->SetActualDataLength(n);
            position = stop;
            // Anything but S_OK, including S_FALSE from a downstream pin that wants no more, ends
            // the push.
            if (Deliver(sample.Get()) != S_OK)
                return;
        }
        // Reached only after the last sample went through; the end of stream reaching the File
        // Writer is what lets the graph post EC_COMPLETE.
        DeliverEndOfStream();
    }

    const BYTE* file_ = nullptr; // the mapped input, set before the graph runs
    LONGLONG size_ = 0;
    std::thread worker_;
};

// A source with one output pin over a mapped file. lock_ is declared before pin_, so the lock
// exists when the pin is constructed with it.
class CFileReader : public CBaseFilter {
public:
    CFileReader()
        : CBaseFilter(L"File reader", nullptr, &lock_, kFileReaderId)
        , pin_(this, &lock_)
    { }
    // map_ starts as MAP_FAILED, so only a mapping that succeeded is unmapped.
    ~CFileReader() override
    {
        if (map_ != MAP_FAILED)
            munmap(map_, size_);
    }
    // Maps the whole file read-only; MAP_POPULATE faults its pages in at once so the push does not
    // wait on them. An empty file is refused, as a mapping of length 0 cannot be made. The
    // descriptor is closed once mapped, since the mapping outlives it.
    HRESULT Open(const char* path)
    {
        const int fd = open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return HResultFromErrno(errno);
        struct stat st { };
        if (fstat(fd, &st) != 0 || st.st_size == 0) {
            close(fd);
            return st.st_size == 0 ? VFW_E_FILE_TOO_SHORT : HResultFromErrno(errno);
        }
        size_ = static_cast<size_t>(st.st_size);
        map_ = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
        // Kept before close, which may change errno.
        const int error = errno;
        close(fd);
        if (map_ == MAP_FAILED)
            return HResultFromErrno(error);
        pin_.SetFile(static_cast<const BYTE*>(map_), st.st_size);
        return S_OK;
    }
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? &pin_ : nullptr; }

private:
    CCritSec lock_;
    CFileReaderPin pin_;
    void* map_ = MAP_FAILED;
    size_t size_ = 0;
};

// Copies each sample to its output, as a transform that leaves the bytes alone.
class CPassThrough : public CTransformFilter {
public:
    CPassThrough()
        : CTransformFilter(L"Pass-through", nullptr, kPassThroughId)
    { }
    // Takes any input type; the one output type it offers is that input type.
    HRESULT CheckInputType(const CMediaType*) override { return S_OK; }
    // The output type must equal the input type exactly.
    HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override
    {
        return *in == *out ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT GetMediaType(int position, CMediaType* type) override
    {
        if (position < 0)
            return E_INVALIDARG;
        if (position > 0)
            return VFW_S_NO_MORE_ITEMS;
        *type = m_pInput->CurrentMediaType();
        return S_OK;
    }
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override
    {
        return RequestSampleBuffers(allocator, request);
    }
    // Only the bytes and their length are set here.
    HRESULT Transform(IMediaSample* in, IMediaSample* out) override
    {
        BYTE *from = nullptr, *to = nullptr;
        RETURN_IF_FAILED(in->GetPointer(&from));
        RETURN_IF_FAILED(out->GetPointer(&to));
        const LONG length = in->GetActualDataLength();
        std::memcpy(to, from, static_cast<size_t>(length));
        return out->SetActualDataLength(length);
    }
};

// Builds reader → tee → pass-through → File Writer on IN and OUT, runs it to its first event and
// returns the first failing HRESULT.
HRESULT Copy(const std::string& in, const std::string& out)
{
    ComPtr<IGraphBuilder> graph;
    RETURN_IF_FAILED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_ALL, IID_IGraphBuilder,
        reinterpret_cast<void**>(graph.GetAddressOf())));
    auto reader = MakeCom<CFileReader>();
    RETURN_IF_FAILED(reader->Open(in.c_str()));
    auto passThrough = MakeCom<CPassThrough>();
    ComPtr<IBaseFilter> tee, writer;
    RETURN_IF_FAILED(CoCreateInstance(
        CLSID_InfTee, nullptr, CLSCTX_ALL, IID_IBaseFilter, reinterpret_cast<void**>(tee.GetAddressOf())));
    RETURN_IF_FAILED(CoCreateInstance(CLSID_FileWriter, nullptr, CLSCTX_ALL, IID_IBaseFilter,
        reinterpret_cast<void**>(writer.GetAddressOf())));
    ComPtr<IFileSinkFilter2> sink;
    RETURN_IF_FAILED(
        writer->QueryInterface(IID_IFileSinkFilter2, reinterpret_cast<void**>(sink.GetAddressOf())));
    RETURN_IF_FAILED(sink->SetFileName(WidePath(out).c_str(), nullptr));
    // An existing OUT is overwritten.
    RETURN_IF_FAILED(sink->SetMode(AM_FILE_OVERWRITE));

    RETURN_IF_FAILED(graph->AddFilter(reader.Get(), L"Source"));
    RETURN_IF_FAILED(graph->AddFilter(tee.Get(), L"Tee"));
    RETURN_IF_FAILED(graph->AddFilter(passThrough.Get(), L"Pass-through"));
    RETURN_IF_FAILED(graph->AddFilter(writer.Get(), L"File Writer"));
    // Joins the first output pin of `up` to the first input pin of `down`; each of these filters
    // is connected once.
    auto link = [&](IBaseFilter* up, IBaseFilter* down) {
        return graph->Connect(
            PinsOf(up, PINDIR_OUTPUT).front().Get(), PinsOf(down, PINDIR_INPUT).front().Get());
    };
    RETURN_IF_FAILED(link(reader.Get(), tee.Get()));
    RETURN_IF_FAILED(link(tee.Get(), passThrough.Get()));
    RETURN_IF_FAILED(link(passThrough.Get(), writer.Get()));

    ComPtr<IMediaFilter> filter;
    ComPtr<IMediaControl> control;
    ComPtr<IMediaEventEx> events;
    RETURN_IF_FAILED(
        graph->QueryInterface(IID_IMediaFilter, reinterpret_cast<void**>(filter.GetAddressOf())));
    RETURN_IF_FAILED(
        graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(control.GetAddressOf())));
    RETURN_IF_FAILED(
        graph->QueryInterface(IID_IMediaEventEx, reinterpret_cast<void**>(events.GetAddressOf())));
    // With no sync source, the File Writer does not hold samples to their times, so the copy runs
    // as fast as the filters go.
    RETURN_IF_FAILED(filter->SetSyncSource(nullptr));
    RETURN_IF_FAILED(control->Run());
    LONG code = 0;
    LONG_PTR error = 0, unused = 0;
    // Waits for the first event only; EC_COMPLETE and EC_ERRORABORT are the ones the code below
    // tells apart.
    RETURN_IF_FAILED(events->GetEvent(&code, &error, &unused, static_cast<LONG>(INFINITE)));
    // Stopped in every outcome, before the event code is looked at, so the writer closes OUT
    // either way.
    const HRESULT stopped = control->Stop();
    // The first parameter of EC_ERRORABORT is the failure's HRESULT.
    if (code == EC_ERRORABORT)
        return static_cast<HRESULT>(error);
    // Any other first event counts as a failure.
    if (code != EC_COMPLETE)
        return E_ABORT;
    // After a completed run, a failing stop is still reported.
    return stopped;
}

} // namespace

namespace kestra::cli {

// Exit status 2 for wrong arguments, 1 when the copy failed, 0 otherwise.
int GraphThroughput(std::span<const std::string_view> args)
{
    if (args.size() != 2) {
        std::fprintf(stderr, "usage: kestra-cli graph-throughput IN OUT\n");
        return 2;
    }
    const HRESULT hr = Copy(std::string(args[0]), std::string(args[1]));
    if (FAILED(hr)) {
        std::fprintf(stderr, "kestra-cli graph-throughput: failed with 0x%08X\n", static_cast<unsigned>(hr));
        return 1;
    }
    return 0;
}

} // namespace kestra::cli
