/*
 * Wraps the Windows multimedia mixer API for one open device. deviceCount counts the devices once
 * and opens device 0; selectDevice reopens a chosen device and rereads its caps and name.
 * recordingLines finds the wave-in destination's source-selection control, trying the mixer type
 * and then the multiplexer type, and caches its items as MixerLine records. selectedLine and
 * selectLine read and write that control's per-item booleans through readSelection, using the id,
 * type and item count that recordingLines stored. findLineVolume stores one line's volume control
 * id and bounds, which volume and setVolume then use through volumeDetails.
 */
#include "hardware/AudioMixer.h"

#include <cstdio>
#include <cstring>

namespace {

// A details record for one value per item (or one value for a single-valued
// control) that applies to every channel alike.
MIXERCONTROLDETAILS detailsRecord(DWORD controlId, DWORD items, DWORD itemSize, void* values)
{
    MIXERCONTROLDETAILS details {};
    details.cbStruct = sizeof details;
    details.dwControlID = controlId;
    details.cChannels = 1;
    // With items 0, as volumeDetails passes, paDetails holds a single record; with n items it must
    // hold n records of itemSize bytes each.
    details.cMultipleItems = items;
    details.cbDetails = itemSize;
    details.paDetails = values;
    return details;
}

} // namespace

AudioMixer::AudioMixer() = default;

void AudioMixer::notice(const char* text) const
{
    if (notices_)
        std::fputs(text, notices_);
}

AudioMixer::~AudioMixer()
{
    // Copying is deleted, so exactly one object owns and closes this handle.
    if (handle_)
        mixerClose(handle_);
}

MMRESULT AudioMixer::openDevice(HWND window, int32_t index)
{
    // The device index doubles as the mixer id, and window becomes the receiver of the change
    // notifications.
    return mixerOpen(
        &handle_, static_cast<UINT>(index), reinterpret_cast<DWORD_PTR>(window), 0, CALLBACK_WINDOW);
}

int32_t AudioMixer::deviceCount()
{
    // -1 marks "not yet counted", so the system is asked only on the first call; devices plugged
    // in later are seen only by a new AudioMixer, which is what listDevices creates.
    if (deviceCount_ == -1) {
        deviceCount_ = static_cast<int32_t>(mixerGetNumDevs());
        if (deviceCount_ >= 1) {
            // Opening device 0 here lets deviceName and recordingLines work before any
            // selectDevice, though with no notification window.
            currentDevice_ = 0;
            openDevice(nullptr, 0);
        }
    }
    return deviceCount_;
}

bool AudioMixer::selectDevice(HWND window, int32_t index)
{
    const int32_t count = deviceCount();
    // Example: with 2 devices, index 2 or -1 returns false and leaves the open handle and the
    // cached lines untouched.
    if (count == 0 || index < 0 || index >= count)
        return false;
    if (handle_) {
        mixerClose(handle_);
        // Nulled so that, if the open below leaves it unset, the destructor does not close the old
        // handle a second time.
        handle_ = nullptr;
    }
    // A failed open is not reported here: the later calls fail one by one.
    openDevice(window, index);
    currentDevice_ = index;
    // Caps and name follow the new device, and the cleared cache makes the next recordingLines
    // query this device rather than return the old one's lines.
    readCaps();
    lines_.clear();
    return true;
}

void AudioMixer::readCaps()
{
    // Caps are looked up by device index, not through the open handle.
    const UINT_PTR device = static_cast<UINT_PTR>(currentDevice_);
    // Leaving capsRead_ false lets deviceName try again on its next call.
    capsRead_ = mixerGetDevCapsA(device, &caps_, sizeof caps_) == MMSYSERR_NOERROR;
    // The name the user reads is the whole one, which szPname may shorten.
    if (!capsRead_ || mixerGetProductNameA(device, name_) != MMSYSERR_NOERROR)
        name_.assign(caps_.szPname, strnlen(caps_.szPname, sizeof caps_.szPname));
}

std::string AudioMixer::deviceName()
{
    // A device index of -1, meaning none was chosen, skips the read and returns the current name
    // as it stands.
    if (!capsRead_ && currentDevice_ >= 0)
        readCaps();
    return name_;
}

bool AudioMixer::findSelectControl(DWORD lineId, DWORD type, MIXERCONTROLA& control)
{
    MIXERLINECONTROLSA request {};
    request.cbStruct = sizeof request;
    request.dwLineID = lineId;
    request.dwControlType = type;
    request.cControls = 1;
    request.cbmxctrl = sizeof control;
    request.pamxctrl = &control;
    // ONEBYTYPE returns the first control of the given type on the line into control, which is why
    // cControls is 1.
    return mixerGetLineControlsA(object(), &request, MIXER_OBJECTF_HMIXER | MIXER_GETLINECONTROLSF_ONEBYTYPE)
        == MMSYSERR_NOERROR;
}

