/*
 * Implements the mixer API over a replaceable MixerDriver. A process-wide registry holds the
 * driver, created from the server on first use unless one was installed, and the table of open
 * handles. Each call resolves a handle or device index to an OpenMixer and fetches that device's
 * current layout. It then finds lines or controls there and fills the caller's structures, or
 * reads and writes values through the device. Calls by device index open the device for that call
 * only, and it closes when the last shared owner lets go.
 */
#include "platform/audio/MixerApi.h"

#include "platform/audio/MixerDriver.h"
#include "platform/audio/PulseConnection.h"
#include "platform/audio/PulseMixer.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

using kestra::audio::MixerControlLayout;
using kestra::audio::MixerDevice;
using kestra::audio::MixerDriver;
using kestra::audio::MixerLayout;
using kestra::audio::MixerLineLayout;

namespace {

// index is reported as the line target's device ID. device is closed when the last owner of this
// record releases it.
struct OpenMixer {
    UINT index = 0;
    std::unique_ptr<MixerDevice> device;
};

// The installed driver and the open handles. A handle is the address of its
// OpenMixer, checked against this table before use.
struct MixerRegistry {
    // Open devices use the connection until they close, so the connection is
    // made to outlive the registry: it exists before the registry does.
    MixerRegistry() { kestra::audio::PulseConnection::instance(); }

    std::mutex mutex;
    std::shared_ptr<MixerDriver> driver; // with mutex
    // Shared ownership lets a call that already resolved a handle keep using its device after
    // another thread closes that handle.
    std::map<HMIXER, std::shared_ptr<OpenMixer>> handles; // with mutex

    std::shared_ptr<MixerDriver> currentDriver()
    {
        std::lock_guard lock(mutex);
        // Creates the server driver only when none is installed; installMixerDriver can put in
        // another one or reset to null.
        if (!driver)
            driver = kestra::audio::makePulseMixerDriver(kestra::audio::pulseSourceServer());
        // Returned by value, so a caller keeps its driver even if it is replaced meanwhile.
        return driver;
    }

