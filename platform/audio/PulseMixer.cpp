#include "platform/audio/PulseMixer.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace kestra::audio {

DWORD componentTypeOf(const SourceInfo& source, int port)
{
    if (source.monitor)
        return MIXERLINE_COMPONENTTYPE_SRC_ANALOG;
    if (port < 0 || port >= static_cast<int>(source.ports.size()))
        return MIXERLINE_COMPONENTTYPE_SRC_UNDEFINED;
    switch (source.ports[static_cast<size_t>(port)].type) {
    case PA_DEVICE_PORT_TYPE_MIC:
    case PA_DEVICE_PORT_TYPE_HEADSET:
    case PA_DEVICE_PORT_TYPE_HANDSET:
    case PA_DEVICE_PORT_TYPE_HANDSFREE:
        return MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE;
    case PA_DEVICE_PORT_TYPE_LINE:
    case PA_DEVICE_PORT_TYPE_ANALOG:
        return MIXERLINE_COMPONENTTYPE_SRC_LINE;
    case PA_DEVICE_PORT_TYPE_SPDIF:
    case PA_DEVICE_PORT_TYPE_HDMI:
    case PA_DEVICE_PORT_TYPE_USB:
    case PA_DEVICE_PORT_TYPE_BLUETOOTH:
    case PA_DEVICE_PORT_TYPE_NETWORK:
        return MIXERLINE_COMPONENTTYPE_SRC_DIGITAL;
    case PA_DEVICE_PORT_TYPE_AUX:
    case PA_DEVICE_PORT_TYPE_TV:
    case PA_DEVICE_PORT_TYPE_RADIO:
    case PA_DEVICE_PORT_TYPE_VIDEO:
        return MIXERLINE_COMPONENTTYPE_SRC_AUXILIARY;
    case PA_DEVICE_PORT_TYPE_PHONE:
        return MIXERLINE_COMPONENTTYPE_SRC_TELEPHONE;
    default:
        return MIXERLINE_COMPONENTTYPE_SRC_UNDEFINED;
    }
}

namespace {

constexpr DWORD kMixerVolumeMax = 65535;

// Items of the source-selection control: the ports, or the source itself.
size_t itemCount(const SourceInfo& source)
{
    return std::max<size_t>(source.ports.size(), 1);
}

size_t selectedItem(const SourceInfo& source)
{
    return source.activePort < 0 ? 0 : static_cast<size_t>(source.activePort);
}

DWORD sourceLineId(size_t item)
{
    return static_cast<DWORD>(item) << 16;
}

MixerLayout layoutOf(const SourceInfo& source)
{
    MixerLayout layout;
    layout.productName = source.description;
    const DWORD channels = std::max<DWORD>(source.sampleSpec.channels, 1);
    const size_t items = itemCount(source);

    MixerLineLayout destination;
    destination.id = kWaveInLineId;
    destination.componentType = MIXERLINE_COMPONENTTYPE_DST_WAVEIN;
    destination.channels = channels;
    destination.shortName = "Recording";
    destination.name = source.description;
    destination.controls = { kSelectControlId, kVolumeControlId };
    layout.lines.push_back(destination);

    MixerControlLayout select;
    select.id = kSelectControlId;
    select.type = MIXERCONTROL_CONTROLTYPE_MUX;
    select.items = static_cast<DWORD>(items);
    select.shortName = "Input";
    select.name = "Recording Source";
    select.maximum = select.items - 1;
    for (size_t i = 0; i < items; ++i) {
        const std::string& name = source.ports.empty() ? source.description : source.ports[i].description;
        MixerLineLayout line;
        line.id = sourceLineId(i);
        line.isSource = true;
        line.source = static_cast<DWORD>(i);
        line.componentType = componentTypeOf(source, source.ports.empty() ? -1 : static_cast<int>(i));
        line.channels = channels;
        line.active = i == selectedItem(source);
        line.shortName = name;
        line.name = name;
        line.controls = { kVolumeControlId };
        layout.lines.push_back(line);

        MIXERCONTROLDETAILS_LISTTEXTA text {};
        text.dwParam1 = line.id;
        text.dwParam2 = line.componentType;
        std::strncpy(text.szName, name.c_str(), sizeof text.szName - 1);
        select.listTexts.push_back(text);
    }
    layout.controls.push_back(select);

    MixerControlLayout volume;
    volume.id = kVolumeControlId;
    volume.type = MIXERCONTROL_CONTROLTYPE_VOLUME;
    volume.shortName = "Volume";
    volume.name = "Recording Volume";
    volume.minimum = 0;
    volume.maximum = kMixerVolumeMax;
    layout.controls.push_back(volume);
    return layout;
}

struct SuccessFlag {
    bool ok = false;
};

void onSuccess(pa_context*, int success, void* flag)
{
    static_cast<SuccessFlag*>(flag)->ok = success != 0;
}

// Follows one source's changes on the main loop thread and turns them into
// mixer notifications. Every field is guarded by the main loop lock.
struct SourceWatch {
    MixerNotify notify;
    SourceInfo last;
    pa_operation* pending = nullptr; // the info request in flight
    bool changedAgain = false; // a change arrived while it was in flight

