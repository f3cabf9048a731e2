/*
 * Implements the filter graph manager: one object that builds a graph of filters, moves it between
 * stopped, paused and running, queues its events, and passes seeking and volume calls to the
 * renderers. Building and state calls hold m_graphLock. Intelligent connect and rendering insert
 * registered filters by merit, depth-first up to kMaxChain, and remove each candidate that leads
 * nowhere. State changes walk the filters downstream-first, always pause before run, and pick a
 * clock on the first pause if none was set. Events sit behind the separate m_eventLock, which
 * Notify takes without m_graphLock, and EC_COMPLETE is counted per renderer and queued once per
 * run.
 */
#include "platform/dshow/FilterGraph.h"

#include "platform/com/Trace.h"

#include "platform/dshow/FilterRegistry.h"
#include "platform/dshow/MediaType.h"
#include "platform/dshow/PinList.h"
#include "platform/dshow/SnapshotEnum.h"
#include "platform/dshow/StandardClasses.h"
#include "platform/dshow/SystemClock.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <set>

namespace {

// How deep intelligent connect and rendering look for intermediate filters.
constexpr int kMaxChain = 5;

// The stream starts this long after Run, so every filter is running by then.
constexpr REFERENCE_TIME kRunDelay = 100000; // 10 ms

// A connected pin pair, disconnected on both sides.
void DisconnectPair(IPin* pin)
{
    // Both sides are disconnected because each pin keeps its own record of the connection. A pin
    // with no peer is left untouched.
    if (ComPtr<IPin> peer = PeerOf(pin)) {
        peer->Disconnect();
        pin->Disconnect();
    }
}

// The media types a pin offers, in its order of preference.
std::vector<GUID> OfferedTypes(IPin* pin, std::vector<GUID>* subtypes)
{
    // Returns the major types and fills subtypes in parallel: index i of both vectors comes from
    // the same offered type. If the pin cannot enumerate, both stay empty.
    std::vector<GUID> majors;
    ComPtr<IEnumMediaTypes> typeEnum;
    if (FAILED(pin->EnumMediaTypes(typeEnum.ReleaseAndGetAddressOf())) || !typeEnum)
        return majors;
    AM_MEDIA_TYPE* type = nullptr;
    while (typeEnum->Next(1, &type, nullptr) == S_OK) {
        majors.push_back(type->majortype);
        subtypes->push_back(type->subtype);
        // Each type handed out by Next is freed here once its GUIDs are copied.
        DeleteMediaType(type);
    }
    return majors;
}

// Registered filters that accept one of the pin's types, best merit first.
std::vector<RegisteredFilter> CandidatesFor(IPin* out)
{
    std::vector<GUID> subtypes;
    std::vector<GUID> majors = OfferedTypes(out, &subtypes);
    // A pin that offers no types still gets one registry query, with GUID_NULL for both major type
    // and subtype.
    if (majors.empty()) {
        majors.push_back(GUID_NULL);
        subtypes.push_back(GUID_NULL);
    }
    std::vector<RegisteredFilter> candidates;
    // A filter class accepted for several offered types is kept once, at the position of the first
    // type that found it.
    for (size_t i = 0; i < majors.size(); ++i)
        for (RegisteredFilter& f : FindFiltersAccepting(majors[i], subtypes[i]))
            if (std::none_of(candidates.begin(), candidates.end(),
                    [&](const RegisteredFilter& c) { return c.clsid == f.clsid; }))
                candidates.push_back(std::move(f));
    // Stable sort: filters of equal merit keep the pin's type preference order. For example A
    // (merit 0x600000, first type) and B (merit 0x800000, second type) come out as B, A.
    std::stable_sort(candidates.begin(), candidates.end(),
        [](const RegisteredFilter& a, const RegisteredFilter& b) { return a.merit > b.merit; });
    return candidates;
}

// A filter that says it renders, or else one that takes a stream in and
// hands nothing on.
bool IsRenderer(IBaseFilter* filter)
{
    // A filter that exposes IAMFilterMiscFlags is judged by its flag alone, whatever pins it has.
    ComPtr<IAMFilterMiscFlags> flags;
    if (SUCCEEDED(filter->QueryInterface(IID_PPV_ARGS(flags.GetAddressOf()))) && flags)
        return (flags->GetMiscFlags() & AM_FILTER_MISC_FLAGS_IS_RENDERER) != 0;
    bool connectedInput = false;
    // Otherwise any output pin rules the filter out, and one with only input pins needs at least
    // one connected; a filter with no pins is not a renderer.
    for (const ComPtr<IPin>& pin : PinsOf(filter)) {
        if (DirectionOf(pin.Get()) == PINDIR_OUTPUT)
            return false;
        connectedInput = connectedInput || PeerOf(pin.Get());
    }
    return connectedInput;
}

using Clock = std::chrono::steady_clock;

// Negative timeouts and INFINITE give time_point::max, which callers treat as no deadline. Any
// other value gives now plus that many milliseconds.
Clock::time_point DeadlineAfter(LONG msTimeout)
{
    if (msTimeout < 0 || static_cast<DWORD>(msTimeout) == INFINITE)
        return Clock::time_point::max();
    return Clock::now() + std::chrono::milliseconds(msTimeout);
}

} // namespace

// The status argument is left untouched: construction cannot fail, so CreateComObject's S_OK
// stands.
CFilterGraph::CFilterGraph(IUnknown* outer, HRESULT*)
    : CUnknown(L"Filter graph", outer)
{ }

CFilterGraph::~CFilterGraph()
{
    // A graph released while it runs stops first, so that no streaming thread
    // outlives the filters it calls; then every connection is broken, which
    // releases the allocators and samples the pins share.
    std::lock_guard lock(m_graphLock);
    stopLocked();
    for (const Entry& e : m_filters)
        for (const ComPtr<IPin>& pin : PinsOf(e.filter.Get()))
            DisconnectPair(pin.Get());
    // Only after every pair is broken are the filters detached from the clock and from this graph.
    for (const Entry& e : m_filters) {
        e.filter->SetSyncSource(nullptr);
        e.filter->JoinFilterGraph(nullptr, nullptr);
    }
    // Drops the graph's references to its filters.
    m_filters.clear();
}

