// What the reference tools say about an audio file a test produced: its
// length as ffprobe reads it, and whether the format's own validator
// (oggz-validate for Ogg, mp3val for MP3, a full ffmpeg decode for WAV and
// WMA) accepts it.
#pragma once

#include "tests/support/Shell.h"

#include <sstream>
#include <string>

namespace kestra::test {

// ffprobe's value of one entry ("format=duration", "stream=codec_name").
inline std::string probe(const std::string& path, const std::string& entry)
{
    std::string out = shell("ffprobe -v error -show_entries " + entry + " -of default=nw=1:nk=1 '" + path + "'");
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

// The length in seconds; -1 when ffprobe gives none.
inline double probedSeconds(const std::string& path)
{
    try {
        return std::stod(probe(path, "format=duration"));
    } catch (const std::exception&) {
        return -1;
    }
}

// Empty when the file is valid for its reference tool, else the tool's report.
// `kind` is "ogg", "mp3" (a plain MPEG audio stream: no warning but a
// missing tag is accepted) or anything else (decoded by ffmpeg without error).
inline std::string validationProblems(const std::string& path, const std::string& kind)
{
    int status = -1;
    if (kind == "ogg") {
        const std::string report = shell("oggz-validate '" + path + "'", &status);
        return status == 0 ? std::string() : report;
    }
    if (kind == "mp3") {
        const std::string report = shell("mp3val '" + path + "'", &status);
        if (status != 0)
            return report;
        std::istringstream lines(report);
        for (std::string line; std::getline(lines, line);)
            if (line.starts_with("ERROR") || (line.starts_with("WARNING") && !line.ends_with("No supported tags in the file")))
                return report;
        return {};
    }
    const std::string report = shell("ffmpeg -v error -i '" + path + "' -f null -", &status);
    return status == 0 && report.empty() ? std::string() : report + "(exit " + std::to_string(status) + ")";
}

} // namespace kestra::test
