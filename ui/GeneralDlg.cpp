/*
 * Builds the three pages of the General Options dialog and moves their values between the widgets
 * and SettingsStore. Each page fills its widgets and tip groups in initialise(), switches its tips
 * in activate() and writes back in apply(). The third page also stores the tool-tip choice and
 * posts UM_TOOLTIPS in leave(). The filename page keeps the chosen path in template_, which the
 * file dialog replaces and apply() stores. The preview page shares one stored word with another
 * page and changes only its own bit of it.
 */
#include "ui/GeneralDlg.h"

#include "app/Messages.h"
#include "settings/SettingsStore.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QResizeEvent>
#include <QVBoxLayout>

namespace {

constexpr auto kNumberedTip = "If file exists, numbers are appended to the filename to avoid overwrites.\n"
                              "e.g., dkaudio001";
constexpr auto kOverwriteTip
    = "If file exists, it is completely overwritten. Select this carefully or you could lose data";
constexpr auto kChangeTip = "Change the current filename template to something else";
constexpr auto kPreviewTip = "Check this if you want to preview audio while recording or setup for recording\n"
                             "Useful in calibrating your microphone.\n"
                             "Use lower latency in audio device configuration";
constexpr auto kShowToolTipsTip = "Uncheck to stop showing verbose tooltips";
constexpr auto kAutoUpdateTip = "Check this to automatically notify you of any application updates";

// Only this bit is read and written here, and every other bit of the stored word is carried
// through unchanged.
constexpr DWORD kPreviewWanted = 2; // bit 1 of "Preview Audio": the user's choice

} // namespace

// Shows the template with its middle elided to the label's width. The full path stays in path_ and
// is elided again on every resize, so widening the dialog reveals more of it. The Ignored
// horizontal policy lets the layout shrink the label below the path's natural width.
class PathLabel : public QLabel {
public:
    explicit PathLabel(QWidget* parent)
        : QLabel(parent)
    {
        setFrameStyle(QFrame::Panel | QFrame::Sunken);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    }
    void setPath(const QString& path)
    {
        path_ = path;
        elide();
    }
    QString path() const { return path_; }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QLabel::resizeEvent(event);
        elide();
    }

private:
    // contentsRect excludes the sunken frame, so the elided text fits inside the border.
    void elide() { setText(fontMetrics().elidedText(path_, Qt::ElideMiddle, contentsRect().width())); }
    QString path_;
};

// Manage Filenames

CGenPage1::CGenPage1(QWidget* parent)
    : SettingsPage(parent)
    , display_(new PathLabel(this))
    , change_(new QPushButton(QStringLiteral("&Change"), this))
    , numbered_(new QRadioButton(QStringLiteral("If file exists, au&tomatically create properly named files"), this))
    , overwrite_(new QRadioButton(QStringLiteral("If file exists, &overwrite it (not recommended)"), this))
{
    display_->setObjectName(QStringLiteral("templateDisplay"));
    change_->setObjectName(QStringLiteral("change"));
    numbered_->setObjectName(QStringLiteral("numbered"));
    overwrite_->setObjectName(QStringLiteral("overwrite"));
    // Numbered is checked from construction, so one of the two exclusive radio buttons is set even
    // before initialise() reads the store.
    numbered_->setChecked(true);

    auto* group = new QGroupBox(QStringLiteral("Configure filename for recorded audio"), this);
    auto* templateRow = new QHBoxLayout;
    templateRow->addWidget(display_, 1);
    templateRow->addWidget(change_);
    auto* note = new QLabel(
        QStringLiteral("Note: Extensions are managed automatically based on selected format."), group);
    note->setWordWrap(true);
    auto* inner = new QVBoxLayout(group);
    inner->addLayout(templateRow);
    inner->addWidget(numbered_);
    inner->addWidget(overwrite_);
    inner->addWidget(note);
    inner->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(group);

    connect(change_, &QPushButton::clicked, this, &CGenPage1::changeTemplate);
}

void CGenPage1::initialise()
{
    SettingsStore store;
    store.readAudioFilename(template_);
    // The stored behaviour is shown, so that OK keeps it unless the user changes it.
    bool overwrite = false;
    store.readOverwrite(overwrite);
    (overwrite ? overwrite_ : numbered_)->setChecked(true);
    display_->setPath(QString::fromStdString(template_));
    // The template tip lives in its own group, which activate() never switches, so the full path
    // stays readable over the elided display whatever the tool-tip setting.
    templateTip_.add(display_, QString::fromStdString(template_));
    tips_.add(numbered_, QString::fromUtf8(kNumberedTip));
    tips_.add(overwrite_, QString::fromUtf8(kOverwriteTip));
    tips_.add(change_, QString::fromUtf8(kChangeTip));
}

void CGenPage1::activate()
{
    tips_.followSetting();
}

