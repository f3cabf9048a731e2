// Player: the playback graph of one file, played whole or over a range.
//
//   Ogg files (IsOggFile): "Source" (asynchronous file source) → "Splitter"
//       (Ogg splitter) → "Decoder" (Vorbis decoder) → the default audio
//       renderer, added by rendering the decoder's output;
//   other files: whatever the graph's own rendering of the file builds
//       (FFmpeg's decoder → the default audio renderer).
//
// The range is set with the graph's seeking (start and stop position), so
// the renderer ends the stream, and the graph reports completion, at the
// range's end. Graph events go to the notify window as the notify message
// with the graph as instance data; Run also posts UM_PLAYBACK_STARTED with
// the graph as wParam. The volume (decibels, 0 or below) is kept across
// files and applied to every new graph.
//
// Used on the GUI thread only; the graph streams on its source threads.
#pragma once

#include "platform/com/ComPtr.h"
#include "platform/com/MessageTarget.h"
#include "platform/dshow/Interfaces.h"

#include <string>

class Player {
public:
    Player() = default;
    ~Player();
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    // Tears down a previous graph, then builds one for `path` (UTF-8) with
    // the range cleared (the whole file). The first failure is returned; what
    // was built stays until Teardown.
    HRESULT Open(const std::string& path, HWND notifyWindow, UINT notifyMessage);
    bool HasGraph() const { return graph != nullptr; }
    IGraphBuilder* Graph() const { return graph.Get(); }

    // The play range in seconds, applied to the graph at once.
    HRESULT SetPlayRange(float start, float end);
    // Stops the graph and seeks to the range's start again.
    HRESULT StopAndRewind();
    // Runs (waits up to 50 ms for the state) and posts UM_PLAYBACK_STARTED.
    HRESULT Run();
    HRESULT Pause();
    // Decibels, 0 or below; S_FALSE without a graph (kept for the next one).
    HRESULT SetVolume(int decibels);
    int Volume() const { return volume; }
    // Stops and rewinds, then releases the graph.
    void Teardown();

private:
    HRESULT Build();
    HRESULT BuildOggChain(IBaseFilter* source);
    HRESULT ApplyPlayRange();

    ComPtr<IGraphBuilder> graph;
    ComPtr<IMediaControl> control;
    ComPtr<IMediaSeeking> seeking;
    ComPtr<IBasicAudio> audio;
    HWND notifyWindow = nullptr;
    std::string file;
    float playStart = 0.0f;
    float playEnd = -1.0f; // below 0: no range set
    UINT notifyMessage = 0;
    int volume = 0;
};