    void request(pa_context* context)
    {
        if (pending && pa_operation_get_state(pending) != PA_OPERATION_RUNNING) {
            // Cancelled with the connection it went out on: its answer never
            // comes, and waiting for it would silence every later change.
            pa_operation_unref(pending);
            pending = nullptr;
            changedAgain = false;
        }
        if (pending) {
            changedAgain = true;
            return;
        }
        pending = pa_context_get_source_info_by_index(context, last.index, &SourceWatch::onInfo, this);
    }

    static void onInfo(pa_context* context, const pa_source_info* info, int eol, void* data)
    {
        auto* self = static_cast<SourceWatch*>(data);
        if (eol == 0 && info) {
            self->compare(toSourceInfo(*info));
            return;
        }
        pa_operation_unref(self->pending);
        self->pending = nullptr;
        if (std::exchange(self->changedAgain, false))
            self->request(context);
    }

    void compare(SourceInfo now)
    {
        const bool portsChanged = now.ports.size() != last.ports.size()
            || !std::equal(now.ports.begin(), now.ports.end(), last.ports.begin(),
                [](const SourcePort& a, const SourcePort& b) { return a.name == b.name; });
        const bool selectionChanged = portsChanged || now.activePort != last.activePort;
        const bool volumeChanged = !pa_cvolume_equal(&now.volume, &last.volume);
        last = std::move(now);
        if (portsChanged)
            notify(MM_MIXM_LINE_CHANGE, kWaveInLineId);
        if (selectionChanged)
            notify(MM_MIXM_CONTROL_CHANGE, kSelectControlId);
        if (volumeChanged)
            notify(MM_MIXM_CONTROL_CHANGE, kVolumeControlId);
    }
};

class PulseMixerDevice final : public MixerDevice {
public:
    PulseMixerDevice(const SourceInfo& source, MixerNotify notify)
        : connection_(PulseConnection::instance())
        , sourceIndex_(source.index)
    {
        if (!notify)
            return;
        watch_ = std::make_unique<SourceWatch>();
        watch_->notify = std::move(notify);
        watch_->last = source;
        listener_ = connection_.addListener(
            [watch = watch_.get()](pa_context* context, pa_subscription_event_type_t event, uint32_t index) {
                if ((event & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SOURCE
                    || index != watch->last.index)
                    return;
                if ((event & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_REMOVE)
                    watch->notify(MM_MIXM_LINE_CHANGE, kWaveInLineId);
                else
                    watch->request(context);
            });
    }

    ~PulseMixerDevice() override
    {
        if (!watch_)
            return;
        connection_.removeListener(listener_);
        PulseConnection::Lock lock(connection_);
        if (watch_->pending) {
            pa_operation_cancel(watch_->pending);
            pa_operation_unref(watch_->pending);
        }
    }

    std::optional<MixerLayout> layout() override
    {
        const std::optional<SourceInfo> source = current();
        if (!source)
            return std::nullopt;
        return layoutOf(*source);
    }

    MMRESULT readValues(
        const MixerControlLayout& control, DWORD channels, std::vector<DWORD>& values) override
    {
        const std::optional<SourceInfo> source = current();
        if (!source)
            return MMSYSERR_NODRIVER;
        values.clear();
        if (control.id == kSelectControlId) {
            for (size_t i = 0; i < itemCount(*source); ++i)
                values.push_back(i == selectedItem(*source) ? 1 : 0);
            return MMSYSERR_NOERROR;
        }
        if (control.id != kVolumeControlId)
            return MIXERR_INVALCONTROL;
        if (channels == 1) {
            values.push_back(mixerVolumeOf(pa_cvolume_max(&source->volume)));
            return MMSYSERR_NOERROR;
        }
        if (channels != source->volume.channels)
            return MMSYSERR_INVALPARAM;
        for (DWORD c = 0; c < channels; ++c)
            values.push_back(mixerVolumeOf(source->volume.values[c]));
        return MMSYSERR_NOERROR;
    }

    MMRESULT writeValues(
        const MixerControlLayout& control, DWORD channels, const std::vector<DWORD>& values) override
    {
        PulseConnection::Lock lock(connection_);
        const std::optional<SourceInfo> source = querySource(connection_, sourceIndex_);
        if (!source)
            return MMSYSERR_NODRIVER;
        pa_context* context = connection_.context();
        SuccessFlag flag;
        if (control.id == kSelectControlId) {
            const auto chosen = std::find_if(values.begin(), values.end(), [](DWORD v) { return v != 0; });
            if (chosen == values.end())
                return MIXERR_INVALVALUE;
            const size_t item = static_cast<size_t>(chosen - values.begin());
            if (source->ports.empty() || item == selectedItem(*source))
                return MMSYSERR_NOERROR;
            const bool done = connection_.complete(pa_context_set_source_port_by_index(
                context, sourceIndex_, source->ports[item].name.c_str(), &onSuccess, &flag));
            return done && flag.ok ? MMSYSERR_NOERROR : MMSYSERR_ERROR;
        }
        if (control.id != kVolumeControlId)
            return MIXERR_INVALCONTROL;
        pa_cvolume volume = source->volume;
        if (channels == 1)
            pa_cvolume_set(&volume, volume.channels, pulseVolumeOf(values.at(0)));
        else if (channels == volume.channels)
            for (DWORD c = 0; c < channels; ++c)
                volume.values[c] = pulseVolumeOf(values[c]);
        else
            return MMSYSERR_INVALPARAM;
        const bool done = connection_.complete(
            pa_context_set_source_volume_by_index(context, sourceIndex_, &volume, &onSuccess, &flag));
        return done && flag.ok ? MMSYSERR_NOERROR : MMSYSERR_ERROR;
    }

private:
    std::optional<SourceInfo> current()
    {
        PulseConnection::Lock lock(connection_);
        return querySource(connection_, sourceIndex_);
    }

    PulseConnection& connection_;
    const uint32_t sourceIndex_;
    std::unique_ptr<SourceWatch> watch_; // null without a window to notify
    int listener_ = 0;
};

class PulseMixerDriver final : public MixerDriver {
public:
    UINT deviceCount() override { return static_cast<UINT>(listSources().size()); }

    std::unique_ptr<MixerDevice> open(UINT index, MixerNotify notify) override
    {
        const std::vector<SourceInfo> sources = listSources();
        if (index >= sources.size())
            return nullptr;
        return std::make_unique<PulseMixerDevice>(sources[index], std::move(notify));
    }
};

} // namespace

DWORD mixerVolumeOf(pa_volume_t volume)
{
    const uint64_t clamped = std::min<uint64_t>(volume, PA_VOLUME_NORM);
    return static_cast<DWORD>((clamped * kMixerVolumeMax + PA_VOLUME_NORM / 2) / PA_VOLUME_NORM);
}

pa_volume_t pulseVolumeOf(DWORD volume)
{
    const uint64_t clamped = std::min<DWORD>(volume, kMixerVolumeMax);
    return static_cast<pa_volume_t>((clamped * PA_VOLUME_NORM + kMixerVolumeMax / 2) / kMixerVolumeMax);
}

std::shared_ptr<MixerDriver> makePulseMixerDriver()
{
    return std::make_shared<PulseMixerDriver>();
}

} // namespace kestra::audio
