// Ogg Vorbis input for kestra-cli encode: the file is decoded the way the
// recorder plays it (file source → Ogg splitter → Vorbis decoder, 16-bit)
// into a 16-bit PCM WAV file (WAV writer → File Writer), which then goes
// through the chosen format's chain like any WAV input.
#pragma once

#include <filesystem>
#include <string>

namespace kestra::cli {

// Whether the file starts with an Ogg page.
bool isOggFile(const std::filesystem::path& path);

// Decodes the first Vorbis stream of `ogg` into the WAV file `wav`; false
// with a description in `error` when the file cannot be read or decoded.
bool decodeOggToWav(const std::filesystem::path& ogg, const std::filesystem::path& wav, std::string* error);

} // namespace kestra::cli
