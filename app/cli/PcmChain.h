// Runs the audio of a 16-bit PCM WAV file through a chain of filters, the way
// a recording feeds its format's chain: PcmPushSource → chain[0] → ... →
// chain[n-1], each filter's output pin connected to the next one's input pin.
// The filters are started, the whole file is pushed as fast as they take it,
// end of stream follows, and the filters are stopped (upstream first, so that
// writers still reach their sinks when they finish their files) and
// disconnected again.
//
// The caller creates and configures the filters (settings, file names). Call
// from one thread; the pushing happens on it.
#pragma once

#include "app/cli/PcmWavReader.h"
#include "platform/dshow/Interfaces.h"

#include "platform/com/ComPtr.h"

#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace kestra::cli {

// A straight chain of filters driven without a graph manager: connects each
// filter's first output pin to the next one's first input pin, starts them
// downstream first and stops them upstream first. Stops and disconnects on
// destruction, so that the connected pins, which hold each other, let their
// filters go. The filters must outlive the chain.
class FilterChain {
public:
    explicit FilterChain(std::vector<IBaseFilter*> filters);
    ~FilterChain();
    FilterChain(const FilterChain&) = delete;
    FilterChain& operator=(const FilterChain&) = delete;

    HRESULT connect();
    HRESULT run();
    // Every filter is stopped; returns the first failure.
    HRESULT stop();

private:
    std::vector<IBaseFilter*> m_filters;
    std::vector<std::pair<ComPtr<IPin>, ComPtr<IPin>>> m_connections;
};

// Returns S_OK, or the first failure with a description in `error`.
// `configure`, when given, runs once the chain is connected and before it
// starts, for filters that are set up on their connected pins.
HRESULT runPcmFileThroughChain(PcmWavReader& reader, std::span<IBaseFilter* const> chain, std::string* error,
    const std::function<HRESULT()>& configure = {});

} // namespace kestra::cli
