// kestra-cli capture DEVICE SECONDS FILE: records SECONDS of 44.1 kHz stereo
// 16-bit PCM from the capture device named DEVICE (as `devices` lists it) into
// FILE through a filter graph shaped like the recorder's WAV chain without
// its header: capture source -> a pass-through that stamps byte positions (as
// the WAV writer does) -> File Writer, without a clock. Reports the frames
// recorded and the discontinuities (audio the graph could not take in time).
// The capture benchmark runs it against parecord recording the same source.
#include "app/cli/Command.h"
#include "app/cli/SameTypeTransform.h"

#include "graph/CaptureDeviceList.h"
#include "platform/audio/AudioFormat.h"
#include "platform/audio/AudioServices.h"
#include "platform/dshow/ClassRegistry.h"
#include "platform/dshow/filters/FileSystem.h"

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace {

constexpr CLSID kBytePositionsId = MakeGuid("5E0F4A90-1B7C-4D2E-A3F6-7C8D9E0A1B31");

// Passes PCM on unchanged, stamped with its byte position in the output.
class CBytePositions final : public kestra::cli::CSameTypeTransform {
public:
    CBytePositions()
        : CSameTypeTransform(L"Byte positions", nullptr, kBytePositionsId)
    { }

    HRESULT CheckInputType(const CMediaType* in) override
    {
        return kestra::audio::waveFormatOf(*in) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override
    {
        ALLOCATOR_PROPERTIES input {};
        RETURN_IF_FAILED(m_pInput->PeekAllocator()->GetProperties(&input));
        request->cBuffers = std::max<LONG>(request->cBuffers, 4);
        request->cbBuffer = std::max(request->cbBuffer, input.cbBuffer);
        request->cbAlign = std::max<LONG>(request->cbAlign, 1);
        ALLOCATOR_PROPERTIES actual {};
        RETURN_IF_FAILED(allocator->SetProperties(request, &actual));
        return actual.cbBuffer < input.cbBuffer ? E_FAIL : S_OK;
    }
    HRESULT Transform(IMediaSample* in, IMediaSample* out) override
    {
        BYTE* source = nullptr;
        BYTE* target = nullptr;
        in->GetPointer(&source);
        out->GetPointer(&target);
        const LONG length = in->GetActualDataLength();
        std::memcpy(target, source, static_cast<size_t>(length));
        out->SetActualDataLength(length);
        REFERENCE_TIME start = position_;
        REFERENCE_TIME stop = position_ + length;
        out->SetTime(&start, &stop);
        position_ = stop;
        if (in->IsDiscontinuity() == S_OK)
            ++discontinuities_;
        return S_OK;
    }

    LONGLONG Bytes() const { return position_; }
    int Discontinuities() const { return discontinuities_; }

private:
    std::atomic<LONGLONG> position_ { 0 }; // receive lock
    std::atomic<int> discontinuities_ { 0 };
};

template <class T> ComPtr<T> create(REFCLSID clsid)
{
    ComPtr<T> object;
    CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_PPV_ARGS(object.GetAddressOf()));
    return object;
}

} // namespace

namespace kestra::cli {

int runCapture(std::span<const std::string_view> args)
{
    double seconds = 0;
    if (args.size() != 3
        || std::from_chars(args[1].data(), args[1].data() + args[1].size(), seconds).ec != std::errc {}
        || seconds <= 0) {
        std::fprintf(stderr, "usage: kestra-cli capture DEVICE SECONDS FILE\n");
        return 2;
    }
    kestra::audio::RegisterAudioServices();
    ComPtr<IBaseFilter> source;
    CaptureDeviceList devices;
    if (!devices.Bind(std::string(args[0]), source.GetAddressOf())) {
        std::fprintf(stderr, "kestra-cli: no capture device named '%.*s'\n", static_cast<int>(args[0].size()),
            args[0].data());
        return 1;
    }
    const auto graph = create<IGraphBuilder>(CLSID_FilterGraph);
    const auto writer = create<IBaseFilter>(CLSID_FileWriter);
    ComPtr<CBytePositions> positions(new CBytePositions);
    const auto sink = writer ? writer.As<IFileSinkFilter>() : nullptr;
    ComPtr<IPin> capture, in, out, file;
    HRESULT hr = graph && sink ? S_OK : E_FAIL;
    if (SUCCEEDED(hr))
        hr = sink->SetFileName(WidePath(std::string(args[2])).c_str(), nullptr);
    for (auto [filter, name] : { std::pair<IBaseFilter*, const wchar_t*> { source.Get(), L"Audio Source" },
             { positions.Get(), L"Byte Positions" }, { writer.Get(), L"File Writer" } })
        if (SUCCEEDED(hr))
            hr = graph->AddFilter(filter, name);
    if (SUCCEEDED(hr))
        hr = source->FindPin(L"Capture", capture.GetAddressOf());
    if (SUCCEEDED(hr))
        hr = positions->FindPin(L"In", in.GetAddressOf());
    if (SUCCEEDED(hr))
        hr = positions->FindPin(L"Out", out.GetAddressOf());
    if (SUCCEEDED(hr))
        hr = writer->FindPin(L"in", file.GetAddressOf());
    if (SUCCEEDED(hr))
        hr = graph->ConnectDirect(capture.Get(), in.Get(), nullptr);
    if (SUCCEEDED(hr))
        hr = graph->ConnectDirect(out.Get(), file.Get(), nullptr);
    if (SUCCEEDED(hr))
        hr = graph.As<IMediaFilter>()->SetSyncSource(nullptr);
    const auto control = graph ? graph.As<IMediaControl>() : nullptr;
    if (SUCCEEDED(hr))
        hr = control->Run();
    if (FAILED(hr)) {
        std::fprintf(stderr, "kestra-cli: cannot record (0x%08x)\n", static_cast<unsigned>(hr));
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    control->Stop();
    const LONGLONG frames = positions->Bytes() / 4;
    std::printf("%lld frames (%.3f s), %d discontinuities\n", static_cast<long long>(frames),
        frames / 44100.0, positions->Discontinuities());
    return positions->Discontinuities() == 0 ? 0 : 1;
}

} // namespace kestra::cli
