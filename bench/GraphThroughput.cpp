// kestra-graph-throughput SECONDS OUT: writes SECONDS of 44.1 kHz stereo
// 16-bit PCM (a 441 Hz tone) to OUT through a filter graph shaped like a
// recording graph: a source pushing 4 KiB samples stamped with their byte
// positions, as a capture source does -> infinite pin tee -> pass-through
// transform -> File Writer, without a clock, as fast as the filters go. The
// engine's benchmark runs it against cat writing the same bytes.
#include "app/cli/SameTypeTransform.h"
#include "bench/RunGraph.h"

#include "platform/com/ComPtr.h"
#include "platform/dshow/BaseFilter.h"
#include "platform/dshow/BasePin.h"
#include "platform/dshow/ClassRegistry.h"
#include "platform/dshow/MediaGuids.h"
#include "platform/dshow/PinList.h"
#include "platform/dshow/filters/FileSystem.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// 4096 bytes are 1024 stereo 16-bit frames, the most that any one sample carries.
constexpr LONG kSampleSize = 4096;
// The two identifiers differ only in their last digit and name the tone source and the
// pass-through of this graph.
constexpr CLSID kToneSourceId = MakeGuid("5E0F4A90-1B7C-4D2E-A3F6-7C8D9E0A1B21");
constexpr CLSID kPassThroughId = MakeGuid("5E0F4A90-1B7C-4D2E-A3F6-7C8D9E0A1B22");

// Eight buffers of one sample each, for both the source and the transform.
HRESULT RequestSampleBuffers(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request)
{
    request->cBuffers = std::max<LONG>(request->cBuffers, 8);
    request->cbBuffer = std::max(request->cbBuffer, kSampleSize);
    request->cbAlign = std::max<LONG>(request->cbAlign, 1);
    ALLOCATOR_PROPERTIES actual {};
    RETURN_IF_FAILED(allocator->SetProperties(request, &actual));
    return actual.cbBuffer < kSampleSize ? E_FAIL : S_OK;
}

// Pushes the tone in 4 KiB samples from pause until `bytes` are out.
class CTonePin : public CBaseOutputPin {
public:
    // second_ holds kBytesPerSecond bytes: 44100 frames, each of 2 channels of 2 bytes, which is
    // 176400 bytes.
    CTonePin(CBaseFilter* source, CCritSec* lock, LONGLONG bytes)
        : CBaseOutputPin(L"Tone output", source, lock, nullptr, L"Out")
        , bytes_(bytes)
        , second_(kBytesPerSecond)
    {
        // 441 Hz: exactly 100 periods a second, so one second repeats seamlessly.
        for (size_t frame = 0; frame < kRate; ++frame) {
            // An amplitude of 16000 stays inside the int16 range, and the sine repeats every 44100
            // / 441 = 100 frames.
            const auto value
                = static_cast<std::int16_t>(16000 * std::sin(2 * M_PI * 441 * double(frame) / kRate));
            for (size_t channel = 0; channel < 2; ++channel)
                std::memcpy(&second_[(frame * 2 + channel) * 2], &value, 2);
        }
    }

    HRESULT CheckMediaType(const CMediaType* type) override
    {
        // Only the stream type is accepted, and GetMediaType offers it as the single type, with
        // every other field left as InitMediaType set it.
        return type->majortype == MEDIATYPE_Stream ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT GetMediaType(int position, CMediaType* type) override
    {
        if (const HRESULT hr = SingleMediaTypeAt(position); hr != S_OK)
            return hr;
        type->InitMediaType();
        type->majortype = MEDIATYPE_Stream;
        return S_OK;
    }
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override
    {
        return RequestSampleBuffers(allocator, request);
    }
    HRESULT Active() override
    {
        RETURN_IF_FAILED(CBaseOutputPin::Active());
        // The push thread starts only after the base Active succeeds.
        worker_ = std::thread([this] { push(); });
        return S_OK;
    }
    HRESULT Inactive() override
    {
        const HRESULT hr = CBaseOutputPin::Inactive(); // a blocked GetDeliveryBuffer returns
        // Joining means the push thread has ended before Inactive returns.
        if (worker_.joinable())
            worker_.join();
        return hr;
    }

private:
    static constexpr size_t kRate = 44100;
    static constexpr size_t kBytesPerSecond = kRate * 4;

    void push()
    {
        for (LONGLONG position = 0; position < bytes_;) {
            // Every sample is 4096 bytes except possibly the last: 10000 bytes go out as 4096,
            // 4096 and 1808.
            const LONG n = static_cast<LONG>(std::min<LONGLONG>(kSampleSize, bytes_ - position));
            ComPtr<IMediaSample> sample;
            if (FAILED(GetDeliveryBuffer(sample.GetAddressOf(), nullptr, nullptr, 0)))
                return;
            BYTE* data = nullptr;
            sample->GetPointer(&data);
            for (LONG done = 0; done < n;) {
                // The copy wraps at the end of the precomputed second: the 44th sample starts at
                // 176128, so it takes the last 272 bytes, then 3824 bytes from the start.
                const size_t at = static_cast<size_t>((position + done) % LONGLONG(kBytesPerSecond));
                const size_t piece = std::min<size_t>(size_t(n - done), kBytesPerSecond - at);
                std::memcpy(data + done, &second_[at], piece);
                done += static_cast<LONG>(piece);
            }
            // The times are byte offsets, not 100 ns units: the sample that starts at byte 4096 is
            // stamped 4096 to 8192.
            REFERENCE_TIME start = position, stop = position + n;
            sample->SetTime(&start, &stop);
            sample->SetActualDataLength(n);
            position = stop;
            // Any result other than S_OK, S_FALSE included, ends the thread without sending end of
            // stream, as a failed GetDeliveryBuffer does.
            if (Deliver(sample.Get()) != S_OK)
                return;
        }
        // End of stream is sent only after all bytes have been delivered.
        DeliverEndOfStream();
    }

    const LONGLONG bytes_;
    std::vector<BYTE> second_; // one second of the tone
    std::thread worker_;
};

class CToneSource : public CBaseFilter {
public:
    explicit CToneSource(LONGLONG bytes)
        : CBaseFilter(L"Tone source", nullptr, &lock_, kToneSourceId)
        , pin_(this, &lock_, bytes)
    { }
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? &pin_ : nullptr; }

private:
    CCritSec lock_;
    CTonePin pin_;
};

