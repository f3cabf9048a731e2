/*
 * Turns the document's posted messages and command flags into the main window's state. The
 * constructor wires the message target, the UI hooks, the widgets, the actions, menus and toolbar,
 * and the timers; Start then prepares recording and schedules the update check. OnMessage is the
 * single entry for every posted UM_ message and updates recorderState_ and playerState_, which the
 * recording and playback ticks turn into view calls. UpdateLevelMeter reads playerState_ and
 * inputName_ to decide whether the meter shows and what it meters. Actions live in actions_ keyed
 * by command id, so createActions must run before anything calls Action().
 */
#include "ui/MainFrame.h"

#include "app/KestraDoc.h"
#include "app/Messages.h"
#include "graph/CaptureDeviceList.h"
#include "graph/DeviceEnumerationError.h"
#include "net/UpdateReply.h"
#include "settings/SettingsStore.h"
#include "ui/AboutDlg.h"
#include "ui/CommandIcons.h"
#include "ui/CoolBars.h"
#include "ui/KestraView.h"
#include "ui/LevelMeter.h"
#include "ui/TimeText.h"

#include <QAction>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QShortcut>
#include <QSlider>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <ctime>

namespace {

const QString kTitle = QStringLiteral("Dravik Audio Recorder");
constexpr int kWidth = 520;
constexpr int kHeight = 408;
constexpr int kIconSize = 32;
constexpr int kMinButtonWidth = 76;
constexpr int kMaxButtonWidth = 120;

// With 300 ms the status text is shown for one tick and blank for the next, so it blinks once
// every 600 ms.
constexpr int kReadingBlinkMs = 300;
// A single-shot delay: after a reader abort or the end of playback, the status line stays for this
// long before the fields are rebuilt.
constexpr int kRefreshDelayMs = 7000;
constexpr int kRecordingTickMs = 1000;
constexpr int kPlaybackTickMs = 250;
// Used only when the stored volume cannot be read, which leaves this value in place.
constexpr DWORD kDefaultPlaybackVolume = 60;
// UM_WAVEFORM_LOADED from the refresh timer: show the fields again, the
// waveform has not changed.
constexpr WPARAM kFieldsOnly = 1;

const QString kReadingText = QStringLiteral("Reading audio file. Please wait ...");
const QString kLoadFailedText = QStringLiteral("Couldn't load the file.");
const QString kUpdateOffer
    = QStringLiteral("An update to Dravik Audio Recorder is currently available.\r\nWould you like to download it?");
const QString kUpdateFailed = QStringLiteral(
    "An error occured while retrieving Dravik Audio Recorder update. Please launch the\r\nbrowser and get it from ");
const QString kHelpText = QStringLiteral(
    "Record: Ctrl+R\nPlay: Ctrl+P\nPause: Pause\nStop: Ctrl+.\nPlay or pause: Space\nOpen File: Ctrl+O\n\n"
    "Each recording is saved under the next numbered name of the file-name template "
    "(Settings › General). Drag over the waveform to select the part to play.");

// Every FormatCode value has its own text; the line after the switch covers any value outside
// those four.
QString recordingStatus(FormatCode format)
{
    switch (format) {
    case FormatCode::Wma:
        return QStringLiteral("Recording WMA audio");
    case FormatCode::Mp3:
        return QStringLiteral("Recording MP3 audio");
    case FormatCode::Ogg:
        return QStringLiteral("Recording Ogg audio");
    case FormatCode::Wav:
        return QStringLiteral("Recording WAV audio");
    }
    return QStringLiteral("Recording audio");
}

// The capture device the recording graph uses ("Current Device" in the
// device list), or empty when there is none.
std::string selectedInputName()
{
    // Builds the device list and reads the stored index on each call, so a changed device setting
    // is picked up the next time this runs.
    try {
        CaptureDeviceList devices;
        devices.ListNames();
        const std::vector<std::string> names = devices.Names();
        DWORD index = 0;
        SettingsStore().readCurrentDevice(index);
        // A stored index past the end of the list, for example index 3 with two devices, gives an
        // empty name, which leaves the meter without a source.
        return index < names.size() ? names[index] : std::string();
    } catch (const DeviceEnumerationError&) {
        return {};
    }
}

// Whole seconds from std::time, used both to schedule the update check and to stamp the time of
// the last check.
std::int64_t secondsNow()
{
    return static_cast<std::int64_t>(std::time(nullptr));
}

// The text of a tool tip with the command's shortcut, "Record audio (Ctrl+R)".
QString tipWithShortcut(const QString& tip, const QList<QKeySequence>& shortcuts)
{
    // Only the first shortcut is named; the others still work but do not appear in the tip.
    if (shortcuts.isEmpty())
        return tip;
    return QStringLiteral("%1 (%2)").arg(tip, shortcuts.first().toString(QKeySequence::NativeText));
}

} // namespace

