// CGeneralDlg: the "General Options" dialog: the output file-name template
// and what happens when the destination exists (tab "Manage Filenames"), the
// preview while recording (tab "Audio Options"), tool tips and automatic
// update checks (tab "Miscellaneous").
//
// Each page loads the store when first shown and writes on OK; a page never
// shown writes nothing, Cancel writes nothing, except the tool-tip choice,
// which is stored (and announced to the main window with UM_TOOLTIPS) as soon
// as the "Miscellaneous" page is left, so the bars follow it at once.
#pragma once

#include "platform/com/MessageTarget.h"
#include "ui/SettingsSheet.h"
#include "ui/ToolTipGroup.h"

#include <string>

class QCheckBox;
class QFileDialog;
class QLabel;
class QPushButton;
class QRadioButton;

// The template display: a bordered line that shortens a long path in its middle.
class PathLabel;

class CGenPage1 : public SettingsPage {
    Q_OBJECT
public:
    explicit CGenPage1(QWidget* parent = nullptr);

    const std::string& fileTemplate() const { return template_; }

protected:
    void initialise() override;
    void activate() override;
    void apply() override;

private:
    void changeTemplate();

    std::string template_;
    PathLabel* display_;
    QPushButton* change_;
    QRadioButton* numbered_;
    QRadioButton* overwrite_;
    ToolTipGroup templateTip_; // always active
    ToolTipGroup tips_;
};

class CGenPage2 : public SettingsPage {
    Q_OBJECT
public:
    explicit CGenPage2(QWidget* parent = nullptr);

protected:
    void initialise() override;
    void activate() override;
    void apply() override;

private:
    QCheckBox* preview_;
    ToolTipGroup tips_;
};

class CGenPage3 : public SettingsPage {
    Q_OBJECT
public:
    // mainWindow receives UM_TOOLTIPS when the page is left (may be null).
    CGenPage3(HWND mainWindow, QWidget* parent = nullptr);

protected:
    void initialise() override;
    void activate() override;
    void leave() override;
    void apply() override;

private:
    HWND mainWindow_;
    QCheckBox* showToolTips_;
    QCheckBox* autoUpdate_;
    ToolTipGroup tips_;
};

class CGeneralDlg : public SettingsDialog {
    Q_OBJECT
public:
    CGeneralDlg(HWND mainWindow, QWidget* parent);
};
