/*
 * Builds, runs and stops a clockless DirectShow graph that decodes an audio file into the waveform
 * dump filter, and reads back the data file the dump writes. Start calls Build, which releases any
 * previous graph, creates a new one, names the dump's data file and connects either the Ogg
 * splitter and Vorbis decoder or the source directly to the dump. Stop, Teardown and the
 * destructor share releaseGraph, which stops the graph, removes it from the running object table
 * and releases it. The dump filter is kept past releaseGraph so its full-disk state can still be
 * read. ReadWaveformFile parses the header, then scales each point line to -1..1.
 */
#include "graph/WaveformReader.h"

#include "filters/OggSplitter.h"
#include "filters/VorbisDec.h"
#include "graph/GraphHelpers.h"
#include "platform/dshow/ClassRegistry.h"
#include "platform/dshow/MediaGuids.h"
#include "platform/dshow/filters/FileSystem.h"
#include "platform/win/PrivateFolder.h"
#include "platform/win/XdgDirs.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The header line is read up to this many characters; a longer one is not
// the dump's.
constexpr size_t kHeaderLimit = 68;

// A point line as the integer it starts with; anything else counts 0.
long PointValue(const std::string& line)
{
    return std::strtol(line.c_str(), nullptr, 10);
}

} // namespace

bool IsOggFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // The buffer is zeroed, so a file shorter than four bytes still yields a terminated string;
    // only a file that reads no bytes is rejected.
    char head[5] = {};
    if (!in.read(head, 4) && in.gcount() == 0)
        return false;
    // The text stops at the first zero byte, so "OggS" becomes "oggs" and matches.
    std::string text(head);
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text.find("ogg") != std::string::npos;
}

HRESULT AddOggDecoding(IGraphBuilder* graph, IBaseFilter* source, IBaseFilter** decoderOut)
{
    // All filters are added before any connection. On success the caller owns one reference to the
    // decoder.
    HRESULT hr = S_OK;
    auto splitter = MakeCom<COggSplitter>(nullptr, &hr);
    RETURN_IF_FAILED(hr);
    RETURN_IF_FAILED(graph->AddFilter(splitter.Get(), L"Splitter"));
    auto decoder = MakeCom<CVorbisDec>(nullptr, &hr);
    RETURN_IF_FAILED(hr);
    RETURN_IF_FAILED(graph->AddFilter(decoder.Get(), L"Decoder"));
    RETURN_IF_FAILED(ConnectFilters(graph, source, splitter.Get()));
    RETURN_IF_FAILED(ConnectFilters(graph, splitter.Get(), decoder.Get()));
    *decoderOut = decoder.Get();
    (*decoderOut)->AddRef();
    return S_OK;
}

WaveformReader::~WaveformReader()
{
    Teardown();
}

void WaveformReader::SetFiles(const std::string& source, const std::string& data, HWND window)
{
    sourceFile = WidePath(source);
    dataFile = WidePath(data);
    notifyWindow = window;
}

void WaveformReader::releaseGraph()
{
    // The dump filter is not released here, so StoppedByFullDisk still answers after Teardown.
    Stop();
    if (rotCookie) {
        RemoveGraphFromRot(rotCookie);
        rotCookie = 0;
    }
    graph.Reset();
}

HRESULT WaveformReader::Build()
{
    releaseGraph();
    RETURN_IF_FAILED(CoCreateInstance(
        CLSID_FilterGraph, nullptr, CLSCTX_ALL, IID_IGraphBuilder, reinterpret_cast<void**>(graph.GetAddressOf())));
    ComPtr<IBaseFilter> source;
    RETURN_IF_FAILED(graph->AddSourceFilter(sourceFile.c_str(), L"Music Source", source.GetAddressOf()));

    HRESULT hr = S_OK;
    // A new dump filter for each build replaces the previous one.
    dump = MakeCom<CDKWaveformDumpFilter>(&hr);
    RETURN_IF_FAILED(hr);
    RETURN_IF_FAILED(graph->AddFilter(dump.Get(), L"Dravik Waveform Reader Filter"));
    ComPtr<IFileSinkFilter> sink;
    if (FAILED(dump->QueryInterface(IID_PPV_ARGS(sink.GetAddressOf()))))
        return E_NOINTERFACE;
    // Naming the sink creates or empties the data file; a name that fails stops the build before
    // anything is connected.
    RETURN_IF_FAILED(sink->SetFileName(dataFile.c_str(), nullptr));

    if (IsOggFile(NarrowPath(sourceFile))) {
        ComPtr<IBaseFilter> decoder;
        RETURN_IF_FAILED(AddOggDecoding(graph.Get(), source.Get(), decoder.GetAddressOf()));
        RETURN_IF_FAILED(ConnectFilters(graph.Get(), decoder.Get(), dump.Get()));
    } else {
        RETURN_IF_FAILED(ConnectFilters(graph.Get(), source.Get(), dump.Get()));
    }

    ComPtr<IMediaFilter> mediaFilter;
    RETURN_IF_FAILED(graph->QueryInterface(IID_PPV_ARGS(mediaFilter.GetAddressOf())));
    // With no sync source, samples are not held for their presentation time and the file is
    // decoded as fast as it can be.
    RETURN_IF_FAILED(mediaFilter->SetSyncSource(nullptr));
    // The result is ignored: a graph missing from the running object table still runs.
    AddGraphToRot(graph.Get(), &rotCookie);
    return S_OK;
}