    std::shared_ptr<OpenMixer> find(HMIXER handle)
    {
        std::lock_guard lock(mutex);
        const auto it = handles.find(handle);
        return it == handles.end() ? nullptr : it->second;
    }
};

MixerRegistry& registry()
{
    // A function-local static: built on first use, with initialisation that is thread-safe under
    // C++11.
    static MixerRegistry instance;
    return instance;
}

// Copies text into a fixed field, cut at a character boundary, always terminated.
template <size_t N> void copyText(CHAR (&field)[N], const std::string& text)
{
    // Keeps at most N-1 bytes. If the cut lands on a UTF-8 continuation byte (10xxxxxx), it backs
    // up to the character's lead byte. For example, N=4 with "abé" (61 62 C3 A9): length 3 lands
    // on A9, backs up to 2, and copies "ab".
    size_t length = std::min(text.size(), N - 1);
    while (length > 0 && length < text.size() && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80)
        --length;
    std::memcpy(field, text.data(), length);
    // The rest of the field is zeroed, which terminates the text and clears any old contents.
    std::memset(field + length, 0, N - length);
}

// The device a call addresses: an open handle, or a device index opened for
// this call only.
struct Target {
    std::shared_ptr<OpenMixer> mixer;
    MMRESULT error = MMSYSERR_NOERROR;
};

Target resolve(HMIXEROBJ object, DWORD flags)
{
    switch (flags & MIXER_OBJECTF_TYPEMASK) {
    case MIXER_OBJECTF_HMIXER: {
        auto mixer = registry().find(reinterpret_cast<HMIXER>(object));
        return { mixer, mixer ? MMSYSERR_NOERROR : MMSYSERR_INVALHANDLE };
    }
    case MIXER_OBJECTF_MIXER: {
        // For MIXER_OBJECTF_MIXER the object value itself is the device index.
        const UINT index = static_cast<UINT>(reinterpret_cast<uintptr_t>(object));
        auto driver = registry().currentDriver();
        if (index >= driver->deviceCount())
            return { nullptr, MMSYSERR_BADDEVICEID };
        // Opened without a notify callback, since no handle exists for messages to name.
        auto mixer = std::make_shared<OpenMixer>(OpenMixer { index, driver->open(index, {}) });
        if (!mixer->device)
            return { nullptr, MMSYSERR_NODRIVER };
        return { mixer, MMSYSERR_NOERROR };
    }
    default:
        return { nullptr, MMSYSERR_INVALFLAG };
    }
}

const MixerLineLayout* findLine(const MixerLayout& layout, auto&& matches)
{
    const auto it = std::find_if(layout.lines.begin(), layout.lines.end(), matches);
    return it == layout.lines.end() ? nullptr : &*it;
}

const MixerControlLayout* findControl(const MixerLayout& layout, DWORD id)
{
    const auto it = std::find_if(layout.controls.begin(), layout.controls.end(),
        [id](const MixerControlLayout& c) { return c.id == id; });
    return it == layout.controls.end() ? nullptr : &*it;
}

// The line that carries a control (its first, when several share it).
const MixerLineLayout* lineOfControl(const MixerLayout& layout, DWORD id)
{
    return findLine(layout, [id](const MixerLineLayout& line) {
        return std::find(line.controls.begin(), line.controls.end(), id) != line.controls.end();
    });
}

void fillLine(MIXERLINEA& out, const MixerLineLayout& line, const MixerLayout& layout, UINT deviceIndex)
{
    out.dwDestination = line.destination;
    // Destination lines report source 0.
    out.dwSource = line.isSource ? line.source : 0;
    out.dwLineID = line.id;
    out.fdwLine = (line.active ? MIXERLINE_LINEF_ACTIVE : 0) | (line.isSource ? MIXERLINE_LINEF_SOURCE : 0);
    out.dwUser = 0;
    out.dwComponentType = line.componentType;
    out.cChannels = line.channels;
    // A destination counts the source lines that feed it. For example, destination 0 with two
    // source lines gives 2; a source line has 0.
    out.cConnections = line.isSource
        ? 0
        : static_cast<DWORD>(std::count_if(layout.lines.begin(), layout.lines.end(),
            [&](const MixerLineLayout& l) { return l.isSource && l.destination == line.destination; }));
    out.cControls = static_cast<DWORD>(line.controls.size());
    copyText(out.szShortName, line.shortName);
    copyText(out.szName, line.name);
    // Every line reports a wave-in target naming this device's index.
    out.Target.dwType = MIXERLINE_TARGETTYPE_WAVEIN;
    out.Target.dwDeviceID = deviceIndex;
    out.Target.wMid = 0;
    out.Target.wPid = 0;
    out.Target.vDriverVersion = 0;
    copyText(out.Target.szPname, layout.productName);
}

void fillControl(MIXERCONTROLA& out, const MixerControlLayout& control)
{
    std::memset(&out, 0, sizeof out);
    out.cbStruct = sizeof out;
    out.dwControlID = control.id;
    out.dwControlType = control.type;
    // List controls (items > 0) are flagged uniform and multiple.
    out.fdwControl = control.items > 0 ? MIXERCONTROL_CONTROLF_UNIFORM | MIXERCONTROL_CONTROLF_MULTIPLE : 0;
    out.cMultipleItems = control.items;
    copyText(out.szShortName, control.shortName);
    copyText(out.szName, control.name);
    out.Bounds.dwMinimum = control.minimum;
    out.Bounds.dwMaximum = control.maximum;
    // Steps span the bounds, so 0..65535 gives 65535. List controls report 0.
    out.Metrics.cSteps = control.items > 0 ? 0 : control.maximum - control.minimum;
}

// Checks a details record against the control it names; gives the number of
// channels and of values (channels × items) the record carries.
MMRESULT checkDetails(const MIXERCONTROLDETAILS& details, const MixerLayout& layout,
    const MixerControlLayout*& control, size_t& valueCount)
{
    // Needs a full-size record, a buffer, and a non-zero element size.
    if (details.cbStruct < sizeof(MIXERCONTROLDETAILS) || !details.paDetails || details.cbDetails == 0)
        return MMSYSERR_INVALPARAM;
    control = findControl(layout, details.dwControlID);
    if (!control)
        return MIXERR_INVALCONTROL;
    const MixerLineLayout* line = lineOfControl(layout, control->id);
    // A control on no line is treated as carried on one channel.
    const DWORD lineChannels = line ? line->channels : 1;
    const bool uniform = control->items > 0;
    // One channel is always accepted. Otherwise the count must equal the line's and the control
    // must not be a list. For example, a stereo line accepts 1 or 2 and rejects 3; a list control
    // accepts only 1.
    if (details.cChannels != 1 && (uniform || details.cChannels != lineChannels))
        return MMSYSERR_INVALPARAM;
    // List controls must name exactly their item count; for other controls cMultipleItems is not
    // checked.
    if ((control->items > 0 ? details.cMultipleItems : 0) != control->items)
        return MMSYSERR_INVALPARAM;
    // For example, 2 channels × 1 gives 2 values, and 1 channel × 4 items gives 4.
    valueCount = size_t { details.cChannels } * std::max<DWORD>(control->items, 1);
    return MMSYSERR_NOERROR;
}

// The device a call addresses and its layout now.
struct Addressed {
    std::shared_ptr<OpenMixer> mixer;
    MixerLayout layout;
};

MMRESULT address(HMIXEROBJ object, DWORD flags, Addressed& out)
{
    const Target target = resolve(object, flags);
    if (!target.mixer)
        return target.error;
    // The layout is fetched afresh on every call, so it reflects the device now. No layout is
    // reported as no driver.
    std::optional<MixerLayout> layout = target.mixer->device->layout();
    if (!layout)
        return MMSYSERR_NODRIVER;
    out = { target.mixer, std::move(*layout) };
    return MMSYSERR_NOERROR;
}

// The same for a device index or an open handle, as mixerGetDevCapsA takes.
MMRESULT addressDevice(UINT_PTR id, Addressed& out)
{
    // An id that matches an open handle is treated as that handle; any other id as a device index.
    const bool isHandle = registry().find(reinterpret_cast<HMIXER>(id)) != nullptr;
    return address(
        reinterpret_cast<HMIXEROBJ>(id), isHandle ? MIXER_OBJECTF_HMIXER : MIXER_OBJECTF_MIXER, out);
}

// The same for a details record, with the control it names, checked.
MMRESULT addressControl(HMIXEROBJ object, DWORD flags, const MIXERCONTROLDETAILS& details, Addressed& out,
    const MixerControlLayout*& control, size_t& valueCount)
{
    if (const MMRESULT error = address(object, flags, out))
        return error;
    return checkDetails(details, out.layout, control, valueCount);
}

} // namespace