bool AudioMixer::recordingLines(std::vector<MixerLine>& out)
{
    // Served from the cache as a copy; selectDevice clears the cache, so the lines are read once
    // per opened device.
    if (!lines_.empty()) {
        out = lines_;
        return true;
    }
    MIXERLINEA destination {};
    destination.cbStruct = sizeof destination;
    destination.dwComponentType = MIXERLINE_COMPONENTTYPE_DST_WAVEIN;
    // COMPONENTTYPE finds the wave-in destination by type and fills in its line id, which the
    // search and the fallback lines use.
    if (mixerGetLineInfoA(object(), &destination, MIXER_OBJECTF_HMIXER | MIXER_GETLINEINFOF_COMPONENTTYPE)
        != MMSYSERR_NOERROR)
        return false;

    MIXERCONTROLA control {};
    // The type is stored before the search so that selectLine knows whether items exclude each
    // other.
    selectControlType_ = MIXERCONTROL_CONTROLTYPE_MIXER;
    if (!findSelectControl(destination.dwLineID, MIXERCONTROL_CONTROLTYPE_MIXER, control)) {
        notice("no mixer, try MUX\n");
        selectControlType_ = MIXERCONTROL_CONTROLTYPE_MUX;
        if (!findSelectControl(destination.dwLineID, MIXERCONTROL_CONTROLTYPE_MUX, control))
            return false;
    }
    itemCount_ = control.cMultipleItems;
    selectControlId_ = control.dwControlID;
    // Zero items leaves itemCount_ at 0, so readSelection then refuses.
    if (itemCount_ == 0) {
        notice("No recording lines found. Exiting.\n");
        return false;
    }

    // One list-text record per item; LISTTEXT fills each with the item's name and, in dwParam1,
    // the id of its source line.
    std::vector<MIXERCONTROLDETAILS_LISTTEXTA> texts(itemCount_);
    MIXERCONTROLDETAILS details
        = detailsRecord(selectControlId_, itemCount_, sizeof(MIXERCONTROLDETAILS_LISTTEXTA), texts.data());
    if (mixerGetControlDetailsA(object(), &details, MIXER_OBJECTF_HMIXER | MIXER_GETCONTROLDETAILSF_LISTTEXT)
        != MMSYSERR_NOERROR)
        return false;

    // The names the user reads are the whole texts, which szName may shorten.
    std::vector<std::string> names;
    // The whole names are used only when the call succeeds with exactly one name per item;
    // otherwise the szName fields stand in.
    if (mixerGetListTextsA(object(), selectControlId_, names, MIXER_OBJECTF_HMIXER) != MMSYSERR_NOERROR
        || names.size() != texts.size()) {
        names.clear();
        for (const MIXERCONTROLDETAILS_LISTTEXTA& item : texts)
            names.emplace_back(item.szName, strnlen(item.szName, sizeof item.szName));
    }
    std::vector<MixerLine> lines;
    // Each item's dwParam1 is looked up as a line id; items whose lookup fails are dropped, so
    // lines can end up shorter than itemCount_.
    for (size_t i = 0; i < texts.size(); ++i) {
        MIXERLINEA line {};
        line.cbStruct = sizeof line;
        line.dwLineID = texts[i].dwParam1;
        if (mixerGetLineInfoA(object(), &line, MIXER_OBJECTF_HMIXER | MIXER_GETLINEINFOF_LINEID)
            == MMSYSERR_NOERROR)
            lines.push_back({ names[i], line.dwComponentType, line.dwLineID });
    }
    // When an item cannot be looked up, every line stands for the wave-in
    // destination itself, whose volume is the master recording volume.
    if (lines.size() < itemCount_) {
        // Example: with 3 items and one failed lookup, lines has 2 entries, so all 3 names are
        // rebuilt on the destination id; list index i therefore always equals control item i,
        // which selectLine relies on.
        lines.clear();
        for (const std::string& name : names)
            lines.push_back({ name, kFallbackComponentType, destination.dwLineID });
    }
    // The cache is filled first and the local is then moved into out, so the cached copy is kept.
    lines_ = lines;
    out = std::move(lines);
    return true;
}

bool AudioMixer::readSelection(std::vector<MIXERCONTROLDETAILS_BOOLEAN>& values)
{
    // Zero until a recordingLines call succeeds, so the selection calls fail before then.
    if (itemCount_ == 0)
        return false;
    values.assign(itemCount_, MIXERCONTROLDETAILS_BOOLEAN { 0 });
    MIXERCONTROLDETAILS details
        = detailsRecord(selectControlId_, itemCount_, sizeof(MIXERCONTROLDETAILS_BOOLEAN), values.data());
    return mixerGetControlDetailsA(object(), &details, MIXER_OBJECTF_HMIXER | MIXER_GETCONTROLDETAILSF_VALUE)
        == MMSYSERR_NOERROR;
}

