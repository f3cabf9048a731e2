// CAudioSrcDlg: the "Audio Device Settings" dialog. Tab "Audio Device"
// (CAudSrcPage1) chooses the sound device, its recording line (port) and the
// recording volume; tab "Device Settings" (CAudSrcPage2) the capture format
// the device is asked for (rate, channels, bits) and the latency.
//
// Line and volume act on the system mixer at once and system-wide (Cancel
// does not undo the volume; it makes the line that recorded when the device
// was chosen record again). The page follows the sound server while open:
// changes of volume or line by other programs arrive as the mixer's
// notifications, devices plugged in or removed as WM_DEVICECHANGE, both
// through a QtMessageTarget. OK stores "Current Device" and, when "Device
// Settings" was shown, that device's "Device Settings %d" record. Choosing a
// line also stores whether it may be monitored (bit 0 of "Preview Audio"):
// never for the analog-mix line (a monitor of the output would feed back).
#pragma once

#include "graph/CaptureFormats.h"
#include "hardware/AudioMixer.h"
#include "platform/audio/DeviceWatch.h"
#include "ui/QtMessageTarget.h"
#include "ui/SettingsSheet.h"
#include "ui/ToolTipGroup.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QComboBox;
class QSlider;
class CAudioSrcDlg;

class CAudSrcPage1 : public SettingsPage {
    Q_OBJECT
public:
    explicit CAudSrcPage1(CAudioSrcDlg* dialog);
    ~CAudSrcPage1() override;

protected:
    void initialise() override;
    void apply() override;
    void cancel() override;

private:
    // The mixer's and the device watch's messages.
    void onMessage(UINT message, WPARAM wParam, LPARAM lParam);
    // Counts and names the devices afresh, keeping the chosen one when it is still there.
    void listDevices();
    // Opens device index and lists its lines; `chosen`: the user chose it, so
    // its recording line is the one Cancel brings back.
    void deviceChange(int index, bool chosen = true);
    void portChosen(int index);
    void refreshLines();
    void previewPermission(int line);
    void volumeRefresh(bool fromMixer, uint32_t value = 0);

    CAudioSrcDlg* dialog_;
    QComboBox* devices_;
    QComboBox* ports_;
    QSlider* volume_;
    ToolTipGroup tips_;
    std::vector<std::string> deviceNames_;
    std::vector<MixerLine> lines_;
    int32_t savedLine_ = -1;
    // The mixer and the watch post to target_: they are destroyed before it.
    QtMessageTarget target_;
    std::unique_ptr<AudioMixer> mixer_;
    std::unique_ptr<DeviceWatch> watch_;
};

class CAudSrcPage2 : public SettingsPage {
    Q_OBJECT
public:
    explicit CAudSrcPage2(CAudioSrcDlg* dialog);

protected:
    void activate() override;
    void apply() override;

private:
    CAudioSrcDlg* dialog_;
    QComboBox* rates_;
    QComboBox* channels_;
    QComboBox* bits_;
    QComboBox* latencies_;
    ToolTipGroup tips_;
    CaptureFormats formats_;
    int builtFor_ = -1; // the device the lists were filled for
};

class CAudioSrcDlg : public SettingsDialog {
    Q_OBJECT
public:
    explicit CAudioSrcDlg(QWidget* parent);

    // The device chosen on the first page (its index in both device lists).
    int currentDevice() const { return currentDevice_; }
    void setCurrentDevice(int index) { currentDevice_ = index; }

private:
    int currentDevice_ = 0;
};
