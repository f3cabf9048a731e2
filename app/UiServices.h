// UiServices: how the document reaches the user without knowing the window
// system. The Qt frame implements it over QMessageBox, QFileDialog, its
// toolbar actions and the settings dialogs; the document's tests implement
// it with a recorder of what was asked and scripted answers, so that the
// document runs and is tested without a display.
//
// Threads: every call comes from the GUI thread, except PostToGuiThread,
// which any thread may call (a streaming thread hands a request over with it).
#pragma once

#include <functional>
#include <string>

// The application's name, the caption of the document's message boxes.
inline constexpr const char* kApplicationTitle = "Dravik Audio Recorder";

enum class MessageIcon { None, Information, Warning, Error, Question };
enum class MessageButtons { Ok, OkCancel, YesNo, YesNoCancel };
enum class MessageResult { Ok, Cancel, Yes, No };

// The frame's command-enable flags: one per toolbar command (the button and
// its menu item follow it).
enum class CommandFlag { Record, Play, Pause, Stop, Settings };

class UiServices {
public:
    virtual ~UiServices() = default;

    // A modal message box; the button pressed (closing it counts as Cancel,
    // or as the only button, Ok, or as No for YesNo).
    virtual MessageResult ShowMessage(const std::string& text, const std::string& caption, MessageIcon icon,
        MessageButtons buttons)
        = 0;

    // The open-file dialog: `title`, starting in `folder`, offering `filter`
    // ("Name (*.a *.b)" entries separated by ";;", the first selected); only
    // existing files can be chosen. The chosen path, or empty when cancelled.
    virtual std::string AskOpenFile(const std::string& title, const std::string& folder, const std::string& filter)
        = 0;

    // Sets one command-enable flag of the frame.
    virtual void EnableCommand(CommandFlag command, bool enabled) = 0;

    // The three settings dialogs, modal; true when closed with OK (the
    // settings have been written then).
    virtual bool RunAudioFormatsDialog() = 0;
    virtual bool RunAudioHardwareDialog() = 0;
    virtual bool RunGeneralOptionsDialog() = 0;

    // Repaints the main window at once.
    virtual void RepaintMainWindow() = 0;

    // The frame shows that the current file could not be loaded ("Couldn't
    // load the file.").
    virtual void ShowLoadFailure() = 0;

    // Runs `request` later on the GUI thread. Any thread; never blocks.
    virtual void PostToGuiThread(std::function<void()> request) = 0;
};
