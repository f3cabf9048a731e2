// kestra-cli capture DEVICE SECONDS OUT: records exactly SECONDS of 44.1 kHz
// stereo 16-bit PCM (rate × SECONDS frames, rounded to the nearest frame)
// from the capture device named DEVICE (as `devices` lists it) into OUT
// through a filter graph shaped like the recorder's WAV chain without its
// header: capture source -> a pass-through that stamps byte positions (as
// the WAV writer does) and ends the stream at the requested frame -> File
// Writer, without a clock. Reports the frames recorded and the
// discontinuities (audio the graph could not take in time).
//
// OUT is written as OutputFile writes every output (a temporary file put in
// place at the end); "-" is standard output, and the report then goes to
// standard error. What was captured is kept when the run ends early: Ctrl-C
// or SIGTERM ends the stream with the audio recorded until that instant
// (which may take a moment to arrive; exit 128 + the signal), and losing the
// device or the sound server ends it with a message (exit 1). A failure to
// write OUT (a full disk) leaves OUT as it was.
// The capture benchmark runs it against parecord recording the same source.
#include "app/ErrorText.h"
#include "app/OutputFile.h"
#include "app/cli/Command.h"
#include "app/cli/Interruption.h"
#include "app/cli/ProgressLine.h"
#include "app/cli/SameTypeTransform.h"

#include "graph/CaptureDeviceList.h"
#include "platform/audio/AudioFormat.h"
#include "platform/audio/AudioServices.h"
#include "platform/com/Trace.h"
#include "platform/dshow/ClassRegistry.h"
#include "platform/dshow/filters/FileSystem.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>

namespace {

constexpr CLSID kBytePositionsId = MakeGuid("5E0F4A90-1B7C-4D2E-A3F6-7C8D9E0A1B31");
constexpr LONG kRate = 44100;
constexpr LONG kFrameBytes = 4;
// The longest recording the command takes: a day.
constexpr double kMaxSeconds = 24 * 60 * 60;
// Samples of 50 ms: the end of the stream (requested or on Ctrl-C) comes
// within one of them.
constexpr LONG kSampleFrames = kRate / 20;
// How long the device may fall behind the wall clock before the run is
// given up as stalled.
constexpr double kStallSeconds = 5;
// After Ctrl-C, how long the audio recorded before it may take to arrive (a
// source may hand out its audio in blocks of two seconds).
constexpr double kDrainSeconds = 3;

// Passes PCM on unchanged, stamped with its byte position in the output, up
// to a limit; at the limit it ends the stream (end of stream downstream, and
// refuses what comes after).
class CBytePositions final : public kestra::cli::CSameTypeTransform {
public:
    explicit CBytePositions(LONGLONG limitBytes)
        : CSameTypeTransform(L"Byte positions", nullptr, kBytePositionsId)
        , limit_(limitBytes)
    { }

    HRESULT CheckInputType(const CMediaType* in) override
    {
        return kestra::audio::waveFormatOf(*in) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT Receive(IMediaSample* sample) override
    {
        if (ended_)
            return S_FALSE;
        if (position_ < limit_) {
            const HRESULT hr = CSameTypeTransform::Receive(sample);
            if (hr != S_OK)
                return hr;
        }
        if (position_ < limit_)
            return S_OK;
        ended_ = true;
        m_pOutput->DeliverEndOfStream();
        return S_FALSE;
    }
    HRESULT Transform(IMediaSample* in, IMediaSample* out) override
    {
        BYTE* source = nullptr;
        BYTE* target = nullptr;
        in->GetPointer(&source);
        out->GetPointer(&target);
        const LONG length = static_cast<LONG>(
            std::clamp<LONGLONG>(limit_ - position_, 0, in->GetActualDataLength()));
        std::memcpy(target, source, static_cast<size_t>(length));
        out->SetActualDataLength(length);
        REFERENCE_TIME start = position_;
        REFERENCE_TIME stop = position_ + length;
        out->SetTime(&start, &stop);
        position_ = stop;
        if (in->IsDiscontinuity() == S_OK)
            ++discontinuities_;
        return S_OK;
    }

    // Ends the stream once `bytes` have passed (at once when they have).
    // Only lowers the limit. Any thread.
    void EndAt(LONGLONG bytes) { limit_ = std::min(limit_.load(), std::max(bytes, position_.load())); }
    LONGLONG Bytes() const { return position_; }
    int Discontinuities() const { return discontinuities_; }

private:
    std::atomic<LONGLONG> limit_; // set by the application's thread, read by the streaming thread
    std::atomic<LONGLONG> position_ { 0 }; // streaming thread; read by the application's
    std::atomic<int> discontinuities_ { 0 }; // streaming thread; read by the application's
    bool ended_ = false; // streaming thread
};

template <class T> ComPtr<T> create(REFCLSID clsid)
{
    ComPtr<T> object;
    CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_PPV_ARGS(object.GetAddressOf()));
    return object;
}

int usage(const char* problem)
{
    if (problem)
        std::fprintf(stderr, "kestra-cli capture: %s\n", problem);
    std::fprintf(stderr, "usage: kestra-cli capture DEVICE SECONDS OUT   (OUT may be - for standard output)\n");
    return 2;
}

// SECONDS: a positive finite number up to kMaxSeconds that gives at least one frame.
bool parseSeconds(std::string_view text, double& seconds)
{
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, seconds, std::chars_format::fixed);
    return ec == std::errc {} && ptr == end && std::isfinite(seconds) && seconds > 0 && seconds <= kMaxSeconds
        && std::llround(seconds * kRate) >= 1;
}

