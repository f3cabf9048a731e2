/*
 * Drives the document's three graphs from the command and graph-event handlers, which share the
 * recording_, paused_ and playbackMode_ flags to decide which branch each command takes. Record
 * runs a graph that PrepareRecorder built ahead of time. OnStop clears the flags and calls
 * FinishRecording, which tears the graph down, has SaveRecording place the capture's content at
 * the destination, prepares the next graph and loads the saved file. Loading starts the waveform
 * reader, whose completion arrives through OnGraphEvent as OnWaveformFinished; that reads the
 * waveform and opens the player, which plays the whole file or the range SetSelection set.
 */
#include "app/KestraDoc.h"

#include "app/CaptureTempFile.h"
#include "app/ErrorText.h"
#include "app/Messages.h"
#include "app/OutputFile.h"
#include "app/OutputNaming.h"
#include "filters/Mp3Payload.h"
#include "settings/SettingsStore.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <system_error>
#include <unistd.h>

namespace {

// The text of a message with one %s.
std::string WithName(const char* format, const std::string& name)
{
    // Only the first %s is replaced, and a format without one comes back unchanged;
    // kProcessFailedMessage with "a.wav" reads "Couldn't process music file a.wav." followed by
    // the rest.
    std::string text(format);
    if (const std::size_t at = text.find("%s"); at != std::string::npos)
        text.replace(at, 2, name);
    return text;
}

// Renames `from` to `to` unless `to` exists (EEXIST then); 0 or the error.
int PlaceWithoutReplacing(const std::filesystem::path& from, const std::string& to)
{
    // With RENAME_NOREPLACE the kernel refuses with EEXIST when `to` exists, so an existing
    // recording is never replaced between a check and the rename.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    // EINVAL and ENOSYS mean the flag or the call is not supported here; any other error, EEXIST
    // included, goes straight back to the caller.
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // A file system without the no-replace rename: a link cannot replace either.
    if (::link(from.c_str(), to.c_str()) != 0)
        return errno;
    ::unlink(from.c_str());
    return 0;
}

} // namespace

CKestraDoc::CKestraDoc(HWND mainWindow, UiServices& ui)
    : mainWindow_(mainWindow)
    , ui_(ui)
{
}

CKestraDoc::~CKestraDoc()
{
    // A recording still running when the document ends is saved (a failed
    // save leaves the capture file for recovery at the next start).
    if (recording_) {
        // The graph is stopped and torn down before the save so that it no longer holds the
        // capture file being copied.
        recorder_.Stop();
        recording_ = false;
        recorder_.Teardown();
        std::string error;
        // The capture file is removed only when one exists and the save succeeded.
        if (capture_ && SaveRecording(error))
            capture_->Remove(error);
        capture_.reset();
    }
    // The reader is torn down before its waveform data file is deleted.
    waveformReader_.Teardown();
    ReleaseWaveformData();
    recorder_.Teardown();
    // By now capture_ is set only for a prepared graph that never recorded; a recording's capture
    // was handled above and reset.
    if (capture_ && !captureUsed_) {
        std::string ignored;
        capture_->Remove(ignored);
    }
    player_.Teardown();
}

std::string CKestraDoc::tempPath() const
{
    return capture_ ? capture_->Path() : std::string();
}

MessageResult CKestraDoc::Message(const std::string& text, MessageIcon icon, MessageButtons buttons)
{
    return ui_.ShowMessage(text, kApplicationTitle, icon, buttons);
}

