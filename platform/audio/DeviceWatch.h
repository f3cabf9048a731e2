// DeviceWatch: tells a window when the list of sound devices changes.
//
// While it lives, every sound server source (capture and mixer device) that
// appears or goes posts WM_DEVICECHANGE (wParam and lParam 0) to the window,
// from the sound server's thread; the window then counts the devices afresh.
// Changes of a device's volume or port are the mixer's notifications, not
// this one's. Nothing is posted after the destructor returns. Construct and
// destroy it on one thread (not the sound server's).
#pragma once

#include "platform/com/MessageTarget.h"

inline constexpr UINT WM_DEVICECHANGE = 0x0219;

class DeviceWatch {
public:
    explicit DeviceWatch(HWND window);
    ~DeviceWatch();
    DeviceWatch(const DeviceWatch&) = delete;
    DeviceWatch& operator=(const DeviceWatch&) = delete;

private:
    int listener_;
};
