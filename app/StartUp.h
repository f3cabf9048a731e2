// The recorder's start-up below the window, called by the application's main
// before the frame is created, and the recovery of abandoned recordings it
// offers (kestra-cli record --recover does the same without asking).
#pragma once

#include "app/CaptureRecovery.h"
#include "app/UiServices.h"

#include <string>

inline constexpr const char* kNoAudioHardwareMessage
    = "Dravik Audio Recorder could not find a functional audio hardware in your system.\nThe application can not "
      "continue.";

// Makes the sound server's devices and renderer, the codecs' compressors and
// Windows Media writer, the file decoder and the Ogg playback filters known
// to the graph engine. Later calls do nothing.
void RegisterEngineServices();

// Writes the missing default settings, registers the engine's services,
// checks that there is audio hardware (else shows kNoAudioHardwareMessage
// with the error icon and returns false: the program ends), and offers every
// abandoned capture file (a recording that a crashed or killed recorder left
// behind) for recovery: Yes saves its audio to a new numbered recording of
// its format, No deletes it, Cancel keeps it for the next start. True when
// the program goes on.
bool StartApplication(UiServices& ui);

// Saves an abandoned capture under the next free recording name of its
// format (never replacing a recording); `destination` receives that name.
RecoveryResult RecoverToNewRecording(const AbandonedCapture& capture, std::string& destination);