bool CKestraDoc::PrepareRecorder()
{
    if (recording_)
        return true; // the running graph is the prepared one
    recorder_.Teardown();
    // The previous graph's capture file, never recorded into, is ours to drop.
    if (capture_ && !captureUsed_) {
        std::string ignored;
        capture_->Remove(ignored);
    }
    capture_.reset();
    // A fresh capture file starts unused, so it stays removable until OnRecord runs the graph.
    captureUsed_ = false;

    SettingsStore settings;
    settings.readFormat(format_);
    settings.readAudioFilename(templatePath_);
    // The destination is fixed now, before any recording, and falls back to the template path
    // itself when NextOutputName yields nothing.
    destinationPath_ = NextOutputName(templatePath_);
    if (destinationPath_.empty())
        destinationPath_ = templatePath_;

    // A stored code that is no format builds nothing (the recorder refuses 0).
    recorder_.format = FormatExtension(format_).empty() ? 0 : static_cast<int>(format_);
    // The WMA codec settings are copied into the recorder only for the WMA format.
    if (format_ == FormatCode::Wma) {
        WmaSettings wma;
        settings.readWmaSettings(&wma);
        recorder_.wmaCodecIndex = wma.codecIndex;
        recorder_.wmaFormatValue = wma.formatValue;
        recorder_.wmaVbr = wma.vbr;
    }
    std::string error;
    // With format 0, no capture file is made and SetOutput receives an empty path.
    if (recorder_.format != 0) {
        capture_ = CaptureTempFile::Create(format_, error);
        // When the capture file cannot be created, its error is shown and the build is skipped;
        // the function still returns true.
        if (!capture_) {
            Message(error, MessageIcon::Error);
            return true;
        }
    }
    recorder_.SetOutput(capture_ ? capture_->Path() : std::string(), mainWindow_, UM_RECORDER_EVENT);
    // A failed build is torn down and reported, and the function still returns true.
    if (FAILED(recorder_.Build())) {
        recorder_.Teardown();
        Message(kSetupFailedMessage, MessageIcon::None);
    }
    return true;
}

void CKestraDoc::OnRecord()
{
    // Record while recording unpaused does nothing; while paused, it resumes the same graph.
    if (recording_ && !paused_)
        return;
    // This is computed before recording_ is set, so the window learns whether this is a resume
    // (wParam 1) or a new recording (0).
    const bool resumed = recording_ && paused_;
    // Any playback graph is torn down and playback mode is left, even if the start then fails.
    if (player_.HasGraph())
        player_.Teardown();
    playbackMode_ = false;
    // On failure, the recorder is torn down and the recording flags stay as they were.
    if (!recorder_.HasGraph() || FAILED(recorder_.Run())) {
        Message(kStartFailedMessage, MessageIcon::Error);
        recorder_.Teardown();
        return;
    }
    recording_ = true;
    // Once this is set, neither PrepareRecorder nor the destructor removes this capture file as
    // unused.
    captureUsed_ = true;
    Post(UM_RECORDING_STARTED, resumed ? 1 : 0);
    paused_ = false;
    Enable(CommandFlag::Record, false);
    Enable(CommandFlag::Play, false);
    Enable(CommandFlag::Stop, true);
    Enable(CommandFlag::Pause, true);
    Enable(CommandFlag::Settings, false);
}

void CKestraDoc::OnPause()
{
    // Playback mode is checked first: paused_ is shared by playback and recording, and
    // playbackMode_ decides which one a Pause applies to.
    if (playbackMode_) {
        if (!player_.HasGraph())
            return;
        player_.Pause();
        Post(UM_PLAYBACK_PAUSED);
        paused_ = true;
        Enable(CommandFlag::Play, true);
        Enable(CommandFlag::Stop, true);
        Enable(CommandFlag::Pause, false);
        return;
    }
    // Pausing twice, or with nothing recording, does nothing; Record stays enabled so that it can
    // resume.
    if (!recording_ || paused_)
        return;
    recorder_.Pause();
    paused_ = true;
    Post(UM_RECORDING_PAUSED);
    Enable(CommandFlag::Record, true);
    Enable(CommandFlag::Play, false);
    Enable(CommandFlag::Stop, true);
    Enable(CommandFlag::Pause, false);
}

void CKestraDoc::OnStop()
{
    if (playbackMode_) {
        if (!player_.HasGraph())
            return;
        // Stopping rewinds, and clearing paused_ makes the next Play set the range afresh instead
        // of resuming.
        player_.StopAndRewind();
        paused_ = false;
        Post(UM_PLAYBACK_STOPPED);
        Enable(CommandFlag::Play, true);
        Enable(CommandFlag::Record, true);
        Enable(CommandFlag::Pause, false);
        Enable(CommandFlag::Stop, false);
        return;
    }
    if (!recording_)
        return;
    recorder_.Stop(); // ends the stream: everything captured reaches the file
    // recording_ is cleared before FinishRecording because PrepareRecorder and LoadAudioFile,
    // which it calls, do nothing while recording_ is set.
    recording_ = false;
    paused_ = false;
    Post(UM_RECORDING_STOPPED);
    Enable(CommandFlag::Record, true);
    Enable(CommandFlag::Pause, false);
    Enable(CommandFlag::Stop, false);
    Enable(CommandFlag::Settings, true);
    FinishRecording();
}