// Delegates with default Options, which use the system's environment and the default timer period
// for the update check.
CMainFrame::CMainFrame()
    : CMainFrame(Options {})
{
}

// The initializers follow the declaration order: options_ and target_ come before ui_ and
// updateCheck_, which both need target_'s handle, and updateCheck_ also needs options_.
CMainFrame::CMainFrame(Options options)
    : options_(std::move(options))
    , target_([this](UINT message, WPARAM wParam, LPARAM lParam) { OnMessage(message, wParam, lParam); })
    , ui_(this,
          QtUiServices::FrameHooks {
              [this](CommandFlag command, bool enabled) { EnableCommand(command, enabled); },
              [this] { ShowLoadFailure(); },
              [this] {
                  // Runs when the UI services report a change: the tool tips and the input device
                  // are read again, and the meter is pointed at the device that is now selected.
                  ApplyToolTips();
                  inputName_ = selectedInputName();
                  UpdateLevelMeter();
              },
              target_.handle(),
          })
    , updateCheck_(target_.handle(), options_.updateEnvironment)
{
    setWindowTitle(kTitle);
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
        | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setAcceptDrops(true);

    // Created in the body, after ui_ exists, because the document takes both the message target
    // and ui_; the view below needs the document to exist first.
    document_ = std::make_unique<CKestraDoc>(target_.handle(), ui_);

    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    view_ = new CKestraView(*document_, target_.handle(), central);
    meter_ = new LevelMeter(central);
    bars_ = new CDKRebar(central);
    // Stretch 1 gives the view all spare height; the meter and the bars keep their natural
    // heights.
    layout->addWidget(view_, 1);
    layout->addWidget(meter_);
    layout->addWidget(bars_);
    setCentralWidget(central);

    createActions();
    createMenus();
    createToolBar();

    // "Playback Vol" (60 when missing) is the slider's position.
    DWORD volume = kDefaultPlaybackVolume;
    SettingsStore().readPlaybackVolume(volume);
    // The value is set before valueChanged is connected, so loading the stored position does not
    // write it back or change the document's volume.
    QSlider* slider = bars_->SelectionBar().Volume();
    slider->setValue(static_cast<int>(volume));
    connect(slider, &QSlider::valueChanged, this, [this] { ApplyPlaybackVolume(); });

    // The flags the document has not set yet: ready to record.
    EnableCommand(CommandFlag::Record, true);
    // EnableCommand dereferences Action() without a check, so these calls must come after
    // createActions.
    EnableCommand(CommandFlag::Play, false);
    EnableCommand(CommandFlag::Pause, false);
    EnableCommand(CommandFlag::Stop, false);
    EnableCommand(CommandFlag::Settings, true);

    // loadingBlink_ starts true, so the first tick shows the text.
    readingTimer_.setInterval(kReadingBlinkMs);
    connect(&readingTimer_, &QTimer::timeout, this, [this] {
        bars_->FileBar().Status()->setText(loadingBlink_ ? kReadingText : QString());
        loadingBlink_ = !loadingBlink_;
    });
    // Single-shot: each start schedules one refresh, and a start while it is pending pushes the
    // refresh back to the full delay.
    refreshTimer_.setSingleShot(true);
    refreshTimer_.setInterval(kRefreshDelayMs);
    connect(&refreshTimer_, &QTimer::timeout, this, [this] {
        bars_->FileBar().Status()->clear();
        PostMessage(target_.handle(), UM_WAVEFORM_LOADED, kFieldsOnly, 0);
        PostMessage(target_.handle(), UM_SELECTION, 0, 0);
    });
    recordingTimer_.setInterval(kRecordingTickMs);
    connect(&recordingTimer_, &QTimer::timeout, this, &CMainFrame::OnRecordingTick);
    playbackTimer_.setInterval(kPlaybackTickMs);
    connect(&playbackTimer_, &QTimer::timeout, this, &CMainFrame::OnPlaybackTick);
    updateTimer_.setInterval(options_.updateTimerPeriod);
    connect(&updateTimer_, &QTimer::timeout, this, &CMainFrame::OnUpdateTick);

    // The window size is fixed, so the toolbar, the view, the meter and the bars share a constant
    // 520 × 408.
    setFixedSize(kWidth, kHeight);
    ApplyToolTips();
}