namespace kestra::audio {

std::shared_ptr<MixerDriver> installMixerDriver(std::shared_ptr<MixerDriver> driver)
{
    MixerRegistry& r = registry();
    std::lock_guard lock(r.mutex);
    // Returns the driver that was installed before. Installing null makes the next call create the
    // server driver again.
    std::swap(r.driver, driver);
    return driver;
}

} // namespace kestra::audio

UINT mixerGetNumDevs()
{
    // This may create the driver.
    return registry().currentDriver()->deviceCount();
}

MMRESULT mixerOpen(LPHMIXER phmx, UINT uMxId, DWORD_PTR dwCallback, DWORD_PTR, DWORD fdwOpen)
{
    if (!phmx)
        return MMSYSERR_INVALPARAM;
    *phmx = nullptr;
    // Only no callback or a window callback is accepted, and uMxId must be a device index.
    const DWORD callbackType = fdwOpen & CALLBACK_TYPEMASK;
    if ((callbackType != CALLBACK_NULL && callbackType != CALLBACK_WINDOW)
        || (fdwOpen & MIXER_OBJECTF_TYPEMASK) != MIXER_OBJECTF_MIXER)
        return MMSYSERR_INVALFLAG;
    auto driver = registry().currentDriver();
    if (uMxId >= driver->deviceCount())
        return MMSYSERR_BADDEVICEID;

    auto mixer = std::make_shared<OpenMixer>();
    mixer->index = uMxId;
    // The handle is the record's address. It stays valid while the registry's table owns the
    // record.
    const HMIXER handle = reinterpret_cast<HMIXER>(mixer.get());
    kestra::audio::MixerNotify notify;
    // Device notifications are posted to the window with the handle as wParam and the control or
    // line id as lParam.
    if (callbackType == CALLBACK_WINDOW && dwCallback != 0) {
        const HWND window = reinterpret_cast<HWND>(dwCallback);
        notify = [window, handle](UINT message, DWORD id) {
            PostMessage(window, message, reinterpret_cast<WPARAM>(handle), static_cast<LPARAM>(id));
        };
    }
    // On failure the record is dropped and the handle never enters the table.
    mixer->device = driver->open(uMxId, std::move(notify));
    if (!mixer->device)
        return MMSYSERR_NODRIVER;
    {
        MixerRegistry& r = registry();
        std::lock_guard lock(r.mutex);
        r.handles.emplace(handle, std::move(mixer));
    }
    *phmx = handle;
    return MMSYSERR_NOERROR;
}

