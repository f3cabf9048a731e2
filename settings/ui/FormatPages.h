// The settings pages of the four output formats, second tab of the audio
// format dialog (COptionsDlg). Each reads its record when shown and writes it
// when applied. A list whose stored value is not among its entries shows no
// selection; applied so, the record keeps the stored value for that field.
// CTabPage4, the Ogg page, is in OggPage.h.
#pragma once

#include "settings/SettingsRecords.h"
#include "ui/SettingsSheet.h"
#include "ui/ToolTipGroup.h"

#include "wm/ProfileEnumerator.h"

#include <string>
#include <utility>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QRadioButton;
class QSlider;

// WMA Settings: a codec and one of its formats.
class CTabPage2 : public SettingsPage {
    Q_OBJECT
public:
    explicit CTabPage2(QWidget* parent = nullptr);

protected:
    void initialise() override;
    void apply() override;

private:
    void codecChosen(int index);
    void describeCodec(const std::string& name);

    QComboBox* codecs_;
    QComboBox* formats_;
    QLabel* description_;
    ToolTipGroup tips_;
    std::vector<std::string> codecNames_;
    kestra::CodecFormatTable table_;
    std::vector<std::pair<int32_t, bool>> entries_; // (format index, vbr) of the current codec, in list order
};

// MP3 Settings.
class CTabPage3 : public SettingsPage {
    Q_OBJECT
public:
    explicit CTabPage3(QWidget* parent = nullptr);

    // The quality slider's tip for a position.
    static QString qualityTip(int position);

protected:
    void initialise() override;
    void activate() override;
    void apply() override;

private:
    void enableForMode();

    QRadioButton* cbr_;
    QRadioButton* vbr_;
    QComboBox* bitrate_;
    QComboBox* minimum_;
    QComboBox* maximum_;
    QComboBox* vbrQuality_;
    QSlider* quality_;
    QCheckBox* copyright_;
    QCheckBox* original_;
    QCheckBox* crc_;
    QRadioButton* mono_;
    QRadioButton* stereo_;
    QComboBox* sampleRate_;
    ToolTipGroup tips_;
};

// WAV Settings: PCM, or one of the platform's audio compressors.
class CTabPage5 : public SettingsPage {
    Q_OBJECT
public:
    explicit CTabPage5(QWidget* parent = nullptr);

protected:
    void initialise() override;
    void apply() override;

private:
    QRadioButton* uncompressed_;
    QRadioButton* compressed_;
    QComboBox* compressors_;
    std::vector<int32_t> compressorIndex_; // by list position: the compressor's index in the enumeration
};
