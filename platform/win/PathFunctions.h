// Path helpers in the manner of the shell's path functions, with '/' as the separator.
#pragma once

#include <string>
#include <string_view>

// Appends `more` to `path` as a further component, with exactly one '/'
// between them (a leading '/' of `more` does not make it absolute). An empty
// `path` becomes `more`. Returns false, leaving `path` unchanged, when the
// result would not fit a path buffer (PATH_MAX).
bool PathAppendA(std::string& path, std::string_view more);