MMRESULT mixerClose(HMIXER hmx)
{
    std::shared_ptr<OpenMixer> mixer;
    {
        MixerRegistry& r = registry();
        std::lock_guard lock(r.mutex);
        const auto it = r.handles.find(hmx);
        if (it == r.handles.end())
            return MMSYSERR_INVALHANDLE;
        // Moved out under the lock, so the device's release runs after the lock is dropped.
        mixer = std::move(it->second);
        r.handles.erase(it);
    }
    return MMSYSERR_NOERROR; // the device closes as mixer goes
}

MMRESULT mixerGetDevCapsA(UINT_PTR uMxId, LPMIXERCAPSA pmxcaps, UINT cbmxcaps)
{
    if (!pmxcaps || cbmxcaps < sizeof(MIXERCAPSA))
        return MMSYSERR_INVALPARAM;
    Addressed target;
    if (const MMRESULT error = addressDevice(uMxId, target))
        return error;
    // The whole caps record is zeroed; only the name and destination count are filled.
    std::memset(pmxcaps, 0, sizeof(MIXERCAPSA));
    copyText(pmxcaps->szPname, target.layout.productName);
    // Destinations are the layout's non-source lines.
    pmxcaps->cDestinations = static_cast<DWORD>(std::count_if(target.layout.lines.begin(),
        target.layout.lines.end(), [](const MixerLineLayout& l) { return !l.isSource; }));
    return MMSYSERR_NOERROR;
}

MMRESULT mixerGetProductNameA(UINT_PTR uMxId, std::string& name)
{
    Addressed target;
    if (const MMRESULT error = addressDevice(uMxId, target))
        return error;
    name = std::move(target.layout.productName);
    return MMSYSERR_NOERROR;
}

MMRESULT mixerGetLineInfoA(HMIXEROBJ hmxobj, LPMIXERLINEA pmxl, DWORD fdwInfo)
{
    if (!pmxl || pmxl->cbStruct < sizeof(MIXERLINEA))
        return MMSYSERR_INVALPARAM;
    Addressed target;
    if (const MMRESULT error = address(hmxobj, fdwInfo, target))
        return error;
    const MixerLayout* layout = &target.layout;
    const MIXERLINEA& in = *pmxl;
    const MixerLineLayout* line = nullptr;
    // Looks up a destination by index, a source by destination and source index, a line by id, or
    // the first line of a component type.
    switch (fdwInfo & MIXER_GETLINEINFOF_QUERYMASK) {
    case MIXER_GETLINEINFOF_DESTINATION:
        line = findLine(*layout,
            [&](const MixerLineLayout& l) { return !l.isSource && l.destination == in.dwDestination; });
        break;
    case MIXER_GETLINEINFOF_SOURCE:
        line = findLine(*layout, [&](const MixerLineLayout& l) {
            return l.isSource && l.destination == in.dwDestination && l.source == in.dwSource;
        });
        break;
    case MIXER_GETLINEINFOF_LINEID:
        line = findLine(*layout, [&](const MixerLineLayout& l) { return l.id == in.dwLineID; });
        break;
    case MIXER_GETLINEINFOF_COMPONENTTYPE:
        line = findLine(
            *layout, [&](const MixerLineLayout& l) { return l.componentType == in.dwComponentType; });
        break;
    default:
        return MMSYSERR_INVALFLAG;
    }
    if (!line)
        return MIXERR_INVALLINE;
    // fillLine leaves the caller's cbStruct as it was.
    fillLine(*pmxl, *line, *layout, target.mixer->index);
    return MMSYSERR_NOERROR;
}

