/*
 * Lists the rates, channel counts and bit widths a capture device offers. It finds the device by
 * its index in the name list, binds it, and reads each stream capability from its first output
 * pin's IAMStreamConfig. The WAVEFORMATEX fields of each capability are collected, then every list
 * is sorted and its repeats are removed.
 */
#include "graph/CaptureFormats.h"

#include "graph/CaptureDeviceList.h"
#include "graph/DeviceEnumerationError.h"
#include "graph/GraphHelpers.h"
#include "platform/dshow/MediaType.h"
#include "platform/dshow/WaveFormat.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>

namespace {

template <typename T> void sortUnique(std::vector<T>& values)
{
    std::ranges::sort(values);
    values.erase(std::unique(values.begin(), values.end()), values.end());
}

} // namespace

CaptureFormatsResult ListCaptureFormats(int device, CaptureFormats& formats)
{
    // Clearing first means every failure return leaves empty lists.
    formats = {};
    CaptureDeviceList list;
    std::vector<std::string> names;
    try {
        list.ListNames();
        names = list.Names();
    } catch (const DeviceEnumerationError&) {
        // No devices to be had.
    }
    // An enumeration error leaves `names` empty, so any index then reports NoDevice.
    if (device < 0 || device >= static_cast<int>(names.size()))
        return CaptureFormatsResult::NoDevice;
    ComPtr<IBaseFilter> filter;
    ComPtr<IPin> pin;
    ComPtr<IAMStreamConfig> config;
    if (!list.Bind(names[device], filter.GetAddressOf())
        || FAILED(GetFirstPin(filter.Get(), PINDIR_OUTPUT, pin.GetAddressOf()))
        || FAILED(pin->QueryInterface(IID_PPV_ARGS(config.GetAddressOf()))))
        return CaptureFormatsResult::NoFormats;
    int count = 0;
    int size = 0;
    if (FAILED(config->GetNumberOfCapabilities(&count, &size)))
        return CaptureFormatsResult::NoFormats;
    // One capabilities buffer of the reported size is reused for every call, with at least one
    // byte so data() points at storage.
    std::vector<BYTE> caps(static_cast<size_t>(std::max(size, 1)));
    for (int i = 0; i < count; ++i) {
        AM_MEDIA_TYPE* type = nullptr;
        if (config->GetStreamCaps(i, &type, caps.data()) != S_OK || !type)
            continue;
        // A format block too short to reach cbSize is skipped. A longer one is copied only up to
        // the size of WAVEFORMATEX, and a shorter one leaves cbSize zero.
        if (type->pbFormat && type->cbFormat >= offsetof(WAVEFORMATEX, cbSize)) {
            WAVEFORMATEX format {};
            std::memcpy(&format, type->pbFormat, std::min<size_t>(type->cbFormat, sizeof format));
            formats.rates.push_back(static_cast<int32_t>(format.nSamplesPerSec));
            formats.channels.push_back(static_cast<int16_t>(format.nChannels));
            formats.bits.push_back(static_cast<int16_t>(format.wBitsPerSample));
        }
        // Each returned type is freed, whether or not its format was used.
        DeleteMediaType(type);
    }
    sortUnique(formats.rates);
    sortUnique(formats.channels);
    sortUnique(formats.bits);
    // The three lists are filled together, so an empty rate list means no capability was usable.
    return formats.rates.empty() ? CaptureFormatsResult::NoFormats : CaptureFormatsResult::Listed;
}
