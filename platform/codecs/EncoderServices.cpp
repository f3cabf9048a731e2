/*
 * Registers, once per process, the audio compressor device category and the class factories of the
 * ASF writer and the multi-language service. Enumerating the category lists one moniker per
 * compressor kind, and binding a moniker creates a compressor filter of that kind.
 */
#include "platform/codecs/EncoderServices.h"

#include "platform/codecs/AsfWriterFilter.h"
#include "platform/codecs/AudioCompressorFilter.h"
#include "platform/codecs/LanguageService.h"
#include "platform/dshow/ClassRegistry.h"
#include "platform/dshow/DeviceEnumerator.h"

#include <mutex>

namespace kestra::codecs {

namespace {

std::vector<DeviceMonikerInfo> listCompressors()
{
    std::vector<DeviceMonikerInfo> devices;
    // Monikers keep the order compressorKinds gives, so the category lists the compressors in that
    // order.
    for (const CompressorKind& kind : compressorKinds()) {
        DeviceMonikerInfo device;
        device.displayName = kind.name;
        device.properties[L"FriendlyName"] = kind.name;
        device.bind = [&kind](IBaseFilter** filter) { return CreateAudioCompressor(kind, filter); };
        devices.push_back(std::move(device));
    }
    return devices;
}

} // namespace

void RegisterEncoderServices()
{
    static std::once_flag once;
    // call_once makes later calls do nothing, even from other threads.
    std::call_once(once, [] {
        RegisterDeviceCategory(CLSID_AudioCompressorCategory, &listCompressors);
        RegisterClassFactory(CLSID_WMAsfWriter, &CreateAsfWriter);
        RegisterClassFactory(CLSID_CMultiLanguage, &CreateMultiLanguage);
    });
}

} // namespace kestra::codecs
