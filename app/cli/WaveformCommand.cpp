// kestra-cli waveform [--points] FILE: the waveform of an audio file as the
// recorder computes it when it opens the file: the reader graph writes the
// waveform data file in the user's private working folder, the file is read
// as the document reads it, and removed.
#include "app/ErrorText.h"
#include "app/cli/Command.h"
#include "app/cli/Interruption.h"
#include "filters/OggPlaybackFilters.h"
#include "graph/WaveformReader.h"
#include "platform/codecs/DecoderServices.h"
#include "settings/SettingsStore.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <string>
#include <unistd.h>

namespace kestra::cli {
namespace {

// Exit status 2 marks a malformed command line, apart from the status 1 that fail returns when the
// run itself goes wrong.
int usage()
{
    std::fprintf(stderr, "usage: kestra-cli waveform [--points] FILE\n");
    return 2;
}

int fail(const std::string& message)
{
    std::fprintf(stderr, "kestra-cli waveform: %s\n", message.c_str());
    return 1;
}

// The message spans three lines: the file sentence, "Aborting.", then the reason in parentheses.
int cannotProcess(const std::string& file, const std::string& reason)
{
    return fail("Couldn't process music file " + file + ".\nAborting.\n(" + reason + ")");
}

// The data file of this run, removed whatever happens.
class DataFile {
public:
    // An empty path means CreateWaveformDataFile could not create the file; runWaveform reports
    // that, and the destructor then unlinks nothing.
    DataFile()
        : path_(CreateWaveformDataFile())
    {
    }
    ~DataFile()
    {
        if (!path_.empty())
            ::unlink(path_.c_str());
    }
    // Copies are deleted so that exactly one object unlinks the path.
    DataFile(const DataFile&) = delete;
    DataFile& operator=(const DataFile&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Waits for the graph's end: EC_COMPLETE, or the failure that aborted it.
HRESULT RunToEnd(IGraphBuilder* graph)
{
    ComPtr<IMediaEvent> events;
    RETURN_IF_FAILED(graph->QueryInterface(IID_PPV_ARGS(events.GetAddressOf())));
    // GetEvent waits at most 100 ms and returns something other than S_OK on a timeout, so an
    // interruption is noticed within about that time; events other than the three handled below
    // are dropped and the wait resumes.
    for (;;) {
        if (Interruption::signal())
            return E_ABORT;
        LONG code = 0;
        LONG_PTR first = 0;
        LONG_PTR second = 0;
        if (events->GetEvent(&code, &first, &second, 100) != S_OK)
            continue;
        events->FreeEventParams(code, first, second);
        if (code == EC_COMPLETE)
            return S_OK;
        if (code == EC_ERRORABORT)
            return FAILED(static_cast<HRESULT>(first)) ? static_cast<HRESULT>(first) : E_FAIL;
        if (code == EC_USERABORT)
            return E_ABORT;
    }
}

// Replaces each "\r\n" with "\n" and keeps the line breaks, so "a\r\nb" becomes "a\nb".
std::string OneLine(std::string text)
{
    for (size_t at; (at = text.find("\r\n")) != std::string::npos;)
        text.replace(at, 2, "\n");
    return text;
}

} // namespace

int runWaveform(std::span<const std::string_view> args)
{
    bool points = false;
    std::string file;
    // A second "--points" fails the first test and falls to starts_with("--"), so it prints usage,
    // as do other options, a second FILE and an empty argument: "--points a b" prints usage.
    for (const std::string_view arg : args) {
        if (arg == "--points" && !points)
            points = true;
        else if (arg.starts_with("--") || !file.empty() || arg.empty())
            return usage();
        else
            file = arg;
    }
    if (file.empty())
        return usage();
    // The file is checked before any service is registered, so a missing or unreadable file is
    // reported with the errno text.
    if (::access(file.c_str(), R_OK) != 0)
        return cannotProcess(file, ErrnoText(errno));
    SettingsStore().ensureDefaults();
    const Interruption interruption;
    kestra::codecs::RegisterDecoderServices();
    RegisterOggPlaybackFilters();

    // Declared before reader, so it is destroyed after the reader: the data file is unlinked only
    // once the graph is gone.
    const DataFile data;
    if (data.path().empty())
        return fail("cannot create the waveform data file in the working folder: " + ErrnoText(errno));
    WaveformReader reader;
    reader.SetFiles(file, data.path(), nullptr);
    // A failed Start skips RunToEnd, but the full-disk check and Teardown still run.
    HRESULT hr = reader.Start();
    if (SUCCEEDED(hr))
        hr = RunToEnd(reader.Graph());
    const bool fullDisk = reader.StoppedByFullDisk();
    reader.Teardown();
    // An interruption outranks a full disk, which outranks any other failure, and all three are
    // checked only after Teardown.
    if (Interruption::signal())
        return Interruption::exitStatus();
    if (fullDisk)
        return fail(std::string(kDumpFailureTitle) + ": " + OneLine(kDumpFullDiskMessage));
    if (FAILED(hr))
        return cannotProcess(file, ErrorText(hr));

    Waveform waveform;
    if (!ReadWaveformFile(data.path(), waveform))
        return cannotProcess(file, "the file holds no audio the waveform could be drawn from");
    // The peak is the largest absolute sample value, and 0 when there are no samples.
    float peak = 0.0f;
    for (const float s : waveform.samples)
        peak = std::max(peak, std::fabs(s));
    std::printf("duration %.3f\npoints %zu\npeak %.3f\n", waveform.duration, waveform.samples.size(), peak);
    if (points)
        for (const float s : waveform.samples)
            std::printf("%.4f\n", s);
    // Output is flushed and checked, so a write error on standard output, such as a closed pipe,
    // gives status 1.
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : fail("cannot write the output");
}

} // namespace kestra::cli
