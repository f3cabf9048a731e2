// Recovery of interrupted recordings.
//
// A capture file (see CaptureTempFile.h) that no running recorder holds is
// abandoned: its recorder crashed, was killed or the machine lost power while
// it recorded. Its audio is saved up to the last complete unit, so that what
// was captured is not lost:
//   WAV: the header's sizes fixed to the whole sample frames present;
//   MP3: the MPEG audio stream cut out of its WAV container up to the last
//        complete frame, saved as a plain MP3 stream;
//   Ogg: the pages up to the last complete one, every logical stream ended
//        after its last complete packet by an end-of-stream page;
//   WMA: the packets that read cleanly remuxed into a finished ASF file.
// The destination is written to a temporary file beside it and renamed into
// place once complete; an existing destination is never replaced. On success
// the abandoned file is deleted, on failure it is kept.
//
// While a capture is recovered or discarded it is locked like a running
// recorder's, so two runs never work on the same file.
#pragma once

#include "settings/SettingsRecords.h"

#include <cstdint>
#include <string>
#include <vector>

struct AbandonedCapture {
    std::string path;
    FormatCode format;
    std::uintmax_t bytes;
};

// Capture files in the private folder that no running recorder holds, oldest
// first. Anything else in the folder (another name, a link, a folder) is
// ignored. Empty when the folder is missing or not safe to use.
std::vector<AbandonedCapture> FindAbandonedCaptures();

struct RecoveryResult {
    bool ok = false;
    double seconds = 0; // of audio saved
    std::string message; // what went wrong, in words (naming the destination)
};

// Saves the audio of `capture` up to its last complete unit to `destination`
// (see above). A capture with no complete audio at all fails.
RecoveryResult RecoverCapture(const AbandonedCapture& capture, const std::string& destination);

// Deletes `capture` (the user declined to recover it); false with a message
// when it is held by a running recorder or cannot be deleted.
bool DiscardCapture(const AbandonedCapture& capture, std::string& error);
