// CTabPage4: the "OGG Settings" page. Ogg Vorbis recordings are encoded by
// bitrate (minimum, average and maximum, each one of ten values) or by a
// quality level 0 to 100; the two strategies exclude each other, so only the
// lists or only the slider are enabled. The page reads "OGG Configuration"
// every time it is shown and writes it when the dialog is applied.
#pragma once

#include "ui/SettingsSheet.h"
#include "ui/ToolTipGroup.h"

#include <cstdint>
#include <vector>

class QComboBox;
class QRadioButton;
class QSlider;

class CTabPage4 : public SettingsPage {
    Q_OBJECT
public:
    explicit CTabPage4(QWidget* parent = nullptr);

    // The slider's tip for a quality level.
    static QString qualityTip(int level);

protected:
    void initialise() override;
    void activate() override;
    void apply() override;

private:
    void enableForStrategy();

    QRadioButton* bitrateBased_;
    QRadioButton* qualityBased_;
    QComboBox* minimum_;
    QComboBox* average_;
    QComboBox* maximum_;
    QSlider* quality_;
    ToolTipGroup tips_;
};