// Copies each sample to its output, as a transform that leaves the bytes alone.
class CPassThrough : public kestra::cli::CSameTypeTransform {
public:
    CPassThrough()
        : CSameTypeTransform(L"Pass-through", nullptr, kPassThroughId)
    { }
    // Any input type is accepted, and the base class's CheckTransform then requires the output
    // type to equal it, so the stream type reaches the File Writer unchanged.
    HRESULT CheckInputType(const CMediaType*) override { return S_OK; }
    // Replaces the base class's request (four buffers the size of the input allocator's) with the
    // same eight 4096-byte buffers the source uses.
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override
    {
        return RequestSampleBuffers(allocator, request);
    }
};

HRESULT WriteTone(LONGLONG bytes, const std::string& out)
{
    ComPtr<IGraphBuilder> graph;
    RETURN_IF_FAILED(
        CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_ALL, IID_PPV_ARGS(graph.GetAddressOf())));
    auto reader = MakeCom<CToneSource>(bytes);
    auto passThrough = MakeCom<CPassThrough>();
    ComPtr<IBaseFilter> tee, writer;
    RETURN_IF_FAILED(CoCreateInstance(CLSID_InfTee, nullptr, CLSCTX_ALL, IID_PPV_ARGS(tee.GetAddressOf())));
    RETURN_IF_FAILED(
        CoCreateInstance(CLSID_FileWriter, nullptr, CLSCTX_ALL, IID_PPV_ARGS(writer.GetAddressOf())));
    ComPtr<IFileSinkFilter2> sink;
    RETURN_IF_FAILED(writer->QueryInterface(IID_PPV_ARGS(sink.GetAddressOf())));
    RETURN_IF_FAILED(sink->SetFileName(WidePath(out).c_str(), nullptr));
    RETURN_IF_FAILED(sink->SetMode(AM_FILE_OVERWRITE));

    RETURN_IF_FAILED(graph->AddFilter(reader.Get(), L"Source"));
    RETURN_IF_FAILED(graph->AddFilter(tee.Get(), L"Tee"));
    RETURN_IF_FAILED(graph->AddFilter(passThrough.Get(), L"Pass-through"));
    RETURN_IF_FAILED(graph->AddFilter(writer.Get(), L"File Writer"));
    // Connects the first output pin of up to the first input pin of down.
    auto link = [&](IBaseFilter* up, IBaseFilter* down) {
        return graph->Connect(
            PinsOf(up, PINDIR_OUTPUT).front().Get(), PinsOf(down, PINDIR_INPUT).front().Get());
    };
    // The filters are connected from source to writer, each link from the output of the one just
    // joined.
    RETURN_IF_FAILED(link(reader.Get(), tee.Get()));
    RETURN_IF_FAILED(link(tee.Get(), passThrough.Get()));
    RETURN_IF_FAILED(link(passThrough.Get(), writer.Get()));

    return RunGraphToEnd(graph.Get());
}

} // namespace

int main(int argc, char* argv[])
{
    char* end = nullptr;
    const std::string seconds(argc > 1 ? argv[1] : "");
    const double duration = std::strtod(seconds.c_str(), &end);
    // The whole of SECONDS must parse as a number greater than zero, and exactly two arguments are
    // needed; otherwise the exit status is 2.
    if (argc != 3 || seconds.empty() || *end || !(duration > 0)) {
        std::fprintf(stderr, "usage: kestra-graph-throughput SECONDS OUT\n");
        return 2;
    }
    // The duration is cut down to whole frames, then 4 bytes a frame: 2.5 s gives 110250 frames,
    // so 441000 bytes.
    const auto bytes = static_cast<LONGLONG>(duration * 44100) * 4;
    const HRESULT hr = WriteTone(bytes, argv[2]);
    if (FAILED(hr)) {
        // The failing HRESULT is printed as eight hexadecimal digits, with status 1.
        std::fprintf(stderr, "kestra-graph-throughput: failed with 0x%08X\n", static_cast<unsigned>(hr));
        return 1;
    }
    return 0;
}
