/*
 * Builds the two pages of the audio settings dialog. The first page owns an AudioMixer; its
 * notifications and the DeviceWatch's device-change messages both reach onMessage through target_.
 * deviceChange opens a device, lists its lines and sets the port list, the preview bit and the
 * volume slider from the mixer. Widget updates made in code run under QSignalBlocker so they do
 * not re-enter the user handlers. The second page asks ListCaptureFormats about the device the
 * dialog holds as current and fills its lists once per device; both pages store their choices on
 * apply.
 */
#include "hardware/ui/AudioSrcDlg.h"

#include "settings/SettingsChoices.h"
#include "settings/SettingsStore.h"
#include "ui/ValueList.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QSignalBlocker>
#include <QSlider>

#include <algorithm>

namespace {

constexpr int kNoVolumePosition = 0x8000;
constexpr DWORD kLineMayBeMonitored = 1; // bit 0 of "Preview Audio"

} // namespace

// Audio Device

CAudSrcPage1::CAudSrcPage1(CAudioSrcDlg* dialog)
    : dialog_(dialog)
    , devices_(newValueList(this, "devices"))
    , ports_(newValueList(this, "ports"))
    , volume_(new QSlider(Qt::Horizontal, this))
    , target_([this](UINT message, WPARAM wParam, LPARAM lParam) { onMessage(message, wParam, lParam); })
{
    volume_->setObjectName(QStringLiteral("volume"));
    volume_->setTickPosition(QSlider::TicksBelow);

    auto* deviceGroup = new QGroupBox(QStringLiteral("Select Audio Device"), this);
    auto* deviceLayout = new QVBoxLayout(deviceGroup);
    deviceLayout->addWidget(devices_);
    deviceLayout->addStretch();

    auto* portGroup = new QGroupBox(QStringLiteral("Select Port and Set Volume"), this);
    auto* portLayout = new QGridLayout(portGroup);
    portLayout->addWidget(ports_, 0, 0, 1, 2);
    portLayout->addWidget(volume_, 1, 0, 1, 2);
    portLayout->addWidget(new QLabel(QStringLiteral("Min"), portGroup), 2, 0, Qt::AlignLeft);
    portLayout->addWidget(new QLabel(QStringLiteral("Max"), portGroup), 2, 1, Qt::AlignRight);

    auto* layout = new QHBoxLayout(this);
    layout->addWidget(deviceGroup);
    layout->addWidget(portGroup);

    // The user's choice opens the device and becomes the dialog's current device, so the second
    // page rebuilds its lists for it.
    connect(devices_, &QComboBox::activated, this, [this](int index) {
        deviceChange(index);
        dialog_->setCurrentDevice(index);
    });
    // activated fires only for the user's choices, never for setCurrentIndex, so index changes
    // made in code do not select a line in the mixer.
    connect(ports_, &QComboBox::activated, this, &CAudSrcPage1::portChosen);
    // volumeRefresh blocks this signal while it sets the slider; each unblocked move writes the
    // new position to the mixer as the volume.
    connect(volume_, &QSlider::valueChanged, this,
        [this](int position) { volumeRefresh(false, static_cast<uint32_t>(position)); });
}

CAudSrcPage1::~CAudSrcPage1()
{
    // Nothing may post to target_ once it goes.
    watch_.reset();
    mixer_.reset();
}

void CAudSrcPage1::initialise()
{
    // The watch posts WM_DEVICECHANGE to target_, where onMessage handles it.
    watch_ = std::make_unique<DeviceWatch>(target_.handle());
    listDevices();
    // Starting at 0 makes the first device the default.
    DWORD stored = 0;
    SettingsStore().readCurrentDevice(stored);
    // A stored device that is no longer there: the first one.
    const int index = stored < deviceNames_.size() ? static_cast<int>(stored) : 0;
    // Example: stored 3 with two devices gives index 0; chosen defaults to true, so the line
    // recording now becomes the one Cancel restores.
    deviceChange(index);
    dialog_->setCurrentDevice(index);
    tips_.add(devices_, QStringLiteral("Select the audio hardware, if you have more than one"));
    tips_.add(ports_, QStringLiteral("Select the audio port. e.g., Microphone, line-in etc.\nChanges are system wide."));
    tips_.add(volume_, QStringLiteral("Adjust the recording volume of selected port.\nChanges are system wide."));
    tips_.followSetting();
}

