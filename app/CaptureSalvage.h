// The audio of an interrupted capture, saved up to its last complete unit
// (see CaptureRecovery.h). Each function reads the whole capture from
// `capture` and writes the saved file to `out`, an empty file open for
// writing; on success `seconds` is the audio saved, otherwise `error` says in
// words what is wrong with the capture (or the system's reason when writing
// failed). Nothing here knows where the files are.
#pragma once

#include <cstdint>
#include <span>
#include <string>

// A WAV capture: its header's sizes fixed to the whole sample frames (blocks)
// present.
bool SalvageWav(std::span<const std::uint8_t> capture, int out, double& seconds, std::string& error);
// An MP3 capture (MPEG audio frames in a WAV container): the frames up to the
// last complete one, as a plain MP3 stream.
bool SalvageMp3(std::span<const std::uint8_t> capture, int out, double& seconds, std::string& error);
// An Ogg capture: the pages up to the first one that is incomplete or
// damaged; every logical stream not ended yet ends after its last complete
// packet, on a page marked end of stream.
bool SalvageOgg(std::span<const std::uint8_t> capture, int out, double& seconds, std::string& error);
