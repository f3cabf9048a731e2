/*
 * For its lifetime, a DeviceWatch keeps a server listener that posts WM_DEVICECHANGE to the
 * window. Only source events other than changes trigger a post. The destructor removes the
 * listener.
 */
#include "platform/audio/DeviceWatch.h"

#include "platform/audio/PulseConnection.h"

using kestra::audio::PulseConnection;

DeviceWatch::DeviceWatch(HWND window)
{
    listener_ = PulseConnection::instance().addListener(
        [window](pa_context*, pa_subscription_event_type_t event, uint32_t) {
            const auto facility = event & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
            const auto type = event & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
            if (facility == PA_SUBSCRIPTION_EVENT_SOURCE && type != PA_SUBSCRIPTION_EVENT_CHANGE)
                PostMessage(window, WM_DEVICECHANGE, 0, 0);
        });
}

DeviceWatch::~DeviceWatch()
{
    PulseConnection::instance().removeListener(listener_);
}
