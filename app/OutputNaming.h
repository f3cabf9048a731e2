// The destination of the next recording.
#pragma once

#include "settings/SettingsRecords.h"

#include <string>

// The file the next recording goes to, from the file-name template (the
// settings' "Audio Filename"): empty when it goes to the template itself,
// that is when overwriting is chosen or the template's folder holds no
// recording of the stored format yet. Otherwise the template with a number
// one higher than the highest already present before its extension,
// "dravikaudio008.wav" after "dravikaudio007.wav", with three digits up to 999
// and more from "dravikaudio1000.wav" on. Numbering continues past the
// highest number; gaps are not filled. A name that exists already is never
// returned: the number goes up until the name is free. Reads the settings
// and the folder afresh; may be called from any thread.
std::string NextOutputName(const std::string& templatePath);

// A name for a recording in `format` that replaces nothing, whatever format
// and overwriting are stored: the template with the format's extension, or
// the next number after the highest of that format in its folder (a
// recovered recording never replaces one the user has).
std::string UnusedOutputName(FormatCode format);
