/*
 * Builds a capture graph from the stored settings for one of four output formats, runs and pauses
 * it, and ends a recording by draining the capture stream before stopping. The owner sets the
 * output with SetOutput and the public format fields, then calls Build, Run, Pause or Stop. It
 * calls HandleEvents on each notify message, and Teardown at the end; the destructor also calls
 * Teardown. Build keeps the graph, its control, the capture source, the file's writer and the
 * preview filters for the drain. chainFailed and drainFailure carry failures between HandleEvents,
 * StopAfterFailure and Stop.
 */
#include "graph/Recorder.h"

#include "filters/IMP3AudioEncProperties.h"
#include "filters/Mp3EncFilter.h"
#include "filters/OggMux.h"
#include "filters/VorbisEnc.h"
#include "filters/VorbisFormatBlock.h"
#include "filters/WavDestFilter.h"
#include "graph/CaptureDeviceList.h"
#include "graph/CompressorList.h"
#include "graph/GraphHelpers.h"
#include "platform/audio/Sources.h"
#include "platform/dshow/ClassRegistry.h"
#include "platform/dshow/MediaGuids.h"
#include "platform/dshow/MediaType.h"
#include "platform/dshow/WaveFormat.h"
#include "platform/dshow/filters/FileSystem.h"
#include "settings/SettingsStore.h"
#include "wm/WmaWriterSettings.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace {

template <typename Interface>
HRESULT createInstance(const CLSID& clsid, Interface** out)
{
    return CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_PPV_ARGS(out));
}

// Build accepts any format from kWma to kWav, and with the codes 200 to 203 that range holds
// exactly these four.
constexpr int kWma = static_cast<int>(FormatCode::Wma);
constexpr int kMp3 = static_cast<int>(FormatCode::Mp3);
constexpr int kOgg = static_cast<int>(FormatCode::Ogg);
constexpr int kWav = static_cast<int>(FormatCode::Wav);

DWORD currentDevice()
{
    // Starts at 0, so the index is 0 unless the store writes one.
    DWORD device = 0;
    SettingsStore().readCurrentDevice(device);
    return device;
}

// The configuration of the filter's first output pin and its current format.
HRESULT outputFormat(IBaseFilter* filter, ComPtr<IAMStreamConfig>* config, CMediaType* format)
{
    ComPtr<IPin> pin;
    RETURN_IF_FAILED(GetFirstPin(filter, PINDIR_OUTPUT, pin.GetAddressOf()));
    // GetFirstPin gives S_FALSE and no pin for a filter without outputs, which passes
    // RETURN_IF_FAILED; this null check catches that case.
    if (!pin || FAILED(pin.As(config)))
        return E_UNEXPECTED;
    AM_MEDIA_TYPE* type = nullptr;
    RETURN_IF_FAILED((*config)->GetFormat(&type));
    *format = *type;
    // GetFormat allocates the media type and gives it to the caller, so it is copied into format
    // and then freed here.
    DeleteMediaType(type);
    return S_OK;
}

// The capture pin's format from the device settings; the format tag stays.
HRESULT setCaptureFormat(IBaseFilter* source, int format)
{
    const DeviceSettings device = CurrentDeviceSettings();
    // Ogg always captures 16-bit samples whatever the device settings hold; the other formats take
    // the stored bits per sample.
    const WORD bits = format == kOgg ? 16 : static_cast<WORD>(device.bitsPerSample);
    ComPtr<IAMStreamConfig> config;
    CMediaType changed;
    RETURN_IF_FAILED(outputFormat(source, &config, &changed));
    auto* wave = reinterpret_cast<WAVEFORMATEX*>(changed.Format());
    // Every field written below lies in the first 16 bytes (a WAVEFORMATEX without its cbSize), so
    // a block of at least that length is enough.
    if (!wave || changed.FormatLength() < sizeof(WAVEFORMATEX) - sizeof(WORD))
        return E_UNEXPECTED;
    wave->nChannels = static_cast<WORD>(device.channels);
    wave->nSamplesPerSec = static_cast<DWORD>(device.sampleRate);
    wave->wBitsPerSample = bits;
    // For example, 2 channels at 16 bits give a block of 2*16/8 = 4 bytes, and at 44100 samples
    // per second that is 44100*4 = 176400 bytes per second.
    wave->nBlockAlign = static_cast<WORD>(device.channels * bits / 8);
    wave->nAvgBytesPerSec = wave->nSamplesPerSec * wave->nBlockAlign;
    return config->SetFormat(&changed);
}

