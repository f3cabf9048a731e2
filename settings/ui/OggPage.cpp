/*
 * Builds and runs the Ogg settings page. The constructor lays out the two strategy buttons, the
 * three bitrate lists and the quality slider, and wires them up. initialise fills the lists from
 * kOggBitrates and sets default choices and tips. activate loads the stored OggSettings into the
 * widgets, and apply writes the widgets back to the store. enableForStrategy alone switches the
 * lists and the slider on or off, so it runs after every strategy click and at the end of
 * activate.
 */
#include "settings/ui/OggPage.h"

#include "settings/SettingsChoices.h"
#include "settings/SettingsStore.h"
#include "ui/ValueList.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QRadioButton>
#include <QSlider>
#include <QToolTip>
#include <QVBoxLayout>

using SettingsChoices::kOggBitrates;

QString CTabPage4::qualityTip(int level)
{
    // For level 70 the tip reads "Ogg Quality level: 70"; the same text feeds both the hover tip
    // and the live tip shown while dragging.
    return QStringLiteral("Ogg Quality level: %1").arg(level);
}

CTabPage4::CTabPage4(QWidget* parent)
    : SettingsPage(parent)
    , bitrateBased_(new QRadioButton(QStringLiteral("&Bitrate based"), this))
    , qualityBased_(new QRadioButton(QStringLiteral("Quality based"), this))
    , minimum_(new QComboBox(this))
    , average_(new QComboBox(this))
    , maximum_(new QComboBox(this))
    , quality_(new QSlider(Qt::Horizontal, this))
{
    bitrateBased_->setObjectName(QStringLiteral("bitrateBased"));
    qualityBased_->setObjectName(QStringLiteral("qualityBased"));
    minimum_->setObjectName(QStringLiteral("minimum"));
    average_->setObjectName(QStringLiteral("average"));
    maximum_->setObjectName(QStringLiteral("maximum"));
    quality_->setObjectName(QStringLiteral("quality"));

    auto* strategy = new QGroupBox(QStringLiteral("Select Encoding Strategy"), this);
    auto* strategyLayout = new QHBoxLayout(strategy);
    strategyLayout->addWidget(bitrateBased_);
    strategyLayout->addWidget(qualityBased_);
    // The ids 0 and 1 are never read back; the group only makes the two buttons exclusive and
    // reports clicks.
    auto* exclusive = new QButtonGroup(this);
    exclusive->addButton(bitrateBased_, 0);
    exclusive->addButton(qualityBased_, 1);

    auto* bitrates = new QGroupBox(QStringLiteral("Set Bitrates"), this);
    auto* bitrateLayout = new QFormLayout(bitrates);
    bitrateLayout->addRow(QStringLiteral("Minimum bitrate: "), minimum_);
    bitrateLayout->addRow(QStringLiteral("Average Bitrate:"), average_);
    bitrateLayout->addRow(QStringLiteral("Maximum Bitrate:"), maximum_);

    auto* qualityGroup = new QGroupBox(QStringLiteral("Set Encoding Quality"), this);
    auto* qualityLayout = new QGridLayout(qualityGroup);
    qualityLayout->addWidget(new QLabel(QStringLiteral("Encoding Quality:"), qualityGroup), 0, 0, 1, 2);
    qualityLayout->addWidget(quality_, 1, 0, 1, 2);
    qualityLayout->addWidget(new QLabel(QStringLiteral("Min"), qualityGroup), 2, 0, Qt::AlignLeft);
    qualityLayout->addWidget(new QLabel(QStringLiteral("Max"), qualityGroup), 2, 1, Qt::AlignRight);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(strategy);
    layout->addWidget(bitrates);
    layout->addWidget(qualityGroup);

    // Only user clicks emit idClicked; the setChecked call in activate does not, which is why
    // activate calls enableForStrategy itself.
    connect(exclusive, &QButtonGroup::idClicked, this, [this](int) { enableForStrategy(); });
    // The hover text is updated on every change, including the setValue calls in initialise and
    // activate, but the tip is shown live only while the user holds the handle and the tip group
    // is active.
    connect(quality_, &QSlider::valueChanged, this, [this](int level) {
        tips_.setText(quality_, qualityTip(level));
        if (quality_->isSliderDown() && tips_.isActive())
            QToolTip::showText(QCursor::pos(), qualityTip(level), quality_);
    });
}

void CTabPage4::initialise()
{
    for (QComboBox* list : { minimum_, average_, maximum_ })
        fillValueList(list, kOggBitrates);
    quality_->setTickPosition(QSlider::TicksBelow);
    // Ticks mark every fifth quality level across the slider's range.
    quality_->setTickInterval(5);
    quality_->setRange(SettingsChoices::kOggQualityMin, SettingsChoices::kOggQualityMax);
    // These selections and level 50 stay on show until activate reads the stored record.
    quality_->setValue(50);
    tips_.add(minimum_, QStringLiteral("Select the minimum ogg audio bitrate"));
    tips_.add(average_, QStringLiteral("Select the average ogg audio bitrate"));
    tips_.add(maximum_, QStringLiteral("Select the maximum ogg audio bitrate"));
    tips_.add(quality_, QStringLiteral("Set a quality level: higher numbers imply higher quality"));
    selectValue(minimum_, kOggBitrates, 64);
    selectValue(average_, kOggBitrates, 96);
    selectValue(maximum_, kOggBitrates, 128);
}

void CTabPage4::activate()
{
    OggSettings settings;
    SettingsStore store;
    store.readOggSettings(&settings);
    selectValue(minimum_, kOggBitrates, settings.minBitrate);
    selectValue(average_, kOggBitrates, settings.nominalBitrate);
    selectValue(maximum_, kOggBitrates, settings.maxBitrate);
    (settings.useQuality ? qualityBased_ : bitrateBased_)->setChecked(true);
    quality_->setValue(static_cast<int>(settings.quality));
    tips_.followSetting();
    enableForStrategy();
}

void CTabPage4::enableForStrategy()
{
    // With neither button checked this reads false and enables the slider, but activate always
    // checks one of the two.
    const bool byBitrate = bitrateBased_->isChecked();
    for (QComboBox* list : { minimum_, average_, maximum_ })
        list->setEnabled(byBitrate);
    quality_->setEnabled(!byBitrate);
}

void CTabPage4::apply()
{
    SettingsStore store;
    OggSettings settings;
    // Reading the stored record first gives each list its fallback, so a list showing no selection
    // keeps the stored bitrate, and any field the page does not set keeps its stored value.
    store.readOggSettings(&settings);
    settings.minBitrate = selectedValue(minimum_, kOggBitrates, settings.minBitrate);
    settings.maxBitrate = selectedValue(maximum_, kOggBitrates, settings.maxBitrate);
    settings.nominalBitrate = selectedValue(average_, kOggBitrates, settings.nominalBitrate);
    // Stored as 1 or 0; the slider level is saved even under the bitrate strategy, and the three
    // bitrates are saved under the quality strategy.
    settings.useQuality = qualityBased_->isChecked() ? 1 : 0;
    settings.quality = quality_->value();
    store.writeOggSettings(settings);
}