CMainFrame::~CMainFrame()
{
    // A zero wait: the check is abandoned at once instead of being waited for, as closeEvent does.
    updateCheck_.stop(std::chrono::milliseconds(0));
    // The seeking interface of the playing graph is dropped before the document, which holds the
    // player, is destroyed.
    ReleasePlayback();
    meter_->setSource({});
    // The document ends first (saving a recording that still runs), while
    // everything it may tell the frame about still exists; then the view,
    // which reads it, goes with the other widgets.
    document_.reset();
    delete takeCentralWidget();
}

// The action is parented to the frame, so Qt deletes it with the window.
QAction* CMainFrame::addCommand(UINT command, const QString& text, const QString& tip, QList<QKeySequence> shortcuts,
    void (CKestraDoc::*handler)())
{
    auto* action = new QAction(text, this);
    action->setShortcuts(shortcuts);
    action->setToolTip(tipWithShortcut(tip, shortcuts));
    action->setStatusTip(tip);
    // With no handler, nothing is connected and the caller connects its own slot to the returned
    // action. The handler is called through document_ when triggered, so the document must still
    // exist then.
    if (handler)
        connect(action, &QAction::triggered, this, [this, handler] { (document_.get()->*handler)(); });
    // A second action with the same id would replace the first in the map; the first would stay
    // alive but could no longer be found.
    actions_[command] = action;
    return action;
}

void CMainFrame::createActions()
{
    addCommand(ID_RECORD, QStringLiteral("Record"), QStringLiteral("Record audio"),
        { QKeySequence(Qt::CTRL | Qt::Key_R), QKeySequence(Qt::Key_MediaRecord) }, &CKestraDoc::OnRecord)
        ->setIcon(commandIcon(CommandIcon::Record));
    addCommand(ID_PLAY, QStringLiteral("Play"), QStringLiteral("Play audio file"),
        { QKeySequence(Qt::CTRL | Qt::Key_P), QKeySequence(Qt::Key_MediaPlay) }, &CKestraDoc::OnPlay)
        ->setIcon(commandIcon(CommandIcon::Play));
    addCommand(ID_PAUSE, QStringLiteral("Pause"), QStringLiteral("Pause playing/recording"),
        { QKeySequence(Qt::Key_Pause), QKeySequence(Qt::Key_MediaPause) }, &CKestraDoc::OnPause)
        ->setIcon(commandIcon(CommandIcon::Pause));
    addCommand(ID_STOP, QStringLiteral("Stop"), QStringLiteral("Stop playing/recording"),
        { QKeySequence(Qt::CTRL | Qt::Key_Period), QKeySequence(Qt::Key_MediaStop) }, &CKestraDoc::OnStop)
        ->setIcon(commandIcon(CommandIcon::Stop));
    // The Settings button's body does nothing; its arrow opens the settings menu.
    addCommand(ID_SETTINGS, QStringLiteral("Settings"), QStringLiteral("Configure settings"), {}, nullptr)
        ->setIcon(commandIcon(CommandIcon::Settings));
    // The Help button and Help › Help Topics open the same text box.
    connect(addCommand(ID_HELP_LAUNCH, QStringLiteral("Help"), QStringLiteral("Launch help file"), {}, nullptr),
        &QAction::triggered, this, &CMainFrame::ShowHelp);
    Action(ID_HELP_LAUNCH)->setIcon(commandIcon(CommandIcon::Help));

    // Goes straight to the document; the Settings flag disables this action while recording, which
    // keeps it from firing then.
    connect(addCommand(ID_FILE_OPEN, QStringLiteral("&Open File"), QStringLiteral("Open an audio file"),
                { QKeySequence::Open }, nullptr),
        &QAction::triggered, this, [this] { document_->LoadAudioFile(true); });
    Action(ID_FILE_OPEN)->setIcon(commandIcon(CommandIcon::Open));
    connect(addCommand(ID_APP_EXIT, QStringLiteral("E&xit"), QString(), { QKeySequence::Quit }, nullptr),
        &QAction::triggered, this, &QWidget::close);
    addCommand(ID_AUDIO_FORMATS, QStringLiteral("Audio &Formats"), QString(), {}, &CKestraDoc::OnAudioFormats);
    addCommand(ID_AUDIO_HARDWARE, QStringLiteral("Audio &Hardware"), QString(), {}, &CKestraDoc::OnAudioHardware);
    addCommand(ID_GENERAL_OPTIONS, QStringLiteral("&General"), QString(), {}, &CKestraDoc::OnGeneralOptions);
    connect(addCommand(ID_HELP_INDEX, QStringLiteral("&Help Topics"), QString(), { QKeySequence::HelpContents },
                nullptr),
        &QAction::triggered, this, &CMainFrame::ShowHelp);
    connect(addCommand(ID_APP_ABOUT, QStringLiteral("&About Kestra..."), QString(), {}, nullptr),
        &QAction::triggered, this, &CMainFrame::ShowAbout);

    // Space plays, or pauses what plays.
    auto* space = new QShortcut(QKeySequence(Qt::Key_Space), this);
    // A window-wide shortcut, so Space works wherever the focus is inside the frame.
    connect(space, &QShortcut::activated, this, &CMainFrame::TogglePlayPause);
}