// Scales the capture's buffers by the device's latency; the result is only a
// suggestion and may be ignored.
HRESULT suggestCaptureLatency(IBaseFilter* source)
{
    const DeviceSettings device = CurrentDeviceSettings();
    ComPtr<IPin> pin;
    RETURN_IF_FAILED(GetFirstPin(source, PINDIR_OUTPUT, pin.GetAddressOf()));
    ComPtr<IAMBufferNegotiation> negotiation;
    if (!pin || FAILED(pin.As(&negotiation)))
        return E_UNEXPECTED;
    ALLOCATOR_PROPERTIES properties {};
    RETURN_IF_FAILED(negotiation->GetAllocatorProperties(&properties));
    // The product is widened to long long so it cannot overflow LONG before the division. For
    // example, a 4410-byte buffer with latency 500 gives 4410*2*500/1000 = 4410, and latency 1000
    // doubles it to 8820.
    properties.cbBuffer = static_cast<LONG>(
        static_cast<long long>(properties.cbBuffer) * 2 * device.latency / 1000);
    return negotiation->SuggestAllocatorProperties(&properties);
}

// Adds the filters behind the output pin, following their connected outputs.
void collectDownstream(IPin* out, std::vector<ComPtr<IBaseFilter>>* filters)
{
    ComPtr<IPin> in;
    PIN_INFO info {};
    // An unconnected output ends the recursion. QueryPinInfo returns the owning filter with a
    // reference, which Attach takes over without adding another.
    if (FAILED(out->ConnectedTo(in.GetAddressOf())) || FAILED(in->QueryPinInfo(&info)) || !info.pFilter)
        return;
    ComPtr<IBaseFilter> filter;
    filter.Attach(info.pFilter);
    // The walk is depth first, so each filter is pushed before the filters behind it; EndCapture
    // stops the list in reverse, from the far end inward.
    filters->push_back(filter);
    ComPtr<IEnumPins> pins;
    if (FAILED(filter->EnumPins(pins.GetAddressOf())))
        return;
    ComPtr<IPin> pin;
    while (pins->Next(1, pin.ReleaseAndGetAddressOf(), nullptr) == S_OK) {
        PIN_DIRECTION direction;
        if (SUCCEEDED(pin->QueryDirection(&direction)) && direction == PINDIR_OUTPUT)
            collectDownstream(pin.Get(), filters);
    }
}

} // namespace

DeviceSettings CurrentDeviceSettings()
{
    DeviceSettings device;
    SettingsStore().readDeviceSettings(&device, static_cast<int>(currentDevice()));
    return device;
}

HRESULT ConfigureMp3Encoder(IBaseFilter* encoder, const Mp3Settings& s)
{
    ComPtr<IMP3AudioEncProperties> properties;
    RETURN_IF_FAILED(encoder->QueryInterface(IID_PPV_ARGS(properties.GetAddressOf())));
    // Every setter runs because | evaluates all operands. A failing HRESULT has its top bit set,
    // so the OR fails if any setter fails. VBR is on exactly when constant bitrate is off; channel
    // mode 1 maps to 3 and any other mode to 0.
    return properties->SetBitrate(s.bitrate) | properties->SetCopyright(s.copyrightFlag)
        | properties->SetCrc(s.crc) | properties->SetOriginal(s.originalFlag)
        | properties->SetQuality(s.quality) | properties->SetOutputSampleRate(s.sampleRate)
        | properties->SetVbrEnabled(s.constantBitrate ? 0 : 1)
        | properties->SetVbrMaxBitrate(s.vbrMaxBitrate) | properties->SetVbrMinBitrate(s.vbrMinBitrate)
        | properties->SetVbrQuality(s.vbrQuality) | properties->SetChannelMode(s.channelMode == 1 ? 3 : 0);
}