void CAudSrcPage1::listDevices()
{
    // A new mixer counts afresh; the old one's notifications end with it.
    mixer_ = std::make_unique<AudioMixer>();
    deviceNames_.clear();
    // The fresh mixer counts again, so devices plugged in or removed are seen.
    const int32_t count = mixer_->deviceCount();
    for (int32_t i = 0; i < count; ++i) {
        // selectDevice succeeds for every index below count, so every device is named; the last
        // one stays open until deviceChange opens the chosen one.
        if (mixer_->selectDevice(target_.handle(), i))
            deviceNames_.push_back(mixer_->deviceName());
    }
    // Refilling under the blocker keeps the combo's change signals quiet.
    const QSignalBlocker blocker(devices_);
    devices_->clear();
    for (const std::string& name : deviceNames_)
        devices_->addItem(QString::fromStdString(name));
}

void CAudSrcPage1::deviceChange(int index, bool chosen)
{
    // Emptied first so that an unopened device shows an empty port list.
    lines_.clear();
    int32_t line = -1;
    // An index of -1, as an empty device list gives, skips the mixer altogether.
    if (index >= 0 && mixer_->selectDevice(target_.handle(), index)) {
        mixer_->recordingLines(lines_);
        line = mixer_->selectedLine();
    }
    // Only a device the user chose resets the line that Cancel restores; a refresh after a line
    // change keeps the earlier one.
    if (chosen)
        savedLine_ = line;
    {
        const QSignalBlocker blocker(ports_);
        ports_->clear();
        for (const MixerLine& line : lines_)
            ports_->addItem(QString::fromStdString(line.name));
    }
    // The preview bit and the slider follow the line that records now.
    previewPermission(line);
    volumeRefresh(true);
    const QSignalBlocker portBlocker(ports_);
    // A line of -1, or one past the list, clears the combo's selection; the device combo below is
    // handled the same way.
    ports_->setCurrentIndex(line < ports_->count() ? line : -1);
    const QSignalBlocker deviceBlocker(devices_);
    devices_->setCurrentIndex(index < devices_->count() ? index : -1);
}

void CAudSrcPage1::portChosen(int index)
{
    if (index < 0)
        return;
    mixer_->selectLine(index);
    refreshLines();
    // The preview bit follows the chosen index, but the slider shows the lowest recording line,
    // which with a mixer-type control need not be index.
    previewPermission(index);
    volumeRefresh(true);
}

void CAudSrcPage1::refreshLines()
{
    std::vector<MixerLine> lines;
    // On failure the page keeps its previous lines.
    if (mixer_->recordingLines(lines))
        lines_ = std::move(lines);
}

void CAudSrcPage1::previewPermission(int line)
{
    // Without a recording line there is nothing to judge: the setting stays.
    if (line < 0 || line >= static_cast<int>(lines_.size()))
        return;
    SettingsStore store;
    DWORD preview = 0;
    store.readPreviewAudio(preview);
    // Other bits are kept: preview 6 becomes 7 for a line that may be monitored, and preview 7
    // becomes 6 for the analog mix.
    const DWORD now = AudioMixer::mayBeMonitored(lines_[line]) ? preview | kLineMayBeMonitored
                                                               : preview & ~kLineMayBeMonitored;
    // Writing only on a change leaves the store untouched when the bit already matches.
    if (now != preview)
        store.writePreviewAudio(now);
}

