// AudioMixer: the recording side of one sound card in the system mixer.
//
// It counts the mixer devices, opens one, gives its name, finds the wave-in
// destination line and the control on it that chooses the recording source,
// lists the recording lines (the selection control's items), reports and
// changes which line records, and reads and writes a line's recording volume.
// Every change is made in the system mixer: it is system-wide, immediate and
// outlives the program. Nothing is stored on disk.
//
// Calling order: deviceCount, selectDevice, recordingLines; selectedLine and
// selectLine need a successful recordingLines; volume and setVolume act on the
// control found by the last successful findLineVolume. All operations run on
// the GUI thread and return at once. Changes made by anyone reach the window
// given to selectDevice as MM_MIXM_CONTROL_CHANGE (lParam = control id) and
// MM_MIXM_LINE_CHANGE.
#pragma once

#include "platform/audio/MixerApi.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// One recording line: item i of the source-selection control.
struct MixerLine {
    std::string name; // the item's list text, whole
    uint32_t componentType; // MIXERLINE_COMPONENTTYPE_SRC_*, 0xFFFFFFFF for the fallback
    uint32_t lineId; // the line's id; for the fallback, the wave-in destination's
};

class AudioMixer {
public:
    AudioMixer();
    virtual ~AudioMixer();
    AudioMixer(const AudioMixer&) = delete;
    AudioMixer& operator=(const AudioMixer&) = delete;

    // Number of mixer devices, 0 for none; counted once. The first count opens device 0.
    int32_t deviceCount();
    // Opens device index with window as receiver of the change notifications;
    // false (nothing changed) when index is not below the count.
    bool selectDevice(HWND window, int32_t index);
    // Product name of the open device, whole (the caps' field may shorten it).
    std::string deviceName();
    // The recording lines of the open device, kept after the first success.
    bool recordingLines(std::vector<MixerLine>& out);
    // Index of the first line that records; -1 on failure or when none does.
    int32_t selectedLine();
    // Makes line index record (with a mixer-type control, others keep recording).
    bool selectLine(int32_t index);
    // Finds line index's volume control; shortName receives its short name.
    bool findLineVolume(int32_t index, std::string& shortName);
    // The volume of the control found last, 0xFFFFFFFF on failure; min and max its bounds.
    uint32_t volume(uint32_t& min, uint32_t& max);
    bool setVolume(uint32_t value);

    // The controls a change notification names (its lParam): the source
    // selection found by the last successful recordingLines, the volume found
    // by the last successful findLineVolume; 0 before.
    uint32_t selectControlId() const { return selectControlId_; }
    uint32_t volumeControlId() const { return volumeControlId_; }

    // Where the two notices of recordingLines ("no mixer, try MUX", "No
    // recording lines found. Exiting.") go: standard error by default, as the
    // recorder writes them; null for nowhere (a command-line tool whose
    // output is read by scripts keeps them for its developer trace).
    void setNotices(FILE* stream) { notices_ = stream; }

    // Whether a recording line may be monitored while recording: not the
    // analog mix (a monitor of the output, which would feed back), any other.
    // Bit 0 of "Preview Audio" stores it for the chosen line.
    static bool mayBeMonitored(const MixerLine& line)
    {
        return line.componentType != MIXERLINE_COMPONENTTYPE_SRC_ANALOG;
    }

    static constexpr uint32_t kFallbackComponentType = 0xFFFFFFFF;
    static constexpr uint32_t kNoVolume = 0xFFFFFFFF;

private:
    void notice(const char* text) const;
    HMIXEROBJ object() const { return reinterpret_cast<HMIXEROBJ>(handle_); }
    MMRESULT openDevice(HWND window, int32_t index);
    void readCaps();
    bool findSelectControl(DWORD lineId, DWORD type, MIXERCONTROLA& control);
    bool readSelection(std::vector<MIXERCONTROLDETAILS_BOOLEAN>& values);
    MMRESULT volumeDetails(MIXERCONTROLDETAILS_UNSIGNED& value, bool write);

    int32_t deviceCount_ = -1;
    MIXERCAPSA caps_ {};
    int32_t currentDevice_ = -1;
    HMIXER handle_ = nullptr; // null until a device is opened
    FILE* notices_ = stderr;
    bool capsRead_ = false;
    std::string name_; // the open device's whole product name, read with caps_
    std::vector<MixerLine> lines_;
    uint32_t itemCount_ = 0;
    uint32_t selectControlType_ = 0;
    uint32_t selectControlId_ = 0;
    uint32_t volumeMin_ = 0;
    uint32_t volumeMax_ = 0;
    uint32_t volumeControlId_ = 0;
};