HRESULT ConfigureVorbisEncoder(IBaseFilter* encoder, const OggSettings& s, const DeviceSettings& device)
{
    ComPtr<IAMStreamConfig> config;
    CMediaType changed;
    RETURN_IF_FAILED(outputFormat(encoder, &config, &changed));
    // Read yields nothing when the encoder's current format block does not parse, and the function
    // then returns E_UNEXPECTED.
    std::optional<VorbisFormatBlock> block = VorbisFormatBlock::Read(changed.Format(), changed.FormatLength());
    if (!block)
        return E_UNEXPECTED;
    // Each bitrate setting is multiplied by 1000; for example, a nominal 128 becomes 128000.
    block->MinBitrate = s.minBitrate * 1000;
    block->AvgBitrate = s.nominalBitrate * 1000;
    block->MaxBitrate = s.maxBitrate * 1000;
    // A quality of 0 gives -0.1, 50 gives 0.45 and 100 gives 1.0; -1.0 is written when quality is
    // not used.
    block->Quality = s.useQuality ? static_cast<float>(s.quality * 0.011 - 0.1) : -1.0f;
    block->nChannels = static_cast<uint16_t>(device.channels);
    block->nSamplesPerSec = static_cast<uint32_t>(device.sampleRate);
    // The edited block is copied back over the start of the format buffer so that SetFormat sends
    // it.
    std::memcpy(changed.Format(), &*block, sizeof *block);
    return config->SetFormat(&changed);
}

Recorder::~Recorder()
{
    Teardown();
}

void Recorder::SetOutput(const std::string& fileName, HWND window, UINT message)
{
    outputFile = WidePath(fileName);
    notifyWindow = window;
    notifyMessage = message;
}

HRESULT Recorder::Build()
{
    if (format < kWma || format > kWav)
        return E_FAIL;
    // WMA and OGG have their own chains; MP3 and WAV share BuildMp3OrWav, which branches on
    // format.
    HRESULT hr = format == kWma ? BuildWma() : format == kOgg ? BuildOgg() : BuildMp3OrWav();
    RETURN_IF_FAILED(hr);
    ComPtr<IMediaFilter> mediaFilter;
    if (FAILED(graph.As(&mediaFilter)))
        return E_NOINTERFACE;
    // A null sync source removes the reference clock, so the capture device paces the stream.
    hr = mediaFilter->SetSyncSource(nullptr);
    RETURN_IF_FAILED(hr);
    // hr is a success code here; ORing it with the registration result makes Build fail when
    // registration fails, even though the graph is complete.
    return hr | AddGraphToRot(graph.Get(), &rotCookie);
}

