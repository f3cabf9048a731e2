/*
 * Builds the test player's graph for one file and drives it until it ends. The constructor
 * registers the decoder services and the PCM sink, then creates the filter graph and takes its
 * control, event and seeking interfaces. It clears the sync source, renders the file and keeps the
 * sink only when rendering succeeded. RunToEnd starts the graph and hands over to WaitForEnd,
 * which drains graph events until a completion or an abort arrives or GetEvent fails.
 */
#include "tests/platform/codecs/DecodingGraph.h"

#include "platform/codecs/DecoderServices.h"
#include "platform/dshow/ClassRegistry.h"
#include "platform/dshow/PinList.h"
#include "platform/dshow/filters/FileSystem.h"

namespace kestra::codecs::test {

DecodingGraph::DecodingGraph(const std::filesystem::path& path)
{
    // Registration comes before the graph is created so that RenderFile can find both the decoder
    // and the sink.
    RegisterDecoderServices();
    kestra::test::RegisterPcmSink();
    // On failure graph_ and every interface stay null and rendered_ keeps its E_FAIL default, so
    // only Rendered() may then be used.
    if (FAILED(CoCreateInstance(
            CLSID_FilterGraph, nullptr, CLSCTX_ALL, IID_PPV_ARGS(graph_.GetAddressOf()))))
        return;
    graph_->QueryInterface(IID_PPV_ARGS(control_.GetAddressOf()));
    graph_->QueryInterface(IID_PPV_ARGS(events_.GetAddressOf()));
    graph_->QueryInterface(IID_PPV_ARGS(seeking_.GetAddressOf()));
    // With no sync source the graph runs without a clock.
    ComPtr<IMediaFilter> filter;
    if (SUCCEEDED(graph_->QueryInterface(IID_PPV_ARGS(filter.GetAddressOf()))))
        filter->SetSyncSource(nullptr);
    rendered_ = graph_->RenderFile(WidePath(path.string()).c_str(), nullptr);
    // LastPcmSink gives the most recently constructed sink, which is the one RenderFile just put
    // in the graph.
    if (SUCCEEDED(rendered_))
        sink_ = kestra::test::LastPcmSink();
}

ComPtr<IMediaSeeking> DecodingGraph::DecoderSeeking() const
{
    ComPtr<IBaseFilter> decoder;
    ComPtr<IMediaSeeking> seeking;
    // Each pass releases what seeking held before querying, so the result comes from the last
    // output pin asked. A missing decoder leaves it null.
    if (SUCCEEDED(graph_->FindFilterByName(L"FFmpeg Audio Decoder", decoder.GetAddressOf())))
        for (const ComPtr<IPin>& pin : PinsOf(decoder.Get(), PINDIR_OUTPUT))
            pin->QueryInterface(IID_PPV_ARGS(seeking.ReleaseAndGetAddressOf()));
    return seeking;
}

const WAVEFORMATEX& DecodingGraph::Format() const
{
    // Requires a successful render, since sink_ is dereferenced. The sink's CheckMediaType only
    // accepts FORMAT_WaveFormatEx blocks of at least 18 bytes, so the whole header is there to
    // read.
    return *reinterpret_cast<const WAVEFORMATEX*>(sink_->Type().Format());
}

LONG DecodingGraph::RunToEnd(HRESULT* error, LONG timeoutMs)
{
    // A failed Run returns 0, the same value as a timeout.
    if (FAILED(control_->Run()))
        return 0;
    return WaitForEnd(error, timeoutMs);
}

LONG DecodingGraph::WaitForEnd(HRESULT* error, LONG timeoutMs)
{
    LONG code = 0;
    LONG_PTR param1 = 0, param2 = 0;
    // Every event taken is freed, and events other than completion and abort are skipped. For
    // example, EC_ERRORABORT with param1 VFW_E_FILE_TOO_SHORT returns EC_ERRORABORT and stores
    // VFW_E_FILE_TOO_SHORT in *error.
    while (SUCCEEDED(events_->GetEvent(&code, &param1, &param2, timeoutMs))) {
        events_->FreeEventParams(code, param1, param2);
        if (code == EC_COMPLETE || code == EC_ERRORABORT) {
            if (error)
                *error = code == EC_ERRORABORT ? static_cast<HRESULT>(param1) : S_OK;
            return code;
        }
    }
    // Reached when GetEvent fails, for example when nothing arrives within timeoutMs.
    return 0;
}

} // namespace kestra::codecs::test
