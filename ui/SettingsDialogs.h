// The three settings dialogs, as the main window's Settings menu runs them.
// Each is modal and returns true when closed with OK, after the settings
// store holds what the dialog wrote; false on Cancel (nothing written, except
// what the dialogs change at once: the mixer's line and volume, and the
// tool-tip choice once its page was left).
#pragma once

#include "platform/com/MessageTarget.h"

class QWidget;

// "Configure audio recorder": the output format and its encoder settings.
bool runAudioFormatsDialog(QWidget* parent);
// "Audio Device Settings": device, line, recording volume, capture format.
bool runAudioHardwareDialog(QWidget* parent);
// "General Options": file-name template, overwriting, preview, tool tips,
// update checks. mainWindow, when given, receives UM_TOOLTIPS as soon as
// the tool-tip choice is stored.
bool runGeneralOptionsDialog(QWidget* parent, HWND mainWindow = nullptr);