void CKestraDoc::OnRecorderEvent()
{
    const HRESULT failure = recorder_.HandleEvents();
    // A success, or events arriving after the recording has ended, needs nothing more.
    if (SUCCEEDED(failure) || !recording_)
        return;
    // The recording ended on a streaming failure, what was written kept: it
    // is saved like a stopped recording.
    Message("The recording stopped: " + kestra::ErrorText(failure) + ".\nWhat was recorded until then is saved.",
        MessageIcon::Error);
    // OnRecord cleared playbackMode_, so OnStop takes its recording branch and saves.
    OnStop();
}

bool CKestraDoc::SaveRecording(std::string& error)
{
    bool overwrite = false;
    SettingsStore().readOverwrite(overwrite);
    const std::filesystem::path destination(destinationPath_);
    // A bare file name has no parent path, so "take.wav" gives the folder ".".
    const std::filesystem::path folder = destination.has_parent_path() ? destination.parent_path() : ".";
    std::error_code ec;
    // A failure to create the folder is not reported here; the temporary file's creation below
    // reports it instead.
    std::filesystem::create_directories(folder, ec);
    // The temporary file lives in the destination's folder, so the final rename stays within one
    // file system.
    kestra::TemporaryFile temporary;
    if (const int failure = temporary.create(folder, destination.filename().string(), 0666)) {
        error = "cannot create a file in " + folder.string() + ": " + kestra::ErrnoText(failure);
        return false;
    }
    // An MP3 recording is not copied whole: only the extracted MP3 stream is written, and a failed
    // extraction without an error text is given one.
    if (format_ == FormatCode::Mp3) {
        if (!kestra::extractMp3Payload(capture_->Path(), temporary.path(), &error)) {
            if (error.empty())
                error = "the recording holds no MP3 stream";
            return false;
        }
    } else if (!std::filesystem::copy_file(
                   capture_->Path(), temporary.path(), std::filesystem::copy_options::overwrite_existing, ec)) {
        error = kestra::ErrnoText(ec.value());
        return false;
    }
    // The data is flushed to disk before the rename makes it visible under the destination name.
    if (::fsync(temporary.descriptor()) != 0) {
        error = kestra::ErrnoText(errno);
        return false;
    }
    // A numbered name another recorder took meanwhile is passed over: a
    // recording never replaces another unless overwriting is chosen.
    for (;;) {
        // When overwriting is chosen, rename replaces an existing file; otherwise
        // PlaceWithoutReplacing fails on one with EEXIST.
        const int failure = overwrite ? (::rename(temporary.path().c_str(), destinationPath_.c_str()) == 0 ? 0 : errno)
                                      : PlaceWithoutReplacing(temporary.path(), destinationPath_);
        if (failure == 0)
            break;
        std::string next;
        // Only EEXIST moves on to the next number; the loop stops with that error when
        // NextOutputName yields nothing or the same path, so one name is never retried.
        if (failure != EEXIST || (next = NextOutputName(templatePath_)).empty() || next == destinationPath_) {
            error = kestra::ErrnoText(failure);
            return false;
        }
        // destinationPath_ is updated in place, so callers see the name the recording finally
        // took.
        destinationPath_ = next;
    }
    // This is reached only once the file is in place; every failing return above leaves the
    // temporary file unreleased.
    temporary.release();
    return true;
}

void CKestraDoc::FinishRecording()
{
    recorder_.Stop();
    if (player_.HasGraph())
        player_.Teardown();
    recorder_.Teardown(); // the graph lets go of the capture file
    std::string error;
    // A missing capture file counts as a failed save with an empty cause.
    if (!capture_ || !SaveRecording(error)) {
        Message("The recording could not be saved to " + destinationPath_ + ":\n" + error
                + "\nIt is kept and will be offered for recovery at the next start.",
            MessageIcon::Error);
        if (capture_)
            unsavedCaptures_.push_back(std::move(capture_));
        captureUsed_ = false;
        PrepareRecorder();
        return;
    }
    std::string ignored;
    capture_->Remove(ignored);
    capture_.reset();
    captureUsed_ = false;
    // currentFile_ takes the final destination before PrepareRecorder overwrites destinationPath_
    // with the next number.
    currentFile_ = destinationPath_;
    // The next recording's graph is ready at once, under the next number.
    PrepareRecorder();
    // This loads currentFile_, the recording just saved, by starting the waveform reader.
    LoadAudioFile(false);
}

