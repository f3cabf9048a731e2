// CaptureTempFile: the temporary file one running recorder captures into.
//
// Each recording goes to a new file in the user's private capture folder,
// $XDG_STATE_HOME/kestra/captures (else ~/.local/state/kestra/captures),
// mode 0700. A folder that is a symbolic link, belongs to someone else or
// that others may write is refused. The file is named
// "capture-XXXXXX.EXT", where EXT tells the format of what is captured into
// it: ".wma" (an ASF file), ".mp3.wav" (MPEG audio frames in a WAV
// container), ".ogg", ".wav".
//
// For as long as this object lives it holds an exclusive flock(2) on the
// file: the lock is what "a running recorder holds this capture" means, and a
// capture file nobody holds is abandoned (see CaptureRecovery.h). The lock
// belongs to the open file description this object keeps, so the writers
// that open the same file by its name and empty it (the File Writer and the
// ASF writer truncate, never recreate) do not disturb it, and it ends with
// the process however that ends. The file is created locked: it appears under
// its capture name only once the lock is held, so a search for abandoned
// captures never sees it unheld.
//
// One thread at a time; not thread-safe.
#pragma once

#include "settings/SettingsRecords.h"

#include <memory>
#include <string>

class CaptureTempFile {
public:
    // A new, empty, locked capture file for `format`: nullptr and a message
    // in words in `error` when it cannot be made.
    static std::unique_ptr<CaptureTempFile> Create(FormatCode format, std::string& error);
    // Unlocks; the file stays (a finished recording is copied out of it and
    // then removed by the owner; an interrupted one is left for recovery).
    ~CaptureTempFile();
    CaptureTempFile(const CaptureTempFile&) = delete;
    CaptureTempFile& operator=(const CaptureTempFile&) = delete;

    const std::string& Path() const { return path_; }
    FormatCode Format() const { return format_; }
    // Deletes the file (after a good copy); false with a message otherwise.
    // The lock is held until this object goes.
    bool Remove(std::string& error);

private:
    CaptureTempFile(std::string path, FormatCode format, int fd);

    std::string path_;
    FormatCode format_;
    int fd_ = -1; // holds the lock
};

// The user's private capture folder, created (mode 0700) when missing:
// empty, with a message in `error`, when it cannot be made or is not safe to
// use (a link, someone else's, open to others' writing).
std::string CaptureFolder(std::string& error);
// The capture file name's extension for `format` (".mp3.wav" for MP3), and the
// format a capture file's name tells: false for a name that is not a capture
// file's.
std::string CaptureExtension(FormatCode format);
bool CaptureFormatOfName(const std::string& fileName, FormatCode& format);
