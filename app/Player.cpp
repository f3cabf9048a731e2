/*
 * Owns one playback graph and the control, seeking and audio interfaces that Build takes from it.
 * Open always tears the previous graph down first. The range and volume fields outlive a graph,
 * and each change to them is pushed to the current graph when one exists.
 */
#include "app/Player.h"

#include "app/Messages.h"
#include "graph/GraphHelpers.h"
#include "graph/WaveformReader.h"
#include "platform/dshow/ClassRegistry.h"
#include "platform/dshow/MediaGuids.h"
#include "platform/dshow/filters/FileSystem.h"

namespace {

// How long Run waits for the running state.
constexpr DWORD kRunWaitMs = 50;

} // namespace

Player::~Player()
{
    Teardown();
}

HRESULT Player::Open(const std::string& path, HWND window, UINT message)
{
    // The range is reset here, so after a successful build ApplyPlayRange returns S_FALSE, and
    // that is what Open reports.
    Teardown();
    file = path;
    playStart = 0.0f;
    playEnd = -1.0f;
    notifyWindow = window;
    notifyMessage = message;
    return Build();
}

HRESULT Player::Build()
{
    RETURN_IF_FAILED(CoCreateInstance(
        CLSID_FilterGraph, nullptr, CLSCTX_ALL, IID_IGraphBuilder, reinterpret_cast<void**>(graph.GetAddressOf())));
    RETURN_IF_FAILED(graph->QueryInterface(IID_PPV_ARGS(control.GetAddressOf())));
    ComPtr<IMediaEventEx> events;
    if (FAILED(graph->QueryInterface(IID_PPV_ARGS(events.GetAddressOf()))))
        return E_NOINTERFACE;
    // The graph pointer travels as the events' instance data, so the handler can tell graphs
    // apart. Without a window, no notify target is registered at all.
    if (notifyWindow)
        RETURN_IF_FAILED(events->SetNotifyWindow(notifyWindow, notifyMessage, reinterpret_cast<LONG_PTR>(graph.Get())));
    RETURN_IF_FAILED(graph->QueryInterface(IID_PPV_ARGS(seeking.GetAddressOf())));
    RETURN_IF_FAILED(graph->QueryInterface(IID_PPV_ARGS(audio.GetAddressOf())));

    const std::wstring wide = WidePath(file);
    if (IsOggFile(file)) {
        ComPtr<IBaseFilter> source;
        RETURN_IF_FAILED(graph->AddSourceFilter(wide.c_str(), L"Source", source.GetAddressOf()));
        // A file the Ogg chain cannot play has no renderer: Build fails.
        RETURN_IF_FAILED(BuildOggChain(source.Get()));
    } else {
        RETURN_IF_FAILED(graph->RenderFile(wide.c_str(), nullptr));
    }
    // Reapplies the kept volume to the new graph; its result is ignored.
    SetVolume(volume);
    return ApplyPlayRange();
}

HRESULT Player::BuildOggChain(IBaseFilter* source)
{
    ComPtr<IBaseFilter> decoder;
    RETURN_IF_FAILED(AddOggDecoding(graph.Get(), source, decoder.GetAddressOf()));
    ComPtr<IPin> output;
    RETURN_IF_FAILED(GetFirstPin(decoder.Get(), PINDIR_OUTPUT, output.GetAddressOf()));
    return graph->Render(output.Get());
}

HRESULT Player::SetPlayRange(float start, float end)
{
    playStart = start;
    playEnd = end;
    return ApplyPlayRange();
}

HRESULT Player::ApplyPlayRange()
{
    if (playEnd < 0.0f)
        return S_FALSE;
    if (!seeking)
        return S_OK;
    // Seconds become 100-nanosecond units: a start of 1.5 s is 15,000,000 and an end of 4 s is
    // 40,000,000.
    LONGLONG current = static_cast<LONGLONG>(static_cast<double>(playStart) * 10000000.0);
    LONGLONG stop = static_cast<LONGLONG>(static_cast<double>(playEnd) * 10000000.0);
    return seeking->SetPositions(
        &current, AM_SEEKING_AbsolutePositioning, &stop, AM_SEEKING_AbsolutePositioning);
}

HRESULT Player::StopAndRewind()
{
    if (!control)
        return S_FALSE;
    control->Stop();
    // The graph is stopped before seeking is checked. Without a range, ApplyPlayRange returns
    // S_FALSE and no seek happens.
    if (!seeking)
        return E_FAIL;
    return ApplyPlayRange();
}

HRESULT Player::Run()
{
    if (!control)
        return E_UNEXPECTED;
    RETURN_IF_FAILED(control->Run());
    OAFilterState state;
    const HRESULT hr = control->GetState(kRunWaitMs, &state);
    // Posted whatever GetState reported, including a state still changing when the wait ran out.
    if (notifyWindow)
        PostMessage(notifyWindow, UM_PLAYBACK_STARTED, reinterpret_cast<WPARAM>(graph.Get()), 0);
    return hr;
}

HRESULT Player::Pause()
{
    return control ? control->Pause() : E_UNEXPECTED;
}

HRESULT Player::SetVolume(int decibels)
{
    volume = decibels;
    if (!audio)
        return S_FALSE;
    // put_Volume takes hundredths of a decibel, so -6 dB becomes -600.
    return audio->put_Volume(decibels * 100);
}

void Player::Teardown()
{
    if (control)
        StopAndRewind();
    // The interfaces taken from the graph are released before the graph itself.
    audio.Reset();
    seeking.Reset();
    control.Reset();
    graph.Reset();
}
