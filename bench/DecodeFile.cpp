// kestra-decode-file FILE: renders FILE as the player's graph would
// (RenderFile: file source -> the decoder the filter registry picks), into a
// renderer that discards the PCM, without a clock, as fast as the decoder
// goes. Prints the bytes and seconds of PCM rendered and the peak resident
// memory. The decoding benchmark runs it against `ffmpeg -f null`.
#include "bench/RunGraph.h"
#include "platform/codecs/DecoderServices.h"

#include "platform/com/ComPtr.h"
#include "platform/dshow/BaseFilter.h"
#include "platform/dshow/ClassRegistry.h"
#include "platform/dshow/FilterRegistry.h"
#include "platform/dshow/MediaGuids.h"
#include "platform/dshow/RenderedInputPin.h"
#include "platform/dshow/WaveFormat.h"
#include "platform/dshow/filters/FileSystem.h"

#include <atomic>
#include <cstdio>
#include <sys/resource.h>

namespace {

// Decode registers the renderer under this identifier so that RenderFile can find it.
constexpr CLSID kNullRendererId = MakeGuid("7A3C1E52-9D4B-4F60-8E21-5B6C7D8E9F01");

class CNullRenderer;

// Adds the length of each sample it accepts to the renderer's byte counter.
class CNullInputPin : public CRenderedInputPin {
public:
    CNullInputPin(CBaseFilter* filter, CCritSec* lock, std::atomic<LONGLONG>* bytes)
        : CRenderedInputPin(L"Null renderer input", filter, lock, nullptr, L"In")
        , bytes_(bytes)
    { }
    HRESULT CheckMediaType(const CMediaType* type) override
    {
        // Only PCM audio is accepted, so RenderFile can connect this pin only behind a filter that
        // puts out PCM.
        return type->majortype == MEDIATYPE_Audio && type->subtype == MEDIASUBTYPE_PCM ? S_OK
                                                                                       : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT Receive(IMediaSample* sample) override
    {
        // When the base Receive fails, the sample is not counted.
        RETURN_IF_FAILED(CRenderedInputPin::Receive(sample));
        *bytes_ += sample->GetActualDataLength();
        return S_OK;
    }

private:
    std::atomic<LONGLONG>* const bytes_;
};

// Takes PCM and drops it.
class CNullRenderer : public CBaseFilter {
public:
    // The outer unknown and the result pointer are ignored, and lock_ and bytes_ are declared
    // before pin_, so both exist when the pin receives their addresses.
    CNullRenderer(IUnknown*, HRESULT*)
        : CBaseFilter(L"Null renderer", nullptr, &lock_, kNullRendererId)
        , pin_(this, &lock_, &bytes_)
    { }
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? &pin_ : nullptr; }
    LONGLONG Bytes() const { return bytes_; }
    // The format of the connected type is what Decode reads to turn the byte count into seconds.
    const CMediaType& Type() { return pin_.CurrentMediaType(); }

private:
    CCritSec lock_;
    std::atomic<LONGLONG> bytes_ = 0;
    CNullInputPin pin_;
};

HRESULT Decode(const char* file)
{
    kestra::codecs::RegisterDecoderServices();
    CNullRenderer* renderer = nullptr;
    // The preferred merit for PCM audio lets RenderFile choose this renderer, and the factory
    // keeps the instance it created in renderer so that its count can be read afterwards.
    RegisterFilter({ kNullRendererId, L"Null renderer", MERIT_PREFERRED, { { MEDIATYPE_Audio, MEDIASUBTYPE_PCM } },
        {}, [&renderer](IUnknown* outer, REFIID riid, void** object) {
            const HRESULT hr = CreateComObject<CNullRenderer>(outer, riid, object);
            if (SUCCEEDED(hr))
                renderer = static_cast<CNullRenderer*>(static_cast<IBaseFilter*>(*object));
            return hr;
        } });

    ComPtr<IGraphBuilder> graph;
    RETURN_IF_FAILED(
        CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_ALL, IID_PPV_ARGS(graph.GetAddressOf())));
    RETURN_IF_FAILED(graph->RenderFile(WidePath(file).c_str(), nullptr));
    // RenderFile may succeed without creating this renderer, and then there is no count to report.
    if (!renderer)
        return VFW_E_CANNOT_RENDER;
    RETURN_IF_FAILED(RunGraphToEnd(graph.Get()));
    // Seconds are bytes divided by nAvgBytesPerSec: at 44.1 kHz stereo 16-bit that is 176400 bytes
    // a second, so 1764000 bytes print as 10.000 s.
    const auto* wave = reinterpret_cast<const WAVEFORMATEX*>(renderer->Type().Format());
    rusage usage {};
    // On Linux ru_maxrss is the peak resident set, in KiB.
    getrusage(RUSAGE_SELF, &usage);
    std::printf("%lld bytes, %.3f s of PCM; peak memory %ld KiB\n", static_cast<long long>(renderer->Bytes()),
        double(renderer->Bytes()) / wave->nAvgBytesPerSec, usage.ru_maxrss);
    return S_OK;
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: kestra-decode-file FILE\n");
        return 2;
    }
    const HRESULT hr = Decode(argv[1]);
    if (FAILED(hr)) {
        // Win32 error 2 is the file-not-found code, and a failure that matches neither case gets
        // the generic reason; every failure exits with status 1.
        const char* why = hr == VFW_E_CANNOT_RENDER ? "no decoder reads it"
            : hr == HRESULT_FROM_WIN32(2)           ? "it does not exist"
                                                    : "decoding stopped with an error";
        std::fprintf(stderr, "kestra-decode-file: %s could not be decoded: %s\n", argv[1], why);
        return 1;
    }
    return 0;
}
