// The playback graph for Ogg files as the recorder builds it, in a real
// filter graph: file source → Ogg splitter → one Vorbis decoder and one PCM
// sink per output pin of the splitter.
#pragma once

#include "filters/OggSplitter.h"
#include "filters/VorbisDec.h"
#include "tests/support/PcmSink.h"

#include <filesystem>
#include <vector>

struct OggPlaybackOptions {
    bool floatOutput = true;
    bool enableAllStreams = false;
    bool keepSamples = true;
};

class OggPlaybackGraph {
public:
    OggPlaybackGraph() = default;
    OggPlaybackGraph(const OggPlaybackGraph&) = delete;
    OggPlaybackGraph& operator=(const OggPlaybackGraph&) = delete;
    ~OggPlaybackGraph();

    // Adds the source and the splitter and connects everything: the first failure.
    HRESULT Build(const std::filesystem::path& file, const OggPlaybackOptions& options = {});
    // Only the source and the splitter, connected: the splitter's pins are the caller's to connect.
    HRESULT BuildSplitter(const std::filesystem::path& file, bool enableAllStreams = false);
    // Drops the events of an earlier run, then runs.
    HRESULT Run();
    HRESULT Stop();
    // The graph's completion event code, or 0 when none came within `ms`.
    LONG WaitForCompletion(LONG ms);

    ComPtr<IGraphBuilder> graph;
    ComPtr<COggSplitter> splitter;
    std::vector<ComPtr<CVorbisDec>> decoders;
    std::vector<ComPtr<kestra::test::PcmSink>> sinks;
};

struct DecodedOgg {
    HRESULT built = E_FAIL;
    LONG completion = 0; // EC_COMPLETE when the graph finished
    std::vector<std::vector<float>> pcm; // of the first stream, per channel
    std::vector<std::pair<REFERENCE_TIME, int64_t>> stamps;
};

// Plays the file through the graph to its end (at most 60 s).
DecodedOgg DecodeOggFile(const std::filesystem::path& file, const OggPlaybackOptions& options = {});
