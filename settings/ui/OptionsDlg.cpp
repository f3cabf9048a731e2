/*
 * Builds the audio options dialog. CTabPage1 shows one radio button per format and reports each
 * click as a FormatCode. COptionsDlg keeps the chosen code in format_ and rebuilds the second tab
 * for it. At construction the stored format is read, its button is checked and its page is added;
 * each later click replaces the second tab. accept stores format_ before handing over to the base
 * dialog.
 */
#include "settings/ui/OptionsDlg.h"

#include "settings/SettingsStore.h"
#include "settings/ui/FormatPages.h"
#include "settings/ui/OggPage.h"

#include <QButtonGroup>
#include <QGroupBox>
#include <QRadioButton>
#include <QVBoxLayout>

namespace {

// Button id i stands for code kFirstFormat + i, so the texts and names below must follow the codes
// from Wma onward; with Wma at 200, the Ogg button (id 2) emits 202.
constexpr int kFirstFormat = static_cast<int>(FormatCode::Wma);

} // namespace

CTabPage1::CTabPage1(QWidget* parent)
    : SettingsPage(parent)
{
    auto* group = new QGroupBox(QStringLiteral("Choose audio format"), this);
    auto* inner = new QVBoxLayout(group);
    auto* exclusive = new QButtonGroup(this);
    const char* const texts[] = {
        "&WMA Files - Windows Media Audio (9)",
        "&MP3 Files - MPEG-1, Layer 3 Audio",
        "&Ogg Files - Ogg-Vorbis Audio",
        "WA&V Files - Uncompressed and Compressed ",
    };
    const char* const names[] = { "wma", "mp3", "ogg", "wav" };
    for (int i = 0; i < 4; ++i) {
        buttons_[i] = new QRadioButton(QString::fromUtf8(texts[i]), group);
        buttons_[i]->setObjectName(QString::fromUtf8(names[i]));
        exclusive->addButton(buttons_[i], i);
        inner->addWidget(buttons_[i]);
    }
    inner->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(group);
    connect(exclusive, &QButtonGroup::idClicked, this,
        [this](int id) { emit formatChosen(static_cast<FormatCode>(kFirstFormat + id)); });
}

void CTabPage1::showFormat(FormatCode format)
{
    const int index = static_cast<int>(format) - kFirstFormat;
    for (int i = 0; i < 4; ++i) {
        // A stored code without a button shows none checked.
        buttons_[i]->group()->setExclusive(false);
        buttons_[i]->setChecked(i == index);
        buttons_[i]->group()->setExclusive(true);
    }
}

COptionsDlg::COptionsDlg(QWidget* parent)
    : SettingsDialog(QStringLiteral("Configure audio recorder"), parent)
    , formatPage_(new CTabPage1)
{
    sheet()->addPage(formatPage_, QStringLiteral("Audio Format"));
    // format_ takes the stored code even when no page exists for it; showFormatPage then adds no
    // second tab, and OK writes the same code back.
    SettingsStore().readFormat(format_);
    formatPage_->showFormat(format_);
    showFormatPage(format_);
    connect(formatPage_, &CTabPage1::formatChosen, this, &COptionsDlg::showFormatPage);
}

void COptionsDlg::showFormatPage(FormatCode format)
{
    SettingsPage* page = nullptr;
    QString title;
    switch (format) {
    case FormatCode::Wma:
        page = new CTabPage2;
        title = QStringLiteral("WMA Settings");
        break;
    case FormatCode::Mp3:
        page = new CTabPage3;
        title = QStringLiteral("MP3 Settings");
        break;
    case FormatCode::Ogg:
        page = new CTabPage4;
        title = QStringLiteral("OGG Settings");
        break;
    case FormatCode::Wav:
        page = new CTabPage5;
        title = QStringLiteral("WAV Settings");
        break;
    default:
        return;
    }
    // Tab 0 is always the format page, so once a second tab exists it is replaced at index 1
    // rather than another tab being appended.
    if (sheet()->count() > 1)
        sheet()->replacePage(1, page, title);
    else
        sheet()->addPage(page, title);
    // Set only after a page is placed, so this path never makes an unknown code the format_.
    format_ = format;
}

void COptionsDlg::accept()
{
    SettingsStore().writeFormat(format_);
    SettingsDialog::accept();
}
