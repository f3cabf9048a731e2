// CKestraDoc: the recorder's one document. It owns all audio work: the
// Recorder (the recording graph, always built in advance so that Record only
// runs it), the Player (the current file's playback graph) and the
// WaveformReader (the current file's waveform), takes the Record, Pause,
// Stop, Play and settings commands, saves each recording to its numbered
// destination and loads it as the current file.
//
// It tells the main window what happened by posting the UM_ messages of
// app/Messages.h to its message target and reaches the user only through
// UiServices (message boxes, the open dialog, the command-enable flags, the
// settings dialogs), so it runs without a display.
//
// Recording: each prepared graph captures into a CaptureTempFile of its own
// (a private, locked file per recorder). Stop ends the capture by end of
// stream, so every captured second is in the file; the recording is then
// copied to its destination (an MP3 recording as the bare MP3 stream) beside
// it and renamed into place. A failed copy is reported with the destination
// and the cause, and the capture file is kept (locked while this document
// lives, offered for recovery at the next start).
//
// States and the flags they leave (Record, Play, Pause, Stop, Settings):
//   Recording          off off on  on  off
//   Recording paused   on  off off on  -
//   Finishing (Stop)   on  -   off off on
//   Playing            off off on  on  -
//   Playback paused    -   on  off on  -
//   Playback stopped   on  on  off off -
//
// Threads: every operation on the GUI thread (command handlers, message
// handlers); the graphs report back only through posted messages.
#pragma once

#include "app/Player.h"
#include "app/UiServices.h"
#include "graph/Recorder.h"
#include "graph/WaveformReader.h"
#include "settings/SettingsRecords.h"

#include <memory>
#include <string>
#include <vector>

class CaptureTempFile;

// What a graph's queued events amounted to: completion, an abort (user or
// error), or neither.
enum class GraphOutcome { None, Complete, Abort };

class CKestraDoc {
public:
    // The texts the document shows.
    static constexpr const char* kSetupFailedMessage
        = "Could not set up the recorder with the chosen codec.\nThe selected codec may not be available to this "
          "appication.\nPlease select a different compressor and try again.";
    static constexpr const char* kStartFailedMessage
        = "Could not start recording.\nYour audio hardware may not support\nthe audio format selected for "
          "recording.\nPlease try another setting.";
    static constexpr const char* kProcessFailedMessage = "Couldn't process music file %s.\nAborting.";
    static constexpr const char* kInvalidRecordingMessage
        = "The recorded file is invalid or locked.\nPlease try to load the recorded file manually.\nIf that "
          "fails, please try another codec format.";
    static constexpr const char* kPlaybackErrorMessage = "An error occured while playing.";
    static constexpr const char* kOpenDialogTitle = "Select an audio file";
    static constexpr const char* kOpenDialogFilter
        = "Audio Files (*.wma *.mp3 *.ogg *.wav);;WMA Files (*.wma);;MP3 Files (*.mp3);;OGG Files (*.ogg);;WAV "
          "Files (*.wav)";

    // mainWindow receives the UM_ messages and the graphs' events; ui is how
    // the document reaches the user. Both outlive the document.
    CKestraDoc(HWND mainWindow, UiServices& ui);
    ~CKestraDoc();
    CKestraDoc(const CKestraDoc&) = delete;
    CKestraDoc& operator=(const CKestraDoc&) = delete;

    // (Re)builds the recording graph for the stored format into a fresh
    // capture file and computes the next destination. Always true; a failed
    // build is reported (kSetupFailedMessage) and leaves no graph.
    bool PrepareRecorder();

    // Commands.
    void OnRecord(); // ID_RECORD
    void OnPause(); // ID_PAUSE
    void OnStop(); // ID_STOP
    void OnPlay(); // ID_PLAY
    void OnAudioFormats(); // ID_AUDIO_FORMATS
    void OnAudioHardware(); // ID_AUDIO_HARDWARE
    void OnGeneralOptions(); // ID_GENERAL_OPTIONS

    // Loads currentFile (askUser: the open dialog chooses it first); the
    // waveform reader runs and OnWaveformFinished follows. False when the
    // dialog was cancelled or the reader could not start.
    bool LoadAudioFile(bool askUser);
    // Opens `path` as the current file, as the open dialog would.
    bool LoadAudioFile(const std::string& path);

    // From the frame, for the graphs' notify messages: the reader finished
    // (0) or aborted (-1); the player completed (0) or aborted (-1); the
    // recording graph has events (a streaming failure ends the recording and
    // is reported; what was captured is saved).
    void OnWaveformFinished(int code);
    void OnPlaybackEvent(int code);
    void OnRecorderEvent();
    // The frame hands every UM_PLAYER_EVENT, UM_READER_EVENT and
    // UM_RECORDER_EVENT here: the events of the graph named by lParam are
    // taken (when it is still the document's) and the matching handler above
    // is called. What they amounted to, for the frame's own display (its
    // timers); None for any other message or a graph already gone.
    GraphOutcome OnGraphEvent(UINT message, LPARAM graph);

    // The volume slider's position (0..100; 100 is 0 dB).
    void SetPlaybackVolume(int position);
    // The selection as fractions of the file's length.
    void SetSelection(double startFraction, double endFraction);

    // Read access for the frame, the view and the tests.
    FormatCode format() const { return format_; }
    double duration() const { return duration_; }
    double selectionStart() const { return selectionStart_; }
    double selectionEnd() const { return selectionEnd_; }
    double selectionLength() const { return selectionLength_; }
    const std::vector<float>& samples() const { return samples_; }
    const std::string& currentFile() const { return currentFile_; }
    const std::string& destinationPath() const { return destinationPath_; }
    // The capture file of the prepared graph; empty without one.
    std::string tempPath() const;
    bool playbackMode() const { return playbackMode_; }
    bool paused() const { return paused_; }
    bool recording() const { return recording_; }
    const Player& player() const { return player_; }
    const Recorder& recorder() const { return recorder_; }

private:
    void FinishRecording();
    bool SaveRecording(std::string& error);
    void ReleaseWaveformData();
    void Enable(CommandFlag command, bool enabled) { ui_.EnableCommand(command, enabled); }
    void Post(UINT message, WPARAM wParam = 0) { PostMessage(mainWindow_, message, wParam, 0); }
    MessageResult Message(const std::string& text, MessageIcon icon, MessageButtons buttons = MessageButtons::Ok);

    HWND mainWindow_;
    UiServices& ui_;
    bool playbackMode_ = false;
    bool paused_ = false;
    bool recording_ = false; // between a successful Record and Stop
    Player player_;
    Recorder recorder_;
    WaveformReader waveformReader_;
    std::unique_ptr<CaptureTempFile> capture_; // the prepared graph's capture file
    bool captureUsed_ = false; // capture_ has been recorded into
    // Capture files whose copy failed: kept, and locked until the document ends.
    std::vector<std::unique_ptr<CaptureTempFile>> unsavedCaptures_;
    std::string currentFile_;
    std::string templatePath_;
    std::string waveformDataPath_;
    std::string destinationPath_;
    double duration_ = 0.0;
    double selectionLength_ = 0.0;
    double selectionStart_ = 0.0;
    double selectionEnd_ = 0.0;
    std::vector<float> samples_;
    FormatCode format_ = FormatCode::Wma;
};
