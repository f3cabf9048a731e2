/*
 * Drives PCM through a DirectShow filter graph for codec tests and reads back what ffprobe reports
 * about the resulting file. PcmGraph builds a push source whose callback is fill(), which hands
 * out bytes from m_samples on the source's streaming thread. Meanwhile run(), on the caller's
 * thread, adds and connects the chain, loads the tone, runs the graph, waits, collects events and
 * stops. m_samples, m_offset, m_holdAtEnd and m_lastFill are shared between those two threads and
 * are touched only with m_mutex held. run() loads the samples before calling Run() so the first
 * fill already sees them.
 */
#include "tests/platform/codecs/CodecGraph.h"

#include "app/cli/PcmPushSource.h"
#include "platform/dshow/ClassRegistry.h"
#include "tests/filters/TestAudio.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <unistd.h>

namespace kestra::test {

namespace {

// Handed to the push source's constructor together with the format; run() itself does not use it.
constexpr LONG kSourceFrames = 4410;
// Bounds both WaitForCompletion and the polling loop run() uses when there is no end of stream.
constexpr LONG kCompletionTimeoutMs = 30000;

// Returns the first pin of the given direction that ConnectedTo reports as unconnected, so a
// filter already linked upstream yields its next free pin; null when enumeration fails or every
// such pin is taken.
ComPtr<IPin> freePin(IBaseFilter* filter, PIN_DIRECTION direction)
{
    ComPtr<IEnumPins> pins;
    filter->EnumPins(pins.GetAddressOf());
    ComPtr<IPin> pin;
    // ReleaseAndGetAddressOf drops the previous pin before each Next, so the loop holds at most
    // one pin at a time.
    while (pins && pins->Next(1, pin.ReleaseAndGetAddressOf(), nullptr) == S_OK) {
        PIN_DIRECTION d {};
        pin->QueryDirection(&d);
        ComPtr<IPin> peer;
        if (d == direction && pin->ConnectedTo(peer.GetAddressOf()) != S_OK)
            return pin;
    }
    return nullptr;
}

} // namespace

PcmGraph::PcmGraph(const WAVEFORMATEX& format, std::vector<std::pair<IBaseFilter*, std::wstring>> chain)
    : m_format(format)
    , m_chain(std::move(chain))
{
    // A failure leaves m_graph null, which run() reports as a GraphRun left at E_FAIL and the
    // destructor skips.
    CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_ALL, IID_PPV_ARGS(m_graph.GetAddressOf()));
    m_source = ComPtr<IBaseFilter>(
        MakeCom<cli::PcmPushSource>(format, kSourceFrames, [this](std::span<uint8_t> buffer) {
            return fill(buffer.data(), buffer.size());
        }).Get());
}

size_t PcmGraph::fill(uint8_t* buffer, size_t size)
{
    // Same mutex as run(), which loads m_samples and watches m_offset and m_lastFill.
    std::unique_lock lock(m_mutex);
    // Stamped on every call, including a held one, so run() can tell a source that is still asking
    // from one that has gone quiet.
    m_lastFill = std::chrono::steady_clock::now();
    if (m_offset == m_samples.size() && m_holdAtEnd) {
        // Held until the graph's stop reaches the source, so no end of stream
        // gets through while the filters downstream still run.
        const CSourceStream* stream = static_cast<cli::PcmPushSource*>(m_source.Get())->Stream(0);
        // Polls every 10 ms; the lock is released during each wait so run() can still read the
        // shared state.
        while (!stream->StopRequested())
            m_changed.wait_for(lock, std::chrono::milliseconds(10));
        // When holding, zero bytes are returned only after the stop has been requested.
        return 0;
    }
    // Copies at most what remains: with 6 bytes left and a 4096-byte request, n is 6 and the next
    // call finds the end.
    const size_t n = std::min(size, m_samples.size() - m_offset);
    std::memcpy(buffer, m_samples.data() + m_offset, n);
    m_offset += n;
    return n;
}

PcmGraph::~PcmGraph()
{
    // Removing the filters takes their connections apart, so that they go.
    if (m_graph) {
        // The source goes first, then the chain in the order it was connected.
        m_graph->RemoveFilter(m_source.Get());
        for (const auto& [filter, name] : m_chain)
            m_graph->RemoveFilter(filter);
    }
}