void CAudSrcPage1::volumeRefresh(bool fromMixer, uint32_t value)
{
    // The blocker stops setRange and setValue from re-entering this method through valueChanged.
    const QSignalBlocker blocker(volume_);
    // The slider follows the line the mixer records, which is read afresh on every call.
    const int32_t line = mixer_->selectedLine();
    std::string shortName;
    if (line < 0 || !mixer_->findLineVolume(line, shortName)) {
        // The middle of the mixer's usual scale, whatever range the slider had.
        if (volume_->maximum() < kNoVolumePosition)
            volume_->setRange(0, 0xFFFF);
        volume_->setValue(kNoVolumePosition);
        volume_->setEnabled(false);
        return;
    }
    volume_->setEnabled(true);
    uint32_t min = 0;
    uint32_t max = 0;
    const uint32_t current = mixer_->volume(min, max);
    // Example: bounds 0 to 65535 give a tick every 6553 steps.
    volume_->setTickInterval(static_cast<int>((max - min) / 10));
    volume_->setRange(static_cast<int>(min), static_cast<int>(max));
    if (fromMixer) {
        // After a failed read the old position stays, clamped by Qt into the new range.
        if (current != AudioMixer::kNoVolume)
            volume_->setValue(static_cast<int>(current));
    } else {
        volume_->setValue(static_cast<int>(value));
        // From the slider, the position is written to the mixer as the volume.
        mixer_->setVolume(value);
    }
}

void CAudSrcPage1::onMessage(UINT message, WPARAM, LPARAM lParam)
{
    switch (message) {
    case MM_MIXM_CONTROL_CHANGE:
        // lParam names the control that changed; only the selection control and the volume control
        // found last are followed.
        if (static_cast<uint32_t>(lParam) == mixer_->selectControlId()) {
            // Read before refreshLines, which may replace lines_.
            const int32_t line = mixer_->selectedLine();
            refreshLines();
            const QSignalBlocker blocker(ports_);
            ports_->setCurrentIndex(line < ports_->count() ? line : -1);
            previewPermission(line);
            volumeRefresh(true);
        } else if (static_cast<uint32_t>(lParam) == mixer_->volumeControlId()) {
            volumeRefresh(true);
        }
        break;
    case MM_MIXM_LINE_CHANGE:
        // The device's lines changed: listed afresh, for the same device.
        deviceChange(devices_->currentIndex(), false);
        break;
    case WM_DEVICECHANGE: {
        // The name and index are taken before listDevices refills the combo.
        const QString chosen = devices_->currentText();
        const int previous = devices_->currentIndex();
        listDevices();
        // A device is recognised by its name, because its index may shift when another device is
        // plugged in or removed.
        int index = devices_->findText(chosen, Qt::MatchExactly);
        const bool same = index >= 0;
        // Example: previous 2, the name gone and two devices left gives index 1; no devices left
        // gives -1.
        if (!same)
            index = std::min(previous, static_cast<int>(deviceNames_.size()) - 1);
        // The device that stays keeps the line Cancel brings back; another is newly chosen.
        deviceChange(index, !same);
        dialog_->setCurrentDevice(index);
        break;
    }
    default:
        break;
    }
}

void CAudSrcPage1::apply()
{
    // -1, which an empty device list gives, stores nothing.
    if (devices_->currentIndex() >= 0)
        SettingsStore().writeCurrentDevice(static_cast<DWORD>(devices_->currentIndex()));
}

void CAudSrcPage1::cancel()
{
    // The line that recorded when the device was chosen records again, and
    // the preview permission follows it back.
    if (savedLine_ < 0)
        return;
    // savedLine_ belongs to the device open now, since every newly chosen device resets it.
    mixer_->selectLine(savedLine_);
    refreshLines();
    previewPermission(savedLine_);
}

// Device Settings

