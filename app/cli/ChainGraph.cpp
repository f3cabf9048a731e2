/*
 * Builds and drives a straight filter graph in steps. create() makes the graph once, without a
 * reference clock. addFile() and decode() can put a file source ahead of filters[0], and connect()
 * adds the remaining filters in order, joining each first output pin to the next filter's first
 * input pin. m_added records how far the chain has been added, so connect() can run again after
 * append() and link only the new tail. takeEvents() drains the event queue and keeps the first
 * EC_ERRORABORT in m_error, which both waitForEnd() and reportedError() read.
 */
#include "app/cli/ChainGraph.h"

#include "platform/dshow/ClassRegistry.h"

#include <string>

namespace kestra::cli {

namespace {

// Returns the first pin, in the filter's own order, whose direction matches. It returns null when
// enumeration fails or runs out, and a pin whose QueryDirection fails is skipped.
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

HRESULT ChainGraph::create()
{
    // Both addFile() and connect() call this, so a second call keeps the graph already built and
    // the filters in it.
    if (m_graph)
        return S_OK;
    RETURN_IF_FAILED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_ALL, IID_IGraphBuilder,
        reinterpret_cast<void**>(m_graph.GetAddressOf())));
    ComPtr<IMediaFilter> media;
    RETURN_IF_FAILED(m_graph.As(&media));
    // Clears the clock the graph manager would otherwise choose, before any filter is added.
    return media->SetSyncSource(nullptr);
}

HRESULT ChainGraph::addFile(const std::filesystem::path& file)
{
    RETURN_IF_FAILED(create());
    return m_graph->AddSourceFilter(file.wstring().c_str(), L"Source", m_source.ReleaseAndGetAddressOf());
}

HRESULT ChainGraph::decode()
{
    // Runs once, after addFile() and before connect(): m_added > 0 means filters[0] is already in
    // the graph, and a second call would add it twice.
    if (!m_source || m_filters.empty() || m_added > 0)
        return E_UNEXPECTED;
    RETURN_IF_FAILED(m_graph->AddFilter(m_filters[0], L"0"));
    m_added = 1;
    const ComPtr<IPin> out = firstPin(m_source.Get(), PINDIR_OUTPUT);
    const ComPtr<IPin> in = firstPin(m_filters[0], PINDIR_INPUT);
    if (!out || !in)
        return VFW_E_NOT_FOUND;
    // Connect, unlike ConnectDirect, lets the graph insert the intermediate filters it needs
    // between the file source and filters[0].
    return m_graph->Connect(out.Get(), in.Get());
}

HRESULT ChainGraph::connect()
{
    RETURN_IF_FAILED(create());
    const size_t first = m_added;
    for (; m_added < m_filters.size(); ++m_added)
        RETURN_IF_FAILED(m_graph->AddFilter(m_filters[m_added], std::to_wstring(m_added).c_str()));
    // Starts one filter before the first newly added one, so the old tail is linked to the new
    // head. After decode() (m_added 1) with three filters, the loop links 0→1 and 1→2; with
    // nothing appended it links nothing.
    for (size_t i = first > 0 ? first - 1 : 0; i + 1 < m_filters.size(); ++i) {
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
    // Returned when no end event was taken, even if other events were drained.
    HRESULT result = VFW_E_TIMEOUT;
    while (!*ended && events->GetEvent(&code, &param1, &param2, timeoutMs) == S_OK) {
        events->FreeEventParams(code, param1, param2);
        // Only the first abort is kept; a param1 that is not a failure code becomes E_FAIL, so
        // m_error reads as failed from then on.
        if (code == EC_ERRORABORT && SUCCEEDED(m_error))
            m_error = FAILED(static_cast<HRESULT>(param1)) ? static_cast<HRESULT>(param1) : E_FAIL;
        if (code == EC_COMPLETE || code == EC_ERRORABORT || code == EC_USERABORT) {
            *ended = true;
            // An abort returns m_error, not this event's param1, so a later abort still reports
            // the first failure.
            result = code == EC_COMPLETE ? S_OK : code == EC_USERABORT ? E_ABORT : m_error;
        }
        // Only the first GetEvent waits; later ones take only what is already queued.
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
    // Drains without waiting so an abort queued since the last call is recorded; the end flag and
    // the result are not used here.
    takeEvents(0, &ended);
    return m_error;
}

} // namespace kestra::cli
