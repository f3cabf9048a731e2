/*
 * Drives a straight chain of filters by hand and pushes a PCM reader's audio through it.
 * runPcmFileThroughChain puts a PcmPushSource in front of the caller's filters and hands them to
 * FilterChain. FilterChain connects each neighbouring pair, pauses and runs them from last to
 * first, and stops them from first to last. It keeps the connected pin pairs and disconnects them
 * when it is destroyed. The steps must come in order: connect, configure, run, push the reader's
 * audio, end of stream, stop.
 */
#include "app/cli/PcmChain.h"

#include "app/cli/PcmPushSource.h"
#include "platform/com/ComPtr.h"

#include <cstdio>
#include <vector>

namespace kestra::cli {

namespace {

// Samples of about 100 ms at 44.1 kHz: large enough that the per-sample work
// of the chain is small against the encoding.
constexpr LONG kFramesPerSample = 4608;

// Walks the enumerator one pin at a time and returns the first pin whose direction matches; pins
// whose QueryDirection fails are skipped. Returns null when enumeration fails or runs out, which
// makes connect return E_UNEXPECTED.
ComPtr<IPin> firstPin(IBaseFilter* filter, PIN_DIRECTION wanted)
{
    ComPtr<IEnumPins> pins;
    if (FAILED(filter->EnumPins(pins.GetAddressOf())))
        return nullptr;
    for (;;) {
        ComPtr<IPin> pin;
        ULONG fetched = 0;
        if (pins->Next(1, pin.GetAddressOf(), &fetched) != S_OK || fetched != 1)
            return nullptr;
        PIN_DIRECTION direction = PINDIR_INPUT;
        if (SUCCEEDED(pin->QueryDirection(&direction)) && direction == wanted)
            return pin;
    }
}

// Appends the code as eight hex digits, so E_FAIL gives "what (0x80004005)".
std::string describe(const char* what, HRESULT hr)
{
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
    return std::string(what) + " (" + code + ")";
}

} // namespace

FilterChain::FilterChain(std::vector<IBaseFilter*> filters)
    : m_filters(std::move(filters))
{ }

// Stops first, then disconnects both ends of every recorded pair, since each pin holds its peer.
// Pairs made before a failed connect are undone too.
FilterChain::~FilterChain()
{
    stop();
    for (const auto& [out, in] : m_connections) {
        out->Disconnect();
        in->Disconnect();
    }
}

// Pairs filter i's first output pin with filter i+1's first input pin and passes no media type, so
// the pins negotiate one. A chain of one filter connects nothing. A pair is recorded only after it
// connects, so the destructor undoes exactly the connections that exist.
HRESULT FilterChain::connect()
{
    for (size_t i = 0; i + 1 < m_filters.size(); ++i) {
        ComPtr<IPin> out = firstPin(m_filters[i], PINDIR_OUTPUT);
        ComPtr<IPin> in = firstPin(m_filters[i + 1], PINDIR_INPUT);
        if (!out || !in)
            return E_UNEXPECTED;
        RETURN_IF_FAILED(out->Connect(in.Get(), nullptr));
        m_connections.emplace_back(out, in);
    }
    return S_OK;
}

// Downstream first, so that every filter is ready before data reaches it.
HRESULT FilterChain::run()
{
    // All filters are paused before any is run; Run(0) passes a start time of zero.
    for (auto it = m_filters.rbegin(); it != m_filters.rend(); ++it)
        RETURN_IF_FAILED((*it)->Pause());
    for (auto it = m_filters.rbegin(); it != m_filters.rend(); ++it)
        RETURN_IF_FAILED((*it)->Run(0));
    return S_OK;
}

// Upstream first: a writer finishing its file at stop still has its sink.
HRESULT FilterChain::stop()
{
    // Keeps stopping after a failure so that no filter is left running, and remembers only the
    // first failure.
    HRESULT first = S_OK;
    for (IBaseFilter* filter : m_filters) {
        const HRESULT hr = filter->Stop();
        if (FAILED(hr) && SUCCEEDED(first))
            first = hr;
    }
    return first;
}

HRESULT runPcmFileThroughChain(PcmWavReader& reader, std::span<IBaseFilter* const> chain, std::string* error,
    const std::function<HRESULT()>& configure)
{
    // The offered type comes from the reader's header; for stereo at 44100 Hz, nBlockAlign is 4
    // and nAvgBytesPerSec is 176400.
    WAVEFORMATEX format {};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = reader.channels();
    format.nSamplesPerSec = reader.sampleRate();
    format.wBitsPerSample = 16;
    format.nBlockAlign = reader.blockAlign();
    format.nAvgBytesPerSec = format.nSamplesPerSec * format.nBlockAlign;
    const ComPtr<PcmPushSource> source = MakeCom<PcmPushSource>(format, kFramesPerSample);

    // The source goes first and the caller's filters follow in order. FilterChain only borrows the
    // pointers, and `running` is declared after `source`, so the chain is destroyed before the
    // source.
    std::vector<IBaseFilter*> filters { source.Get() };
    filters.insert(filters.end(), chain.begin(), chain.end());
    FilterChain running(std::move(filters));
    HRESULT hr = running.connect();
    if (FAILED(hr)) {
        *error = describe("the filters could not be connected", hr);
        return hr;
    }
    if (configure) {
        hr = configure();
        if (FAILED(hr)) {
            *error = describe("the filters could not be configured", hr);
            return hr;
        }
    }
    hr = running.run();
    if (FAILED(hr)) {
        *error = describe("the filters could not be started", hr);
        return hr;
    }
    // Any result other than S_OK counts as a refusal; a success code other than S_OK becomes
    // E_FAIL, so the caller always sees a failure.
    hr = source->Push([&](std::span<uint8_t> buffer) { return reader.read(buffer); });
    if (hr != S_OK) {
        *error = describe("the chain refused the audio", hr);
        return FAILED(hr) ? hr : E_FAIL;
    }
    // A read error ends the reader's data like a normal end, so it is checked before end of stream
    // is sent, keeping a cut-short input from being finished as if complete.
    if (reader.failed()) {
        *error = "the input could not be read to its end";
        return E_FAIL;
    }
    hr = source->EndOfStream();
    if (FAILED(hr)) {
        *error = describe("the end of the stream was refused", hr);
        return hr;
    }
    // A failure to stop is reported as the output not being finished; the destructor of `running`
    // still disconnects the pins afterwards.
    hr = running.stop();
    if (FAILED(hr))
        *error = describe("the output could not be finished", hr);
    return hr;
}

} // namespace kestra::cli