HRESULT Recorder::StartChain(IBaseFilter** sourceOut, IBaseFilter** tee)
{
    RETURN_IF_FAILED(createInstance(CLSID_FilterGraph, graph.GetAddressOf()));
    RETURN_IF_FAILED(graph.As(&control));
    ComPtr<IMediaEventEx> events;
    if (FAILED(graph.As(&events)))
        return E_NOINTERFACE;
    // The graph pointer is passed as the event's instance data, so the owner can tell which graph
    // posted the message.
    if (notifyWindow) {
        RETURN_IF_FAILED(events->SetNotifyWindow(reinterpret_cast<OAHWND>(notifyWindow),
            static_cast<LONG>(notifyMessage), reinterpret_cast<LONG_PTR>(graph.Get())));
    }

    // The stored device index must name a listed device: one removed since
    // it was chosen fails the build as a device that cannot be bound.
    CaptureDeviceList devices;
    devices.ListNames();
    const std::vector<std::string> names = devices.Names();
    const DWORD index = currentDevice();
    if (index >= names.size() || !devices.Bind(names[index], source.ReleaseAndGetAddressOf()))
        return E_UNEXPECTED;
    deviceName = names[index];
    RETURN_IF_FAILED(graph->AddFilter(source.Get(), L"Audio Source"));
    // The caller's pointer gets its own reference while the member keeps another, so each side
    // releases its own.
    source->AddRef();
    *sourceOut = source.Get();
    // The capture format is set once the source is in the graph, before any of its pins are
    // connected.
    RETURN_IF_FAILED(setCaptureFormat(source.Get(), format));

    RETURN_IF_FAILED(createInstance(CLSID_InfTee, tee));
    return graph->AddFilter(*tee, L"Tee");
}

HRESULT Recorder::AddFileWriter(IBaseFilter** fileWriter)
{
    RETURN_IF_FAILED(createInstance(CLSID_FileWriter, fileWriter));
    writer = *fileWriter;
    RETURN_IF_FAILED(graph->AddFilter(*fileWriter, L"File Writer"));
    ComPtr<IFileSinkFilter2> sink;
    RETURN_IF_FAILED((*fileWriter)->QueryInterface(IID_PPV_ARGS(sink.GetAddressOf())));
    return sink->SetFileName(outputFile.c_str(), nullptr);
}

HRESULT Recorder::BuildMp3OrWav()
{
    ComPtr<IBaseFilter> capture, tee;
    RETURN_IF_FAILED(StartChain(capture.GetAddressOf(), tee.GetAddressOf()));
    RETURN_IF_FAILED(ConnectFilters(graph.Get(), capture.Get(), tee.Get()));

    // beforeWriter starts as the tee, so uncompressed WAV reaches the WAVE Writer straight from
    // it.
    ComPtr<IBaseFilter> beforeWriter = tee; // what the WAVE Writer is fed from
    if (format == kMp3) {
        ComPtr<IBaseFilter> encoder(new kestra::CMP3EncFilter);
        RETURN_IF_FAILED(graph->AddFilter(encoder.Get(), L"MP3 Compressor"));
        Mp3Settings settings;
        SettingsStore().readMp3Settings(&settings);
        RETURN_IF_FAILED(ConfigureMp3Encoder(encoder.Get(), settings));
        RETURN_IF_FAILED(ConnectFilters(graph.Get(), tee.Get(), encoder.Get()));
        beforeWriter = encoder;
    } else {
        WavSettings settings;
        SettingsStore().readWavSettings(&settings);
        // An index of -1 means no compressor; any other index picks a compressor by its position
        // in the freshly listed names.
        if (settings.compressorIndex != -1) {
            CompressorList compressors;
            ComPtr<IBaseFilter> compressor;
            try {
                // Binding happens inside the category walk, which throws std::logic_error when a
                // moniker cannot be bound; a DeviceEnumerationError passes through uncaught.
                RETURN_IF_FAILED(compressors.ListNames());
                const std::vector<std::wstring> names = compressors.Names();
                if (settings.compressorIndex < 0 || static_cast<size_t>(settings.compressorIndex) >= names.size())
                    return E_INVALIDARG;
                RETURN_IF_FAILED(compressors.Bind(names[settings.compressorIndex], compressor.GetAddressOf()));
            } catch (const std::logic_error&) {
                return E_UNEXPECTED; // the compressor cannot be bound
            }
            // A walk that finds no match leaves compressor null with a success result.
            if (!compressor)
                return E_INVALIDARG;
            RETURN_IF_FAILED(graph->AddFilter(compressor.Get(), L"WAV Compressor"));
            RETURN_IF_FAILED(ConnectFilters(graph.Get(), tee.Get(), compressor.Get()));
            beforeWriter = compressor;
        }
    }

    ComPtr<IBaseFilter> wavWriter(new kestra::CWavDestFilter);
    RETURN_IF_FAILED(graph->AddFilter(wavWriter.Get(), L"WAVE Writer"));
    RETURN_IF_FAILED(ConnectFilters(graph.Get(), beforeWriter.Get(), wavWriter.Get()));
    ComPtr<IBaseFilter> fileWriter;
    RETURN_IF_FAILED(AddFileWriter(fileWriter.GetAddressOf()));
    RETURN_IF_FAILED(ConnectFilters(graph.Get(), wavWriter.Get(), fileWriter.Get()));
    // The preview goes last, on a tee output that is still free after the file chain took one.
    return AddPreview(tee.Get());
}

