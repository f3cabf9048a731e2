// kestra-cli encode --format FORMAT IN OUT: decodes any file the recorder can
// open, as it plays one (the file source, then the decoders the filter
// registry picks: the FFmpeg decoder, or the Ogg splitter and the Vorbis
// decoder for Ogg), runs its PCM through the chain a recording of that format
// uses, with the stored settings, and writes what the recording would have
// become. One filter graph does all of it.
//
// Each format is one entry of kFormats: the filters between the decoded PCM
// and the File Writer (or the ASF writer, which writes its file itself), what
// is configured once they are connected (the Vorbis encoder takes the
// recording's channels and rate then), whether OUT is the MPEG payload of the
// WAV container the File Writer wrote (MP3) or that file itself, and whether
// it can go to standard output ("-"): a WAV or WMA file cannot, its header is
// completed at the end.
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
#include "app/cli/ProgressLine.h"
#include "app/cli/SameTypeTransform.h"
#include "filters/Mp3EncFilter.h"
#include "filters/Mp3EncoderSettings.h"
#include "filters/Mp3Payload.h"
#include "filters/OggMux.h"
#include "filters/OggPlaybackFilters.h"
#include "filters/VorbisEnc.h"
#include "filters/VorbisEncoderSettings.h"
#include "filters/WavDestFilter.h"
#include "graph/CompressorList.h"
#include "graph/DeviceEnumerationError.h"
#include "platform/audio/AudioFormat.h"
#include "platform/codecs/DecoderServices.h"
#include "platform/codecs/EncoderServices.h"
#include "platform/com/Trace.h"
#include "platform/dshow/ClassRegistry.h"
#include "platform/dshow/PinList.h"
#include "platform/dshow/filters/FileWriter.h"
#include "settings/SettingsStore.h"
#include "wm/WmaWriterSettings.h"

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kestra::cli {

namespace {

using Filters = std::vector<ComPtr<IBaseFilter>>;

constexpr CLSID kDecodedAudioId = MakeGuid("3C9B2E71-6A0D-4F58-B1E4-9D2A7C5F0E63");
// How often the progress line hears how far the run is.
constexpr long kProgressIntervalMs = 100;

// The decoded PCM as it enters the format's chain, passed on unchanged and
// counted, so that the command knows the decoded format before it builds the
// chain and how much audio went through while it runs.
class CDecodedAudio final : public CSameTypeTransform {
public:
    CDecodedAudio()
        : CSameTypeTransform(L"Decoded audio", nullptr, kDecodedAudioId)
    { }

    HRESULT CheckInputType(const CMediaType* in) override
    {
        const WAVEFORMATEX* format = audio::waveFormatOf(*in);
        return format && audio::effectiveTag(*format) == WAVE_FORMAT_PCM && format->nBlockAlign > 0
            ? S_OK
            : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT Transform(IMediaSample* in, IMediaSample* out) override
    {
        RETURN_IF_FAILED(CSameTypeTransform::Transform(in, out));
        bytes_ += out->GetActualDataLength();
        return S_OK;
    }

    // The decoded format; null before the input is connected.
    const WAVEFORMATEX* Format()
    {
        return m_pInput->IsConnected() ? audio::waveFormatOf(m_pInput->CurrentMediaType()) : nullptr;
    }
    double Seconds(const WAVEFORMATEX& format) const
    {
        return static_cast<double>(bytes_.load()) / format.nBlockAlign / format.nSamplesPerSec;
    }

private:
    std::atomic<LONGLONG> bytes_ { 0 }; // streaming thread; read by the application's
};

std::string channelsAndRate(const WAVEFORMATEX& format)
{
    return std::to_string(format.nChannels) + (format.nChannels == 1 ? " channel" : " channels") + " at "
        + std::to_string(format.nSamplesPerSec) + " Hz";
}

// The File Writer on `file`, the last filter of every chain but WMA's.
HRESULT addFileWriter(Filters& filters, const std::filesystem::path& file)
{
    HRESULT hr = S_OK;
    const ComPtr<CFileWriter> writer = MakeCom<CFileWriter>(nullptr, &hr);
    RETURN_IF_FAILED(hr);
    RETURN_IF_FAILED(writer->SetFileName(file.wstring().c_str(), nullptr));
    filters.push_back(writer);
    return S_OK;
}

HRESULT buildMp3Chain(Filters& filters, const std::filesystem::path& file)
{
    const ComPtr<CMP3EncFilter> encoder = MakeCom<CMP3EncFilter>();
    Mp3Settings settings;
    SettingsStore().readMp3Settings(&settings);
    RETURN_IF_FAILED(applyMp3Settings(encoder.Get(), settings));
    filters.push_back(encoder);
    filters.push_back(MakeCom<CWavDestFilter>());
    return addFileWriter(filters, file);
}

std::string mp3Refusal(const WAVEFORMATEX& format)
{
    if (format.nChannels > 2)
        return "MP3 takes 1 or 2 channels; the input has " + std::to_string(format.nChannels);
    return "the MP3 encoder does not take " + channelsAndRate(format);
}

// The name standing at the stored position of the compressor list; empty
// for plain PCM (no compressor stored). E_INVALIDARG when no compressor
// stands there.
HRESULT storedCompressorName(CompressorList& compressors, std::wstring* name)
{
    name->clear();
    WavSettings settings;
    SettingsStore().readWavSettings(&settings);
    if (settings.compressorIndex < 0)
        return S_OK;
    try {
        RETURN_IF_FAILED(compressors.ListNames());
    } catch (const DeviceEnumerationError&) {
        return E_FAIL;
    }
    const std::vector<std::wstring> names = compressors.Names();
    if (static_cast<size_t>(settings.compressorIndex) >= names.size())
        return E_INVALIDARG;
    *name = names[settings.compressorIndex];
    return S_OK;
}

// The stored compressor (none: plain PCM) → WAV writer → File Writer. The
// compressor is bound by the name at its position in the compressor list, as
// a WAV recording binds it.
HRESULT buildWavChain(Filters& filters, const std::filesystem::path& file)
{
    CompressorList compressors;
    std::wstring name;
    RETURN_IF_FAILED(storedCompressorName(compressors, &name));
    if (!name.empty()) {
        ComPtr<IBaseFilter> compressor;
        try {
            RETURN_IF_FAILED(compressors.Bind(name, compressor.GetAddressOf()));
        } catch (const std::exception&) {
            return E_FAIL;
        }
        if (!compressor)
            return E_INVALIDARG;
        filters.push_back(compressor);
    }
    filters.push_back(MakeCom<CWavDestFilter>());
    return addFileWriter(filters, file);
}

std::string wavSetupFailure()
{
    WavSettings settings;
    SettingsStore().readWavSettings(&settings);
    return "the stored WAV settings name compressor " + std::to_string(settings.compressorIndex)
        + ", which is not installed";
}

std::string wavRefusal(const WAVEFORMATEX& format)
{
    CompressorList compressors;
    std::wstring name;
    storedCompressorName(compressors, &name);
    // The platform's compressor names are ASCII.
    std::string compressor;
    for (const wchar_t c : name)
        compressor += c < 0x80 ? static_cast<char>(c) : '?';
    return compressor.empty() ? "the WAV writer does not take " + channelsAndRate(format)
                              : "the compressor \"" + compressor + "\" does not take " + channelsAndRate(format);
}

HRESULT buildOggChain(Filters& filters, const std::filesystem::path& file)
{
    filters.push_back(MakeCom<CVorbisEnc>(nullptr));
    filters.push_back(MakeCom<COggMux>(nullptr));
    return addFileWriter(filters, file);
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

std::string oggRefusal(const WAVEFORMATEX& format)
{
    OggSettings settings;
    SettingsStore().readOggSettings(&settings);
    return "the stored OGG settings are invalid: the Vorbis encoder refuses " + describe(settings) + " for "
        + channelsAndRate(format);
}

// The Vorbis encoder, filters[0], configured as a recording configures it.
HRESULT configureOggChain(const Filters& filters, const WAVEFORMATEX& format)
{
    OggSettings settings;
    SettingsStore().readOggSettings(&settings);
    return applyOggSettings(filters.front().Get(), settings, format.nChannels, format.nSamplesPerSec);
}

// Checks before the chain is built; empty when the input can go through.
std::string oggPrecheck(const WAVEFORMATEX&)
{
    OggSettings settings;
    SettingsStore().readOggSettings(&settings);
    const std::string problem = oggSettingsProblem(settings);
    return problem.empty() ? problem : "the stored OGG settings are invalid: " + problem;
}

std::string mp3Precheck(const WAVEFORMATEX& format)
{
    return format.nChannels > 2 ? mp3Refusal(format) : std::string();
}

// The ASF writer, configured from the stored WMA settings as a WMA recording
// configures it; it writes `file` itself.
HRESULT buildWmaChain(Filters& filters, const std::filesystem::path& file)
{
    ComPtr<IBaseFilter> writer;
    RETURN_IF_FAILED(
        CoCreateInstance(CLSID_WMAsfWriter, nullptr, CLSCTX_ALL, IID_PPV_ARGS(writer.GetAddressOf())));
    ComPtr<IFileSinkFilter2> sink;
    RETURN_IF_FAILED(writer.As(&sink));
    RETURN_IF_FAILED(sink->SetFileName(file.wstring().c_str(), nullptr));
    ComPtr<IConfigAsfWriter> config;
    RETURN_IF_FAILED(writer.As(&config));
    WmaSettings settings;
    SettingsStore().readWmaSettings(&settings);
    RETURN_IF_FAILED(applyWmaSettings(config.Get(), settings));
    filters.push_back(writer);
    return S_OK;
}

std::string wmaRefusal(const WAVEFORMATEX& format)
{
    return "the stored WMA profile does not take " + channelsAndRate(format);
}

struct EncodeFormat {
    std::string_view name;
    // The filters behind the decoded audio, the last one writing `file`.
    HRESULT (*build)(Filters& filters, const std::filesystem::path& file);
    // Why build failed, when a stored setting is the cause; null otherwise.
    std::string (*setupFailure)();
    // Once the chain is connected; null when nothing is left to configure.
    HRESULT (*configure)(const Filters& filters, const WAVEFORMATEX& format);
    // What the format cannot take, said before the chain is built; null when nothing to check.
    std::string (*precheck)(const WAVEFORMATEX& format);
    // Why the chain refused the decoded audio at connection, configuration or start.
    std::string (*refusal)(const WAVEFORMATEX& format);
    bool extractMp3; // OUT is the MPEG payload of the written WAV container
    bool streams; // OUT may be standard output
};

const EncodeFormat kFormats[] = {
    { "mp3", buildMp3Chain, nullptr, nullptr, mp3Precheck, mp3Refusal, true, true },
    { "wav", buildWavChain, wavSetupFailure, nullptr, nullptr, wavRefusal, false, false },
    { "ogg", buildOggChain, nullptr, configureOggChain, oggPrecheck, oggRefusal, false, true },
    { "wma", buildWmaChain, nullptr, nullptr, nullptr, wmaRefusal, false, false },
};

int usage()
{
    std::fprintf(stderr, "usage: kestra-cli encode --format ");
    for (const EncodeFormat& f : kFormats)
        std::fprintf(
            stderr, "%s%.*s", &f == kFormats ? "" : "|", static_cast<int>(f.name.size()), f.name.data());
    std::fprintf(stderr, " IN OUT   (IN: a WAV, MP3, Ogg, WMA or other audio file;"
                         " OUT may be - for standard output, for mp3 and ogg)\n");
    return 2;
}

int fail(const std::string& message, int status = 1)
{
    std::fprintf(stderr, "kestra-cli encode: %s\n", message.c_str());
    return status;
}

// The audio length the decoding filters upstream of `decoded` report, in
// seconds: the nearest output pin upstream that knows it (the Vorbis decoder
// leaves it to the Ogg splitter); 0 when none does.
double durationOf(IBaseFilter* decoded)
{
    ComPtr<IBaseFilter> filter(decoded);
    for (;;) {
        const std::vector<ComPtr<IPin>> inputs = PinsOf(filter.Get(), PINDIR_INPUT);
        ComPtr<IPin> upstream;
        if (inputs.empty() || FAILED(inputs.front()->ConnectedTo(upstream.GetAddressOf())))
            return 0;
        ComPtr<IMediaSeeking> seeking;
        LONGLONG duration = 0;
        if (SUCCEEDED(upstream.As(&seeking)) && SUCCEEDED(seeking->GetDuration(&duration)) && duration > 0)
            return static_cast<double>(duration) / 1e7;
        PIN_INFO info {};
        if (FAILED(upstream->QueryPinInfo(&info)) || !info.pFilter)
            return 0;
        filter.Attach(info.pFilter);
    }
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
    codecs::RegisterDecoderServices();
    codecs::RegisterEncoderServices();
    RegisterOggPlaybackFilters();
    const Interruption interruption;

    std::string error;
    OutputFile out;
    if (!out.open(output, { .standardOutput = format->streams, .inputs = { input } }, &error))
        return fail(error);

    // Decoding first: the file source and the decoders the registry picks, up
    // to the decoded audio.
    const ComPtr<CDecodedAudio> decoded = MakeCom<CDecodedAudio>();
    Filters chain;
    ChainGraph graph({ decoded.Get() });
    if (const HRESULT hr = graph.addFile(input); FAILED(hr))
        return fail("cannot open '" + input.string() + "': " + ErrorText(hr));
    if (const HRESULT hr = graph.decode(); FAILED(hr)) {
        KESTRA_TRACE("cli", "encode: decoding failed (0x%08x)", static_cast<unsigned>(hr));
        return fail("'" + input.string() + "' holds no audio this system can decode");
    }
    const WAVEFORMATEX pcm = *decoded->Format();
    if (format->precheck) {
        if (const std::string problem = format->precheck(pcm); !problem.empty())
            return fail(problem);
    }

    // The written file: OUT's temporary file, or the container the payload is
    // cut from, a temporary file of its own.
    TemporaryFile container;
    std::filesystem::path written = out.temporaryPath();
    if (format->extractMp3) {
        if (const int e = container.create(out.folder(), "kestra-container", 0600))
            return fail("cannot write in '" + out.folder().string() + "': " + ErrnoText(e));
        written = container.path();
    }
    if (const HRESULT hr = format->build(chain, written); FAILED(hr)) {
        if (format->setupFailure && hr == E_INVALIDARG)
            return fail(format->setupFailure());
        return fail("the " + std::string(format->name) + " chain could not be set up for " + out.displayName()
            + ": " + ErrorText(hr));
    }

    const std::string what = "encoding '" + input.string() + "' into " + out.displayName() + " failed: ";
    const auto refused = [&](HRESULT hr) {
        return fail(what + (format->refusal ? format->refusal(pcm) : ErrorText(hr)));
    };
    for (const auto& filter : chain)
        graph.append(filter.Get());
    if (const HRESULT hr = graph.connect(); FAILED(hr))
        return refused(hr);
    if (format->configure) {
        if (const HRESULT hr = format->configure(chain, pcm); FAILED(hr))
            return refused(hr);
    }
    if (const HRESULT hr = graph.run(); FAILED(hr))
        return refused(hr);
    HRESULT hr = VFW_E_TIMEOUT;
    {
        ProgressLine progress("encoding '" + input.string() + "'", durationOf(decoded.Get()));
        // Until the whole file went through (EC_COMPLETE) or a filter failed
        // (EC_ERRORABORT); a signal stops the graph at once.
        while ((hr = graph.waitForEnd(kProgressIntervalMs)) == VFW_E_TIMEOUT && !Interruption::signal())
            progress.update(decoded->Seconds(pcm));
    }
    if (Interruption::signal()) {
        graph.stop();
        return fail("interrupted; " + out.displayName() + " was left as it was", Interruption::exitStatus());
    }
    if (SUCCEEDED(hr))
        hr = graph.stop();
    // A writer that finishes its file at stop reports a failure there.
    if (SUCCEEDED(hr))
        hr = graph.reportedError();
    if (FAILED(hr)) {
        graph.stop();
        KESTRA_TRACE("cli", "encode: the run failed (0x%08x)", static_cast<unsigned>(hr));
        return fail(what + ErrorText(hr));
    }

    if (format->extractMp3 && !extractMp3Payload(written, out.temporaryPath(), &error))
        return fail(error.empty() ? "the encoder wrote no MP3 stream" : error);
    if (!out.commit(&error))
        return fail(error);
    return 0;
}

} // namespace kestra::cli
