/*
 * Builds a real DirectShow playback graph: file source → COggSplitter → one CVorbisDec and one
 * PcmSink for each splitter output pin. Build calls BuildSplitter first and then connects each
 * output pin's decoder and sink. Run drops events from earlier runs before starting, so
 * WaitForCompletion sees only this run's completion. The destructor stops the graph and removes
 * every filter, including the source and any partly connected ones. DecodeOggFile does all of this
 * for one file and returns the first sink's samples and stamps.
 */
#include "tests/filters/OggPlaybackGraph.h"

#include "platform/dshow/ClassRegistry.h"
#include "platform/dshow/FilterGraph.h"

namespace {

// Collects one direction's pins in enumeration order; if enumeration fails, the list is empty.
// ReleaseAndGetAddressOf drops the previous pin on each step, so only pins kept in the vector stay
// referenced.
std::vector<ComPtr<IPin>> Pins(IBaseFilter* filter, PIN_DIRECTION wanted)
{
    std::vector<ComPtr<IPin>> pins;
    ComPtr<IEnumPins> pinEnum;
    if (FAILED(filter->EnumPins(pinEnum.GetAddressOf())))
        return pins;
    ComPtr<IPin> pin;
    while (pinEnum->Next(1, pin.ReleaseAndGetAddressOf(), nullptr) == S_OK) {
        PIN_DIRECTION direction;
        pin->QueryDirection(&direction);
        if (direction == wanted)
            pins.push_back(pin);
    }
    return pins;
}

} // namespace

// Without a graph nothing was built. The graph is stopped first so no sample flows while filters
// are removed; sinks go before decoders, and decoders before the splitter.
OggPlaybackGraph::~OggPlaybackGraph()
{
    if (!graph)
        return;
    Stop();
    // Removing the filters disconnects them, so the chain is freed.
    for (auto& sink : sinks)
        graph->RemoveFilter(sink.Get());
    for (auto& decoder : decoders)
        graph->RemoveFilter(decoder.Get());
    if (splitter)
        graph->RemoveFilter(splitter.Get());
    // Whatever is left, such as the source filter or filters of a pair whose connection failed, is
    // collected first and removed afterwards, so the graph is not changed while it is being
    // enumerated.
    ComPtr<IEnumFilters> rest;
    if (SUCCEEDED(graph->EnumFilters(rest.GetAddressOf()))) {
        std::vector<ComPtr<IBaseFilter>> left;
        ComPtr<IBaseFilter> f;
        while (rest->Next(1, f.ReleaseAndGetAddressOf(), nullptr) == S_OK)
            left.push_back(f);
        for (auto& filter : left)
            graph->RemoveFilter(filter.Get());
    }
}

HRESULT OggPlaybackGraph::BuildSplitter(const std::filesystem::path& file, bool enableAllStreams)
{
    RETURN_IF_FAILED(CoCreateInstance(
        CLSID_FilterGraph, nullptr, CLSCTX_ALL, IID_IGraphBuilder, reinterpret_cast<void**>(graph.GetAddressOf())));
    ComPtr<IBaseFilter> source;
    RETURN_IF_FAILED(graph->AddSourceFilter(file.wstring().c_str(), L"Source", source.GetAddressOf()));
    splitter = MakeCom<COggSplitter>(nullptr);
    splitter->SetEnableAllStreams(enableAllStreams);
    RETURN_IF_FAILED(graph->AddFilter(splitter.Get(), L"Ogg Splitter"));
    // at(0) throws if the source filter has no output pin.
    return graph->ConnectDirect(Pins(source.Get(), PINDIR_OUTPUT).at(0).Get(), splitter->GetPin(0), nullptr);
}

HRESULT OggPlaybackGraph::Build(const std::filesystem::path& file, const OggPlaybackOptions& options)
{
    RETURN_IF_FAILED(BuildSplitter(file, options.enableAllStreams));
    // Decoders and sinks are numbered by their order among the splitter outputs. A pair is stored
    // only after both connections succeed, and on failure its filters are removed by the
    // destructor's final sweep.
    for (const ComPtr<IPin>& out : Pins(splitter.Get(), PINDIR_OUTPUT)) {
        auto decoder = MakeCom<CVorbisDec>(nullptr);
        decoder->SetFloatFirst(options.floatOutput);
        auto sink = MakeCom<kestra::test::PcmSink>(options.keepSamples);
        const std::wstring n = std::to_wstring(decoders.size());
        RETURN_IF_FAILED(graph->AddFilter(decoder.Get(), (L"Vorbis Decoder " + n).c_str()));
        RETURN_IF_FAILED(graph->AddFilter(sink.Get(), (L"Sink " + n).c_str()));
        RETURN_IF_FAILED(graph->ConnectDirect(out.Get(), decoder->GetPin(0), nullptr));
        RETURN_IF_FAILED(graph->ConnectDirect(decoder->GetPin(1), sink->Pin(), nullptr));
        decoders.push_back(decoder);
        sinks.push_back(sink);
    }
    return S_OK;
}

HRESULT OggPlaybackGraph::Run()
{
    // What an earlier run reported (its completion) is not this run's.
    ComPtr<IMediaEvent> events;
    RETURN_IF_FAILED(graph->QueryInterface(IID_PPV_ARGS(events.GetAddressOf())));
    LONG code = 0;
    LONG_PTR param1 = 0, param2 = 0;
    // A timeout of 0 drains only the events already waiting, freeing each one's parameters.
    while (events->GetEvent(&code, &param1, &param2, 0) == S_OK)
        events->FreeEventParams(code, param1, param2);
    ComPtr<IMediaControl> control;
    RETURN_IF_FAILED(graph->QueryInterface(IID_PPV_ARGS(control.GetAddressOf())));
    return control->Run();
}

HRESULT OggPlaybackGraph::Stop()
{
    ComPtr<IMediaControl> control;
    RETURN_IF_FAILED(graph->QueryInterface(IID_PPV_ARGS(control.GetAddressOf())));
    return control->Stop();
}

LONG OggPlaybackGraph::WaitForCompletion(LONG ms)
{
    ComPtr<IMediaEvent> events;
    if (FAILED(graph->QueryInterface(IID_PPV_ARGS(events.GetAddressOf()))))
        return 0;
    LONG code = 0;
    // A timeout or a failed query both yield 0, which is never a completion code here.
    return events->WaitForCompletion(ms, &code) == S_OK ? code : 0;
}

// On a build failure only `built` is set; on a run failure completion stays 0 and pcm is empty.
DecodedOgg DecodeOggFile(const std::filesystem::path& file, const OggPlaybackOptions& options)
{
    DecodedOgg decoded;
    OggPlaybackGraph playback;
    decoded.built = playback.Build(file, options);
    if (FAILED(decoded.built))
        return decoded;
    if (FAILED(playback.Run()))
        return decoded;
    decoded.completion = playback.WaitForCompletion(60000);
    // Stopping before reading the sink means no samples arrive while they are copied. at(0) throws
    // if the splitter had no output pins.
    playback.Stop();
    decoded.pcm = playback.sinks.at(0)->Channels();
    decoded.stamps = playback.sinks.at(0)->Stamps();
    return decoded;
}