HRESULT Recorder::BuildOgg()
{
    ComPtr<IBaseFilter> capture, tee;
    RETURN_IF_FAILED(StartChain(capture.GetAddressOf(), tee.GetAddressOf()));
    HRESULT hr = S_OK;
    ComPtr<IBaseFilter> encoder(new CVorbisEnc(nullptr, &hr));
    RETURN_IF_FAILED(hr);
    ComPtr<IBaseFilter> mux(new COggMux(nullptr, &hr));
    RETURN_IF_FAILED(hr);
    RETURN_IF_FAILED(graph->AddFilter(encoder.Get(), L"Ogg compressor"));
    RETURN_IF_FAILED(graph->AddFilter(mux.Get(), L"Ogg Mux"));
    RETURN_IF_FAILED(ConnectFilters(graph.Get(), capture.Get(), tee.Get()));
    RETURN_IF_FAILED(ConnectFilters(graph.Get(), tee.Get(), encoder.Get()));
    // The latency suggestion is made once the capture is connected, and its result is ignored.
    suggestCaptureLatency(capture.Get());
    RETURN_IF_FAILED(ConnectFilters(graph.Get(), encoder.Get(), mux.Get()));
    ComPtr<IBaseFilter> fileWriter;
    RETURN_IF_FAILED(AddFileWriter(fileWriter.GetAddressOf()));
    RETURN_IF_FAILED(ConnectFilters(graph.Get(), mux.Get(), fileWriter.Get()));
    OggSettings settings;
    SettingsStore().readOggSettings(&settings);
    // The encoder's output format is edited only after encoder, mux and file writer are all
    // connected.
    RETURN_IF_FAILED(ConfigureVorbisEncoder(encoder.Get(), settings, CurrentDeviceSettings()));
    return AddPreview(tee.Get());
}

HRESULT Recorder::BuildWma()
{
    ComPtr<IBaseFilter> capture, tee;
    RETURN_IF_FAILED(StartChain(capture.GetAddressOf(), tee.GetAddressOf()));
    // For WMA the ASF writer both muxes and writes the file, so it becomes writer directly and no
    // File Writer is added.
    RETURN_IF_FAILED(createInstance(CLSID_WMAsfWriter, writer.GetAddressOf()));
    ComPtr<IFileSinkFilter2> sink;
    RETURN_IF_FAILED(writer.As(&sink));
    RETURN_IF_FAILED(sink->SetFileName(outputFile.c_str(), nullptr));
    RETURN_IF_FAILED(graph->AddFilter(writer.Get(), L"ASF Mux"));
    ComPtr<IConfigAsfWriter> config;
    RETURN_IF_FAILED(writer.As(&config));
    const WmaSettings settings { wmaCodecIndex, wmaFormatValue, wmaVbr ? 1 : 0 };
    // Codec, format and VBR come from the public fields the owner wrote, not from the settings
    // store.
    RETURN_IF_FAILED(kestra::applyWmaSettings(config.Get(), settings));
    RETURN_IF_FAILED(ConnectFilters(graph.Get(), capture.Get(), tee.Get()));
    RETURN_IF_FAILED(ConnectFilters(graph.Get(), tee.Get(), writer.Get()));
    const HRESULT preview = AddPreview(tee.Get());
    RETURN_IF_FAILED(preview);
    // This result is ignored; the preview's S_OK or S_FALSE is what Build receives.
    suggestCaptureLatency(capture.Get());
    return preview;
}

