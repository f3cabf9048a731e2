// The three settings dialogs, modal; each returns true when closed with OK,
// after the settings were written.
#pragma once

class QWidget;

bool runAudioFormatsDialog(QWidget* parent);
bool runAudioHardwareDialog(QWidget* parent);
bool runGeneralOptionsDialog(QWidget* parent);
