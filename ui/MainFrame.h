// CMainFrame: the recorder's main window. It carries the toolbar with the six
// commands (Record, Play, Pause, Stop, Settings with its menu, Help), the
// menus, the view (CKestraView) and the two information bars (CDKRebar), and
// owns the document (CKestraDoc) and the Qt side of its UiServices.
//
// The document and its graphs talk to the frame only by posted messages (the
// UM_ messages of app/Messages.h, through a QtMessageTarget) and by the five
// command-enable flags; the frame turns them into what the user sees:
//   - reading a file: the status line blinks "Reading audio file. Please
//     wait ..." every 300 ms until the file name and duration are shown;
//   - recording: a stopwatch (held while paused, back to zero at stop) and a
//     one-second timer hand the elapsed time to the view, the status line
//     says "Recording WMA audio" (MP3, Ogg, WAV);
//   - playing: every 250 ms the position from the playing graph goes to the
//     view;
//   - graph events: the waveform reader's and the player's completion or
//     abort go to the document; seven seconds later the status line is
//     cleared and the file and selection fields are shown afresh;
//   - the selection's length, the playback volume (stored as "Playback Vol"),
//     the bars' tool tips ("Show ToolTips").
// Beyond the toolbar: keyboard shortcuts (shown in the menus and tool tips;
// Space plays or pauses), an audio file dropped on the window or named on the
// command line is opened, and the update check runs in the background after
// the window is shown (a newer version's page is offered, and only a web page
// is ever opened).
//
// Commands that would rebuild the recording graph (the settings, opening a
// file) are not offered while a recording runs.
//
// Threads: GUI thread only; the message target takes posts from any thread.
#pragma once

#include "app/UiServices.h"
#include "net/UpdateCheck.h"
#include "platform/com/ComPtr.h"
#include "platform/dshow/Interfaces.h"
#include "ui/QtMessageTarget.h"
#include "ui/QtUiServices.h"
#include "ui/Stopwatch.h"

#include <QMainWindow>
#include <QTimer>

#include <chrono>
#include <map>
#include <memory>
#include <string>

class CDKRebar;
class CKestraDoc;
class CKestraView;
class LevelMeter;
class QAction;
class QMenu;
class QToolButton;

class CMainFrame : public QMainWindow {
    Q_OBJECT
public:
    // How the update check reaches its server; tests use their own.
    struct Options {
        UpdateCheck::Environment updateEnvironment = UpdateCheck::systemEnvironment();
        std::chrono::milliseconds updateTimerPeriod = kUpdateTimerPeriod;
    };

    CMainFrame();
    explicit CMainFrame(Options options);
    ~CMainFrame() override;

    // After the window is shown: prepares the recording graph, opens `file`
    // when one is given (the command line), and schedules the update check.
    void Start(const QString& file = {});

    CKestraDoc& Document() const { return *document_; }
    CKestraView& View() const { return *view_; }
    CDKRebar& Bars() const { return *bars_; }
    LevelMeter& Meter() const { return *meter_; }
    HWND Handle() { return target_.handle(); }

    // The command's action (toolbar button and menu item); ids of app/Messages.h.
    QAction* Action(UINT command) const;
    QToolButton* ToolButton(UINT command) const;
    QMenu* SettingsMenu() const { return settingsMenu_; }

    // Opens `path` as File › Open does; false when it cannot be opened now.
    bool OpenFile(const QString& path);

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void createActions();
    void createMenus();
    void createToolBar();
    QAction* addCommand(UINT command, const QString& text, const QString& tip, QList<QKeySequence> shortcuts,
        void (CKestraDoc::*handler)());

    void OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
    void EnableCommand(CommandFlag command, bool enabled);
    void ApplyPlaybackVolume();
    void ApplyToolTips();
    void UpdateLevelMeter();
    void ShowLoadFailure();
    void ShowFileFields();
    void ShowSelection();
    void OnGraphEvent(UINT message, LPARAM graph);
    void OnPlaybackStarted(WPARAM graph);
    void ReleasePlayback();
    void OnRecordingTick();
    void OnPlaybackTick();
    void OnUpdateTick();
    void OnUpdateChecked();
    void TogglePlayPause();
    void ShowHelp();
    void ShowAbout();

    Options options_;
    QtMessageTarget target_;
    QtUiServices ui_;
    std::unique_ptr<CKestraDoc> document_;
    CKestraView* view_ = nullptr;
    LevelMeter* meter_ = nullptr;
    CDKRebar* bars_ = nullptr;
    QMenu* settingsMenu_ = nullptr;
    std::map<UINT, QAction*> actions_;
    QToolBar* toolBar_ = nullptr;

    int recorderState_ = 2; // 0 recording, 1 paused, 2 stopped
    int playerState_ = 2; // 0 playing, 1 paused, 2 stopped
    double elapsed_ = 0.0;
    ComPtr<IMediaSeeking> seeking_; // of the playing graph
    Stopwatch stopwatch_;
    bool loadingBlink_ = true;
    std::string inputName_; // the selected capture device, for the level meter

    QTimer readingTimer_; // 1001
    QTimer refreshTimer_; // 1002
    QTimer recordingTimer_; // 1003
    QTimer playbackTimer_; // 1004
    QTimer updateTimer_; // 1005
    UpdateCheck updateCheck_;
};