HRESULT Recorder::AddPreview(IBaseFilter* tee)
{
    DWORD preview = 0;
    SettingsStore().readPreviewAudio(preview);
    // Both low bits of the stored value must be set; otherwise there is no preview and the result
    // is S_FALSE.
    if ((preview & 3) != 3)
        return S_FALSE;
    // A sink's monitor already is what the sink plays: playing it back there
    // would feed the recording its own preview.
    const std::vector<kestra::audio::SourceInfo> sources = kestra::audio::listSources();
    const std::vector<std::string> names = kestra::audio::deviceNames(sources);
    const auto named = std::find(names.begin(), names.end(), deviceName);
    // A capture device not found among the listed sources gets no preview either.
    if (named == names.end() || sources[static_cast<size_t>(named - names.begin())].monitor)
        return S_FALSE;
    ComPtr<IPin> pin;
    RETURN_IF_FAILED(GetUnconnectedPin(tee, PINDIR_OUTPUT, pin.GetAddressOf()));
    // Render lets the graph choose the renderer and any converters behind the free tee output; the
    // added filters are recorded only on success.
    const HRESULT rendered = graph->Render(pin.Get());
    if (SUCCEEDED(rendered))
        collectDownstream(pin.Get(), &previewBranch);
    return rendered;
}

HRESULT Recorder::Run()
{
    // Both failure records are per run, so a failure from an earlier run neither blocks this run's
    // drain nor is reported again.
    chainFailed = false;
    drainFailure = S_OK;
    RETURN_IF_FAILED(control->Run());
    OAFilterState state = State_Stopped;
    // Waits up to kStateTimeoutMs for the change and returns the state result, so a transition
    // that has not finished is reported, not hidden.
    return control->GetState(kStateTimeoutMs, &state);
}

HRESULT Recorder::Pause()
{
    return control->Pause();
}

bool Recorder::InPreview(LONG_PTR filter) const
{
    // Events name the sending filter as a LONG_PTR, so filters are matched by pointer value.
    return std::any_of(previewBranch.begin(), previewBranch.end(),
        [filter](const ComPtr<IBaseFilter>& f) { return reinterpret_cast<LONG_PTR>(f.Get()) == filter; });
}

