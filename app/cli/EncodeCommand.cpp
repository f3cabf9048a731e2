// kestra-cli encode --format FORMAT IN OUT: runs a 16-bit PCM WAV file (or
// an Ogg Vorbis file, decoded first as the recorder plays it) through the
// chain a recording of that format uses, with the stored settings, and
// writes what the recording would have become.
//
// Each format is one entry of kFormats: the filters between the PCM source
// and the File Writer, what is configured once they are connected (the Vorbis
// encoder takes the recording's channels and rate then), whether OUT is the
// MPEG payload of the WAV container the File Writer wrote (MP3) or that file
// itself, and whether it can go to standard output ("-"): a WAV file cannot,
// its header is completed at the end.
//
// OUT is written as OutputFile writes every output: a temporary file beside
// it, put in place only when the whole input went through. A failure or an
// interruption (Ctrl-C, SIGTERM) leaves OUT as it was and no temporary file
// behind.
#include "app/ErrorText.h"
#include "app/OutputFile.h"
#include "app/cli/ChainGraph.h"
#include "app/cli/Command.h"
#include "app/cli/Interruption.h"
#include "app/cli/OggInput.h"
#include "app/cli/PcmWavReader.h"
#include "app/cli/ProgressLine.h"
#include "filters/Mp3EncFilter.h"
#include "filters/Mp3EncoderSettings.h"
#include "filters/Mp3Payload.h"
#include "filters/OggMux.h"
#include "filters/VorbisEnc.h"
#include "filters/VorbisEncoderSettings.h"
#include "filters/WavDestFilter.h"
#include "platform/com/Trace.h"
#include "platform/dshow/filters/FileWriter.h"
#include "settings/SettingsStore.h"

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace kestra::cli {

namespace {

using Filters = std::vector<ComPtr<IBaseFilter>>;

std::string channelsAndRate(const PcmWavReader& reader)
{
    return std::to_string(reader.channels()) + (reader.channels() == 1 ? " channel" : " channels") + " at "
        + std::to_string(reader.sampleRate()) + " Hz";
}

HRESULT buildMp3Chain(Filters& filters)
{
    const ComPtr<CMP3EncFilter> encoder = MakeCom<CMP3EncFilter>();
    Mp3Settings settings;
    SettingsStore().readMp3Settings(&settings);
    RETURN_IF_FAILED(applyMp3Settings(encoder.Get(), settings));
    filters.push_back(encoder);
    filters.push_back(MakeCom<CWavDestFilter>());
    return S_OK;
}

std::string mp3Refusal(const PcmWavReader& reader)
{
    if (reader.channels() > 2)
        return "MP3 takes 1 or 2 channels; the input has " + std::to_string(reader.channels());
    return "the MP3 encoder does not take " + channelsAndRate(reader);
}

HRESULT buildWavChain(Filters& filters)
{
    filters.push_back(MakeCom<CWavDestFilter>());
    return S_OK;
}

HRESULT buildOggChain(Filters& filters)
{
    filters.push_back(MakeCom<CVorbisEnc>(nullptr));
    filters.push_back(MakeCom<COggMux>(nullptr));
    return S_OK;
}

std::string describe(const OggSettings& s)
{
    if (s.useQuality) {
        char quality[32];
        std::snprintf(quality, sizeof quality, "%g", s.quality);
        return std::string("quality mode, quality ") + quality;
    }
    return "bitrate mode, lowest " + std::to_string(s.minBitrate) + ", nominal "
        + std::to_string(s.nominalBitrate) + ", highest " + std::to_string(s.maxBitrate) + " kbit/s";
}

// What is wrong with stored Ogg settings that no encoder could use; empty
// when nothing is.
std::string oggSettingsProblem(const OggSettings& s)
{
    if (s.useQuality && !(s.quality >= 0 && s.quality <= 100))
        return describe(s) + ": the quality must be from 0 to 100";
    if (!s.useQuality && s.nominalBitrate <= 0 && s.minBitrate <= 0 && s.maxBitrate <= 0)
        return describe(s) + ": bitrate mode needs at least one bitrate above 0";
    if (!s.useQuality && s.minBitrate > 0 && s.maxBitrate > 0 && s.minBitrate > s.maxBitrate)
        return describe(s) + ": the lowest bitrate is above the highest";
    return {};
}

std::string oggRefusal(const PcmWavReader& reader)
{
    OggSettings settings;
    SettingsStore().readOggSettings(&settings);
    return "the stored OGG settings are invalid: the Vorbis encoder refuses " + describe(settings) + " for "
        + channelsAndRate(reader);
}

// The Vorbis encoder, filters[0], configured as a recording configures it.
HRESULT configureOggChain(const Filters& filters, const PcmWavReader& reader)
{
    OggSettings settings;
    SettingsStore().readOggSettings(&settings);
    return applyOggSettings(filters.front().Get(), settings, reader.channels(), reader.sampleRate());
}

// Checks before anything is built; empty when the input can go through.
std::string oggPrecheck(const PcmWavReader&)
{
    OggSettings settings;
    SettingsStore().readOggSettings(&settings);
    const std::string problem = oggSettingsProblem(settings);
    return problem.empty() ? problem : "the stored OGG settings are invalid: " + problem;
}

std::string mp3Precheck(const PcmWavReader& reader)
{
    return reader.channels() > 2 ? mp3Refusal(reader) : std::string();
}

struct EncodeFormat {
    std::string_view name;
    HRESULT (*build)(Filters& filters); // the filters in front of the File Writer
    // Once the chain is connected; null when nothing is left to configure.
    HRESULT (*configure)(const Filters& filters, const PcmWavReader& reader);
    // What the format cannot take, said before the graph is built; null when nothing to check.
    std::string (*precheck)(const PcmWavReader& reader);
    // Why the chain refused the input at connection, configuration or start.
    std::string (*refusal)(const PcmWavReader& reader);
    bool extractMp3; // OUT is the MPEG payload of the written WAV container
    bool streams; // OUT may be standard output
};

const EncodeFormat kFormats[] = {
    { "mp3", buildMp3Chain, nullptr, mp3Precheck, mp3Refusal, true, true },
    { "wav", buildWavChain, nullptr, nullptr, nullptr, false, false },
    { "ogg", buildOggChain, configureOggChain, oggPrecheck, oggRefusal, false, true },
};

int usage()
{
    std::fprintf(stderr, "usage: kestra-cli encode --format ");
    for (const EncodeFormat& f : kFormats)
        std::fprintf(
            stderr, "%s%.*s", &f == kFormats ? "" : "|", static_cast<int>(f.name.size()), f.name.data());
    std::fprintf(stderr, " IN.wav|IN.ogg OUT   (OUT may be - for standard output, except for wav)\n");
    return 2;
}

int fail(const std::string& message, int status = 1)
{
    std::fprintf(stderr, "kestra-cli encode: %s\n", message.c_str());
    return status;
}

} // namespace

int runEncode(std::span<const std::string_view> args)
{
    if (args.size() != 4 || args[0] != "--format")
        return usage();
    const EncodeFormat* format = nullptr;
    for (const EncodeFormat& f : kFormats)
        if (f.name == args[1])
            format = &f;
    if (!format)
        return usage();
    const std::filesystem::path input(args[2]);
    const std::string output(args[3]);
    if (output == "-" && !format->streams)
        return fail(std::string(format->name)
                + " cannot be written to standard output: its header is completed at the end; give a file name",
            2);
    SettingsStore().ensureDefaults();
    const Interruption interruption;

    PcmWavReader reader;
    std::string error;
    OutputFile out;
    // An Ogg Vorbis input is decoded first, as the recorder plays it, into a
    // WAV file of this run's own beside OUT.
    TemporaryFile decoded;
    if (isOggFile(input)) {
        if (!out.open(output, { .standardOutput = format->streams, .inputs = { input } }, &error))
            return fail(error);
        if (const int e = decoded.create(out.folder(), "kestra-decoded", 0600))
            return fail("cannot write in '" + out.folder().string() + "': " + ErrnoText(e));
        if (!decodeOggToWav(input, decoded.path(), &error) || !reader.open(decoded.path(), &error))
            return fail(error);
    } else {
        if (!reader.open(input, &error))
            return fail(error);
        if (!out.open(output, { .standardOutput = format->streams, .inputs = { input } }, &error))
            return fail(error);
    }
    if (format->precheck) {
        if (const std::string problem = format->precheck(reader); !problem.empty())
            return fail(problem);
    }

    Filters filters;
    HRESULT hr = format->build(filters);
    if (FAILED(hr))
        return fail("the " + std::string(format->name) + " encoder could not be set up: " + ErrorText(hr));

    // The File Writer's file: OUT's temporary file, or the container the
    // payload is cut from, a temporary file of its own.
    TemporaryFile container;
    std::filesystem::path written = out.temporaryPath();
    if (format->extractMp3) {
        if (const int e = container.create(out.folder(), "kestra-container", 0600))
            return fail("cannot write in '" + out.folder().string() + "': " + ErrnoText(e));
        written = container.path();
    }
    hr = S_OK;
    const ComPtr<CFileWriter> writer = MakeCom<CFileWriter>(nullptr, &hr);
    if (SUCCEEDED(hr))
        hr = writer->SetFileName(written.wstring().c_str(), nullptr);
    if (FAILED(hr))
        return fail("cannot write " + out.displayName() + ": " + ErrorText(hr));
    filters.push_back(writer);

    std::vector<IBaseFilter*> chain;
    for (const auto& filter : filters)
        chain.push_back(filter.Get());
    std::function<HRESULT()> configure;
    if (format->configure)
        configure = [&] { return format->configure(filters, reader); };
    ChainFailure failure;
    {
        ProgressLine progress(
            "encoding '" + input.string() + "'", static_cast<double>(reader.frames()) / reader.sampleRate());
        hr = runPcmFileThroughChain(reader, chain, &failure, configure, [&](uint64_t frames) {
            progress.update(static_cast<double>(frames) / reader.sampleRate());
            return Interruption::signal() == 0;
        });
    }
    if (FAILED(hr)) {
        KESTRA_TRACE("cli", "encode: %s failed (0x%08x)", failure.step.c_str(), static_cast<unsigned>(failure.hr));
        const std::string what = "encoding '" + input.string() + "' into " + out.displayName() + " failed: ";
        if (failure.step == "interrupted")
            return fail("interrupted; " + out.displayName() + " was left as it was", Interruption::exitStatus());
        if (failure.step == "read")
            return fail(what + "the input could not be read to its end");
        if ((failure.step == "connect" || failure.step == "configure" || failure.step == "start")
            && format->refusal)
            return fail(what + format->refusal(reader));
        return fail(what + ErrorText(failure.hr));
    }
    if (Interruption::signal())
        return fail("interrupted; " + out.displayName() + " was left as it was", Interruption::exitStatus());

    if (format->extractMp3 && !extractMp3Payload(written, out.temporaryPath(), &error))
        return fail(error.empty() ? "the encoder wrote no MP3 stream" : error);
    if (!out.commit(&error))
        return fail(error);
    return 0;
}

} // namespace kestra::cli
