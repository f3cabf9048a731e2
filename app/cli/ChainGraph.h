// ChainGraph: a straight chain of filters in a filter graph (CFilterGraph),
// run the way the recorder runs its own graphs: filters[0] → filters[1] →
// ... → filters[n-1], each filter's first output pin connected directly to
// the next one's first input pin, without a reference clock (as fast as the
// source delivers). The graph manager changes the states of the filters in
// the one order it always uses (downstream first), so the command line and
// the encoder and writer tests drive the filters exactly as a recording does.
//
// Streaming failures reach the owner as the graph's events: the filter that
// fails reports EC_ERRORABORT with its HRESULT (see CBaseFilter), and
// waitForEnd() hands that HRESULT over; EC_COMPLETE, once every renderer has
// had the end of the stream, is a success.
//
// A chain may also start from a file, decoded as the recorder plays one:
// addFile() puts the file's asynchronous source into the graph and decode()
// connects it to filters[0] through the decoders the filter registry picks
// (intelligent connect: the FFmpeg decoder, or the Ogg splitter and the
// Vorbis decoder); connect() then adds and connects the filters appended
// since.
//
// The graph holds the filters; destroying the chain stops the graph and
// breaks its connections. Call from one thread (the application's).
#pragma once

#include "platform/com/ComPtr.h"
#include "platform/dshow/Interfaces.h"

#include <filesystem>
#include <vector>

namespace kestra::cli {

class ChainGraph {
public:
    explicit ChainGraph(std::vector<IBaseFilter*> filters);
    ~ChainGraph();
    ChainGraph(const ChainGraph&) = delete;
    ChainGraph& operator=(const ChainGraph&) = delete;

    // Creates the graph and adds the file's source; the file's own failure
    // (not found, no access) when it cannot be opened.
    HRESULT addFile(const std::filesystem::path& file);
    // After addFile(): adds filters[0] and connects the file's source to it.
    HRESULT decode();
    // Another filter behind the last one, before connect().
    void append(IBaseFilter* filter) { m_filters.push_back(filter); }
    // Adds the filters (those not in the graph yet) and connects them.
    HRESULT connect();
    HRESULT run();
    HRESULT stop();

    // Waits up to `timeoutMs` for the end of the run: S_OK on EC_COMPLETE,
    // the reported HRESULT on EC_ERRORABORT, E_ABORT on EC_USERABORT,
    // VFW_E_TIMEOUT when neither came in time.
    HRESULT waitForEnd(long timeoutMs);
    // The failure a filter reported on its streaming thread (EC_ERRORABORT),
    // without waiting; S_OK when none was reported so far.
    HRESULT reportedError();

    IGraphBuilder* graph() const { return m_graph.Get(); }

private:
    HRESULT create();
    // Takes the events queued until `timeoutMs` has passed or an end came.
    HRESULT takeEvents(long timeoutMs, bool* ended);

    std::vector<IBaseFilter*> m_filters;
    ComPtr<IGraphBuilder> m_graph;
    ComPtr<IBaseFilter> m_source; // the file's, after addFile()
    size_t m_added = 0; // filters[0..m_added) are in the graph and connected
    HRESULT m_error = S_OK; // the first EC_ERRORABORT taken
};

} // namespace kestra::cli