// Stops the preview, ends the capture's stream and waits until the file's
// writer has taken it (its EC_COMPLETE, which the graph passes on one
// renderer at a time while its default handling is off), at most
// kStateTimeoutMs. A stopped graph has nothing to drain; a file chain that
// failed cannot complete.
HRESULT Recorder::EndCapture()
{
    OAFilterState state = State_Stopped;
    // A zero time-out only reads the current state. A failed chain, a stopped graph, or a missing
    // source or writer leaves nothing to wait for.
    if (chainFailed || FAILED(control->GetState(0, &state)) || state == State_Stopped || !source || !writer)
        return S_FALSE;
    ComPtr<IPin> pin;
    RETURN_IF_FAILED(GetFirstPin(source.Get(), PINDIR_OUTPUT, pin.GetAddressOf()));
    ComPtr<IAMStreamControl> streamControl;
    if (!pin || FAILED(pin.As(&streamControl)))
        return E_NOINTERFACE;
    ComPtr<IMediaEventEx> events;
    RETURN_IF_FAILED(graph.As(&events));
    // The preview ends first: its renderer takes the audio at the sound
    // server's pace and would hold the tee, and with it the file's chain,
    // while the capture hands over all it holds. Stopped, it refuses.
    for (auto filter = previewBranch.rbegin(); filter != previewBranch.rend(); ++filter)
        (*filter)->Stop();
    // With default handling cancelled, each renderer's EC_COMPLETE reaches GetEvent with the
    // sending filter in param2, which the loop compares with writer.
    RETURN_IF_FAILED(events->CancelDefaultHandling(EC_COMPLETE));
    const auto drain = [&]() -> HRESULT {
        // A null time asks the capture pin to end its stream now: it delivers what it holds and
        // then end of stream.
        RETURN_IF_FAILED(streamControl->StopAt(nullptr, FALSE, 0));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStateTimeoutMs);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            LONG code = 0;
            LONG_PTR param1 = 0, param2 = 0;
            // Each GetEvent waits only for the time left; for example, 4990 ms into a 5000 ms
            // drain it waits 10 ms. Reaching zero, or an empty queue, ends the drain with
            // VFW_E_TIMEOUT.
            if (left.count() <= 0
                || events->GetEvent(&code, &param1, &param2, static_cast<long>(left.count())) != S_OK)
                return VFW_E_TIMEOUT;
            events->FreeEventParams(code, param1, param2);
            if (code == EC_COMPLETE && param2 == reinterpret_cast<LONG_PTR>(writer.Get()))
                return S_OK;
            if (code == EC_ERRORABORT) {
                // Only the drain's first failure is kept; a failure without a failing code is
                // recorded as E_FAIL.
                if (SUCCEEDED(drainFailure))
                    drainFailure = FAILED(static_cast<HRESULT>(param1)) ? static_cast<HRESULT>(param1) : E_FAIL;
                // A failure in the preview branch is kept, but the wait goes on because the file's
                // chain can still complete.
                if (!InPreview(param2))
                    return drainFailure;
            }
        }
    };
    const HRESULT drained = drain();
    // Default handling is restored whatever the drain returned.
    events->RestoreDefaultHandling(EC_COMPLETE);
    return drained;
}

HRESULT Recorder::Stop()
{
    if (!control)
        return S_FALSE;
    // The drain's result is ignored: the graph is stopped whether the stream completed, timed out
    // or failed.
    EndCapture();
    RETURN_IF_FAILED(control->Stop());
    OAFilterState state = State_Stopped;
    return control->GetState(kStateTimeoutMs, &state);
}

HRESULT Recorder::StopAfterFailure(HRESULT failure, LONG_PTR filter)
{
    // Once set, chainFailed stays set for the run; a failure outside the preview makes the Stop
    // below skip the drain.
    chainFailed = chainFailed || !InPreview(filter);
    Stop();
    drainFailure = S_OK; // the owner hears of the first failure
    return FAILED(failure) ? failure : E_FAIL;
}

HRESULT Recorder::HandleEvents()
{
    // A failure recorded while Stop drained is reported, and cleared, before any new events are
    // read.
    if (FAILED(drainFailure)) {
        const HRESULT failure = drainFailure;
        drainFailure = S_OK;
        return failure;
    }
    ComPtr<IMediaEventEx> events;
    if (!graph || FAILED(graph.As(&events)))
        return S_OK;
    LONG code = 0;
    LONG_PTR param1 = 0, param2 = 0;
    // A zero time-out takes only queued events. The first EC_ERRORABORT stops the recording and
    // returns its failure; other events are dropped.
    while (events->GetEvent(&code, &param1, &param2, 0) == S_OK) {
        events->FreeEventParams(code, param1, param2);
        if (code == EC_ERRORABORT)
            return StopAfterFailure(static_cast<HRESULT>(param1), param2);
    }
    return S_OK;
}

HRESULT Recorder::Teardown()
{
    // A cookie of 0 means no registration. The registration keeps the graph alive, so it is
    // withdrawn before the graph is released.
    if (rotCookie) {
        RemoveGraphFromRot(rotCookie);
        rotCookie = 0;
    }
    source.Reset();
    writer.Reset();
    previewBranch.clear();
    control.Reset();
    graph.Reset();
    return S_OK;
}
