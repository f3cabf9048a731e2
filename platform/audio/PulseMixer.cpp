/*
 * Presents each sound server source as a mixer device: a wave-in destination line, one source line
 * per port (or one for a portless source), a MUX selection control and a volume control.
 * PulseMixerDriver opens devices by position in the current source list, but PulseMixerDevice
 * keeps only the source's server index and re-reads the whole list on every layout, read and
 * write. Writes go through SourceServer::setPort and setVolume, which PulseSourceServer runs under
 * the connection lock until complete() finishes. When given a notify, a device follows its source:
 * PulseFollowing hears subscription events on the main loop thread and fetches the new state, and
 * SourceChanges compares it with the last state to post line and control changes.
 */
#include "platform/audio/PulseMixer.h"

#include <algorithm>
#include <utility>

namespace kestra::audio {

// A monitor counts as analog whatever its ports. A port position outside ports, including the -1
// passed for a portless source, gives the undefined type, as does any port type not listed below.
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

// The top of the mixer volume range; mixerVolumeOf and pulseVolumeOf map it to PA_VOLUME_NORM.
constexpr DWORD kMixerVolumeMax = 65535;

// Items of the source-selection control: the ports, or the source itself.
size_t itemCount(const SourceInfo& source)
{
    // Never zero, so the MUX always has at least one item and select.maximum = items - 1 cannot
    // wrap around.
    return std::max<size_t>(source.ports.size(), 1);
}

// Whether item records: the active port, or the source itself when it has no
// ports. A source whose active port is gone has no item that records.
bool records(const SourceInfo& source, size_t item)
{
    // With three ports and activePort 1, only item 1 records; with ports present and activePort
    // -1, no item does.
    return source.ports.empty() ? item == 0 : static_cast<int>(item) == source.activePort;
}

// Puts the item in the high 16 bits: item 0 gives 0 and item 2 gives 0x20000.
DWORD sourceLineId(size_t item)
{
    return static_cast<DWORD>(item) << 16;
}

// The layout of a source's mixer device; name is its device name.
MixerLayout layoutOf(const SourceInfo& source, const std::string& name)
{
    MixerLayout layout;
    layout.productName = name;
    // A sample spec that reports zero channels still yields one-channel lines.
    const DWORD channels = std::max<DWORD>(source.sampleSpec.channels, 1);
    const size_t items = itemCount(source);

    // The destination is pushed first, ahead of the source lines, and lists both controls.
    MixerLineLayout destination;
    destination.id = kWaveInLineId;
    destination.componentType = MIXERLINE_COMPONENTTYPE_DST_WAVEIN;
    destination.channels = channels;
    destination.shortName = "Recording";
    destination.name = name;
    destination.controls = { kSelectControlId, kVolumeControlId };
    layout.lines.push_back(destination);

    // Item i of the MUX, source line sourceLineId(i) and the i-th listTexts entry are all pushed
    // in the same loop, so they stay in step.
    MixerControlLayout select;
    select.id = kSelectControlId;
    select.type = MIXERCONTROL_CONTROLTYPE_MUX;
    select.items = static_cast<DWORD>(items);
    select.shortName = "Input";
    select.name = "Recording Source";
    select.maximum = select.items - 1;
    for (size_t i = 0; i < items; ++i) {
        // A portless source's single line is named after the device itself.
        const std::string& lineName = source.ports.empty() ? name : source.ports[i].description;
        MixerLineLayout line;
        line.id = sourceLineId(i);
        line.isSource = true;
        line.source = static_cast<DWORD>(i);
        line.componentType = componentTypeOf(source, source.ports.empty() ? -1 : static_cast<int>(i));
        line.channels = channels;
        line.active = records(source, i);
        line.shortName = lineName;
        line.name = lineName;
        line.controls = { kVolumeControlId };
        layout.lines.push_back(line);
        select.listTexts.push_back({ line.id, line.componentType, lineName });
    }
    layout.controls.push_back(select);

    // The same kVolumeControlId appears in the destination's and every source line's controls, so
    // they all name this one control.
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

// Turns the states a followed source goes through into mixer notifications.
// Used by the calls of SourceServer::follow only, which come one at a time.
class SourceChanges {
public:
    SourceChanges(MixerNotify notify, SourceInfo source)
        : notify_(std::move(notify))
        , last_(std::move(source))
    { }

    void operator()(const std::optional<SourceInfo>& now)
    {
        // On removal last_ is left unchanged and only a line change on the wave-in line is posted;
        // the device's later calls then find the source gone.
        if (!now) {
            notify_(MM_MIXM_LINE_CHANGE, kWaveInLineId);
            return;
        }
        // Ports are compared by count and then name by name, so a change of description or type
        // alone does not count. The three-iterator std::equal is reached only after the sizes have
        // matched.
        const bool portsChanged = now->ports.size() != last_.ports.size()
            || !std::equal(now->ports.begin(), now->ports.end(), last_.ports.begin(),
                [](const SourcePort& a, const SourcePort& b) { return a.name == b.name; });
        // A new port list changes the MUX items, so the selection is reported as changed too.
        const bool selectionChanged = portsChanged || now->activePort != last_.activePort;
        const bool volumeChanged = !pa_cvolume_equal(&now->volume, &last_.volume);
        last_ = *now;
        // Notifications go out in the order line, selection, volume. A state with no differences
        // posts nothing but still replaces last_.
        if (portsChanged)
            notify_(MM_MIXM_LINE_CHANGE, kWaveInLineId);
        if (selectionChanged)
            notify_(MM_MIXM_CONTROL_CHANGE, kSelectControlId);
        if (volumeChanged)
            notify_(MM_MIXM_CONTROL_CHANGE, kVolumeControlId);
    }

private:
    const MixerNotify notify_;
    SourceInfo last_;
};

class PulseMixerDevice final : public MixerDevice {
public:
    PulseMixerDevice(std::shared_ptr<SourceServer> server, const SourceInfo& source, MixerNotify notify)
        : server_(std::move(server))
        , sourceIndex_(source.index)
    {
        // Without a notify nothing is followed, and changes_ and following_ stay null.
        if (!notify)
            return;
        changes_ = std::make_unique<SourceChanges>(std::move(notify), source);
        // The callback holds a raw pointer to changes_. following_ is declared after changes_, so
        // it is destroyed first, which removes its listener and cancels its request before the
        // SourceChanges it points at is freed.
        following_ = server_->follow(sourceIndex_,
            [changes = changes_.get()](const std::optional<SourceInfo>& now) { (*changes)(now); });
    }

    std::optional<MixerLayout> layout() override
    {
        // Rebuilt from a fresh source list every time; nullopt when no server answers or the index
        // is no longer listed.
        const std::optional<Current> now = current();
        if (!now)
            return std::nullopt;
        return layoutOf(now->source, now->name);
    }

    MMRESULT readValues(
        const MixerControlLayout& control, DWORD channels, std::vector<DWORD>& values) override
    {
        const std::optional<Current> now = current();
        if (!now)
            return MMSYSERR_NODRIVER;
        const SourceInfo& source = now->source;
        values.clear();
        // One value per item, 1 for the recording item: ports A, B, C with B active give {0, 1,
        // 0}.
        if (control.id == kSelectControlId) {
            for (size_t i = 0; i < itemCount(source); ++i)
                values.push_back(records(source, i) ? 1 : 0);
            return MMSYSERR_NOERROR;
        }
        if (control.id != kVolumeControlId)
            return MIXERR_INVALCONTROL;
        // A one-channel read reports the loudest channel. Any other count must equal the source's
        // channel count exactly.
        if (channels == 1) {
            values.push_back(mixerVolumeOf(pa_cvolume_max(&source.volume)));
            return MMSYSERR_NOERROR;
        }
        if (channels != source.volume.channels)
            return MMSYSERR_INVALPARAM;
        for (DWORD c = 0; c < channels; ++c)
            values.push_back(mixerVolumeOf(source.volume.values[c]));
        return MMSYSERR_NOERROR;
    }

    MMRESULT writeValues(
        const MixerControlLayout& control, DWORD channels, const std::vector<DWORD>& values) override
    {
        const std::optional<Current> now = current();
        if (!now)
            return MMSYSERR_NODRIVER;
        const SourceInfo& source = now->source;
        if (control.id == kSelectControlId) {
            // The first nonzero value picks the item, and any later nonzero values are ignored.
            const auto chosen = std::find_if(values.begin(), values.end(), [](DWORD v) { return v != 0; });
            if (chosen == values.end())
                return MIXERR_INVALVALUE;
            const size_t item = static_cast<size_t>(chosen - values.begin());
            // The ports may have changed since the caller counted them.
            if (item >= itemCount(source))
                return MIXERR_INVALVALUE;
            // Choosing the item already recording succeeds without a request. For a portless
            // source item 0 always records, so ports[item] is reached only when ports exist and
            // item < ports.size().
            if (records(source, item))
                return MMSYSERR_NOERROR;
            return server_->setPort(sourceIndex_, source.ports[item].name) ? MMSYSERR_NOERROR
                                                                           : MMSYSERR_ERROR;
        }
        if (control.id != kVolumeControlId)
            return MIXERR_INVALCONTROL;
        // Starting from the current volume keeps the source's own channel count.
        pa_cvolume volume = source.volume;
        // One mixer value sets every channel to it. values.at(0) throws std::out_of_range when
        // values is empty.
        if (channels == 1)
            pa_cvolume_set(&volume, volume.channels, pulseVolumeOf(values.at(0)));
        else if (channels == volume.channels)
            for (DWORD c = 0; c < channels; ++c)
                volume.values[c] = pulseVolumeOf(values[c]);
        else
            return MMSYSERR_INVALPARAM;
        // MMSYSERR_ERROR covers a refusal, a timeout and a missing server alike.
        return server_->setVolume(sourceIndex_, volume) ? MMSYSERR_NOERROR : MMSYSERR_ERROR;
    }

private:
    // The source as it is now, with its device name among the sources now.
    struct Current {
        SourceInfo source;
        std::string name;
    };

    // Because the device holds only the server index, each call reads the whole list. The name
    // comes from deviceNames over that full list, whose vector runs parallel to sources, so it
    // matches the name shown for the same source elsewhere.
    std::optional<Current> current()
    {
        const std::optional<std::vector<SourceInfo>> sources = server_->sources();
        if (!sources)
            return std::nullopt;
        const auto it = std::find_if(sources->begin(), sources->end(),
            [this](const SourceInfo& source) { return source.index == sourceIndex_; });
        if (it == sources->end())
            return std::nullopt;
        return Current { *it, deviceNames(*sources)[static_cast<size_t>(it - sources->begin())] };
    }

    const std::shared_ptr<SourceServer> server_;
    const uint32_t sourceIndex_;
    std::unique_ptr<SourceChanges> changes_; // null without a window to notify
    std::unique_ptr<SourceFollowing> following_; // ends before changes_ goes
};

class PulseMixerDriver final : public MixerDriver {
public:
    explicit PulseMixerDriver(std::shared_ptr<SourceServer> server)
        : server_(std::move(server))
    { }

    // Zero when no server answers.
    UINT deviceCount() override
    {
        return static_cast<UINT>(server_->sources().value_or(std::vector<SourceInfo> {}).size());
    }

    // index is a position in the list read now, which may differ from the one deviceCount counted.
    // An index out of range gives null.
    std::unique_ptr<MixerDevice> open(UINT index, MixerNotify notify) override
    {
        const std::vector<SourceInfo> sources = server_->sources().value_or(std::vector<SourceInfo> {});
        if (index >= sources.size())
            return nullptr;
        // The device keeps sources[index].index, so it stays bound to that source even if
        // positions shift later.
        return std::make_unique<PulseMixerDevice>(server_, sources[index], std::move(notify));
    }

private:
    const std::shared_ptr<SourceServer> server_;
};

// onSuccess fills it on the main loop thread. run() keeps it on its stack and reads it only after
// complete() returns.
struct SuccessFlag {
    bool ok = false;
};

void onSuccess(pa_context*, int success, void* flag)
{
    // success is nonzero when the server carried out the request.
    static_cast<SuccessFlag*>(flag)->ok = success != 0;
}

// Follows one source on the connection's main loop thread: each change the
// server announces for it is asked for and handed on. Every field but the
// constant ones is guarded by the main loop lock.
class PulseFollowing final : public SourceFollowing {
public:
    PulseFollowing(PulseConnection& connection, uint32_t index, SourceServer::SourceChanged changed)
        : connection_(connection)
        , index_(index)
        , changed_(std::move(changed))
    {
        // Runs on the main loop thread with the lock held. It ignores every event except those for
        // this source index, reports removal as nullopt without asking the server, and asks for
        // the new state on any other event type.
        listener_ = connection_.addListener(
            [this](pa_context* context, pa_subscription_event_type_t event, uint32_t index) {
                if ((event & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SOURCE
                    || index != index_)
                    return;
                if ((event & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_REMOVE)
                    changed_(std::nullopt);
                else
                    request(context);
            });
    }

    ~PulseFollowing() override
    {
        // The listener is removed before the lock is taken, since removeListener expects the lock
        // not held. After that, only a request in flight could still call back, and cancelling it
        // under the lock keeps onInfo from reaching a freed this.
        connection_.removeListener(listener_);
        PulseConnection::Lock lock(connection_);
        if (pending_) {
            pa_operation_cancel(pending_);
            pa_operation_unref(pending_);
        }
    }

private:
    // Changes that arrive while a request is in flight only set changedAgain_, and onInfo sends
    // one more request when that request ends. Three changes during one request therefore lead to
    // exactly one follow-up request.
    void request(pa_context* context)
    {
        if (pending_ && pa_operation_get_state(pending_) != PA_OPERATION_RUNNING) {
            // Cancelled with the connection it went out on: its answer never
            // comes, and waiting for it would silence every later change.
            pa_operation_unref(pending_);
            pending_ = nullptr;
            changedAgain_ = false;
        }
        if (pending_) {
            changedAgain_ = true;
            return;
        }
        // pending_ may come back null when libpulse refuses the request; the next announced change
        // then asks again.
        pending_ = pa_context_get_source_info_by_index(context, index_, &PulseFollowing::onInfo, this);
    }

    // libpulse calls it with the source (eol 0) and then once more with eol nonzero at the end or
    // on failure. Only that last call releases pending_.
    static void onInfo(pa_context* context, const pa_source_info* info, int eol, void* data)
    {
        auto* self = static_cast<PulseFollowing*>(data);
        if (eol == 0 && info) {
            self->changed_(toSourceInfo(*info));
            return;
        }
        pa_operation_unref(self->pending_);
        self->pending_ = nullptr;
        // The flag is cleared before asking again, so the new request starts with no follow-up
        // owed.
        if (std::exchange(self->changedAgain_, false))
            self->request(context);
    }

    PulseConnection& connection_;
    const uint32_t index_;
    const SourceServer::SourceChanged changed_;
    int listener_ = 0;
    pa_operation* pending_ = nullptr; // the info request in flight
    bool changedAgain_ = false; // a change arrived while it was in flight
};

class PulseSourceServer final : public SourceServer {
public:
    PulseSourceServer()
        : connection_(PulseConnection::instance())
    { }

    // Takes the lock itself. querySources may connect first, and gives nullopt when no server
    // answers.
    std::optional<std::vector<SourceInfo>> sources() override
    {
        PulseConnection::Lock lock(connection_);
        return querySources(connection_);
    }

    bool setPort(uint32_t source, const std::string& port) override
    {
        return run([&](pa_context* context, SuccessFlag& flag) {
            return pa_context_set_source_port_by_index(context, source, port.c_str(), &onSuccess, &flag);
        });
    }

    bool setVolume(uint32_t source, const pa_cvolume& volume) override
    {
        return run([&](pa_context* context, SuccessFlag& flag) {
            return pa_context_set_source_volume_by_index(context, source, &volume, &onSuccess, &flag);
        });
    }

    // Each call makes a separate following with its own listener on the shared connection.
    std::unique_ptr<SourceFollowing> follow(uint32_t source, SourceChanged changed) override
    {
        return std::make_unique<PulseFollowing>(connection_, source, std::move(changed));
    }

private:
    // Runs one request that answers with success or failure, to its end.
    template <class Request> bool run(Request&& request)
    {
        // context() needs the lock held. A null context (no server) fails before any request is
        // made.
        PulseConnection::Lock lock(connection_);
        pa_context* context = connection_.context();
        if (!context)
            return false;
        SuccessFlag flag;
        // complete() takes over the operation that the request returns. The result is true only
        // when the operation completed and the server reported success.
        return connection_.complete(request(context, flag)) && flag.ok;
    }

    PulseConnection& connection_;
};

} // namespace

// Volumes louder than normal clamp to 65535, and the division rounds to nearest: 32768 gives
// (32768*65535 + 32768) / 65536 = 32768.
DWORD mixerVolumeOf(pa_volume_t volume)
{
    const uint64_t clamped = std::min<uint64_t>(volume, PA_VOLUME_NORM);
    return static_cast<DWORD>((clamped * kMixerVolumeMax + PA_VOLUME_NORM / 2) / PA_VOLUME_NORM);
}

// Values above 65535 clamp. 65535 gives PA_VOLUME_NORM, 0 gives 0, and 32768 gives (32768*65536 +
// 32767) / 65535 = 32769.
pa_volume_t pulseVolumeOf(DWORD volume)
{
    const uint64_t clamped = std::min<DWORD>(volume, kMixerVolumeMax);
    return static_cast<pa_volume_t>((clamped * PA_VOLUME_NORM + kMixerVolumeMax / 2) / kMixerVolumeMax);
}

// Each call makes a new server object, but all of them use PulseConnection::instance(), the
// process's single connection.
std::shared_ptr<SourceServer> pulseSourceServer()
{
    return std::make_shared<PulseSourceServer>();
}

std::shared_ptr<MixerDriver> makePulseMixerDriver(std::shared_ptr<SourceServer> server)
{
    return std::make_shared<PulseMixerDriver>(std::move(server));
}

} // namespace kestra::audio
