// The document's way to the user (UiServices) on Qt: message boxes
// (QMessageBox), the open dialog (QFileDialog), the three settings dialogs,
// and requests handed to the GUI thread. The command-enable flags and the
// load-failure display belong to the frame, which passes them in; the
// start-up, before there is a frame, uses one without a window.
//
// Threads: GUI thread, except PostToGuiThread (any thread).
#pragma once

#include "app/UiServices.h"
#include "platform/com/MessageTarget.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>

class QtUiServices : public UiServices {
public:
    struct FrameHooks {
        std::function<void(CommandFlag, bool)> enableCommand;
        std::function<void()> showLoadFailure;
        // After a settings dialog closed (OK or not): the frame reapplies
        // what the dialog may have changed (tool tips).
        std::function<void()> settingsDialogClosed;
        // Told at once when the general options change the tool-tip choice.
        HWND mainWindow = nullptr;
    };

    // Without a window: the start-up's boxes.
    QtUiServices();
    // `window` is the parent of boxes and dialogs.
    QtUiServices(QWidget* window, FrameHooks hooks);

    MessageResult ShowMessage(const std::string& text, const std::string& caption, MessageIcon icon,
        MessageButtons buttons) override;
    std::string AskOpenFile(const std::string& title, const std::string& folder, const std::string& filter) override;
    void EnableCommand(CommandFlag command, bool enabled) override;
    bool RunAudioFormatsDialog() override;
    bool RunAudioHardwareDialog() override;
    bool RunGeneralOptionsDialog() override;
    void RepaintMainWindow() override;
    void ShowLoadFailure() override;
    void PostToGuiThread(std::function<void()> request) override;

private:
    bool settingsDialog(const std::function<bool(QWidget*)>& run);

    QPointer<QWidget> window_;
    FrameHooks hooks_;
    QObject guiThread_; // lives on the GUI thread; requests are queued to it
};
