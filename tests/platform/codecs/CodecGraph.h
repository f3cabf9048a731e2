// Test support for the codec services: PCM pushed through a real filter
// graph into a file, and the reference tool's view of that file.
#pragma once

#include "platform/com/ComPtr.h"
#include "platform/dshow/Interfaces.h"
#include "platform/dshow/WaveFormat.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace kestra::test {

// What happened to a graph run.
struct GraphRun {
    HRESULT connect = E_FAIL; // the last connection's result
    HRESULT run = E_FAIL;
    bool pushedAll = false; // the source handed out every frame
    LONG completion = 0; // the event WaitForCompletion ended with (EC_COMPLETE, EC_ERRORABORT, ...)
    std::vector<std::pair<LONG, LONG_PTR>> events; // the others before the stop: code, first parameter
    HRESULT stop = E_FAIL;
};

// A filter graph manager holding a PCM push source ("PCM Source") and the
// filters of `chain` in order, each added under its name and connected from
// the one before with the graph's Connect. run() runs the graph, has the
// source push `frames` frames of a 440 Hz tone from its streaming thread,
// then either ends the stream and waits for completion, or (endOfStream
// false) holds the source once it is out of audio, or once it has stopped
// delivering, and stops the graph without an end of stream.
class PcmGraph {
public:
    PcmGraph(const WAVEFORMATEX& format, std::vector<std::pair<IBaseFilter*, std::wstring>> chain);
    ~PcmGraph();

    GraphRun run(size_t frames, bool endOfStream = true);
    IGraphBuilder* graph() const { return m_graph.Get(); }

private:
    // The source's fill, on its streaming thread.
    size_t fill(uint8_t* buffer, size_t size);

    WAVEFORMATEX m_format;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<uint8_t> m_samples; // with m_mutex
    size_t m_offset = 0; // with m_mutex
    bool m_holdAtEnd = false; // with m_mutex: no end of stream, the source waits for the stop
    std::chrono::steady_clock::time_point m_lastFill; // with m_mutex
    ComPtr<IGraphBuilder> m_graph;
    ComPtr<IBaseFilter> m_source;
    std::vector<std::pair<IBaseFilter*, std::wstring>> m_chain;
};

// A File Writer (through the class registry) writing to path.
ComPtr<IBaseFilter> newFileWriter(const std::filesystem::path& path);

// A fresh path in the temporary folder, removed when the object goes.
class ScratchPath {
public:
    explicit ScratchPath(const std::string& name);
    ~ScratchPath();
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// What ffprobe reads from a file's first audio stream; codec empty when it
// cannot read the file.
struct ProbedAudio {
    std::string codec;
    int sampleRate = 0;
    int channels = 0;
    double duration = 0; // seconds, as the container says (or ffprobe estimates)
    double decodedSeconds = 0; // the samples decoded, over the sample rate
    int64_t bitRate = 0; // of the stream, when the file says
};
ProbedAudio ffprobe(const std::filesystem::path& path);

} // namespace kestra::test
