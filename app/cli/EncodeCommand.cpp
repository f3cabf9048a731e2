// kestra-cli encode --format FORMAT IN OUT: runs a 16-bit PCM WAV file (or
// an Ogg Vorbis file, decoded first as the recorder plays it) through the
// chain a recording of that format uses, with the stored settings, and
// writes what the recording would have become.
//
// Each format is one entry of kFormats: the filters between the PCM source
// and the File Writer, what is configured once they are connected (the Vorbis
// encoder takes the recording's channels and rate then), and whether OUT is
// the MPEG payload of the WAV container the File Writer wrote (MP3) or that
// file itself.
#include "app/cli/Command.h"
#include "app/cli/OggInput.h"
#include "app/cli/PcmChain.h"
#include "app/cli/PcmWavReader.h"
#include "filters/Mp3EncFilter.h"
#include "filters/Mp3EncoderSettings.h"
#include "filters/Mp3Payload.h"
#include "filters/OggMux.h"
#include "filters/VorbisEnc.h"
#include "filters/VorbisEncoderSettings.h"
#include "filters/WavDestFilter.h"
#include "platform/dshow/filters/FileWriter.h"
#include "settings/SettingsStore.h"

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>
#include <unistd.h>

namespace kestra::cli {

namespace {

using Filters = std::vector<ComPtr<IBaseFilter>>;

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

// The Vorbis encoder, filters[0], configured as a recording configures it.
HRESULT configureOggChain(const Filters& filters, const PcmWavReader& reader)
{
    OggSettings settings;
    SettingsStore().readOggSettings(&settings);
    return applyOggSettings(filters.front().Get(), settings, reader.channels(), reader.sampleRate());
}

struct EncodeFormat {
    std::string_view name;
    HRESULT (*build)(Filters& filters); // the filters in front of the File Writer
    // Once the chain is connected; null when nothing is left to configure.
    HRESULT (*configure)(const Filters& filters, const PcmWavReader& reader);
    bool extractMp3; // OUT is the MPEG payload of the written WAV container
};

const EncodeFormat kFormats[] = {
    { "mp3", buildMp3Chain, nullptr, true },
    { "wav", buildWavChain, nullptr, false },
    { "ogg", buildOggChain, configureOggChain, false },
};

int usage()
{
    std::fprintf(stderr, "usage: kestra-cli encode --format ");
    for (const EncodeFormat& f : kFormats)
        std::fprintf(
            stderr, "%s%.*s", &f == kFormats ? "" : "|", static_cast<int>(f.name.size()), f.name.data());
    std::fprintf(stderr, " IN.wav|IN.ogg OUT\n");
    return 2;
}

int fail(const std::string& message)
{
    std::fprintf(stderr, "kestra-cli encode: %s\n", message.c_str());
    return 1;
}

// Removes the files of a failed or finished run, whatever path it takes.
class Cleanup {
public:
    void add(std::filesystem::path path) { m_paths.push_back(std::move(path)); }
    void keep(const std::filesystem::path& path) { std::erase(m_paths, path); }
    ~Cleanup()
    {
        std::error_code ignored;
        for (const auto& path : m_paths)
            std::filesystem::remove(path, ignored);
    }

private:
    std::vector<std::filesystem::path> m_paths;
};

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
    std::filesystem::path input(args[2]);
    const std::filesystem::path output(args[3]);
    SettingsStore().ensureDefaults();

    Cleanup cleanup;
    std::string error;
    if (isOggFile(input)) {
        // Beside OUT under a name of this run's own, never a file that was there.
        std::filesystem::path decoded = output;
        decoded += ".kestra-decoded-" + std::to_string(::getpid()) + ".wav";
        if (std::filesystem::exists(decoded))
            return fail("'" + decoded.string() + "' is in the way of the decoded audio");
        cleanup.add(decoded);
        if (!decodeOggToWav(input, decoded, &error))
            return fail(error);
        input = decoded;
    }
    PcmWavReader reader;
    if (!reader.open(input, &error))
        return fail(error);

    Filters filters;
    HRESULT hr = format->build(filters);
    if (FAILED(hr))
        return fail("the " + std::string(format->name) + " encoder could not be set up");

    // The File Writer's file: OUT itself, or the container the payload is cut from.
    std::filesystem::path written = output;
    if (format->extractMp3)
        written += ".kestra-container";
    cleanup.add(written);
    cleanup.add(output);
    hr = S_OK;
    const ComPtr<CFileWriter> writer = MakeCom<CFileWriter>(nullptr, &hr);
    if (SUCCEEDED(hr))
        hr = writer->SetFileName(written.wstring().c_str(), nullptr);
    if (FAILED(hr))
        return fail("cannot write '" + written.string() + "'");
    filters.push_back(writer);

    std::vector<IBaseFilter*> chain;
    for (const auto& filter : filters)
        chain.push_back(filter.Get());
    std::function<HRESULT()> configure;
    if (format->configure)
        configure = [&] { return format->configure(filters, reader); };
    if (FAILED(runPcmFileThroughChain(reader, chain, &error, configure)))
        return fail("encoding '" + input.string() + "' failed: " + error);

    if (format->extractMp3 && !extractMp3Payload(written, output, &error))
        return fail(error.empty() ? "the encoder wrote no MP3 stream" : error);
    cleanup.keep(output);
    return 0;
}

} // namespace kestra::cli