HRESULT CFilterGraph::NonDelegatingQueryInterface(REFIID riid, void** object)
{
    // One interface pointer answers all three building IIDs.
    if (riid == IID_IFilterGraph2 || riid == IID_IGraphBuilder || riid == IID_IFilterGraph)
        return GetInterface(static_cast<IFilterGraph2*>(this), object);
    if (riid == IID_IMediaControl)
        return GetInterface(static_cast<IMediaControl*>(this), object);
    if (riid == IID_IMediaEventEx || riid == IID_IMediaEvent)
        return GetInterface(static_cast<IMediaEventEx*>(this), object);
    if (riid == IID_IMediaEventSink)
        return GetInterface(static_cast<IMediaEventSink*>(this), object);
    if (riid == IID_IMediaFilter || riid == IID_IPersist)
        return GetInterface(static_cast<IMediaFilter*>(this), object);
    if (riid == IID_IMediaSeeking)
        return GetInterface(static_cast<IMediaSeeking*>(this), object);
    if (riid == IID_IBasicAudio)
        return GetInterface(static_cast<IBasicAudio*>(this), object);
    return CUnknown::NonDelegatingQueryInterface(riid, object);
}

// ---------------------------------------------------------------------------
// Building

bool CFilterGraph::nameTaken(const std::wstring& name) const
{
    return std::any_of(m_filters.begin(), m_filters.end(), [&](const Entry& e) { return e.name == name; });
}

// Adding the same filter object twice fails with VFW_E_DUPLICATE_NAME; names are made unique among
// the graph's entries.
HRESULT CFilterGraph::AddFilter(IBaseFilter* filter, LPCWSTR name)
{
    if (!filter)
        return E_POINTER;
    std::lock_guard lock(m_graphLock);
    if (std::any_of(
            m_filters.begin(), m_filters.end(), [&](const Entry& e) { return e.filter.Get() == filter; }))
        return VFW_E_DUPLICATE_NAME;
    // A null name is handled the same as an empty one.
    std::wstring unique = name ? name : L"";
    HRESULT result = S_OK;
    if (unique.empty() || nameTaken(unique)) {
        // "Name 0001", "Name 0002", ...: the first free one.
        const std::wstring base = unique;
        // For a taken "Mixer" this tries "Mixer 0001", then "Mixer 0002", and so on. An empty name
        // gets "0001", "0002", ...
        for (int n = 1; unique.empty() || nameTaken(unique); ++n) {
            wchar_t suffix[16];
            std::swprintf(suffix, 16, base.empty() ? L"%04d" : L" %04d", n);
            unique = base + suffix;
        }
        // Only a non-empty name given by the caller and found taken reports VFW_S_DUPLICATE_NAME.
        // A generated name for a null or empty one is plain S_OK.
        result = name && *name ? VFW_S_DUPLICATE_NAME : S_OK;
    }
    // A filter that refuses to join is not recorded, and the graph keeps no reference to it.
    RETURN_IF_FAILED(filter->JoinFilterGraph(this, unique.c_str()));
    KESTRA_TRACE("graph", "add \"%ls\"", unique.c_str());
    m_filters.push_back({ ComPtr<IBaseFilter>(filter), unique });
    // A filter added after a clock was set gets it at once; SetSyncSource handles filters already
    // in the graph.
    if (m_clock)
        filter->SetSyncSource(m_clock.Get());
    return result;
}

// Expects m_graphLock held. Unlike RemoveFilter it does not check the graph state, so building
// code can drop failed candidates with it.
HRESULT CFilterGraph::removeFilterLocked(IBaseFilter* filter)
{
    auto it = std::find_if(
        m_filters.begin(), m_filters.end(), [&](const Entry& e) { return e.filter.Get() == filter; });
    if (it == m_filters.end())
        return VFW_E_NOT_FOUND;
    // Holds a reference so erasing the entry cannot destroy the filter before the detach calls
    // below.
    ComPtr<IBaseFilter> keep = it->filter;
    for (const ComPtr<IPin>& pin : PinsOf(filter))
        DisconnectPair(pin.Get());
    // Connections are broken before the entry goes, so downstreamFirst never sees a removed filter
    // through a peer.
    m_filters.erase(it);
    filter->SetSyncSource(nullptr);
    filter->JoinFilterGraph(nullptr, nullptr);
    return S_OK;
}

HRESULT CFilterGraph::RemoveFilter(IBaseFilter* filter)
{
    if (!filter)
        return E_POINTER;
    std::lock_guard lock(m_graphLock);
    // Connections of streaming filters cannot be broken safely.
    if (m_state != State_Stopped)
        return VFW_E_NOT_STOPPED;
    return removeFilterLocked(filter);
}

HRESULT CFilterGraph::EnumFilters(IEnumFilters** enumerator)
{
    if (!enumerator)
        return E_POINTER;
    // The filters are copied under the lock and the enumerator is built from the copy. Filters
    // added or removed later do not appear in it.
    std::vector<ComPtr<IBaseFilter>> snapshot;
    {
        std::lock_guard lock(m_graphLock);
        for (const Entry& e : m_filters)
            snapshot.push_back(e.filter);
    }
    return CSnapshotEnum<IEnumFilters, IBaseFilter, IID_IEnumFilters>::Create(
        std::move(snapshot), enumerator);
}

HRESULT CFilterGraph::FindFilterByName(LPCWSTR name, IBaseFilter** filter)
{
    if (!name || !filter)
        return E_POINTER;
    *filter = nullptr;
    std::lock_guard lock(m_graphLock);
    // AddFilter keeps names unique, so the first match is the only one.
    for (const Entry& e : m_filters)
        if (e.name == name) {
            *filter = e.filter.Get();
            (*filter)->AddRef();
            // The caller receives its own reference.
            return S_OK;
        }
    return VFW_E_NOT_FOUND;
}

HRESULT CFilterGraph::ConnectDirect(IPin* out, IPin* in, const AM_MEDIA_TYPE* type)
{
    if (!out || !in)
        return E_POINTER;
    // Pin directions are checked before the lock. The connection is then made as given, with the
    // caller's type and no intermediate filters.
    if (DirectionOf(out) != PINDIR_OUTPUT || DirectionOf(in) != PINDIR_INPUT)
        return VFW_E_INVALID_DIRECTION;
    std::lock_guard lock(m_graphLock);
    return out->Connect(in, type);
}

HRESULT CFilterGraph::Reconnect(IPin* pin)
{
    // Renegotiate from scratch: the pins may now agree on a different type.
    return ReconnectEx(pin, nullptr);
}

