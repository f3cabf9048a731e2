#include "app/cli/ChainGraph.h"

#include "app/cli/PcmPushSource.h"
#include "platform/dshow/ClassRegistry.h"

#include <string>

namespace kestra::cli {

namespace {

// Samples of about 100 ms at 44.1 kHz: large enough that the per-sample work
// of the chain is small against the encoding.
constexpr LONG kFramesPerSample = 4608;
// How often the owner hears of the progress while the audio goes through.
constexpr long kProgressIntervalMs = 100;

ComPtr<IPin> firstPin(IBaseFilter* filter, PIN_DIRECTION wanted)
{
    ComPtr<IEnumPins> pins;
    if (FAILED(filter->EnumPins(pins.GetAddressOf())))
        return nullptr;
    for (;;) {
        ComPtr<IPin> pin;
        ULONG fetched = 0;
        if (pins->Next(1, pin.GetAddressOf(), &fetched) != S_OK || fetched != 1)
            return nullptr;
        PIN_DIRECTION direction = PINDIR_INPUT;
        if (SUCCEEDED(pin->QueryDirection(&direction)) && direction == wanted)
            return pin;
    }
}

} // namespace

ChainGraph::ChainGraph(std::vector<IBaseFilter*> filters)
    : m_filters(std::move(filters))
{ }

ChainGraph::~ChainGraph()
{
    if (m_graph)
        stop();
}

HRESULT ChainGraph::connect()
{
    RETURN_IF_FAILED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_ALL, IID_IGraphBuilder,
        reinterpret_cast<void**>(m_graph.GetAddressOf())));
    for (size_t i = 0; i < m_filters.size(); ++i)
        RETURN_IF_FAILED(m_graph->AddFilter(m_filters[i], std::to_wstring(i).c_str()));
    ComPtr<IMediaFilter> media;
    RETURN_IF_FAILED(m_graph.As(&media));
    RETURN_IF_FAILED(media->SetSyncSource(nullptr));
    for (size_t i = 0; i + 1 < m_filters.size(); ++i) {
        const ComPtr<IPin> out = firstPin(m_filters[i], PINDIR_OUTPUT);
        const ComPtr<IPin> in = firstPin(m_filters[i + 1], PINDIR_INPUT);
        if (!out || !in)
            return VFW_E_NOT_FOUND;
        RETURN_IF_FAILED(m_graph->ConnectDirect(out.Get(), in.Get(), nullptr));
    }
    return S_OK;
}

HRESULT ChainGraph::run()
{
    return m_graph.As<IMediaControl>()->Run();
}

HRESULT ChainGraph::stop()
{
    return m_graph.As<IMediaControl>()->Stop();
}

HRESULT ChainGraph::takeEvents(long timeoutMs, bool* ended)
{
    *ended = false;
    const ComPtr<IMediaEventEx> events = m_graph.As<IMediaEventEx>();
    LONG code = 0;
    LONG_PTR param1 = 0, param2 = 0;
    HRESULT result = VFW_E_TIMEOUT;
    while (!*ended && events->GetEvent(&code, &param1, &param2, timeoutMs) == S_OK) {
        events->FreeEventParams(code, param1, param2);
        if (code == EC_ERRORABORT && SUCCEEDED(m_error))
            m_error = FAILED(static_cast<HRESULT>(param1)) ? static_cast<HRESULT>(param1) : E_FAIL;
        if (code == EC_COMPLETE || code == EC_ERRORABORT || code == EC_USERABORT) {
            *ended = true;
            result = code == EC_COMPLETE ? S_OK : code == EC_USERABORT ? E_ABORT : m_error;
        }
        timeoutMs = 0;
    }
    return result;
}

HRESULT ChainGraph::waitForEnd(long timeoutMs)
{
    bool ended = false;
    const HRESULT hr = takeEvents(timeoutMs, &ended);
    // A failure reported earlier outweighs a completion that followed it.
    return FAILED(m_error) ? m_error : hr;
}

HRESULT ChainGraph::reportedError()
{
    bool ended = false;
    takeEvents(0, &ended);
    return m_error;
}

HRESULT runPcmFileThroughChain(PcmWavReader& reader, std::span<IBaseFilter* const> chain,
    ChainFailure* failure, const std::function<HRESULT()>& configure,
    const std::function<bool(uint64_t frames)>& progress)
{
    const auto fail = [&](const char* step, HRESULT hr) {
        failure->step = step;
        failure->hr = hr;
        return hr;
    };
    WAVEFORMATEX format {};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = reader.channels();
    format.nSamplesPerSec = reader.sampleRate();
    format.wBitsPerSample = 16;
    format.nBlockAlign = static_cast<WORD>(reader.blockAlign());
    format.nAvgBytesPerSec = format.nSamplesPerSec * format.nBlockAlign;
    // The reader is read on the source's streaming thread only, until the graph stops.
    const ComPtr<PcmPushSource> source = MakeCom<PcmPushSource>(
        format, kFramesPerSample, [&reader](std::span<uint8_t> buffer) { return reader.read(buffer); });

    std::vector<IBaseFilter*> filters { source.Get() };
    filters.insert(filters.end(), chain.begin(), chain.end());
    ChainGraph graph(std::move(filters));
    HRESULT hr = graph.connect();
    if (FAILED(hr))
        return fail("connect", hr);
    if (configure && FAILED(hr = configure()))
        return fail("configure", hr);
    if (FAILED(hr = graph.run()))
        return fail("start", hr);
    // Until the whole file went through (EC_COMPLETE) or a filter failed
    // (EC_ERRORABORT); the owner sees the progress and may interrupt.
    for (;;) {
        hr = graph.waitForEnd(kProgressIntervalMs);
        if (hr != VFW_E_TIMEOUT)
            break;
        if (progress && !progress(source->FramesDelivered())) {
            graph.stop();
            return fail("interrupted", E_ABORT);
        }
    }
    if (FAILED(hr)) {
        graph.stop();
        return fail("stream", hr);
    }
    if (FAILED(hr = graph.stop()))
        return fail("finish", hr);
    if (reader.failed())
        return fail("read", E_FAIL);
    // A writer that finishes its file at stop reports a failure there.
    if (FAILED(hr = graph.reportedError()))
        return fail("finish", hr);
    return S_OK;
}

} // namespace kestra::cli
