// The player's graph for a file in the decoding tests: RenderFile into the
// PCM sink (registered above the audio renderer), run without a clock until
// the graph completes or aborts.
#pragma once

#include "platform/com/ComPtr.h"
#include "platform/dshow/Interfaces.h"
#include "platform/dshow/WaveFormat.h"
#include "tests/support/PcmSink.h"

#include <filesystem>

namespace kestra::codecs::test {

using kestra::test::PcmSink;

class DecodingGraph {
public:
    // Registers the decoder and the sink, and renders `path`.
    explicit DecodingGraph(const std::filesystem::path& path);

    HRESULT Rendered() const { return rendered_; }
    IGraphBuilder* Graph() const { return graph_.Get(); }
    IMediaSeeking* Seeking() const { return seeking_.Get(); }
    IMediaControl* Control() const { return control_.Get(); }
    // The decoder filter's own positions, on its output pin (the graph's
    // current position follows the stream time from the position asked for).
    ComPtr<IMediaSeeking> DecoderSeeking() const;
    // The sink RenderFile put in the graph; null when rendering failed.
    PcmSink* Sink() const { return sink_; }
    const WAVEFORMATEX& Format() const;

    // Runs until the next EC_COMPLETE or EC_ERRORABORT (or the timeout: 0) and
    // returns its code; *error gets EC_ERRORABORT's result.
    LONG RunToEnd(HRESULT* error = nullptr, LONG timeoutMs = 30000);
    // Waits for the next completion or abort event without changing state.
    LONG WaitForEnd(HRESULT* error = nullptr, LONG timeoutMs = 30000);

private:
    ComPtr<IGraphBuilder> graph_;
    ComPtr<IMediaControl> control_;
    ComPtr<IMediaEventEx> events_;
    ComPtr<IMediaSeeking> seeking_;
    HRESULT rendered_ = E_FAIL;
    PcmSink* sink_ = nullptr;
};

} // namespace kestra::codecs::test
