/*
 * Decodes an Ogg Vorbis file into a WAV file with a graph built by hand: the source the graph
 * picks for the file, then the Ogg splitter, the Vorbis decoder, the WAV writer and the File
 * Writer, each pair connected directly. DecodeGraph owns the graph and records the filters it
 * holds, so that every early return stops the graph and takes the filters out. decodeOggToWav
 * reports each failure as one sentence in `error` and returns false. isOggFile checks only the
 * first four bytes of the file.
 */
#include "app/cli/OggInput.h"

#include "filters/OggSplitter.h"
#include "filters/VorbisDec.h"
#include "filters/WavDestFilter.h"
#include "platform/dshow/ClassRegistry.h"
#include "platform/dshow/MediaGuids.h"
#include "platform/dshow/PinList.h"
#include "platform/dshow/filters/FileWriter.h"

#include <cstring>
#include <fstream>

namespace kestra::cli {

namespace {

// The graph's filters are removed (and so disconnected) when it goes.
struct DecodeGraph {
    // Stops the graph first so that no filter is streaming when it is removed.
    ~DecodeGraph()
    {
        if (!graph)
            return;
        if (ComPtr<IMediaControl> control; SUCCEEDED(graph->QueryInterface(IID_PPV_ARGS(control.GetAddressOf()))))
            control->Stop();
        for (IBaseFilter* filter : added)
            graph->RemoveFilter(filter);
    }
    HRESULT add(IBaseFilter* filter, LPCWSTR name)
    {
        RETURN_IF_FAILED(graph->AddFilter(filter, name));
        // Inserted at the front, so removal goes downstream first.
        added.insert(added.begin(), filter);
        return S_OK;
    }
    // The first free output pin of `from` to the input pin of `to`.
    HRESULT connect(IBaseFilter* from, IBaseFilter* to)
    {
        const auto outs = PinsOf(from, PINDIR_OUTPUT);
        const auto ins = PinsOf(to, PINDIR_INPUT);
        if (outs.empty() || ins.empty())
            return VFW_E_NOT_FOUND;
        // ConnectDirect inserts no filters between the two pins; with no type given, they agree on
        // one themselves.
        return graph->ConnectDirect(outs.front().Get(), ins.front().Get(), nullptr);
    }

    ComPtr<IGraphBuilder> graph;
    std::vector<IBaseFilter*> added; // downstream first
};

} // namespace

bool isOggFile(const std::filesystem::path& path)
{
    // Zero-filled; a file shorter than four bytes fails the read and counts as not Ogg.
    char head[4] {};
    std::ifstream in(path, std::ios::binary);
    return in.read(head, sizeof head) && std::memcmp(head, "OggS", 4) == 0;
}

bool decodeOggToWav(const std::filesystem::path& ogg, const std::filesystem::path& wav, std::string* error)
{
    DecodeGraph g;
    ComPtr<IBaseFilter> source;
    const auto splitter = MakeCom<COggSplitter>(nullptr);
    const auto decoder = MakeCom<CVorbisDec>(nullptr);
    decoder->SetFloatFirst(false);
    const auto wavWriter = MakeCom<CWavDestFilter>();
    HRESULT hr = S_OK;
    const auto writer = MakeCom<CFileWriter>(nullptr, &hr);
    // The WAV path is checked before the graph exists, so a file that cannot be written is
    // reported before the input is opened.
    if (FAILED(hr) || FAILED(writer->SetFileName(wav.wstring().c_str(), nullptr))) {
        *error = "cannot write '" + wav.string() + "'";
        return false;
    }
    if (FAILED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_ALL, IID_IGraphBuilder,
            reinterpret_cast<void**>(g.graph.GetAddressOf())))
        || FAILED(g.graph->AddSourceFilter(ogg.wstring().c_str(), L"Source", source.GetAddressOf()))) {
        *error = "cannot open '" + ogg.string() + "'";
        return false;
    }
    // Appended at the end because the source is furthest upstream and so is removed last.
    g.added.push_back(source.Get());
    if (FAILED(g.add(splitter.Get(), L"Ogg Splitter")) || FAILED(g.connect(source.Get(), splitter.Get()))) {
        *error = "'" + ogg.string() + "' holds no Ogg Vorbis stream that can be read";
        return false;
    }
    if (FAILED(g.add(decoder.Get(), L"Vorbis Decoder")) || FAILED(g.add(wavWriter.Get(), L"WAV Writer"))
        || FAILED(g.add(writer.Get(), L"File Writer")) || FAILED(g.connect(splitter.Get(), decoder.Get()))
        || FAILED(g.connect(decoder.Get(), wavWriter.Get())) || FAILED(g.connect(wavWriter.Get(), writer.Get()))) {
        *error = "the Vorbis stream of '" + ogg.string() + "' cannot be decoded";
        return false;
    }
    ComPtr<IMediaControl> control;
    ComPtr<IMediaEvent> events;
    LONG code = 0;
    // Waits until the end of stream or a failure; any code other than EC_COMPLETE fails the
    // decode, and DecodeGraph stops the graph on return.
    if (FAILED(g.graph->QueryInterface(IID_PPV_ARGS(control.GetAddressOf())))
        || FAILED(g.graph->QueryInterface(IID_PPV_ARGS(events.GetAddressOf()))) || FAILED(control->Run())
        || FAILED(events->WaitForCompletion(INFINITE, &code)) || code != EC_COMPLETE) {
        *error = "decoding '" + ogg.string() + "' failed";
        return false;
    }
    // Stopping completes the WAV header.
    if (FAILED(control->Stop())) {
        *error = "cannot finish '" + wav.string() + "'";
        return false;
    }
    return true;
}

} // namespace kestra::cli
