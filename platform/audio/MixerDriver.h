// What stands behind the mixer operations (MixerApi.h): a driver that counts
// and opens devices, and per open device its layout (lines, controls, list
// items) and control values. The operations turn these into the mixer
// structures, so every driver answers the same way; a driver only describes.
//
// The sound server's driver is the default. Tests install their own, for
// cards the server cannot show (a mixer-type selection control, a line that
// cannot be looked up, a line without volume).
#pragma once

#include "platform/audio/MixerTypes.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestra::audio {

// One item of a list control, its text whole: the mixer operations cut it to
// the 63 bytes of szName (at a character boundary) and give it whole through
// mixerGetListTextsA.
struct MixerListItem {
    DWORD lineId = 0; // dwParam1
    DWORD componentType = 0; // dwParam2
    std::string name; // szName
};

struct MixerControlLayout {
    DWORD id = 0;
    DWORD type = 0; // MIXERCONTROL_CONTROLTYPE_*
    DWORD items = 0; // cMultipleItems; 0 for a single-valued control
    std::string shortName;
    std::string name;
    DWORD minimum = 0;
    DWORD maximum = 0;
    std::vector<MixerListItem> listTexts; // list controls: one entry per item
};

struct MixerLineLayout {
    DWORD id = 0;
    DWORD destination = 0;
    bool isSource = false;
    DWORD source = 0; // position among the destination's sources
    DWORD componentType = 0; // MIXERLINE_COMPONENTTYPE_*
    DWORD channels = 1;
    bool active = true;
    std::string shortName;
    std::string name;
    std::vector<DWORD> controls; // ids of the line's controls
};

struct MixerLayout {
    std::string productName; // whole; szPname holds 31 bytes of it
    std::vector<MixerLineLayout> lines; // destinations and sources
    std::vector<MixerControlLayout> controls;
};

// One open device. Called on the thread that uses the handle.
class MixerDevice {
public:
    virtual ~MixerDevice() = default;

    // The device as it is now; nullopt when it is gone.
    virtual std::optional<MixerLayout> layout() = 0;
    // Reads a control's values: one per channel and item, channel-major
    // (channels × max(items, 1) values). Booleans read as 0 or 1.
    virtual MMRESULT readValues(const MixerControlLayout& control, DWORD channels, std::vector<DWORD>& values)
        = 0;
    virtual MMRESULT writeValues(
        const MixerControlLayout& control, DWORD channels, const std::vector<DWORD>& values)
        = 0;
};

// Posts a notification about the device (message, line or control id); the
// mixer handle is added as wParam. Callable from any thread.
using MixerNotify = std::function<void(UINT message, DWORD id)>;

class MixerDriver {
public:
    virtual ~MixerDriver() = default;

    virtual UINT deviceCount() = 0;
    // Opens device index; notify is empty when nobody listens. Null when the
    // device cannot be opened.
    virtual std::unique_ptr<MixerDevice> open(UINT index, MixerNotify notify) = 0;
};

// Puts driver behind the mixer operations (null: the sound server's) and
// returns the one that was there. Handles opened before keep their device.
std::shared_ptr<MixerDriver> installMixerDriver(std::shared_ptr<MixerDriver> driver);

} // namespace kestra::audio
