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
// The graph holds the filters; destroying the chain stops the graph and
// breaks its connections. Call from one thread (the application's).
#pragma once

#include "app/cli/PcmWavReader.h"
#include "platform/com/ComPtr.h"
#include "platform/dshow/Interfaces.h"

#include <functional>
#include <span>
#include <string>
#include <vector>

namespace kestra::cli {

class ChainGraph {
public:
    explicit ChainGraph(std::vector<IBaseFilter*> filters);
    ~ChainGraph();
    ChainGraph(const ChainGraph&) = delete;
    ChainGraph& operator=(const ChainGraph&) = delete;

    // Adds the filters to a new graph and connects them.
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
    // Takes the events queued until `timeoutMs` has passed or an end came.
    HRESULT takeEvents(long timeoutMs, bool* ended);

    std::vector<IBaseFilter*> m_filters;
    ComPtr<IGraphBuilder> m_graph;
    HRESULT m_error = S_OK; // the first EC_ERRORABORT taken
};

// What went wrong in a run of a PCM file through a chain: the step and the
// HRESULT.
struct ChainFailure {
    std::string step; // "connect", "configure", "start", "read", "stream", "finish", "interrupted"
    HRESULT hr = S_OK;
};

// Runs the audio of a 16-bit PCM WAV file through `chain` the way a recording
// feeds its format's chain: PcmPushSource → chain[0] → ... → chain[n-1]. The
// source's thread pushes the whole file as fast as the filters take it, end
// of stream follows, and the run ends when the graph reports completion;
// then the graph stops. `configure`, when given, runs once the chain is
// connected and before it starts (filters set up on their connected pins).
// `progress` is called on the caller's thread about ten times a second with
// the frames delivered so far; returning false stops the graph at once (step
// "interrupted", E_ABORT). Returns S_OK, or the failure.
HRESULT runPcmFileThroughChain(PcmWavReader& reader, std::span<IBaseFilter* const> chain,
    ChainFailure* failure, const std::function<HRESULT()>& configure = {},
    const std::function<bool(uint64_t frames)>& progress = {});

} // namespace kestra::cli