HRESULT WaveformReader::Start()
{
    RETURN_IF_FAILED(Build());
    ComPtr<IMediaEventEx> events;
    ComPtr<IMediaControl> control;
    if (FAILED(graph->QueryInterface(IID_PPV_ARGS(events.GetAddressOf())))
        || FAILED(graph->QueryInterface(IID_PPV_ARGS(control.GetAddressOf()))))
        return E_NOINTERFACE;
    // The graph pointer is passed as the event instance data, so the window can tell which graph
    // an event belongs to.
    RETURN_IF_FAILED(events->SetNotifyWindow(notifyWindow, UM_READER_EVENT, reinterpret_cast<LONG_PTR>(graph.Get())));
    RETURN_IF_FAILED(control->Run());
    OAFilterState state;
    // The wait's own result is returned, so the caller learns whether the graph reached its
    // running state within 1000 ms.
    return control->GetState(1000, &state);
}

bool WaveformReader::Stop()
{
    if (!graph)
        return true;
    ComPtr<IMediaEventEx> events;
    ComPtr<IMediaControl> control;
    if (FAILED(graph->QueryInterface(IID_PPV_ARGS(events.GetAddressOf())))
        || FAILED(graph->QueryInterface(IID_PPV_ARGS(control.GetAddressOf()))))
        return false;
    // The window is detached before stopping, so no event of this graph is posted after Stop.
    events->SetNotifyWindow(nullptr, 0, 0);
    control->Stop();
    OAFilterState state;
    control->GetState(INFINITE, &state);
    return true;
}

void WaveformReader::Teardown()
{
    releaseGraph();
    sourceFile.clear();
    dataFile.clear();
    notifyWindow = nullptr;
}

bool WaveformReader::StoppedByFullDisk() const
{
    return dump && dump->StoppedByFullDisk();
}

bool ReadWaveformFile(const std::string& path, Waveform& waveform)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::string header;
    // getline drops the '\n' but keeps the '\r', so a 68-character header reads as 69 characters
    // ending in '\r'; any longer line, or a 69-character line without '\r', is rejected.
    if (!std::getline(in, header) || header.size() > kHeaderLimit + 1
        || (header.size() == kHeaderLimit + 1 && header.back() != '\r'))
        return false;
    std::vector<std::string> fields;
    for (size_t start = 0;;) {
        const size_t tab = header.find('\t', start);
        // Tab-separated fields; the first two (channels, rate) are read but not used.
        fields.push_back(header.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos)
            break;
        start = tab + 1;
    }
    if (fields.size() < 6)
        return false;
    const long bytesPerSample = std::strtol(fields[2].c_str(), nullptr, 10);
    waveform.duration = std::strtod(fields[3].c_str(), nullptr);
    // The negated test also rejects a duration that did not parse as a number.
    if (!(waveform.duration > 0.0) || (bytesPerSample != 1 && bytesPerSample != 2))
        return false;
    const long maxPoint = std::strtol(fields[4].c_str(), nullptr, 10);
    const long minPoint = std::strtol(fields[5].c_str(), nullptr, 10);
    waveform.samples.clear();

    // The loud side maps its peak to 1; a quiet side its tenth of full scale.
    const double tenthUp = bytesPerSample == 1 ? 12.7 : 3276.7;
    const double tenthDown = bytesPerSample == 1 ? 12.8 : 3276.8;
    // 16-bit peaks of 20000 and -15000 are both loud, so 20000 maps to 1.0 and -15000 to -1.0. A
    // maximum of 1000 is quiet and is divided by 3276.7, so it maps to about 0.31.
    const bool loud = maxPoint > tenthUp && minPoint < -tenthDown;
    const auto positive = static_cast<float>(1.0 / (loud ? maxPoint : std::max<double>(maxPoint, tenthUp)));
    const auto negative = static_cast<float>(1.0 / (loud ? -minPoint : std::max<double>(-minPoint, tenthDown)));

    std::string line;
    // Each remaining line is one point; strtol stops at the trailing '\r'.
    while (std::getline(in, line)) {
        const long value = PointValue(line);
        const float sample = value > 0 ? static_cast<float>(value) * positive
            : value < 0                ? static_cast<float>(value) * negative
                                       : 0.0f;
        waveform.samples.push_back(std::clamp(sample, -1.0f, 1.0f));
    }
    return true;
}

std::string CreateWaveformDataFile()
{
    const std::string folder = xdg::cacheHome() + "/kestra";
    // The folder's error code is placed in errno, so the caller sees why the empty result came
    // back.
    if (const int error = xdg::MakePrivateFolder(folder)) {
        errno = error;
        return {};
    }
    std::string name = folder + "/waveform-XXXXXX.txt";
    // The last 4 characters, ".txt", are kept as a suffix and the six X's are replaced; the file
    // stays on disk after its descriptor is closed.
    const int fd = ::mkstemps(name.data(), 4);
    if (fd < 0)
        return {};
    ::close(fd);
    return name;
}