GraphRun PcmGraph::run(size_t frames, bool endOfStream)
{
    GraphRun result;
    if (!m_graph)
        return result;
    result.connect = m_graph->AddFilter(m_source.Get(), L"PCM Source");
    IBaseFilter* upstream = m_source.Get();
    for (const auto& [filter, name] : m_chain) {
        // Stops at the first failed AddFilter or Connect, leaving that HRESULT in connect; with an
        // empty chain connect is just the source's AddFilter result.
        if (FAILED(result.connect) || FAILED(result.connect = m_graph->AddFilter(filter, name.c_str())))
            return result;
        // Each filter is connected from the one before it, starting with the source; a missing
        // free pin on either side is reported as VFW_E_NOT_CONNECTED.
        const ComPtr<IPin> out = freePin(upstream, PINDIR_OUTPUT);
        const ComPtr<IPin> in = freePin(filter, PINDIR_INPUT);
        result.connect = out && in ? m_graph->Connect(out.Get(), in.Get()) : VFW_E_NOT_CONNECTED;
        upstream = filter;
    }
    if (FAILED(result.connect))
        return result;
    ComPtr<IMediaControl> control;
    ComPtr<IMediaEventEx> events;
    m_graph.As(&control);
    m_graph.As(&events);
    // The tone is always made as 16-bit samples and converted below to the format's width.
    const std::vector<int16_t> pcm = tone(frames, m_format.nChannels, static_cast<int>(m_format.nSamplesPerSec), 440);
    {
        std::lock_guard lock(m_mutex);
        m_samples.clear();
        // 8-bit PCM is unsigned: the high byte is taken and offset by 128, so -32768 becomes 0, 0
        // becomes 128 and 32767 becomes 255; any other width gets the 16-bit samples' raw bytes.
        if (m_format.wBitsPerSample == 8)
            for (int16_t s : pcm)
                m_samples.push_back(static_cast<uint8_t>((s >> 8) + 128));
        else
            m_samples.assign(reinterpret_cast<const uint8_t*>(pcm.data()),
                reinterpret_cast<const uint8_t*>(pcm.data() + pcm.size()));
        m_offset = 0;
        // Without an end of stream the source holds at the end instead of returning 0.
        m_holdAtEnd = !endOfStream;
        // Reset so the 500 ms idle check starts from now and not from an earlier run.
        m_lastFill = std::chrono::steady_clock::now();
    }
    result.run = control->Run();
    if (FAILED(result.run))
        return result;
    if (endOfStream) {
        events->WaitForCompletion(kCompletionTimeoutMs, &result.completion);
    } else {
        // Until the source is out of audio, or has asked for nothing for a
        // while because a refusal downstream ended its run.
        std::unique_lock lock(m_mutex);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kCompletionTimeoutMs);
        // Leaves the loop when every byte is handed out, after the overall deadline, or once 500
        // ms pass with no fill call; each 20 ms wait releases the lock.
        while (m_offset < m_samples.size() && std::chrono::steady_clock::now() < deadline
            && std::chrono::steady_clock::now() - m_lastFill < std::chrono::milliseconds(500))
            m_changed.wait_for(lock, std::chrono::milliseconds(20));
    }
    {
        std::lock_guard lock(m_mutex);
        result.pushedAll = m_offset == m_samples.size();
    }
    LONG code = 0;
    LONG_PTR first = 0;
    LONG_PTR second = 0;
    // Drains queued events without waiting; each one's parameters are freed after its code and
    // first parameter are copied.
    while (events->GetEvent(&code, &first, &second, 0) == S_OK) {
        result.events.emplace_back(code, first);
        events->FreeEventParams(code, first, second);
    }
    // A fill held at the end waits for this stop to reach the source before it returns.
    result.stop = control->Stop();
    return result;
}

// Null when the File Writer cannot be created; otherwise the writer is returned whether or not
// setting the file name succeeded.
ComPtr<IBaseFilter> newFileWriter(const std::filesystem::path& path)
{
    ComPtr<IBaseFilter> writer;
    CoCreateInstance(CLSID_FileWriter, nullptr, CLSCTX_ALL, IID_PPV_ARGS(writer.GetAddressOf()));
    ComPtr<IFileSinkFilter2> sink;
    if (writer && SUCCEEDED(writer.As(&sink)))
        sink->SetFileName(path.wstring().c_str(), nullptr);
    return writer;
}

// For process 1234 and name out.wav this is kestra-test-1234-out.wav in the temporary folder; the
// process id keeps concurrent runs apart, and nothing is created here.
ScratchPath::ScratchPath(const std::string& name)
    : m_path(std::filesystem::temp_directory_path() / ("kestra-test-" + std::to_string(::getpid()) + "-" + name))
{ }

ScratchPath::~ScratchPath()
{
    std::error_code ignored;
    // The error_code overload keeps a missing file from throwing during destruction.
    std::filesystem::remove(m_path, ignored);
}

ProbedAudio ffprobe(const std::filesystem::path& path)
{
    // The stream and container entries, then every decoded frame's sample count.
    const std::string command = "ffprobe -v error -select_streams a:0 -show_entries "
                                "stream=codec_name,sample_rate,channels,bit_rate:format=duration:frame=nb_samples "
                                "-of default=noprint_wrappers=1 '"
        + path.string() + "' 2>/dev/null";
    ProbedAudio probed;
    // pclose runs on every return once popen has succeeded.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe)
        return probed;
    int64_t samples = 0;
    char line[256];
    while (std::fgets(line, sizeof line, pipe.get())) {
        std::istringstream entry(line);
        std::string key;
        std::string value;
        // Each output line is key=value; the key is what comes before the first '=' and the value
        // is the rest without its newline.
        std::getline(entry, key, '=');
        std::getline(entry, value);
        // Fields ffprobe cannot give come out as N/A and leave the defaults in place.
        if (value.empty() || value == "N/A")
            continue;
        if (key == "codec_name")
            probed.codec = value;
        else if (key == "sample_rate")
            probed.sampleRate = std::stoi(value);
        else if (key == "channels")
            probed.channels = std::stoi(value);
        else if (key == "duration")
            probed.duration = std::stod(value);
        else if (key == "bit_rate")
            probed.bitRate = std::stoll(value);
        else if (key == "nb_samples")
            samples += std::stoll(value);
    }
    // Three seconds at 44100 Hz sum to 132300 samples and 3.0 decoded seconds; without a sample
    // rate decodedSeconds stays 0.
    if (probed.sampleRate > 0)
        probed.decodedSeconds = double(samples) / probed.sampleRate;
    return probed;
}

} // namespace kestra::test