MMRESULT mixerGetLineControlsA(HMIXEROBJ hmxobj, LPMIXERLINECONTROLSA pmxlc, DWORD fdwControls)
{
    if (!pmxlc || pmxlc->cbStruct < sizeof(MIXERLINECONTROLSA) || !pmxlc->pamxctrl
        || pmxlc->cbmxctrl < sizeof(MIXERCONTROLA))
        return MMSYSERR_INVALPARAM;
    Addressed target;
    if (const MMRESULT error = address(hmxobj, fdwControls, target))
        return error;
    const MixerLayout* layout = &target.layout;
    MIXERLINECONTROLSA& request = *pmxlc;
    // Steps by the caller's cbmxctrl, which may be larger than MIXERCONTROLA.
    auto controlAt = [&](size_t i) {
        return reinterpret_cast<MIXERCONTROLA*>(
            reinterpret_cast<char*>(request.pamxctrl) + i * request.cbmxctrl);
    };
    const DWORD query = fdwControls & MIXER_GETLINECONTROLSF_QUERYMASK;
    if (query == MIXER_GETLINECONTROLSF_ONEBYID) {
        const MixerControlLayout* control = findControl(*layout, request.dwControlID);
        if (!control)
            return MIXERR_INVALCONTROL;
        // The line that carries the control is reported back through the request.
        request.dwLineID = lineOfControl(*layout, control->id)->id;
        fillControl(*controlAt(0), *control);
        return MMSYSERR_NOERROR;
    }
    if (query != MIXER_GETLINECONTROLSF_ALL && query != MIXER_GETLINECONTROLSF_ONEBYTYPE)
        return MMSYSERR_INVALFLAG;
    const MixerLineLayout* line
        = findLine(*layout, [&](const MixerLineLayout& l) { return l.id == request.dwLineID; });
    if (!line)
        return MIXERR_INVALLINE;
    if (query == MIXER_GETLINECONTROLSF_ALL) {
        // The caller's array must hold exactly the line's control count.
        if (request.cControls != line->controls.size())
            return MMSYSERR_INVALPARAM;
        for (size_t i = 0; i < line->controls.size(); ++i)
            fillControl(*controlAt(i), *findControl(*layout, line->controls[i]));
        return MMSYSERR_NOERROR;
    }
    // Finds the first control on the line of the requested type.
    for (DWORD id : line->controls) {
        const MixerControlLayout* control = findControl(*layout, id);
        if (control->type == request.dwControlType) {
            fillControl(*controlAt(0), *control);
            return MMSYSERR_NOERROR;
        }
    }
    return MIXERR_INVALCONTROL;
}