HRESULT CFilterGraph::ReconnectEx(IPin* pin, const AM_MEDIA_TYPE* type)
{
    if (!pin)
        return E_POINTER;
    std::lock_guard lock(m_graphLock);
    ComPtr<IPin> peer = PeerOf(pin);
    if (!peer)
        return VFW_E_NOT_CONNECTED;
    // Whichever pin is passed, Connect is always called on the output side with the input side as
    // argument.
    IPin* out = DirectionOf(pin) == PINDIR_OUTPUT ? pin : peer.Get();
    IPin* in = out == pin ? peer.Get() : pin;
    // Both sides are dropped before the new attempt; if Connect then fails, the pins stay
    // disconnected.
    out->Disconnect();
    in->Disconnect();
    return out->Connect(in, type);
}

HRESULT CFilterGraph::Disconnect(IPin* pin)
{
    if (!pin)
        return E_POINTER;
    std::lock_guard lock(m_graphLock);
    // Only the given pin breaks its side; its peer keeps its own until it is disconnected too.
    return pin->Disconnect();
}

HRESULT CFilterGraph::SetDefaultSyncSource()
{
    std::lock_guard lock(m_graphLock);
    ComPtr<IReferenceClock> chosen;
    // Filters are tried downstream-first, so a renderer that is a clock is chosen before a source
    // that is one.
    for (const ComPtr<IBaseFilter>& f : downstreamFirst())
        if (SUCCEEDED(f->QueryInterface(
                IID_IReferenceClock, reinterpret_cast<void**>(chosen.ReleaseAndGetAddressOf())))
            && chosen)
            break;
    // With no filter clock the system clock is used, so a graph always has a clock after this
    // returns S_OK.
    if (!chosen)
        RETURN_IF_FAILED(CreateSystemClock(chosen.ReleaseAndGetAddressOf()));
    // Called from pauseLocked with m_graphLock already held and the graph stopped. SetSyncSource
    // sets m_clockChosen, so later pauses do not choose again.
    RETURN_IF_FAILED(SetSyncSource(chosen.Get()));
    return S_OK;
}

HRESULT CFilterGraph::Connect(IPin* out, IPin* in)
{
    if (!out || !in)
        return E_POINTER;
    if (DirectionOf(out) != PINDIR_OUTPUT || DirectionOf(in) != PINDIR_INPUT)
        return VFW_E_INVALID_DIRECTION;
    std::lock_guard lock(m_graphLock);
    // Clears any earlier Abort so it does not cancel this connect.
    m_aborting = false;
    const HRESULT hr = connectVia(out, in, 0);
    KESTRA_TRACE("graph", "connect: 0x%08x", static_cast<unsigned>(hr));
    return hr;
}

// Tries the pins directly first. Otherwise it inserts one registered filter, connects out to one
// of its inputs, and recurses from the new filter's free outputs to in at depth + 1. At depth
// kMaxChain (5) only the direct attempt is made, so at most five filters are inserted between the
// two pins.
HRESULT CFilterGraph::connectVia(IPin* out, IPin* in, int depth)
{
    const HRESULT direct = out->Connect(in, nullptr);
    if (SUCCEEDED(direct) || depth >= kMaxChain)
        return direct;
    // If either pin is already taken, no inserted filter can help.
    if (PeerOf(out) || PeerOf(in))
        return VFW_E_ALREADY_CONNECTED;
    for (const RegisteredFilter& candidate : CandidatesFor(out)) {
        if (m_aborting)
            return E_ABORT;
        ComPtr<IBaseFilter> filter;
        // A candidate that cannot be created is skipped, not treated as an error.
        if (FAILED(CreateRegisteredFilter(candidate, filter.ReleaseAndGetAddressOf())) || !filter)
            continue;
        // A candidate that the graph refuses is skipped; AddFilter may have given it a numbered
        // name.
        if (FAILED(AddFilter(filter.Get(), candidate.name.c_str())))
            continue;
        KESTRA_TRACE("graph", "trying \"%ls\" between two pins", candidate.name.c_str());
        for (const ComPtr<IPin>& candidateIn : PinsOf(filter.Get(), PINDIR_INPUT)) {
            if (FAILED(out->Connect(candidateIn.Get(), nullptr)))
                continue;
            // Output pins may appear only now that the input is connected.
            for (const ComPtr<IPin>& candidateOut : PinsOf(filter.Get(), PINDIR_OUTPUT))
                if (!PeerOf(candidateOut.Get()) && SUCCEEDED(connectVia(candidateOut.Get(), in, depth + 1)))
                    return S_OK;
            // None of this input's outputs reached in, so out's new connection is broken before
            // the next input pin is tried.
            DisconnectPair(out);
        }
        // Removing the candidate also breaks its own connections before the next candidate is
        // tried.
        removeFilterLocked(filter.Get());
    }
    return VFW_E_CANNOT_CONNECT;
}

HRESULT CFilterGraph::Render(IPin* out)
{
    if (!out)
        return E_POINTER;
    if (DirectionOf(out) != PINDIR_OUTPUT)
        return VFW_E_INVALID_DIRECTION;
    // An output that is already connected is not rendered again.
    if (PeerOf(out))
        return VFW_E_ALREADY_CONNECTED;
    std::lock_guard lock(m_graphLock);
    m_aborting = false;
    return renderVia(out, 0);
}

// The flags and context are ignored; rendering is the same as Render.
HRESULT CFilterGraph::RenderEx(IPin* out, DWORD, DWORD*)
{
    return Render(out);
}