CAudSrcPage2::CAudSrcPage2(CAudioSrcDlg* dialog)
    : dialog_(dialog)
    , rates_(newValueList(this, "rates"))
    , channels_(newValueList(this, "channels"))
    , bits_(newValueList(this, "bits"))
    , latencies_(newValueList(this, "latencies"))
{
    auto* group = new QGroupBox(QStringLiteral("Audio Device Capabilties"), this);
    auto* form = new QFormLayout(group);
    form->addRow(QStringLiteral("Sampling Frequency:"), rates_);
    form->addRow(QStringLiteral("Channels (Mono-1, Stereo-2, etc):"), channels_);
    form->addRow(QStringLiteral("Bits per sample:"), bits_);
    form->addRow(QStringLiteral("Latency (in milliseconds):"), latencies_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(group);
    tips_.add(rates_, QStringLiteral("Select sampling frequency. Higher numbers are better"));
    tips_.add(channels_, QStringLiteral("Select number of channels (Stereo has two channels)"));
    tips_.add(bits_, QStringLiteral("Select bits per sample. Higher numbers are better"));
    tips_.add(latencies_, QStringLiteral("Adjust latency. Default (80) is good and safe"));
}

void CAudSrcPage2::activate()
{
    tips_.followSetting();
    // The lists describe the device chosen on the first page; a device chosen
    // since is asked again.
    const int device = dialog_->currentDevice();
    // builtFor_ starts at -1, so the first activation fills the lists unless no device is current.
    if (device == builtFor_)
        return;
    // Set before the query, so a failed query is not repeated until another device is chosen.
    builtFor_ = device;
    for (QComboBox* list : { rates_, channels_, bits_, latencies_ })
        list->clear();
    // formats_ keeps the listed values so that apply can map the selections back to them.
    switch (ListCaptureFormats(device, formats_)) {
    case CaptureFormatsResult::NoDevice:
        QMessageBox::critical(this, QStringLiteral("Audio Device Settings"),
            QStringLiteral("An unexpected error occured while locating the correct audio device!"));
        return;
    case CaptureFormatsResult::NoFormats:
        return; // the page stays empty
    case CaptureFormatsResult::Listed:
        break;
    }
    fillValueList(rates_, formats_.rates);
    fillValueList(channels_, formats_.channels);
    fillValueList(bits_, formats_.bits);
    fillValueList(latencies_, SettingsChoices::kLatencies);
    DeviceSettings settings;
    SettingsStore().readDeviceSettings(&settings, device);
    // The stored fields choose the initial entries.
    selectValue(rates_, formats_.rates, settings.sampleRate);
    selectValue(channels_, formats_.channels, settings.channels);
    selectValue(bits_, formats_.bits, settings.bitsPerSample);
    selectValue(latencies_, SettingsChoices::kLatencies, settings.latency);
}

void CAudSrcPage2::apply()
{
    // Stored under the device chosen at OK; a list without a selection keeps the stored field.
    const int device = dialog_->currentDevice();
    // -1 means no device, so nothing is stored.
    if (device < 0)
        return;
    SettingsStore store;
    DeviceSettings settings;
    store.readDeviceSettings(&settings, device);
    // When this page was never activated its lists are empty, so each field is written back as it
    // was read.
    settings.sampleRate = selectedValue(rates_, formats_.rates, settings.sampleRate);
    settings.channels = selectedValue(channels_, formats_.channels, settings.channels);
    settings.bitsPerSample = selectedValue(bits_, formats_.bits, settings.bitsPerSample);
    settings.latency = selectedValue(latencies_, SettingsChoices::kLatencies, settings.latency);
    store.writeDeviceSettings(settings, device);
}

CAudioSrcDlg::CAudioSrcDlg(QWidget* parent)
    : SettingsDialog(QStringLiteral("Audio Device Settings"), parent)
{
    // Both pages get the dialog, so that the second page reads the device the first page set.
    sheet()->addPage(new CAudSrcPage1(this), QStringLiteral("Audio Device"));
    sheet()->addPage(new CAudSrcPage2(this), QStringLiteral("Device Settings"));
}