// Runs after createActions, because it adds the actions found by id, and before createToolBar,
// which needs settingsMenu_.
void CMainFrame::createMenus()
{
    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    file->addAction(Action(ID_FILE_OPEN));
    file->addSeparator();
    file->addAction(Action(ID_APP_EXIT));
    QMenu* control = menuBar()->addMenu(QStringLiteral("&Control"));
    for (UINT command : { ID_RECORD, ID_PLAY, ID_PAUSE, ID_STOP })
        control->addAction(Action(command));
    settingsMenu_ = menuBar()->addMenu(QStringLiteral("&Settings"));
    for (UINT command : { ID_AUDIO_FORMATS, ID_AUDIO_HARDWARE, ID_GENERAL_OPTIONS })
        settingsMenu_->addAction(Action(command));
    QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
    help->addAction(Action(ID_HELP_INDEX));
    help->addSeparator();
    help->addAction(Action(ID_APP_ABOUT));
}

void CMainFrame::createToolBar()
{
    toolBar_ = addToolBar(QStringLiteral("Commands"));
    toolBar_->setMovable(false);
    toolBar_->setFloatable(false);
    toolBar_->setIconSize(QSize(kIconSize, kIconSize));
    toolBar_->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    // With the toggle action hidden and the context menu off, the user cannot hide the toolbar.
    toolBar_->toggleViewAction()->setVisible(false);
    setContextMenuPolicy(Qt::NoContextMenu);
    for (UINT command : { ID_RECORD, ID_PLAY, ID_PAUSE, ID_STOP, ID_SETTINGS, ID_HELP_LAUNCH })
        toolBar_->addAction(Action(command));
    // ToolButton finds each button only after its action is on the toolbar, which is why this is a
    // second loop.
    for (UINT command : { ID_RECORD, ID_PLAY, ID_PAUSE, ID_STOP, ID_SETTINGS, ID_HELP_LAUNCH }) {
        QToolButton* button = ToolButton(command);
        button->setMinimumWidth(kMinButtonWidth);
        button->setMaximumWidth(kMaxButtonWidth);
    }
    QToolButton* settings = ToolButton(ID_SETTINGS);
    settings->setMenu(settingsMenu_);
    settings->setPopupMode(QToolButton::MenuButtonPopup);
}

// Null for an id that was never added; most callers dereference the result, so only ids from
// createActions may be passed.
QAction* CMainFrame::Action(UINT command) const
{
    const auto found = actions_.find(command);
    return found == actions_.end() ? nullptr : found->second;
}

// Null when the action is not on the toolbar or its widget is not a tool button.
QToolButton* CMainFrame::ToolButton(UINT command) const
{
    return qobject_cast<QToolButton*>(toolBar_->widgetForAction(Action(command)));
}

void CMainFrame::Start(const QString& file)
{
    // The input name is read after the recording graph is prepared, and the stored volume is
    // applied to the document before any file is opened.
    document_->PrepareRecorder();
    inputName_ = selectedInputName();
    UpdateLevelMeter();
    ApplyPlaybackVolume();
    if (!file.isEmpty())
        OpenFile(file);
    SettingsStore store;
    // The timer starts only when scheduleUpdateCheck says a check is due; each tick then tries to
    // start the check.
    if (scheduleUpdateCheck(store, secondsNow()))
        updateTimer_.start();
}