// For each candidate it connects out to one input, then renders every free output of the candidate
// in turn, up to kMaxChain (5) levels. Example: a splitter whose audio output renders and whose
// video output fails gives rendered 1 of 2 and VFW_S_PARTIAL_RENDER, and keeps the partial chain.
HRESULT CFilterGraph::renderVia(IPin* out, int depth)
{
    if (depth >= kMaxChain)
        return VFW_E_CANNOT_RENDER;
    for (const RegisteredFilter& candidate : CandidatesFor(out)) {
        if (m_aborting)
            return E_ABORT;
        ComPtr<IBaseFilter> filter;
        if (FAILED(CreateRegisteredFilter(candidate, filter.ReleaseAndGetAddressOf())) || !filter)
            continue;
        if (FAILED(AddFilter(filter.Get(), candidate.name.c_str())))
            continue;
        for (const ComPtr<IPin>& candidateIn : PinsOf(filter.Get(), PINDIR_INPUT)) {
            if (FAILED(out->Connect(candidateIn.Get(), nullptr)))
                continue;
            const std::vector<ComPtr<IPin>> outputs = PinsOf(filter.Get(), PINDIR_OUTPUT);
            // Outputs are read after the input connects, because some filters create them only
            // then; none left means the chain ends here.
            if (outputs.empty())
                return S_OK; // a renderer
            // An output that was already connected counts in outputs.size() but is not rendered,
            // so the result is at best partial.
            size_t rendered = 0;
            for (const ComPtr<IPin>& next : outputs)
                if (!PeerOf(next.Get()) && SUCCEEDED(renderVia(next.Get(), depth + 1)))
                    ++rendered;
            if (rendered == outputs.size())
                return S_OK;
            if (rendered > 0)
                return VFW_S_PARTIAL_RENDER;
            // No output rendered: this input's connection is broken and the next input or
            // candidate is tried.
            DisconnectPair(out);
        }
        removeFilterLocked(filter.Get());
    }
    return VFW_E_CANNOT_RENDER;
}

HRESULT CFilterGraph::AddSourceFilter(LPCWSTR file, LPCWSTR filterName, IBaseFilter** filter)
{
    if (!file || !filter)
        return E_POINTER;
    *filter = nullptr;
    // The source comes from the class registry. It must support IFileSourceFilter and load the
    // file before it joins the graph, so a file that fails to load leaves the graph unchanged.
    ComPtr<IBaseFilter> source;
    RETURN_IF_FAILED(CoCreateInstance(
        CLSID_AsyncReader, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(source.GetAddressOf())));
    ComPtr<IFileSourceFilter> fileSource;
    RETURN_IF_FAILED(source->QueryInterface(IID_PPV_ARGS(fileSource.GetAddressOf())));
    RETURN_IF_FAILED(fileSource->Load(file, nullptr));
    // Without a filter name, the file path is used as the name.
    RETURN_IF_FAILED(AddFilter(source.Get(), filterName ? filterName : file));
    return source.CopyTo(filter);
}

HRESULT CFilterGraph::AddSourceFilterForMoniker(
    IMoniker* moniker, IBindCtx* context, LPCWSTR filterName, IBaseFilter** filter)
{
    if (!moniker || !filter)
        return E_POINTER;
    *filter = nullptr;
    ComPtr<IBaseFilter> source;
    // The moniker creates the filter; for a device moniker this runs the device's bind function. A
    // null filterName lets AddFilter generate a name.
    RETURN_IF_FAILED(moniker->BindToObject(context, nullptr, IID_PPV_ARGS(source.GetAddressOf())));
    RETURN_IF_FAILED(AddFilter(source.Get(), filterName));
    return source.CopyTo(filter);
}

HRESULT CFilterGraph::SetLogFile(DWORD_PTR)
{
    // The engine explains itself through the developer trace (KESTRA_DEBUG=graph), not a log file.
    return E_NOTIMPL;
}

HRESULT CFilterGraph::Abort()
{
    // Only sets the flag. The candidate loops check it before each candidate and return E_ABORT;
    // the next Connect, Render or RenderFile clears it.
    m_aborting = true;
    return S_OK;
}

HRESULT CFilterGraph::ShouldOperationContinue()
{
    return m_aborting ? S_FALSE : S_OK;
}

HRESULT CFilterGraph::RenderFile(LPCWSTR file)
{
    return RenderFile(file, nullptr);
}

HRESULT CFilterGraph::RenderFile(LPCWSTR file, LPCWSTR)
{
    if (!file)
        return E_POINTER;
    // The file path is also used as the source's name. Each output pin is rendered on its own; the
    // source is kept if at least one succeeds.
    std::lock_guard lock(m_graphLock);
    m_aborting = false;
    ComPtr<IBaseFilter> source;
    RETURN_IF_FAILED(AddSourceFilter(file, file, source.ReleaseAndGetAddressOf()));
    size_t outputs = 0, rendered = 0;
    for (const ComPtr<IPin>& pin : PinsOf(source.Get(), PINDIR_OUTPUT)) {
        ++outputs;
        if (SUCCEEDED(renderVia(pin.Get(), 0)))
            ++rendered;
    }
    if (rendered == 0) {
        // A source with no rendered output is taken out again, so a failed RenderFile leaves no
        // filter behind.
        removeFilterLocked(source.Get());
        return VFW_E_CANNOT_RENDER;
    }
    return rendered == outputs ? S_OK : VFW_S_PARTIAL_RENDER;
}

// ---------------------------------------------------------------------------
// State

std::vector<ComPtr<IBaseFilter>> CFilterGraph::downstreamFirst() const
{
    // Depth-first over the output connections, each filter listed after all
    // filters it feeds: renderers come first, sources last.
    std::vector<ComPtr<IBaseFilter>> order;
    // The visited set stops the walk at a filter reached a second time, through another parent or
    // a loop. Example S → D → R: visit(S) reaches D, then R, and pushes R, D, S in that order.
    std::set<IBaseFilter*> visited;
    std::function<void(IBaseFilter*)> visit = [&](IBaseFilter* filter) {
        if (!visited.insert(filter).second)
            return;
        for (const ComPtr<IPin>& pin : PinsOf(filter, PINDIR_OUTPUT))
            if (ComPtr<IPin> peer = PeerOf(pin.Get()))
                if (ComPtr<IBaseFilter> next = OwnerOf(peer.Get()))
                    visit(next.Get());
        order.emplace_back(filter);
    };
    // Every filter is a root in m_filters order, so unconnected filters are listed too.
    for (const Entry& e : m_filters)
        visit(e.filter.Get());
    return order;
}

std::vector<ComPtr<IBaseFilter>> CFilterGraph::renderers() const
{
    std::vector<ComPtr<IBaseFilter>> found;
    // IsRenderer is asked again on each call, so a filter counts as a renderer as its current
    // connections and flags decide.
    for (const Entry& e : m_filters)
        if (IsRenderer(e.filter.Get()))
            found.push_back(e.filter);
    return found;
}

template <class Interface> std::vector<ComPtr<Interface>> CFilterGraph::rendererInterfaces() const
{
    std::vector<ComPtr<Interface>> found;
    for (const ComPtr<IBaseFilter>& f : renderers()) {
        ComPtr<Interface> i;
        if (SUCCEEDED(f->QueryInterface(IID_PPV_ARGS(i.GetAddressOf()))) && i)
            found.push_back(std::move(i));
    }
    return found;
}