int fail(const std::string& message, int status = 1)
{
    std::fprintf(stderr, "kestra-cli capture: %s\n", message.c_str());
    return status;
}

// Why no device of that name can be bound: no server, or no such name.
std::string noDeviceMessage(const std::string& name)
{
    CaptureDeviceList devices;
    try {
        devices.ListNames();
    } catch (const std::exception&) {
    }
    const std::vector<std::string> names = devices.Names();
    if (names.empty())
        return "no sound server answered (is PulseAudio or PipeWire running?)";
    std::string message = "no capture device named '" + name + "'; the devices are:";
    for (const std::string& n : names)
        message += "\n  " + n;
    return message;
}

} // namespace

namespace kestra::cli {

int runCapture(std::span<const std::string_view> args)
{
    if (args.size() != 3)
        return usage(nullptr);
    double seconds = 0;
    if (!parseSeconds(args[1], seconds)) {
        const std::string problem = "SECONDS must be a number of seconds from 1/44100 to "
            + std::to_string(static_cast<int>(kMaxSeconds)) + " (such as 3 or 0.5), not '" + std::string(args[1])
            + "'";
        return usage(problem.c_str());
    }
    const LONGLONG frames = std::llround(seconds * kRate);
    const std::string device(args[0]);
    const Interruption interruption;
    kestra::audio::RegisterAudioServices();

    OutputFile out;
    std::string error;
    if (!out.open(std::string(args[2]), { .standardOutput = true, .inputs = {} }, &error))
        return fail(error);

    ComPtr<IBaseFilter> source;
    CaptureDeviceList devices;
    if (!devices.Bind(device, source.GetAddressOf()))
        return fail(noDeviceMessage(device));

    const auto graph = create<IGraphBuilder>(CLSID_FilterGraph);
    const auto writer = create<IBaseFilter>(CLSID_FileWriter);
    ComPtr<CBytePositions> positions(new CBytePositions(frames * kFrameBytes));
    const auto sink = writer ? writer.As<IFileSinkFilter>() : nullptr;
    ComPtr<IPin> capture, in, outPin, file;
    HRESULT hr = graph && sink ? S_OK : E_FAIL;
    if (SUCCEEDED(hr))
        hr = sink->SetFileName(WidePath(out.temporaryPath().string()).c_str(), nullptr);
    for (auto [filter, name] : { std::pair<IBaseFilter*, const wchar_t*> { source.Get(), L"Audio Source" },
             { positions.Get(), L"Byte Positions" }, { writer.Get(), L"File Writer" } })
        if (SUCCEEDED(hr))
            hr = graph->AddFilter(filter, name);
    if (SUCCEEDED(hr))
        hr = source->FindPin(L"Capture", capture.GetAddressOf());
    if (SUCCEEDED(hr)) {
        // Samples of kSampleFrames: the stream ends within one of them.
        const ALLOCATOR_PROPERTIES suggested { 8, kSampleFrames * kFrameBytes, kFrameBytes, 0 };
        ComPtr<IAMBufferNegotiation> buffers;
        if (SUCCEEDED(capture.As(&buffers)))
            buffers->SuggestAllocatorProperties(&suggested);
    }
    if (SUCCEEDED(hr))
        hr = positions->FindPin(L"In", in.GetAddressOf());
    if (SUCCEEDED(hr))
        hr = positions->FindPin(L"Out", outPin.GetAddressOf());
    if (SUCCEEDED(hr))
        hr = writer->FindPin(L"in", file.GetAddressOf());
    if (SUCCEEDED(hr))
        hr = graph->ConnectDirect(capture.Get(), in.Get(), nullptr);
    if (SUCCEEDED(hr))
        hr = graph->ConnectDirect(outPin.Get(), file.Get(), nullptr);
    if (SUCCEEDED(hr))
        hr = graph.As<IMediaFilter>()->SetSyncSource(nullptr);
    const auto control = graph ? graph.As<IMediaControl>() : nullptr;
    if (SUCCEEDED(hr))
        hr = control->Run();
    if (FAILED(hr)) {
        if (control)
            control->Stop();
        return fail("cannot record from '" + device + "': " + ErrorText(hr));
    }

    // Until the stream ends: at the requested frame (EC_COMPLETE), on a
    // failure (EC_ERRORABORT), on a signal, or when the device stalls.
    const auto events = graph.As<IMediaEventEx>();
    const auto started = std::chrono::steady_clock::now();
    std::optional<ProgressLine> progress(std::in_place, "recording '" + device + "'", seconds);
    HRESULT failure = S_OK;
    bool complete = false;
    bool stalled = false;
    bool endRequested = false;
    double endRequestedAt = 0;
    while (!complete && SUCCEEDED(failure)) {
        LONG code = 0;
        LONG_PTR param1 = 0, param2 = 0;
        if (events->GetEvent(&code, &param1, &param2, 50) == S_OK) {
            events->FreeEventParams(code, param1, param2);
            if (code == EC_COMPLETE)
                complete = true;
            else if (code == EC_ERRORABORT || code == EC_USERABORT)
                failure = FAILED(static_cast<HRESULT>(param1)) ? static_cast<HRESULT>(param1) : E_FAIL;
            continue;
        }
        const double recorded = static_cast<double>(positions->Bytes()) / kFrameBytes / kRate;
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        progress->update(recorded);
        if (Interruption::signal() && !endRequested) {
            // The audio recorded until now still comes in; the stream ends with it.
            positions->EndAt(std::llround(elapsed * kRate) * kFrameBytes);
            endRequested = true;
            endRequestedAt = elapsed;
        }
        // A device that sends nothing more ends the run: kDrainSeconds after
        // the request, or once it has fallen kStallSeconds behind the clock.
        if (endRequested ? elapsed - endRequestedAt > kDrainSeconds : elapsed - recorded > kStallSeconds) {
            stalled = !endRequested;
            break;
        }
    }
    control->Stop();
    progress.reset();
    if (FAILED(failure))
        KESTRA_TRACE("cli", "capture: EC_ERRORABORT (0x%08x)", static_cast<unsigned>(failure));

    const LONGLONG recordedFrames = positions->Bytes() / kFrameBytes;
    const int discontinuities = positions->Discontinuities();
    char kept[64];
    std::snprintf(kept, sizeof kept, "%lld frames (%.3f s)", static_cast<long long>(recordedFrames),
        recordedFrames / static_cast<double>(kRate));
    if (FAILED(failure) && failure != E_FAIL) {
        // The output could not be written (a full disk): OUT stays as it was.
        return fail("writing " + out.displayName() + " failed: " + ErrorText(failure) + "; "
            + out.displayName() + " was left as it was");
    }
    if (!out.commit(&error))
        return fail(error);
    FILE* report = out.toStandardOutput() ? stderr : stdout;
    std::fprintf(report, "%s, %d discontinuities\n", kept, discontinuities);
    if (FAILED(failure))
        return fail("lost the capture device '" + device + "' (the device or the sound server went away); kept "
            + std::string(kept) + " in " + out.displayName());
    if (endRequested)
        return fail("interrupted; kept " + std::string(kept) + " in " + out.displayName(), Interruption::exitStatus());
    if (stalled)
        return fail("the device '" + device + "' stopped delivering audio; kept " + std::string(kept) + " in "
            + out.displayName());
    if (discontinuities != 0)
        return fail("the recording has " + std::to_string(discontinuities)
            + " gaps (audio the computer could not take in time)");
    return 0;
}

} // namespace kestra::cli
