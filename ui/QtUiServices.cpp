/*
 * Implements UiServices on Qt widgets, with every box and dialog parented to window_ when there is
 * one. Frame-owned behaviour (command enabling, the load-failure display and the follow-up after a
 * settings dialog) goes through FrameHooks, and an empty hook makes that call do nothing. The
 * three settings dialogs share settingsDialog(), so the closing hook runs after each of them.
 * PostToGuiThread queues work to guiThread_, a plain QObject that exists only to carry queued
 * calls.
 */
#include "ui/QtUiServices.h"

#include "ui/SettingsDialogs.h"

#include <QFileDialog>
#include <QMessageBox>

// With no window and empty hooks, boxes have no parent, and EnableCommand and ShowLoadFailure do
// nothing.
QtUiServices::QtUiServices()
    : QtUiServices(nullptr, FrameHooks {})
{
}

QtUiServices::QtUiServices(QWidget* window, FrameHooks hooks)
    : window_(window)
    , hooks_(std::move(hooks))
{
}

MessageResult QtUiServices::ShowMessage(const std::string& text, const std::string& caption, MessageIcon icon,
    MessageButtons buttons)
{
    // Indexed by the icon's underlying value, so the entries' order has to follow MessageIcon's.
    static constexpr QMessageBox::Icon kIcons[] = { QMessageBox::NoIcon, QMessageBox::Information,
        QMessageBox::Warning, QMessageBox::Critical, QMessageBox::Question };
    QMessageBox::StandardButtons shown;
    QMessageBox::StandardButton escape = QMessageBox::NoButton;
    switch (buttons) {
    case MessageButtons::Ok:
        shown = QMessageBox::Ok;
        escape = QMessageBox::Ok;
        break;
    case MessageButtons::OkCancel:
        shown = QMessageBox::Ok | QMessageBox::Cancel;
        escape = QMessageBox::Cancel;
        break;
    case MessageButtons::YesNo:
        shown = QMessageBox::Yes | QMessageBox::No;
        escape = QMessageBox::No;
        break;
    case MessageButtons::YesNoCancel:
        shown = QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
        escape = QMessageBox::Cancel;
        break;
    }
    QMessageBox box(kIcons[static_cast<int>(icon)], QString::fromStdString(caption), QString::fromStdString(text),
        shown, window_);
    // Escape clicks this button, so dismissing the box gives the same answer as pressing its most
    // negative button.
    box.setEscapeButton(escape);
    box.exec();
    switch (box.standardButton(box.clickedButton())) {
    case QMessageBox::Ok:
        return MessageResult::Ok;
    case QMessageBox::Yes:
        return MessageResult::Yes;
    case QMessageBox::No:
        return MessageResult::No;
    // Cancel and any close without a known button land here and map to the set's negative answer:
    // Ok gives Ok, YesNo gives No, OkCancel and YesNoCancel give Cancel.
    default:
        return buttons == MessageButtons::Ok ? MessageResult::Ok
            : buttons == MessageButtons::YesNo ? MessageResult::No
                                               : MessageResult::Cancel;
    }
}

std::string QtUiServices::AskOpenFile(const std::string& title, const std::string& folder, const std::string& filter)
{
    // The file dialog returns an empty string when the user cancels.
    return QFileDialog::getOpenFileName(window_, QString::fromStdString(title), QString::fromStdString(folder),
        QString::fromStdString(filter))
        .toStdString();
}

void QtUiServices::EnableCommand(CommandFlag command, bool enabled)
{
    if (hooks_.enableCommand)
        hooks_.enableCommand(command, enabled);
}

bool QtUiServices::settingsDialog(const std::function<bool(QWidget*)>& run)
{
    // The hook runs whether the dialog was accepted or cancelled, because some dialogs store
    // changes at once.
    const bool accepted = run(window_);
    if (hooks_.settingsDialogClosed)
        hooks_.settingsDialogClosed();
    return accepted;
}

bool QtUiServices::RunAudioFormatsDialog()
{
    return settingsDialog([](QWidget* parent) { return runAudioFormatsDialog(parent); });
}

bool QtUiServices::RunAudioHardwareDialog()
{
    return settingsDialog([](QWidget* parent) { return runAudioHardwareDialog(parent); });
}

bool QtUiServices::RunGeneralOptionsDialog()
{
    // Captures this so the dialog can tell hooks_.mainWindow about a tool-tip change as soon as it
    // happens.
    return settingsDialog([this](QWidget* parent) { return runGeneralOptionsDialog(parent, hooks_.mainWindow); });
}

void QtUiServices::RepaintMainWindow()
{
    // window_ is a QPointer, so it reads null once the window is destroyed.
    if (window_)
        window_->repaint();
}

void QtUiServices::ShowLoadFailure()
{
    if (hooks_.showLoadFailure)
        hooks_.showLoadFailure();
}

void QtUiServices::PostToGuiThread(std::function<void()> request)
{
    // The functor runs on the thread guiThread_ lives on, and any requests still queued are
    // dropped when this object, and guiThread_ with it, is destroyed.
    QMetaObject::invokeMethod(&guiThread_, std::move(request), Qt::QueuedConnection);
}