void CKestraDoc::ReleaseWaveformData()
{
    if (waveformDataPath_.empty())
        return;
    std::error_code ec;
    // Removal errors are ignored, and the path is forgotten either way.
    std::filesystem::remove(waveformDataPath_, ec);
    waveformDataPath_.clear();
}

bool CKestraDoc::LoadAudioFile(const std::string& path)
{
    if (recording_)
        return false;
    // currentFile_ is replaced before loading, even if the load then fails.
    currentFile_ = path;
    return LoadAudioFile(false);
}

bool CKestraDoc::LoadAudioFile(bool askUser)
{
    if (recording_)
        return false; // the recording graph must not be rebuilt under a recording
    if (askUser) {
        SettingsStore settings;
        std::string folder;
        settings.readOpenDirectory(folder);
        const std::string chosen = ui_.AskOpenFile(kOpenDialogTitle, folder, kOpenDialogFilter);
        // A cancelled dialog returns false, leaving currentFile_ and the stored open folder
        // unchanged.
        if (chosen.empty())
            return false;
        currentFile_ = chosen;
        // The chosen file's folder becomes the dialog's starting folder the next time.
        settings.writeOpenDirectory(std::filesystem::path(chosen).parent_path().string());
    }
    ui_.RepaintMainWindow();
    if (player_.HasGraph())
        player_.Teardown();
    // The player was just torn down, so playback mode and any playback pause end with it.
    if (playbackMode_) {
        playbackMode_ = false;
        paused_ = false;
    }
    ReleaseWaveformData();
    // Every load gets a fresh data file, and the previous one is deleted first.
    waveformDataPath_ = CreateWaveformDataFile();
    waveformReader_.SetFiles(currentFile_, waveformDataPath_, mainWindow_);
    Post(UM_READING_STARTED);
    // An empty data path or a failed start is reported and then sent through
    // OnWaveformFinished(-1) at once, which rebuilds the recording graph and drops the data file
    // as an aborted read would.
    if (waveformDataPath_.empty() || FAILED(waveformReader_.Start())) {
        Message(WithName(kProcessFailedMessage, currentFile_), MessageIcon::Error);
        OnWaveformFinished(-1);
        return false;
    }
    return true;
}

void CKestraDoc::OnWaveformFinished(int code)
{
    // The recording graph is prepared again after every load, whether it succeeded or failed.
    PrepareRecorder();
    waveformReader_.Stop();
    // The full-disk state is read before the reader is torn down.
    const bool fullDisk = waveformReader_.StoppedByFullDisk();
    waveformReader_.Teardown();
    if (fullDisk)
        Message(kDumpFullDiskMessage, MessageIcon::Error);
    if (code == -1) {
        ReleaseWaveformData();
        ui_.ShowLoadFailure();
        return;
    }
    // The selection is reset before reading, so a failed read leaves no selection from the old
    // file.
    selectionLength_ = 0.0;
    selectionStart_ = 0.0;
    selectionEnd_ = 0.0;
    Waveform waveform;
    const bool read = ReadWaveformFile(waveformDataPath_, waveform);
    // The data file is deleted as soon as it has been read, whether or not the read succeeded.
    ReleaseWaveformData();
    if (!read) {
        Message(kInvalidRecordingMessage, MessageIcon::None);
        ui_.ShowLoadFailure();
        return;
    }
    duration_ = waveform.duration;
    samples_ = std::move(waveform.samples);
    Post(UM_WAVEFORM_LOADED);
    Enable(CommandFlag::Play, true);
    player_.Open(currentFile_, mainWindow_, UM_PLAYER_EVENT);
    // The player starts with the whole file as its range; OnPlay narrows it to the selection.
    player_.SetPlayRange(0.0f, static_cast<float>(duration_));
}

