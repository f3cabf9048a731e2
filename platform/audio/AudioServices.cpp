/*
 * Registers the sound server's services once per process: a class factory and a filter-registry
 * entry for the default audio renderer (PCM and IEEE float input), and the audio input device
 * category. That category's enumerator lists the server's sources each time it runs, and each
 * entry's bind callback opens a capture filter by source name.
 */
#include "platform/audio/AudioServices.h"

#include "platform/audio/AudioCaptureFilter.h"
#include "platform/audio/AudioRendererFilter.h"
#include "platform/audio/Sources.h"
#include "platform/dshow/DeviceEnumerator.h"
#include "platform/dshow/FilterRegistry.h"
#include "platform/dshow/filters/FileSystem.h"

#include <mutex>

namespace kestra::audio {

namespace {

// The renderer as a class: created on its own, never aggregated.
HRESULT createRenderer(IUnknown* outer, REFIID riid, void** object)
{
    // The out pointer is cleared before the aggregation check, so a refused call never leaves a
    // stale value behind.
    if (!object)
        return E_POINTER;
    *object = nullptr;
    if (outer)
        return CLASS_E_NOAGGREGATION;
    ComPtr<IBaseFilter> renderer;
    // QueryInterface takes its own reference, so the caller ends up holding the only one once the
    // local ComPtr releases. A failed creation returns its HRESULT unchanged.
    const HRESULT hr = CreateAudioRenderer(renderer.GetAddressOf());
    return FAILED(hr) ? hr : renderer->QueryInterface(riid, object);
}

std::vector<DeviceMonikerInfo> listCaptureDevices()
{
    std::vector<DeviceMonikerInfo> devices;
    const std::vector<SourceInfo> sources = listSources();
    // names[i] below assumes deviceNames gives one entry per source, matched by position.
    const std::vector<std::string> names = deviceNames(sources);
    for (size_t i = 0; i < sources.size(); ++i) {
        const SourceInfo& source = sources[i];
        DeviceMonikerInfo device;
        device.displayName = WidePath(source.name);
        // The name the mixer shows for the same device, so both lists agree.
        device.properties[L"Description"] = WidePath(names[i]);
        device.properties[L"FriendlyName"] = WidePath(source.name);
        // The source name is captured by value, so binding works after this list is gone and
        // always opens that same source.
        device.bind
            = [name = source.name](IBaseFilter** filter) { return CreateAudioCaptureFilter(name, filter); };
        devices.push_back(std::move(device));
    }
    return devices;
}

} // namespace

void RegisterAudioServices()
{
    // call_once makes repeated or concurrent calls register only once.
    static std::once_flag once;
    std::call_once(once, [] {
        RegisterClassFactory(CLSID_DSoundRender, &createRenderer);
        RegisteredFilter renderer;
        renderer.clsid = CLSID_DSoundRender;
        renderer.name = L"Default DirectSound Device";
        renderer.merit = MERIT_PREFERRED;
        renderer.inputTypes
            = { { MEDIATYPE_Audio, MEDIASUBTYPE_PCM }, { MEDIATYPE_Audio, MEDIASUBTYPE_IEEE_FLOAT } };
        RegisterFilter(renderer);
        RegisterDeviceCategory(CLSID_AudioInputDeviceCategory, &listCaptureDevices);
    });
}

} // namespace kestra::audio