template <class Interface, class Call> HRESULT CFilterGraph::toEveryRenderer(Call call) const
{
    // E_NOTIMPL when no renderer has Interface. The first answer is kept until some renderer
    // succeeds, and each later success replaces it. For example E_FAIL then S_OK gives S_OK, and
    // E_FAIL then E_OUTOFMEMORY gives E_FAIL.
    HRESULT result = E_NOTIMPL;
    for (const auto& i : rendererInterfaces<Interface>()) {
        const HRESULT hr = call(i.Get());
        if (SUCCEEDED(hr) || result == E_NOTIMPL)
            result = hr;
    }
    return result;
}

template <class Interface, class Call> HRESULT CFilterGraph::fromFirstRenderer(Call call) const
{
    // Only an exact S_OK counts. S_FALSE and failures move on to the next renderer, and their
    // codes are not passed on. A renderer that did not return S_OK may still have written the
    // out-parameters.
    for (const auto& i : rendererInterfaces<Interface>())
        if (call(i.Get()) == S_OK)
            return S_OK;
    return E_NOTIMPL;
}

// Held under m_eventLock because Notify reads these counters from the filters' threads.
void CFilterGraph::startCompletionCount(LONG renderers)
{
    std::lock_guard lock(m_eventLock);
    m_streaming = true;
    m_renderersToComplete = renderers;
    m_renderersCompleted = 0;
    m_completeQueued = false;
}

// Already paused is S_OK with nothing done. From stopped it chooses a clock if none was set,
// restarts the completion count and zeroes stream time; from running it freezes the current stream
// time. Filters pause downstream-first, and one failure stops the whole graph.
HRESULT CFilterGraph::pauseLocked()
{
    if (m_state == State_Paused)
        return S_OK;
    if (m_state == State_Stopped) {
        if (!m_clockChosen)
            RETURN_IF_FAILED(SetDefaultSyncSource());
        // The number of renderers now is the number of EC_COMPLETE events that make one graph
        // completion.
        startCompletionCount(static_cast<LONG>(renderers().size()));
        m_pausedStreamTime = 0;
    } else {
        m_pausedStreamTime = streamTimeLocked();
    }
    HRESULT result = S_OK;
    for (const ComPtr<IBaseFilter>& f : downstreamFirst()) {
        const HRESULT hr = f->Pause();
        if (FAILED(hr)) {
            stopLocked();
            return hr;
        }
        // A filter that pauses with a success code other than S_OK makes the graph return S_FALSE.
        if (hr != S_OK)
            result = S_FALSE;
    }
    m_state = State_Paused;
    KESTRA_TRACE("graph", "paused: 0x%08x", static_cast<unsigned>(result));
    return result;
}

// start is the clock time at which stream time is zero. From stopped the graph pauses first; a
// paused graph goes straight to Run on each filter, downstream-first.
HRESULT CFilterGraph::runLocked(REFERENCE_TIME start)
{
    if (m_state == State_Running)
        return S_OK;
    HRESULT result = S_OK;
    if (m_state == State_Stopped) {
        result = pauseLocked();
        RETURN_IF_FAILED(result);
    }
    m_start = start;
    for (const ComPtr<IBaseFilter>& f : downstreamFirst()) {
        const HRESULT hr = f->Run(m_start);
        if (FAILED(hr)) {
            stopLocked();
            return hr;
        }
        if (hr != S_OK)
            result = S_FALSE;
    }
    m_state = State_Running;
    KESTRA_TRACE(
        "graph", "running from %lld: 0x%08x", static_cast<long long>(start), static_cast<unsigned>(result));
    return result;
}

HRESULT CFilterGraph::stopLocked()
{
    {
        std::lock_guard lock(m_eventLock);
        // Cleared before the filters stop, so an EC_COMPLETE raised while they stop is dropped by
        // Notify.
        m_streaming = false;
    }
    HRESULT result = S_OK;
    // Every filter is told to stop even after a failure; the first failure is the one returned.
    for (const ComPtr<IBaseFilter>& f : downstreamFirst()) {
        const HRESULT hr = f->Stop();
        if (FAILED(hr) && SUCCEEDED(result))
            result = hr;
    }
    m_state = State_Stopped;
    m_pausedStreamTime = 0;
    KESTRA_TRACE("graph", "stopped: 0x%08x", static_cast<unsigned>(result));
    return result;
}

// Paused or stopped returns the frozen value. Running returns clock time minus m_start, clamped at
// zero: with m_start 1,000,000 and the clock at 999,000, still within the run delay, this gives 0.
REFERENCE_TIME CFilterGraph::streamTimeLocked() const
{
    if (m_state != State_Running || !m_clock)
        return m_pausedStreamTime;
    REFERENCE_TIME now = 0;
    m_clock->GetTime(&now);
    return std::max<REFERENCE_TIME>(0, now - m_start);
}

HRESULT CFilterGraph::Run()
{
    std::lock_guard lock(m_graphLock);
    if (m_state == State_Stopped) {
        // The clock is chosen while pausing; the start time is read from it after.
        RETURN_IF_FAILED(pauseLocked());
    }
    REFERENCE_TIME start = 0;
    if (m_clock) {
        REFERENCE_TIME now = 0;
        m_clock->GetTime(&now);
        // Start is chosen so stream time picks up where it paused. Paused at 5,000,000 with the
        // clock at 80,000,000 gives start 75,100,000; at 80,100,000 stream time is 5,000,000
        // again. Without a clock the start is 0.
        start = now + kRunDelay - m_pausedStreamTime;
    }
    return runLocked(start);
}

// The caller's start time is used as it is, with no run delay added.
HRESULT CFilterGraph::Run(REFERENCE_TIME start)
{
    std::lock_guard lock(m_graphLock);
    return runLocked(start);
}

HRESULT CFilterGraph::Pause()
{
    std::lock_guard lock(m_graphLock);
    return pauseLocked();
}

HRESULT CFilterGraph::Stop()
{
    std::lock_guard lock(m_graphLock);
    return stopLocked();
}