void CGenPage1::changeTemplate()
{
    const QString current = QString::fromStdString(template_);
    // mid(1) drops the extension's first character for the dialog's default suffix, so ".wav"
    // becomes "wav", which is appended when a typed name has none.
    const QString extension = QString::fromStdString(SettingsStore().formatExtension());
    // The dialog opens in the current template's directory, and selectFile below preselects the
    // template itself.
    QFileDialog dialog(this, QStringLiteral("Choose the destination file"), QFileInfo(current).path());
    dialog.setObjectName(QStringLiteral("templateDialog"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilters({
        QStringLiteral("Audio Files (*.wma *.mp3 *.ogg *.wav)"),
        QStringLiteral("Windows Media Audio Files (*.wma)"),
        QStringLiteral("MP3 Files (*.mp3)"),
        QStringLiteral("Ogg-Vorbis Audio Files (*.ogg)"),
        QStringLiteral("WAV Files (*.wav)"),
    });
    dialog.setDefaultSuffix(extension.mid(1));
    dialog.selectFile(current);
    // Overwriting is asked about only while numbered files are chosen.
    dialog.setOption(QFileDialog::DontConfirmOverwrite, overwrite_->isChecked());
    // Cancel or an empty selection leaves template_, the display and the tip as they were.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    template_ = dialog.selectedFiles().constFirst().toStdString();
    display_->setPath(QString::fromStdString(template_));
    // The tip is changed along with the display, so hovering still shows the whole new path.
    templateTip_.setText(display_, QString::fromStdString(template_));
}

void CGenPage1::apply()
{
    SettingsStore store;
    store.writeAudioFilename(template_);
    store.writeOverwrite(overwrite_->isChecked());
}

// Audio Options

CGenPage2::CGenPage2(QWidget* parent)
    : SettingsPage(parent)
    , preview_(new QCheckBox(QStringLiteral("&Preview audio while recording"), this))
{
    preview_->setObjectName(QStringLiteral("preview"));
    auto* group = new QGroupBox(QStringLiteral("Audio Recording options"), this);
    auto* inner = new QVBoxLayout(group);
    inner->addWidget(preview_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(group);
    layout->addStretch();
}

void CGenPage2::initialise()
{
    DWORD preview = 0;
    SettingsStore().readPreviewAudio(preview);
    preview_->setChecked((preview & kPreviewWanted) != 0);
    tips_.add(preview_, QString::fromUtf8(kPreviewTip));
}

void CGenPage2::activate()
{
    tips_.followSetting();
}

void CGenPage2::apply()
{
    // Bit 0 belongs to the audio hardware page: read afresh, kept as it is.
    SettingsStore store;
    DWORD preview = 0;
    store.readPreviewAudio(preview);
    // E.g. a stored 1 with the box checked becomes 3, and a stored 3 with it unchecked becomes 1:
    // bit 0 passes through whichever way the box is set.
    preview = preview_->isChecked() ? preview | kPreviewWanted : preview & ~kPreviewWanted;
    store.writePreviewAudio(preview);
}

// Miscellaneous

CGenPage3::CGenPage3(HWND mainWindow, QWidget* parent)
    : SettingsPage(parent)
    , mainWindow_(mainWindow)
    , showToolTips_(new QCheckBox(QStringLiteral("&Show tool tips for various controls"), this))
    , autoUpdate_(new QCheckBox(QStringLiteral("Au&tomatically check for updates and notify me"), this))
{
    showToolTips_->setObjectName(QStringLiteral("showToolTips"));
    autoUpdate_->setObjectName(QStringLiteral("autoUpdate"));
    auto* group = new QGroupBox(QStringLiteral("General Preferences"), this);
    auto* inner = new QVBoxLayout(group);
    inner->addWidget(showToolTips_);
    inner->addWidget(autoUpdate_);
    inner->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(group);
    // The choice shows on this page at once.
    connect(showToolTips_, &QCheckBox::toggled, this, [this](bool show) { tips_.activate(show); });
}

void CGenPage3::initialise()
{
    SettingsStore store;
    bool autoUpdate = false;
    bool show = false;
    store.readAutoUpdate(autoUpdate);
    store.readShowToolTips(show);
    autoUpdate_->setChecked(autoUpdate);
    // Changing the checkbox's state emits toggled, so loading a stored true here already switches
    // this page's tips on through the constructor's connection.
    showToolTips_->setChecked(show);
    tips_.add(showToolTips_, QString::fromUtf8(kShowToolTipsTip));
    tips_.add(autoUpdate_, QString::fromUtf8(kAutoUpdateTip));
}

void CGenPage3::activate()
{
    // Unlike the other pages, this one follows its own checkbox rather than followSetting(), so an
    // unsaved change to it still applies on this page.
    tips_.activate(showToolTips_->isChecked());
}

void CGenPage3::leave()
{
    // Stored on leaving rather than in apply(), so the choice stays even when the dialog is
    // cancelled afterwards. The posted message lets the main window follow it at once.
    SettingsStore().writeShowToolTips(showToolTips_->isChecked());
    PostMessage(mainWindow_, UM_TOOLTIPS, 0, 0);
}

void CGenPage3::apply()
{
    // The sheet has run leave() already: the tool-tip choice is stored.
    SettingsStore().writeAutoUpdate(autoUpdate_->isChecked());
}

// Pages are added in tab order; only the third needs the main window handle, for UM_TOOLTIPS.
CGeneralDlg::CGeneralDlg(HWND mainWindow, QWidget* parent)
    : SettingsDialog(QStringLiteral("General Options"), parent)
{
    sheet()->addPage(new CGenPage1, QStringLiteral("Manage Filenames"));
    sheet()->addPage(new CGenPage2, QStringLiteral("Audio Options"));
    sheet()->addPage(new CGenPage3(mainWindow), QStringLiteral("Miscellaneous"));
}