int32_t AudioMixer::selectedLine()
{
    std::vector<MIXERCONTROLDETAILS_BOOLEAN> values;
    if (!readSelection(values))
        return -1;
    // A mixer-type control may have several items set; only the lowest index is reported.
    for (size_t i = 0; i < values.size(); ++i)
        if (values[i].fValue != 0)
            return static_cast<int32_t>(i);
    return -1;
}

bool AudioMixer::selectLine(int32_t index)
{
    // An index outside the items (such as -1 for "none recorded") selects nothing.
    if (index < 0 || static_cast<uint32_t>(index) >= itemCount_)
        return false;
    std::vector<MIXERCONTROLDETAILS_BOOLEAN> values;
    // Reading first preserves the other items' current state for a mixer-type control.
    if (!readSelection(values))
        return false;
    // A multiplexer records one line; a mixer-type control keeps the others.
    if (selectControlType_ == MIXERCONTROL_CONTROLTYPE_MUX)
        for (MIXERCONTROLDETAILS_BOOLEAN& value : values)
            value.fValue = 0;
    // Example: items [0,1,0] and index 2 become [0,0,1] with a multiplexer, and [0,1,1] with a
    // mixer-type control.
    values[static_cast<size_t>(index)].fValue = 1;
    MIXERCONTROLDETAILS details
        = detailsRecord(selectControlId_, itemCount_, sizeof(MIXERCONTROLDETAILS_BOOLEAN), values.data());
    return mixerSetControlDetails(object(), &details, MIXER_OBJECTF_HMIXER | MIXER_SETCONTROLDETAILSF_VALUE)
        == MMSYSERR_NOERROR;
}

bool AudioMixer::findLineVolume(int32_t index, std::string& shortName)
{
    // The index refers to the cached lines_, so recordingLines must have succeeded on this device.
    if (index < 0 || static_cast<size_t>(index) >= lines_.size())
        return false;
    MIXERLINEA line {};
    line.cbStruct = sizeof line;
    line.dwLineID = lines_[static_cast<size_t>(index)].lineId;
    line.dwComponentType = lines_[static_cast<size_t>(index)].componentType;
    // For a fallback entry, this lookup resolves to the wave-in destination line.
    if (mixerGetLineInfoA(object(), &line, MIXER_OBJECTF_HMIXER | MIXER_GETLINEINFOF_LINEID)
        != MMSYSERR_NOERROR)
        return false;
    MIXERCONTROLA control {};
    MIXERLINECONTROLSA request {};
    request.cbStruct = sizeof request;
    request.dwLineID = line.dwLineID;
    request.dwControlType = MIXERCONTROL_CONTROLTYPE_VOLUME;
    request.cControls = 1;
    request.cbmxctrl = sizeof control;
    request.pamxctrl = &control;
    // On any failure the previously stored id and bounds remain, so volume and setVolume keep
    // acting on the control found last.
    if (mixerGetLineControlsA(object(), &request, MIXER_OBJECTF_HMIXER | MIXER_GETLINECONTROLSF_ONEBYTYPE)
        != MMSYSERR_NOERROR)
        return false;
    shortName.assign(control.szShortName, strnlen(control.szShortName, sizeof control.szShortName));
    volumeMin_ = control.Bounds.dwMinimum;
    volumeMax_ = control.Bounds.dwMaximum;
    volumeControlId_ = control.dwControlID;
    return true;
}

MMRESULT AudioMixer::volumeDetails(MIXERCONTROLDETAILS_UNSIGNED& value, bool write)
{
    // Zero items: the volume is a single unsigned record that applies to all channels.
    MIXERCONTROLDETAILS details = detailsRecord(volumeControlId_, 0, sizeof value, &value);
    return write
        ? mixerSetControlDetails(object(), &details, MIXER_OBJECTF_HMIXER | MIXER_SETCONTROLDETAILSF_VALUE)
        : mixerGetControlDetailsA(object(), &details, MIXER_OBJECTF_HMIXER | MIXER_GETCONTROLDETAILSF_VALUE);
}

uint32_t AudioMixer::volume(uint32_t& min, uint32_t& max)
{
    min = volumeMin_;
    max = volumeMax_;
    MIXERCONTROLDETAILS_UNSIGNED value {};
    // min and max are filled even when the read fails; kNoVolume tells the caller the read failed.
    return volumeDetails(value, false) == MMSYSERR_NOERROR ? value.dwValue : kNoVolume;
}

bool AudioMixer::setVolume(uint32_t value)
{
    // The value is passed on as given; the caller keeps it within the bounds that volume reported.
    MIXERCONTROLDETAILS_UNSIGNED details { value };
    return volumeDetails(details, true) == MMSYSERR_NOERROR;
}