HRESULT CFilterGraph::StopWhenReady()
{
    // Paused, every filter cues its data (a renderer shows its first sample), then stops.
    std::lock_guard lock(m_graphLock);
    RETURN_IF_FAILED(pauseLocked());
    FILTER_STATE state;
    // Waits without a deadline for every filter to finish pausing; the state result is not used,
    // and the graph stops either way.
    getStateLocked(INFINITE, &state);
    return stopLocked();
}

HRESULT CFilterGraph::getStateLocked(DWORD msTimeout, FILTER_STATE* state)
{
    // INFINITE maps to -1, so DeadlineAfter sets no deadline.
    const auto deadline = DeadlineAfter(msTimeout == INFINITE ? -1 : static_cast<LONG>(msTimeout));
    HRESULT result = S_OK;
    for (const Entry& e : m_filters) {
        DWORD remaining = INFINITE;
        // One deadline is shared by all filters, each getting only what is left. With 100 ms and a
        // first filter taking 70 ms, the next gets about 30, and 0 once the deadline has passed.
        if (deadline != Clock::time_point::max()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            remaining = static_cast<DWORD>(std::max<long long>(0, left.count()));
        }
        FILTER_STATE filterState = State_Stopped;
        const HRESULT hr = e.filter->GetState(remaining, &filterState);
        // The first filter that fails ends the query; the graph's own state is still reported.
        if (FAILED(hr)) {
            *state = m_state;
            return hr;
        }
        // VFW_S_STATE_INTERMEDIATE outranks VFW_S_CANT_CUE. The state reported is always the
        // graph's m_state, not the filters'.
        if (hr == VFW_S_STATE_INTERMEDIATE)
            result = VFW_S_STATE_INTERMEDIATE;
        else if (hr == VFW_S_CANT_CUE && result == S_OK)
            result = VFW_S_CANT_CUE;
    }
    *state = m_state;
    return result;
}

HRESULT CFilterGraph::GetState(LONG msTimeout, OAFilterState* state)
{
    if (!state)
        return E_POINTER;
    std::lock_guard lock(m_graphLock);
    FILTER_STATE filterState = State_Stopped;
    // A negative timeout waits without a deadline.
    const HRESULT hr = getStateLocked(msTimeout < 0 ? INFINITE : static_cast<DWORD>(msTimeout), &filterState);
    *state = static_cast<OAFilterState>(filterState);
    return hr;
}

HRESULT CFilterGraph::GetState(DWORD msTimeout, FILTER_STATE* state)
{
    if (!state)
        return E_POINTER;
    std::lock_guard lock(m_graphLock);
    return getStateLocked(msTimeout, state);
}

HRESULT CFilterGraph::GetClassID(CLSID* clsid)
{
    if (!clsid)
        return E_POINTER;
    *clsid = CLSID_FilterGraph;
    return S_OK;
}

HRESULT CFilterGraph::SetSyncSource(IReferenceClock* clock)
{
    std::lock_guard lock(m_graphLock);
    // The clock can change only while the graph is stopped.
    if (m_state != State_Stopped)
        return VFW_E_NOT_STOPPED;
    // A null clock is accepted, and m_clockChosen then keeps pauses from choosing a default. Run
    // starts at 0 and stream time stays frozen.
    m_clock = ComPtr<IReferenceClock>(clock);
    m_clockChosen = true;
    HRESULT result = S_OK;
    for (const Entry& e : m_filters) {
        // Every filter gets the clock even if one refuses it. The first failure is returned, but
        // the graph keeps the clock.
        const HRESULT hr = e.filter->SetSyncSource(clock);
        if (FAILED(hr) && SUCCEEDED(result))
            result = hr;
    }
    return result;
}

HRESULT CFilterGraph::GetSyncSource(IReferenceClock** clock)
{
    if (!clock)
        return E_POINTER;
    std::lock_guard lock(m_graphLock);
    *clock = m_clock.Get();
    if (*clock)
        (*clock)->AddRef();
    return S_OK;
}

// ---------------------------------------------------------------------------
// Events

void CFilterGraph::queueEvent(const Event& event)
{
    // The window target is copied under the lock and the message is posted after it is released.
    HWND window = nullptr;
    LONG message = 0;
    LONG_PTR instance = 0;
    {
        std::lock_guard lock(m_eventLock);
        m_events.push_back(event);
        // Set while the queue is not empty; GetEvent and WaitForCompletion reset it when they take
        // the last event.
        m_eventsPending.Set();
        // With AM_MEDIAEVENT_NONOTIFY the event is still queued and the handle set; only the
        // window message is left out.
        if (!(m_notifyFlags & AM_MEDIAEVENT_NONOTIFY)) {
            window = m_notifyWindow;
            message = m_notifyMessage;
            instance = m_notifyInstance;
        }
    }
    m_eventArrived.notify_all();
    if (window)
        PostMessage(window, static_cast<UINT>(message), 0, instance);
}

HRESULT CFilterGraph::Notify(LONG eventCode, LONG_PTR param1, LONG_PTR param2)
{
    KESTRA_TRACE("graph", "event %d (%lld)", static_cast<int>(eventCode), static_cast<long long>(param1));
    // With two renderers, the first EC_COMPLETE brings the count to 1 and is swallowed. The second
    // reaches 2 and is queued, and any further one in the same run is dropped. With no renderers,
    // the first one is queued.
    if (eventCode == EC_COMPLETE) {
        // One EC_COMPLETE per run, after the last renderer has finished; a
        // late one from a stopped graph is dropped.
        std::lock_guard lock(m_eventLock);
        // With default handling cancelled, every renderer's EC_COMPLETE is queued as sent, with
        // its own param2.
        if (m_defaultComplete) {
            if (!m_streaming || m_completeQueued || ++m_renderersCompleted < m_renderersToComplete)
                return S_OK;
            m_completeQueued = true;
            param2 = 0; // the graph's completion, not one filter's
        }
    }
    queueEvent({ eventCode, param1, param2 });
    return S_OK;
}

HRESULT CFilterGraph::GetEvent(LONG* eventCode, LONG_PTR* param1, LONG_PTR* param2, LONG msTimeout)
{
    if (!eventCode || !param1 || !param2)
        return E_POINTER;
    std::unique_lock lock(m_eventLock);
    // The predicate guards against spurious wake-ups. On timeout the outputs are zeroed and
    // E_ABORT is returned; a timeout of 0 only checks the queue.
    if (!m_eventArrived.wait_until(lock, DeadlineAfter(msTimeout), [&] { return !m_events.empty(); })) {
        *eventCode = 0;
        *param1 = *param2 = 0;
        return E_ABORT;
    }
    // Events come out in the order they were queued.
    const Event e = m_events.front();
    m_events.pop_front();
    if (m_events.empty())
        m_eventsPending.Reset();
    *eventCode = e.code;
    *param1 = e.param1;
    *param2 = e.param2;
    return S_OK;
}

