// COptionsDlg: the "Configure audio recorder" dialog. The first tab ("Audio
// Format", CTabPage1) chooses the output format; the second tab shows the
// settings page of the chosen format (WMA, MP3, OGG or WAV Settings) and
// follows the choice at once. OK writes "Format" and then the record of each
// format page the user looked at; Cancel writes nothing. A page replaced by
// another format's page before OK is not saved.
#pragma once

#include "settings/SettingsRecords.h"
#include "ui/SettingsSheet.h"

#include <array>
#include <optional>

class QRadioButton;

class CTabPage1 : public SettingsPage {
    Q_OBJECT
public:
    explicit CTabPage1(QWidget* parent = nullptr);

    // Shows the format's button checked (none for a code without one).
    void showFormat(FormatCode format);

signals:
    // A format button was clicked.
    void formatChosen(FormatCode format);

private:
    std::array<QRadioButton*, 4> buttons_;
};

class COptionsDlg : public SettingsDialog {
    Q_OBJECT
public:
    explicit COptionsDlg(QWidget* parent);

    // The format OK stores: the stored one until a format button is clicked.
    FormatCode currentFormat() const { return format_; }

    void accept() override;

private:
    // Puts the page of format in the second tab; other codes change nothing.
    void showFormatPage(FormatCode format);

    CTabPage1* formatPage_;
    FormatCode format_ = FormatCode::Wma;
};
