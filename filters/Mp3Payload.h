// Cutting the MP3 stream out of the WAV container an MP3 recording is written
// to (MPEG frames in the "data" chunk of a RIFF/WAVE file).
#pragma once

#include <filesystem>
#include <string>

namespace kestra {

// Copies everything behind the "data" chunk header of `sourcePath` (a RIFF/WAVE
// file whose format tag is MPEG Layer-3 or MPEG) into `destinationPath`, which
// is created or truncated first. Returns true when the payload was copied. A
// source that is not such a container returns false and leaves the
// destination empty. A file that cannot be opened, read or written returns
// false with a readable explanation in `error` (when given).
bool extractMp3Payload(const std::filesystem::path& sourcePath, const std::filesystem::path& destinationPath,
    std::string* error = nullptr);

} // namespace kestra
