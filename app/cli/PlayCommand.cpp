// kestra-cli play FILE [--from S] [--to S]: plays an audio file, or the
// stretch from S to S seconds, through the default output, as the recorder's
// Play does: the document loads the file (its waveform gives the length),
// sets the selection, plays it and returns when the stream has completed.
// Ctrl-C or SIGTERM stops the playback (exit 128 + the signal).
#include "app/ErrorText.h"
#include "app/Messages.h"
#include "app/StartUp.h"
#include "app/cli/Command.h"
#include "app/cli/DocumentSession.h"
#include "app/cli/Interruption.h"
#include "settings/SettingsStore.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <unistd.h>

namespace kestra::cli {
namespace {

int usage()
{
    std::fprintf(stderr, "usage: kestra-cli play FILE [--from SECONDS] [--to SECONDS]\n");
    return 2;
}

int fail(const std::string& message)
{
    std::fprintf(stderr, "kestra-cli play: %s\n", message.c_str());
    return 1;
}

std::optional<double> ParseTime(std::string_view text)
{
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value) || value < 0)
        return std::nullopt;
    return value;
}

} // namespace

int runPlay(std::span<const std::string_view> args)
{
    std::string file;
    std::optional<double> from;
    std::optional<double> to;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        const bool hasValue = i + 1 < args.size();
        if (arg == "--from" && hasValue && !from) {
            if (!(from = ParseTime(args[++i])))
                return usage();
        } else if (arg == "--to" && hasValue && !to) {
            if (!(to = ParseTime(args[++i])))
                return usage();
        } else if (arg.starts_with("--") || arg.empty() || !file.empty()) {
            return usage();
        } else {
            file = arg;
        }
    }
    if (file.empty() || (from && to && *to <= *from))
        return usage();
    if (::access(file.c_str(), R_OK) != 0)
        return fail("cannot read " + file + ": " + ErrnoText(errno));
    SettingsStore().ensureDefaults();
    const Interruption interruption;
    RegisterEngineServices();

    DocumentSession session("play");
    CKestraDoc& doc = session.doc();
    const auto interrupted = [] { return Interruption::signal() != 0; };
    if (!doc.LoadAudioFile(file) || !session.PumpUntilLoaded(interrupted)) {
        if (Interruption::signal())
            return Interruption::exitStatus();
        return 1; // the document said why
    }
    if (!doc.player().HasGraph())
        return fail("cannot play " + file + ": no output can play it");
    const double length = doc.duration();
    const double start = std::min(from.value_or(0.0), length);
    const double end = std::min(to.value_or(length), length);
    if (end <= start)
        return fail("the file is only " + std::to_string(length) + " seconds long");
    if (from || to)
        doc.SetSelection(start / length, end / length);
    doc.OnPlay();
    if (!session.Pump([](UINT message) { return message == UM_PLAYBACK_STOPPED; }, interrupted)) {
        doc.OnStop();
        return Interruption::exitStatus();
    }
    if (session.ui().failed())
        return 1;
    std::printf("played %s from %.3f to %.3f\n", file.c_str(), start, end);
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : fail("cannot write the output");
}

} // namespace kestra::cli