void CKestraDoc::OnPlay()
{
    if (recording_ || !player_.HasGraph())
        return;
    // A paused playback resumes where it stopped; otherwise the range is set anew and the player
    // rewound to its start.
    if (paused_ && playbackMode_) {
        paused_ = false; // resumes where it was paused
    } else {
        // With duration_ 10, an end of 12 is cut to 10, and a zero selectionLength_ plays 0 to 10.
        if (selectionEnd_ > duration_)
            selectionEnd_ = duration_;
        if (selectionLength_ == 0.0)
            player_.SetPlayRange(0.0f, static_cast<float>(duration_));
        else
            player_.SetPlayRange(static_cast<float>(selectionStart_), static_cast<float>(selectionEnd_));
        player_.StopAndRewind();
    }
    player_.Run();
    playbackMode_ = true;
    Enable(CommandFlag::Record, false);
    Enable(CommandFlag::Play, false);
    Enable(CommandFlag::Stop, true);
    Enable(CommandFlag::Pause, true);
}

void CKestraDoc::OnPlaybackEvent(int code)
{
    // Completion (0) and an abort (-1) both go through OnStop, whose playback branch stops and
    // rewinds the player while playbackMode_ is set.
    if (code == -1)
        Message(kPlaybackErrorMessage, MessageIcon::Error);
    // Completion, or an abort, leaves the player stopped at the range's start.
    OnStop();
}

GraphOutcome CKestraDoc::OnGraphEvent(UINT message, LPARAM graph)
{
    // Recorder events skip the stale-graph check; OnRecorderEvent asks the recorder itself.
    if (message == UM_RECORDER_EVENT) {
        OnRecorderEvent();
        return GraphOutcome::None;
    }
    IGraphBuilder* current = message == UM_PLAYER_EVENT ? player_.Graph()
        : message == UM_READER_EVENT                    ? waveformReader_.Graph()
                                                        : nullptr;
    // A message of a graph torn down since it was posted is stale.
    if (!current || reinterpret_cast<LPARAM>(current) != graph)
        return GraphOutcome::None;
    ComPtr<IMediaEventEx> events;
    if (FAILED(current->QueryInterface(IID_PPV_ARGS(events.GetAddressOf()))))
        return GraphOutcome::None;
    GraphOutcome outcome = GraphOutcome::None;
    LONG code = 0;
    LONG_PTR param1 = 0, param2 = 0;
    // Every pending event is taken; the first completion or abort counts.
    while (events->GetEvent(&code, &param1, &param2, 0) == S_OK) {
        // Parameters are freed for every event, counted or not, as IMediaEventEx requires; a
        // timeout of 0 makes the loop end once the queue is empty.
        events->FreeEventParams(code, param1, param2);
        if (outcome == GraphOutcome::None && code == EC_COMPLETE)
            outcome = GraphOutcome::Complete;
        else if (outcome == GraphOutcome::None && (code == EC_USERABORT || code == EC_ERRORABORT))
            outcome = GraphOutcome::Abort;
    }
    if (outcome == GraphOutcome::None)
        return outcome;
    // Complete maps to 0 and Abort to -1, the codes the two handlers take.
    const int result = outcome == GraphOutcome::Complete ? 0 : -1;
    if (message == UM_PLAYER_EVENT)
        OnPlaybackEvent(result);
    else
        OnWaveformFinished(result);
    return outcome;
}

void CKestraDoc::SetPlaybackVolume(int position)
{
    // Position 100 gives 0 and position 40 gives (40-100)/3 = -20; position 0 gives -33, because
    // integer division truncates.
    player_.SetVolume((position - 100) / 3);
}

void CKestraDoc::SetSelection(double startFraction, double endFraction)
{
    // With duration_ 10 and fractions 0.2 and 1.2: start 2, end clamped to 10, length 8. The start
    // is not clamped, and the length uses that unclamped start.
    selectionStart_ = startFraction * duration_;
    selectionEnd_ = std::min(duration_, endFraction * duration_);
    selectionLength_ = selectionEnd_ - startFraction * duration_;
}

void CKestraDoc::OnAudioFormats()
{
    // Settings dialogs are refused while recording; a confirmed dialog rebuilds the recording
    // graph so the new settings apply to the next Record.
    if (!recording_ && ui_.RunAudioFormatsDialog()) {
        ui_.RepaintMainWindow();
        PrepareRecorder();
    }
}

void CKestraDoc::OnAudioHardware()
{
    if (!recording_ && ui_.RunAudioHardwareDialog()) {
        ui_.RepaintMainWindow();
        PrepareRecorder();
    }
}

void CKestraDoc::OnGeneralOptions()
{
    if (!recording_ && ui_.RunGeneralOptionsDialog()) {
        ui_.RepaintMainWindow();
        PrepareRecorder();
    }
}
