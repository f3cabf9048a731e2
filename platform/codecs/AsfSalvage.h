// The audio of an ASF file whose writer never finished it (its header's
// sizes, duration and index missing), saved as a finished ASF file.
#pragma once

#include <string>

namespace kestra::codecs {

// Reads the packets of `capture` with libavformat up to the first one that
// does not read cleanly (a read error, a packet marked damaged or shorter
// than its stream's block, the end of the file) and remuxes them, unchanged, into the ASF file `out` (created or
// emptied). On success `seconds` is the audio saved; otherwise `error` says in
// words what went wrong. A file with no complete packet fails.
bool SalvageAsf(const std::string& capture, const std::string& out, double& seconds, std::string& error);

} // namespace kestra::codecs