bool CMainFrame::OpenFile(const QString& path)
{
    // Refuses while the Open command is disabled, as during a recording, so a drop or command-line
    // file cannot rebuild the graph mid-recording.
    if (!Action(ID_FILE_OPEN)->isEnabled())
        return false;
    // A relative path is resolved against the current directory before it goes to the document.
    return document_->LoadAudioFile(QFileInfo(path).absoluteFilePath().toStdString());
}

void CMainFrame::EnableCommand(CommandFlag command, bool enabled)
{
    switch (command) {
    case CommandFlag::Record:
        Action(ID_RECORD)->setEnabled(enabled);
        break;
    case CommandFlag::Play:
        Action(ID_PLAY)->setEnabled(enabled);
        break;
    case CommandFlag::Pause:
        Action(ID_PAUSE)->setEnabled(enabled);
        break;
    case CommandFlag::Stop:
        Action(ID_STOP)->setEnabled(enabled);
        break;
    case CommandFlag::Settings:
        // Off while recording: a settings change or a newly opened file would
        // rebuild the recording graph under the running recording.
        for (UINT id : { ID_SETTINGS, ID_AUDIO_FORMATS, ID_AUDIO_HARDWARE, ID_GENERAL_OPTIONS, ID_FILE_OPEN })
            Action(id)->setEnabled(enabled);
        break;
    }
}

void CMainFrame::OnMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case UM_READING_STARTED:
        readingTimer_.start();
        break;
    // A message from the refresh timer carries kFieldsOnly and skips rebuilding the view; every
    // other load redraws the waveform. Both cases stop the blink, show the fields and clear the
    // status.
    case UM_WAVEFORM_LOADED:
        readingTimer_.stop();
        if (wParam != kFieldsOnly)
            view_->OnNewWaveform();
        ShowFileFields();
        bars_->FileBar().Status()->clear();
        ApplyPlaybackVolume();
        break;
    case UM_SELECTION:
        ShowSelection();
        break;
    case UM_READER_EVENT:
    case UM_PLAYER_EVENT:
    case UM_RECORDER_EVENT:
        OnGraphEvent(message, lParam);
        break;
    case UM_RECORDING_STARTED:
        // A wParam of 0 marks a new recording: the stopwatch returns to zero, the tick timer
        // starts and the volume slider is locked. Any other value resumes after a pause and keeps
        // the elapsed time.
        if (wParam == 0) {
            stopwatch_.Restart();
            recordingTimer_.start();
            bars_->SelectionBar().Volume()->setEnabled(false);
        } else {
            stopwatch_.Resume();
        }
        // The meter is updated because playerState_ is now stopped, so it shows again and meters
        // the selected input.
        recorderState_ = 0;
        playerState_ = 2; // Record ended any playback
        UpdateLevelMeter();
        break;
    case UM_RECORDING_PAUSED:
        stopwatch_.Pause();
        recorderState_ = 1;
        break;
    case UM_RECORDING_STOPPED:
        // The stopwatch returns to zero here, but the tick timer keeps running until
        // OnRecordingTick sees state 2 and stops it.
        stopwatch_.Restart();
        recorderState_ = 2;
        bars_->SelectionBar().Volume()->setEnabled(true);
        break;
    case UM_PLAYBACK_STARTED:
        OnPlaybackStarted(wParam);
        break;
    case UM_PLAYBACK_PAUSED:
        playerState_ = 1;
        break;
    case UM_PLAYBACK_STOPPED:
        playerState_ = 2;
        UpdateLevelMeter();
        break;
    case UM_TOOLTIPS:
        ApplyToolTips();
        break;
    // Only the completion code finishes the check; any other wParam is ignored.
    case UM_UPDATE_CHECKED:
        if (wParam == kUpdateCompletionCode)
            OnUpdateChecked();
        break;
    default:
        break;
    }
}

// The selected input's level shows before and while recording; while a file
// plays or is paused the meter is hidden and meters nothing.
void CMainFrame::UpdateLevelMeter()
{
    // Example: playerState_ 1 (paused) counts as playing, so the meter hides and its source
    // becomes empty; at 2 it meters inputName_.
    const bool playing = playerState_ == 0 || playerState_ == 1;
    meter_->setVisible(!playing);
    meter_->setSource(playing ? std::string() : inputName_);
}