HRESULT CFilterGraph::WaitForCompletion(LONG msTimeout, LONG* eventCode)
{
    if (!eventCode)
        return E_POINTER;
    *eventCode = 0;
    // Completion, user abort and error abort all end the wait.
    auto isEnd = [](const Event& e) {
        return e.code == EC_COMPLETE || e.code == EC_USERABORT || e.code == EC_ERRORABORT;
    };
    std::unique_lock lock(m_eventLock);
    if (!m_eventArrived.wait_until(lock, DeadlineAfter(msTimeout),
            [&] { return std::any_of(m_events.begin(), m_events.end(), isEnd); }))
        return E_ABORT;
    // Only the earliest end event is taken out; the other events stay queued in order for
    // GetEvent.
    auto it = std::find_if(m_events.begin(), m_events.end(), isEnd);
    *eventCode = it->code;
    m_events.erase(it);
    if (m_events.empty())
        m_eventsPending.Reset();
    return S_OK;
}

HRESULT CFilterGraph::GetEventHandle(OAEVENT* event)
{
    if (!event)
        return E_POINTER;
    // A manual-reset CAMEvent, set while events wait to be taken; valid as long as the graph.
    *event = reinterpret_cast<OAEVENT>(&m_eventsPending);
    return S_OK;
}

HRESULT CFilterGraph::CancelDefaultHandling(LONG eventCode)
{
    // Only EC_COMPLETE handling can be switched; any other code is E_INVALIDARG.
    if (eventCode != EC_COMPLETE)
        return E_INVALIDARG;
    std::lock_guard lock(m_eventLock);
    m_defaultComplete = false;
    return S_OK;
}

HRESULT CFilterGraph::RestoreDefaultHandling(LONG eventCode)
{
    if (eventCode != EC_COMPLETE)
        return E_INVALIDARG;
    std::lock_guard lock(m_eventLock);
    m_defaultComplete = true;
    return S_OK;
}

HRESULT CFilterGraph::SetNotifyFlags(LONG flags)
{
    // Any bit besides AM_MEDIAEVENT_NONOTIFY is rejected.
    if (flags & ~AM_MEDIAEVENT_NONOTIFY)
        return E_INVALIDARG;
    std::lock_guard lock(m_eventLock);
    m_notifyFlags = flags;
    return S_OK;
}

HRESULT CFilterGraph::GetNotifyFlags(LONG* flags)
{
    if (!flags)
        return E_POINTER;
    std::lock_guard lock(m_eventLock);
    *flags = m_notifyFlags;
    return S_OK;
}

HRESULT CFilterGraph::FreeEventParams(LONG, LONG_PTR, LONG_PTR)
{
    // None of the engine's events carries allocated parameters.
    return S_OK;
}

HRESULT CFilterGraph::SetNotifyWindow(OAHWND window, LONG message, LONG_PTR instanceData)
{
    size_t pending = 0;
    {
        std::lock_guard lock(m_eventLock);
        m_notifyWindow = window;
        m_notifyMessage = message;
        m_notifyInstance = instanceData;
        // Counted under the lock; with NONOTIFY set, no backlog is announced.
        pending = m_notifyFlags & AM_MEDIAEVENT_NONOTIFY ? 0 : m_events.size();
    }
    // Events queued before the window was set are announced now, one message each.
    for (size_t i = 0; window && i < pending; ++i)
        PostMessage(window, static_cast<UINT>(message), 0, instanceData);
    return S_OK;
}

// ---------------------------------------------------------------------------
// Seeking: passed to the renderers, which pass it upstream.

HRESULT CFilterGraph::GetCapabilities(DWORD* capabilities)
{
    if (!capabilities)
        return E_POINTER;
    std::lock_guard lock(m_graphLock);
    const auto seekers = rendererInterfaces<IMediaSeeking>();
    if (seekers.empty())
        return E_NOTIMPL;
    // Only capabilities every renderer reports survive, and a renderer that fails the query clears
    // them all. For example 0b1011 and 0b0011 give 0b0011.
    DWORD common = ~DWORD { 0 };
    for (const auto& s : seekers) {
        DWORD c = 0;
        if (SUCCEEDED(s->GetCapabilities(&c)))
            common &= c;
        else
            common = 0;
    }
    *capabilities = common;
    return S_OK;
}

HRESULT CFilterGraph::CheckCapabilities(DWORD* capabilities)
{
    if (!capabilities)
        return E_POINTER;
    DWORD have = 0;
    const HRESULT hr = GetCapabilities(&have);
    if (FAILED(hr)) {
        *capabilities = 0;
        return E_FAIL;
    }
    const DWORD wanted = *capabilities;
    *capabilities = wanted & have;
    // All wanted bits present gives S_OK. Some gives S_FALSE with *capabilities narrowed to them.
    // None gives E_FAIL. Wanted 0b0110 with 0b0011 available leaves 0b0010 and S_FALSE.
    return *capabilities == wanted ? S_OK : (*capabilities ? S_FALSE : E_FAIL);
}

HRESULT CFilterGraph::GetDuration(LONGLONG* duration)
{
    if (!duration)
        return E_POINTER;
    std::lock_guard lock(m_graphLock);
    HRESULT result = E_NOTIMPL;
    for (const auto& s : rendererInterfaces<IMediaSeeking>()) {
        LONGLONG d = 0;
        const HRESULT hr = s->GetDuration(&d);
        if (SUCCEEDED(hr)) {
            *duration = SUCCEEDED(result) ? std::max(*duration, d) : d;
            result = S_OK;
        } else if (result == E_NOTIMPL) {
            result = hr;
        }
    }
    return result;
}

HRESULT CFilterGraph::GetStopPosition(LONGLONG* stop)
{
    if (!stop)
        return E_POINTER;
    std::lock_guard lock(m_graphLock);
    return fromFirstRenderer<IMediaSeeking>([&](IMediaSeeking* s) { return s->GetStopPosition(stop); });
}

