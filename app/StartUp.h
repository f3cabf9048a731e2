// The recorder's start-up below the window, called by the application's main
// before the frame is created.
#pragma once

#include "app/UiServices.h"

inline constexpr const char* kNoAudioHardwareMessage
    = "Dravik Audio Recorder could not find a functional audio hardware in your system.\nThe application can not "
      "continue.";

// Writes the missing default settings, makes the sound server's devices, the
// codecs and the Ogg playback filters known to the graph engine, checks that
// there is audio hardware (else shows kNoAudioHardwareMessage with the error
// icon and returns false: the program ends), and offers every abandoned
// capture file (a recording a crashed or killed recorder left behind) for
// recovery: Yes saves its audio to the next numbered destination of its
// format, No deletes it, Cancel keeps it for the next start. True when the
// program goes on.
bool StartApplication(UiServices& ui);