void CMainFrame::ShowFileFields()
{
    CCoolBar2& bar = bars_->FileBar();
    bar.SetFileName(QString::fromStdString(document_->currentFile()));
    bar.Duration()->setText(durationText(document_->duration()));
}

void CMainFrame::ShowSelection()
{
    bars_->SelectionBar().Selection()->setText(
        QStringLiteral("Selection: %1").arg(durationText(document_->selectionLength())));
}

void CMainFrame::ShowLoadFailure()
{
    readingTimer_.stop();
    bars_->FileBar().Status()->setText(kLoadFailedText);
}

void CMainFrame::ApplyPlaybackVolume()
{
    // Every slider move reaches the document and is stored at once.
    const int position = bars_->SelectionBar().Volume()->value();
    document_->SetPlaybackVolume(position);
    SettingsStore().writePlaybackVolume(static_cast<DWORD>(position));
}

void CMainFrame::ApplyToolTips()
{
    // The stored setting is applied when it can be read; otherwise tool tips stay on.
    bool show = true;
    SettingsStore().readShowToolTips(show);
    bars_->FileBar().SetToolTipsActive(show);
    bars_->SelectionBar().SetToolTipsActive(show);
}

// The events of the waveform reader's, the player's or the recording graph
// go to the document; the frame follows with its read-outs.
void CMainFrame::OnGraphEvent(UINT message, LPARAM graph)
{
    const GraphOutcome outcome = document_->OnGraphEvent(message, graph);
    if (outcome == GraphOutcome::None)
        return;
    // For the reader, only Abort schedules a refresh; other outcomes need nothing more from the
    // frame.
    if (message == UM_READER_EVENT) {
        if (outcome == GraphOutcome::Abort)
            refreshTimer_.start();
        return;
    }
    // Recorder events are handled by the document alone.
    if (message != UM_PLAYER_EVENT)
        return;
    // Any outcome of a player event other than None ends playback in the frame: the tick stops,
    // the seeking interface goes, the view and the state show stopped, and the fields refresh
    // after the delay.
    playbackTimer_.stop();
    ReleasePlayback();
    refreshTimer_.start();
    view_->OnPlaybackStopped();
    playerState_ = 2;
    UpdateLevelMeter();
}

// wParam names the graph the player ran. It is asked only while the player
// still holds that graph: a message that arrives after the graph was torn
// down (Record right after Play) leaves the read-out alone.
void CMainFrame::OnPlaybackStarted(WPARAM graph)
{
    playbackTimer_.stop();
    ReleasePlayback();
    // Compares the graph pointer with wParam, so a message from a graph the player no longer holds
    // changes nothing.
    IGraphBuilder* playing = document_->player().Graph();
    if (!playing || reinterpret_cast<WPARAM>(playing) != graph)
        return;
    // Without a seeking interface the state stays as it was and no tick starts.
    if (FAILED(playing->QueryInterface(IID_PPV_ARGS(&seeking_))))
        return;
    playerState_ = 0;
    playbackTimer_.start();
    UpdateLevelMeter();
}

void CMainFrame::ReleasePlayback()
{
    seeking_ = nullptr;
}

void CMainFrame::OnPlaybackTick()
{
    if (seeking_) {
        // Positions come in 100-ns units: 25,000,000 becomes 2.5 seconds. If GetPositions fails,
        // elapsed_ keeps its last value.
        LONGLONG current = 0;
        LONGLONG stop = 0;
        if (SUCCEEDED(seeking_->GetPositions(&current, &stop)))
            elapsed_ = static_cast<double>(current) * 1e-7;
    }
    // The state set by OnMessage picks the view call; a stopped state also ends the ticks and
    // drops the interface.
    switch (playerState_) {
    case 0:
        view_->OnPlaybackStarted(elapsed_);
        break;
    case 1:
        view_->OnPlaybackPaused();
        break;
    default:
        view_->OnPlaybackStopped();
        playbackTimer_.stop();
        ReleasePlayback();
        break;
    }
}

