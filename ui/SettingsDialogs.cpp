/*
 * Each runner builds its dialog on the stack, runs it modally with exec() and returns whether it
 * closed with Accepted; the dialog is destroyed on return.
 */
#include "ui/SettingsDialogs.h"

#include "hardware/ui/AudioSrcDlg.h"
#include "settings/ui/OptionsDlg.h"
#include "ui/GeneralDlg.h"

bool runAudioFormatsDialog(QWidget* parent)
{
    COptionsDlg dialog(parent);
    return dialog.exec() == QDialog::Accepted;
}

bool runAudioHardwareDialog(QWidget* parent)
{
    CAudioSrcDlg dialog(parent);
    return dialog.exec() == QDialog::Accepted;
}

bool runGeneralOptionsDialog(QWidget* parent, HWND mainWindow)
{
    CGeneralDlg dialog(mainWindow, parent);
    return dialog.exec() == QDialog::Accepted;
}