HRESULT CFilterGraph::GetCurrentPosition(LONGLONG* current)
{
    if (!current)
        return E_POINTER;
    std::lock_guard lock(m_graphLock);
    // A renderer that knows what it has played answers best; otherwise the
    // position follows the stream time since the last seek.
    if (fromFirstRenderer<IMediaSeeking>([&](IMediaSeeking* s) { return s->GetCurrentPosition(current); })
        == S_OK)
        return S_OK;
    *current = m_positionBase + streamTimeLocked();
    return S_OK;
}

HRESULT CFilterGraph::SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags)
{
    std::lock_guard lock(m_graphLock);
    if (rendererInterfaces<IMediaSeeking>().empty())
        return E_NOTIMPL;
    // A running graph pauses while its filters flush and restart, then runs
    // on with stream time starting again at zero.
    const FILTER_STATE before = m_state;
    // Only a running graph is paused here; a paused graph stays paused after the seek.
    if (before == State_Running)
        pauseLocked();
    // The count starts before the seek: a restarted stream may end before
    // the renderers' SetPositions have all returned.
    const bool seeks = current && (currentFlags & AM_SEEKING_PositioningBitsMask) != AM_SEEKING_NoPositioning;
    // Only a real position change restarts the count. A stopped graph gets its count at its next
    // pause.
    if (seeks && before != State_Stopped)
        startCompletionCount(static_cast<LONG>(renderers().size()));
    // Each renderer gets the positions as asked (a renderer may write back into them).
    const HRESULT result = toEveryRenderer<IMediaSeeking>([&](IMediaSeeking* s) {
        // Each renderer works on its own copies, so a value written back by one renderer reaches
        // neither the next renderer nor the caller.
        LONGLONG c = current ? *current : 0;
        LONGLONG st = stop ? *stop : 0;
        return s->SetPositions(current ? &c : nullptr, currentFlags, stop ? &st : nullptr, stopFlags);
    });
    if (SUCCEEDED(result)) {
        // An absolute seek sets the base to the new position. A relative one adds the offset to
        // the current position: base 10,000,000, stream time 20,000,000 and +5,000,000 give
        // 35,000,000.
        if (current && (currentFlags & AM_SEEKING_PositioningBitsMask) == AM_SEEKING_AbsolutePositioning)
            m_positionBase = *current;
        else if (current && (currentFlags & AM_SEEKING_PositioningBitsMask) == AM_SEEKING_RelativePositioning)
            m_positionBase += streamTimeLocked() + *current;
        // Stream time restarts at zero from the new base.
        m_pausedStreamTime = 0;
    }
    if (before == State_Running) {
        REFERENCE_TIME now = 0;
        if (m_clock)
            m_clock->GetTime(&now);
        // Restarts with only the run delay, since stream time starts again at zero. Run's result
        // is not passed on; the seek result is returned.
        runLocked(m_clock ? now + kRunDelay : 0);
    }
    return result;
}

HRESULT CFilterGraph::GetPositions(LONGLONG* current, LONGLONG* stop)
{
    // Each half takes the lock on its own, so the two values come from separate moments.
    if (current)
        RETURN_IF_FAILED(GetCurrentPosition(current));
    if (stop)
        RETURN_IF_FAILED(GetStopPosition(stop));
    return S_OK;
}

HRESULT CFilterGraph::GetAvailable(LONGLONG* earliest, LONGLONG* latest)
{
    std::lock_guard lock(m_graphLock);
    return fromFirstRenderer<IMediaSeeking>(
        [&](IMediaSeeking* s) { return s->GetAvailable(earliest, latest); });
}

HRESULT CFilterGraph::SetRate(double rate)
{
    std::lock_guard lock(m_graphLock);
    // The rate is not range-checked here; each renderer decides.
    return toEveryRenderer<IMediaSeeking>([&](IMediaSeeking* s) { return s->SetRate(rate); });
}

HRESULT CFilterGraph::GetRate(double* rate)
{
    if (!rate)
        return E_POINTER;
    std::lock_guard lock(m_graphLock);
    // With no renderer answering S_OK, the rate reads as normal speed and the call still succeeds.
    if (fromFirstRenderer<IMediaSeeking>([&](IMediaSeeking* s) { return s->GetRate(rate); }) != S_OK)
        *rate = 1.0;
    return S_OK;
}

HRESULT CFilterGraph::GetPreroll(LONGLONG* preroll)
{
    if (!preroll)
        return E_POINTER;
    std::lock_guard lock(m_graphLock);
    *preroll = 0;
    for (const auto& s : rendererInterfaces<IMediaSeeking>()) {
        LONGLONG p = 0;
        // The largest preroll wins; failing renderers are skipped, and with no renderers the
        // result is 0 with S_OK.
        if (SUCCEEDED(s->GetPreroll(&p)))
            *preroll = std::max(*preroll, p);
    }
    return S_OK;
}

// ---------------------------------------------------------------------------
// Volume: every filter that has a volume gets it.

HRESULT CFilterGraph::put_Volume(LONG volume)
{
    // Volume runs from -10000 (silence) up to 0 (full), in hundredths of a decibel as IBasicAudio
    // defines.
    if (volume < -10000 || volume > 0)
        return E_INVALIDARG;
    std::lock_guard lock(m_graphLock);
    return toEveryRenderer<IBasicAudio>([&](IBasicAudio* a) { return a->put_Volume(volume); });
}

HRESULT CFilterGraph::get_Volume(LONG* volume)
{
    if (!volume)
        return E_POINTER;
    std::lock_guard lock(m_graphLock);
    // The volume of the first renderer that answers S_OK; E_NOTIMPL if none does.
    return fromFirstRenderer<IBasicAudio>([&](IBasicAudio* a) { return a->get_Volume(volume); });
}

HRESULT CFilterGraph::put_Balance(LONG balance)
{
    // Balance runs from -10000 (left only) to 10000 (right only), with 0 as centre.
    if (balance < -10000 || balance > 10000)
        return E_INVALIDARG;
    std::lock_guard lock(m_graphLock);
    return toEveryRenderer<IBasicAudio>([&](IBasicAudio* a) { return a->put_Balance(balance); });
}

HRESULT CFilterGraph::get_Balance(LONG* balance)
{
    if (!balance)
        return E_POINTER;
    std::lock_guard lock(m_graphLock);
    return fromFirstRenderer<IBasicAudio>([&](IBasicAudio* a) { return a->get_Balance(balance); });
}