void CMainFrame::OnRecordingTick()
{
    // The timer is stopped first, but this tick still goes on to call OnRecordingStopped and set
    // the status once more.
    if (recorderState_ == 2)
        recordingTimer_.stop(); // this tick still shows the stop
    elapsed_ = stopwatch_.Elapsed();
    switch (recorderState_) {
    case 0:
        view_->OnRecordingStarted(elapsed_);
        break;
    case 1:
        view_->OnRecordingPaused();
        break;
    default:
        view_->OnRecordingStopped();
        break;
    }
    // The status is set on every tick, so it reflects the format the document reports at that
    // moment.
    bars_->FileBar().Status()->setText(recordingStatus(document_->format()));
}

void CMainFrame::OnUpdateTick()
{
    const UpdateCheck::Start started = updateCheck_.start();
    // Finished or NoAddress ends the ticks; any other result lets the next period try again.
    if (started == UpdateCheck::Start::Finished || started == UpdateCheck::Start::NoAddress)
        updateTimer_.stop();
}

// The update check's reply: a newer version's page is offered; the time of
// the check is stored once the user has declined or the page was opened.
void CMainFrame::OnUpdateChecked()
{
    updateTimer_.stop();
    // An empty result means there is nothing to offer, and the time of the check is not stored.
    const std::optional<std::string> offered = updateCheck_.finish();
    if (!offered)
        return;
    const bool agreed = QMessageBox::question(this, kTitle, kUpdateOffer, QMessageBox::Ok | QMessageBox::Cancel,
                            QMessageBox::Ok)
        == QMessageBox::Ok;
    // When the user declined, no page comes back and the time is stored; when the page is opened,
    // it is stored too.
    if (const std::optional<std::string> page = updatePageToOpen(offered, agreed)) {
        // If the browser cannot be opened, the error is shown and the time is not stored, so a
        // later start checks again.
        if (!QDesktopServices::openUrl(QUrl(QString::fromStdString(*page), QUrl::StrictMode))) {
            QMessageBox::critical(this, kTitle, kUpdateFailed + QString::fromLatin1(kVendorUpdatePage));
            return;
        }
    }
    SettingsStore().writeLastChecked(secondsNow());
}

void CMainFrame::TogglePlayPause()
{
    // Play wins when it is enabled; Pause is used only in playback mode, so Space never pauses a
    // recording.
    if (Action(ID_PLAY)->isEnabled())
        Action(ID_PLAY)->trigger();
    else if (document_->playbackMode() && Action(ID_PAUSE)->isEnabled())
        Action(ID_PAUSE)->trigger();
}

void CMainFrame::ShowHelp()
{
    QMessageBox::information(this, kTitle, kHelpText);
}

void CMainFrame::ShowAbout()
{
    CAboutDlg about(this);
    about.exec();
}

void CMainFrame::closeEvent(QCloseEvent* event)
{
    // A check still in flight is given a moment, then left to end by itself.
    updateCheck_.stop();
    // The periodic retries end too, so no new check starts while the window closes.
    updateTimer_.stop();
    QMainWindow::closeEvent(event);
}

// The frame's size query of the original: the bars follow "Show ToolTips"
// whenever the window becomes active again (after a settings dialog, too).
void CMainFrame::changeEvent(QEvent* event)
{
    // Posted instead of applied here, so the tool tips are read after the activation change has
    // been handled.
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        PostMessage(target_.handle(), UM_TOOLTIPS, 0, 0);
    QMainWindow::changeEvent(event);
}

namespace {

// The one local file a drag carries, or empty.
QString draggedFile(const QMimeData* data)
{
    // A drag of two files, or of one remote URL, gives empty and is refused.
    if (!data || !data->hasUrls() || data->urls().size() != 1 || !data->urls().first().isLocalFile())
        return {};
    return data->urls().first().toLocalFile();
}

} // namespace

void CMainFrame::dragEnterEvent(QDragEnterEvent* event)
{
    // The drag is accepted only while File › Open is enabled, so the cursor shows that nothing can
    // be dropped during a recording.
    if (!draggedFile(event->mimeData()).isEmpty() && Action(ID_FILE_OPEN)->isEnabled())
        event->acceptProposedAction();
}

void CMainFrame::dropEvent(QDropEvent* event)
{
    // The enabled state is checked again later by OpenFile, since it may change between the drag
    // and the drop.
    const QString path = draggedFile(event->mimeData());
    if (path.isEmpty())
        return;
    // The drop is accepted before the file opens; whether the file can be loaded is not known to
    // the source.
    event->acceptProposedAction();
    // Opened after the drop has ended, so the source is not kept waiting.
    QTimer::singleShot(0, this, [this, path] { OpenFile(path); });
}