MMRESULT mixerGetControlDetailsA(HMIXEROBJ hmxobj, LPMIXERCONTROLDETAILS pmxcd, DWORD fdwDetails)
{
    if (!pmxcd)
        return MMSYSERR_INVALPARAM;
    Addressed target;
    const MixerControlLayout* control = nullptr;
    size_t count = 0;
    if (const MMRESULT error = addressControl(hmxobj, fdwDetails, *pmxcd, target, control, count))
        return error;
    char* out = static_cast<char*>(pmxcd->paDetails);
    switch (fdwDetails & MIXER_GETCONTROLDETAILSF_QUERYMASK) {
    case MIXER_GETCONTROLDETAILSF_LISTTEXT:
        // Needs a list control and elements large enough for a list-text record.
        if (control->items == 0 || pmxcd->cbDetails < sizeof(MIXERCONTROLDETAILS_LISTTEXTA))
            return MMSYSERR_INVALPARAM;
        // A layout whose texts don't match its item count is reported as an error, not filled
        // partly.
        if (control->listTexts.size() != control->items)
            return MMSYSERR_ERROR;
        for (size_t i = 0; i < control->items; ++i) {
            MIXERCONTROLDETAILS_LISTTEXTA text {};
            text.dwParam1 = control->listTexts[i].lineId;
            text.dwParam2 = control->listTexts[i].componentType;
            copyText(text.szName, control->listTexts[i].name);
            // Entries go out at the caller's stride; only the record's own size is copied into
            // each.
            std::memcpy(out + i * pmxcd->cbDetails, &text, sizeof text);
        }
        return MMSYSERR_NOERROR;
    case MIXER_GETCONTROLDETAILSF_VALUE: {
        // Each element must hold at least one DWORD.
        if (pmxcd->cbDetails < sizeof(DWORD))
            return MMSYSERR_INVALPARAM;
        std::vector<DWORD> values;
        if (const MMRESULT error = target.mixer->device->readValues(*control, pmxcd->cChannels, values))
            return error;
        // The device must return exactly the channels × items that checkDetails computed.
        if (values.size() != count)
            return MMSYSERR_ERROR;
        for (size_t i = 0; i < count; ++i)
            std::memcpy(out + i * pmxcd->cbDetails, &values[i], sizeof(DWORD));
        return MMSYSERR_NOERROR;
    }
    default:
        return MMSYSERR_INVALFLAG;
    }
}

MMRESULT mixerSetControlDetails(HMIXEROBJ hmxobj, LPMIXERCONTROLDETAILS pmxcd, DWORD fdwDetails)
{
    if (!pmxcd)
        return MMSYSERR_INVALPARAM;
    // Only value writes are accepted.
    if ((fdwDetails & MIXER_SETCONTROLDETAILSF_QUERYMASK) != MIXER_SETCONTROLDETAILSF_VALUE)
        return MMSYSERR_INVALFLAG;
    Addressed target;
    const MixerControlLayout* control = nullptr;
    size_t count = 0;
    if (const MMRESULT error = addressControl(hmxobj, fdwDetails, *pmxcd, target, control, count))
        return error;
    if (pmxcd->cbDetails < sizeof(DWORD))
        return MMSYSERR_INVALPARAM;
    std::vector<DWORD> values(count);
    const char* in = static_cast<const char*>(pmxcd->paDetails);
    // Values are gathered from the caller's array at stride cbDetails, one DWORD each.
    for (size_t i = 0; i < count; ++i)
        std::memcpy(&values[i], in + i * pmxcd->cbDetails, sizeof(DWORD));
    // The device's result is returned as is.
    return target.mixer->device->writeValues(*control, pmxcd->cChannels, values);
}

MMRESULT mixerGetListTextsA(
    HMIXEROBJ hmxobj, DWORD dwControlID, std::vector<std::string>& texts, DWORD fdwDetails)
{
    Addressed target;
    // Takes the control by id, with no details record to check.
    if (const MMRESULT error = address(hmxobj, fdwDetails, target))
        return error;
    const MixerControlLayout* control = findControl(target.layout, dwControlID);
    if (!control)
        return MIXERR_INVALCONTROL;
    if (control->items == 0)
        return MMSYSERR_INVALPARAM;
    if (control->listTexts.size() != control->items)
        return MMSYSERR_ERROR;
    texts.clear();
    // Names come out in the control's list order.
    for (const kestra::audio::MixerListItem& item : control->listTexts)
        texts.push_back(item.name);
    return MMSYSERR_NOERROR;
}
