// kestra-cli record [--format F] [--device NAME] [--seconds N]: a recording
// as the recorder makes one. The document prepares the recording graph from
// the stored settings (after storing --format and --device as the settings
// dialogs would), records for N seconds or until Ctrl-C or SIGTERM, stops it
// (the capture ends by end of stream: everything captured is in the file),
// saves it under its numbered destination and loads it as the window would;
// the destination and its duration are printed. Interrupted, the recording
// is saved all the same and the exit status is 128 + the signal.
//
// kestra-cli record --recover: saves the recordings that an interrupted
// recorder left in the private capture folder, each under the next free
// numbered name of its format, and prints each destination and duration.
#include "app/ErrorText.h"
#include "app/StartUp.h"
#include "app/cli/Command.h"
#include "app/cli/DocumentSession.h"
#include "app/cli/Interruption.h"
#include "app/Messages.h"
#include "graph/CaptureDeviceList.h"
#include "settings/SettingsStore.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>

namespace kestra::cli {
namespace {

// The longest recording the command takes: a day.
constexpr double kMaxSeconds = 24 * 60 * 60;

int usage()
{
    std::fprintf(stderr,
        "usage: kestra-cli record [--format wma|mp3|ogg|wav] [--device NAME] [--seconds N]\n"
        "       kestra-cli record --recover\n");
    return 2;
}

int fail(const std::string& message)
{
    std::fprintf(stderr, "kestra-cli record: %s\n", message.c_str());
    return 1;
}

std::optional<FormatCode> ParseFormat(std::string_view name)
{
    for (const FormatCode format : { FormatCode::Wma, FormatCode::Mp3, FormatCode::Ogg, FormatCode::Wav })
        if (FormatExtension(format).substr(1) == name)
            return format;
    return std::nullopt;
}

std::optional<double> ParseSeconds(std::string_view text)
{
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value) || value <= 0
        || value > kMaxSeconds)
        return std::nullopt;
    return value;
}

int Recover()
{
    int status = 0;
    for (const AbandonedCapture& capture : FindAbandonedCaptures()) {
        std::string destination;
        const RecoveryResult result = RecoverToNewRecording(capture, destination);
        if (result.ok) {
            std::printf("%s\t%.3f\n", destination.c_str(), result.seconds);
        } else {
            std::fprintf(stderr, "kestra-cli record: cannot recover %s to %s: %s (kept)\n", capture.path.c_str(),
                destination.c_str(), result.message.c_str());
            status = 1;
        }
    }
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? status : fail("cannot write the output");
}

} // namespace

int runRecord(std::span<const std::string_view> args)
{
    std::optional<FormatCode> format;
    std::optional<std::string> device;
    std::optional<double> seconds;
    bool recover = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        const bool hasValue = i + 1 < args.size();
        if (arg == "--recover" && !recover) {
            recover = true;
        } else if (arg == "--format" && hasValue && !format) {
            format = ParseFormat(args[++i]);
            if (!format)
                return usage();
        } else if (arg == "--device" && hasValue && !device && !args[i + 1].empty()) {
            device = std::string(args[++i]);
        } else if (arg == "--seconds" && hasValue && !seconds) {
            seconds = ParseSeconds(args[++i]);
            if (!seconds)
                return usage();
        } else {
            return usage();
        }
    }
    if (recover && (format || device || seconds))
        return usage();
    SettingsStore settings;
    settings.ensureDefaults();
    const Interruption interruption;
    RegisterEngineServices();
    if (recover)
        return Recover();

    if (device) {
        CaptureDeviceList devices;
        devices.ListNames();
        const std::vector<std::string> names = devices.Names();
        const auto found = std::find(names.begin(), names.end(), *device);
        if (found == names.end())
            return fail("no capture device is named \"" + *device + "\" (kestra-cli devices lists them)");
        settings.writeCurrentDevice(static_cast<DWORD>(found - names.begin()));
    }
    if (format)
        settings.writeFormat(*format);

    DocumentSession session("record");
    CKestraDoc& doc = session.doc();
    doc.PrepareRecorder();
    if (!doc.recorder().HasGraph())
        return 1; // the document said why
    doc.OnRecord();
    if (!doc.recording())
        return 1;
    const auto started = std::chrono::steady_clock::now();
    const auto due = [&] {
        return Interruption::signal() != 0 || !doc.recording()
            || (seconds && std::chrono::steady_clock::now() - started >= std::chrono::duration<double>(*seconds));
    };
    session.Pump([](UINT) { return false; }, due);
    doc.OnStop(); // saves the recording, unless a streaming failure did already
    // Saved, the recording is the current file (the document said why not).
    const std::string destination = doc.currentFile();
    if (destination.empty())
        return 1;
    if (!session.PumpUntilLoaded([] { return false; }))
        return fail("the recording was saved to " + destination + " but cannot be read back");
    std::printf("%s\t%.3f\n", destination.c_str(), doc.duration());
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        return fail("cannot write the output");
    if (Interruption::signal())
        return Interruption::exitStatus();
    return session.ui().failed() ? 1 : 0; // a streaming failure ended it early
}

} // namespace kestra::cli
