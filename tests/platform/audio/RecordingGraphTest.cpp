// Recording graphs as the recorder builds them, in a real graph on the
// private sound server: capture → infinite pin tee → format chains → File
// Writers, with a preview renderer on another tee output. They run, pause,
// end by end of stream on request, report a failing filter once, and agree
// their buffers when the pins connect.
#include "filters/Mp3EncFilter.h"
#include "filters/OggMux.h"
#include "filters/VorbisEnc.h"
#include "filters/WavDestFilter.h"
#include "platform/audio/AudioCaptureFilter.h"
#include "platform/audio/AudioFormat.h"
#include "platform/audio/AudioRendererFilter.h"
#include "platform/dshow/ClassRegistry.h"
#include "platform/dshow/MediaGuids.h"
#include "platform/dshow/TransformFilter.h"
#include "tests/platform/audio/TestFilters.h"
#include "tests/support/Shell.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <unistd.h>

using namespace std::chrono_literals;
using namespace kestra;
using namespace kestra::audio;

namespace {

using kestra::test::shell;

using Clock = std::chrono::steady_clock;

constexpr WAVEFORMATEX kStereo = { WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0 };
// One latency period of the recorder: the capture's sample, 100 ms.
constexpr LONG kLatencyBytes = 17640;
constexpr double kLatency = 0.1;


// The duration ffprobe reads from the file's container, in seconds (-1: none).
double probedSeconds(const std::string& path)
{
    const std::string out
        = shell("ffprobe -v error -show_entries format=duration -of default=nw=1:nk=1 '" + path + "'");
    try {
        return std::stod(out);
    } catch (const std::exception&) {
        ADD_FAILURE() << "ffprobe on " << path << ": " << out;
        return -1;
    }
}

std::string scratchPath(const std::string& name)
{
    return (std::filesystem::temp_directory_path()
        / ("kestra-recording-" + std::to_string(getpid()) + "-" + name))
        .string();
}

ComPtr<IBaseFilter> fileWriter(const std::string& path)
{
    ComPtr<IBaseFilter> writer;
    EXPECT_EQ(CoCreateInstance(CLSID_FileWriter, nullptr, CLSCTX_ALL, IID_IBaseFilter,
                  reinterpret_cast<void**>(writer.GetAddressOf())),
        S_OK);
    ComPtr<IFileSinkFilter> sink;
    EXPECT_EQ(writer.As(&sink), S_OK);
    const std::wstring wide(path.begin(), path.end());
    EXPECT_EQ(sink->SetFileName(wide.c_str(), nullptr), S_OK);
    return writer;
}

// The filter's first unconnected pin of that direction.
ComPtr<IPin> freePin(IBaseFilter* filter, PIN_DIRECTION direction)
{
    ComPtr<IEnumPins> pins;
    filter->EnumPins(pins.GetAddressOf());
    ComPtr<IPin> pin;
    while (pins && pins->Next(1, pin.ReleaseAndGetAddressOf(), nullptr) == S_OK) {
        PIN_DIRECTION d;
        ComPtr<IPin> peer;
        if (SUCCEEDED(pin->QueryDirection(&d)) && d == direction
            && pin->ConnectedTo(peer.GetAddressOf()) == VFW_E_NOT_CONNECTED)
            return pin;
    }
    return nullptr;
}

// Passes PCM on unchanged and fails its n-th sample with failure.
class FailingTransform final : public CTransformFilter {
public:
    FailingTransform(int failAt, HRESULT failure)
        : CTransformFilter(L"Failing transform", nullptr, GUID {})
        , m_failAt(failAt)
        , m_failure(failure)
    { }

    HRESULT CheckInputType(const CMediaType* mtIn) override
    {
        return waveFormatOf(*mtIn) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) override
    {
        return *mtIn == *mtOut ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override
    {
        if (iPosition > 0)
            return VFW_S_NO_MORE_ITEMS;
        *pMediaType = m_pInput->CurrentMediaType();
        return S_OK;
    }
    HRESULT DecideBufferSize(IMemAllocator* pAllocator, ALLOCATOR_PROPERTIES* pprop) override
    {
        ALLOCATOR_PROPERTIES in {};
        RETURN_IF_FAILED(m_pInput->PeekAllocator()->GetProperties(&in));
        pprop->cBuffers = std::max<LONG>(pprop->cBuffers, 2);
        pprop->cbBuffer = std::max(pprop->cbBuffer, in.cbBuffer);
        ALLOCATOR_PROPERTIES actual {};
        return pAllocator->SetProperties(pprop, &actual);
    }
    HRESULT Transform(IMediaSample* pIn, IMediaSample* pOut) override
    {
        if (++m_count == m_failAt)
            return m_failure;
        BYTE* from = nullptr;
        BYTE* to = nullptr;
        RETURN_IF_FAILED(pIn->GetPointer(&from));
        RETURN_IF_FAILED(pOut->GetPointer(&to));
        std::memcpy(to, from, static_cast<size_t>(pIn->GetActualDataLength()));
        return pOut->SetActualDataLength(pIn->GetActualDataLength());
    }

private:
    const int m_failAt;
    const HRESULT m_failure;
    int m_count = 0; // receive lock
};

struct Event {
    LONG code;
    LONG_PTR param1;
};

// A graph with the tone monitor's capture source in it, and its events.
class RecordingGraphTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_ALL, IID_IGraphBuilder,
                      reinterpret_cast<void**>(graph_.GetAddressOf())),
            S_OK);
        ASSERT_EQ(CreateAudioCaptureFilter("tone.monitor", capture_.GetAddressOf()), S_OK);
        ASSERT_EQ(graph_->AddFilter(capture_.Get(), L"Audio Source"), S_OK);
        ASSERT_EQ(capture_->FindPin(L"Capture", capturePin_.GetAddressOf()), S_OK);
        ComPtr<IAMStreamConfig> config;
        ASSERT_EQ(capturePin_.As(&config), S_OK);
        CMediaType type = makeAudioType(kStereo);
        ASSERT_EQ(config->SetFormat(&type), S_OK);
        control_ = graph_.As<IMediaControl>();
        events_ = graph_.As<IMediaEventEx>();
        ASSERT_TRUE(control_ && events_);
    }

    void TearDown() override
    {
        if (control_)
            control_->Stop();
        for (const std::string& path : files_)
            std::filesystem::remove(path);
    }

    void add(IBaseFilter* filter, const wchar_t* name)
    {
        ASSERT_TRUE(SUCCEEDED(graph_->AddFilter(filter, name)));
    }

    void connect(IBaseFilter* from, IBaseFilter* to)
    {
        const ComPtr<IPin> out = freePin(from, PINDIR_OUTPUT);
        const ComPtr<IPin> in = freePin(to, PINDIR_INPUT);
        ASSERT_TRUE(out && in);
        ASSERT_EQ(graph_->ConnectDirect(out.Get(), in.Get(), nullptr), S_OK);
    }

    void connectCapture(IBaseFilter* to)
    {
        const ComPtr<IPin> in = freePin(to, PINDIR_INPUT);
        ASSERT_TRUE(in);
        ASSERT_EQ(graph_->ConnectDirect(capturePin_.Get(), in.Get(), nullptr), S_OK);
    }

    std::string file(const std::string& name)
    {
        files_.push_back(scratchPath(name));
        return files_.back();
    }

    // Collects events until one with code arrives or timeout passes; true when it came.
    bool waitFor(LONG code, std::chrono::milliseconds timeout)
    {
        const auto deadline = Clock::now() + timeout;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            LONG c = 0;
            LONG_PTR p1 = 0, p2 = 0;
            if (left.count() <= 0 || events_->GetEvent(&c, &p1, &p2, static_cast<LONG>(left.count())) != S_OK)
                return false;
            events_->FreeEventParams(c, p1, p2);
            seen_.push_back({ c, p1 });
            if (c == code)
                return true;
        }
    }

    std::vector<Event> eventsWith(LONG code)
    {
        waitFor(0, 0ms); // takes in what is queued
        std::vector<Event> found;
        for (const Event& e : seen_)
            if (e.code == code)
                found.push_back(e);
        return found;
    }

    ComPtr<IGraphBuilder> graph_;
    ComPtr<IMediaControl> control_;
    ComPtr<IMediaEventEx> events_;
    ComPtr<IBaseFilter> capture_;
    ComPtr<IPin> capturePin_;
    std::vector<Event> seen_;
    std::vector<std::string> files_;
};

// The recording topology: MP3 in a WAV file and Ogg Vorbis side by side,
// with preview, across a pause, ended by end of stream: both files are
// valid and last what was captured, and nothing is missing across the pause.
TEST_F(RecordingGraphTest, RecordsMp3AndOggAcrossAPauseAndEndsOnRequest)
{
    ASSERT_EQ(suggestSampleBytes(capturePin_.Get(), kLatencyBytes), S_OK);
    const std::string mp3Path = file("tone.wav");
    const std::string oggPath = file("tone.ogg");
    ComPtr<IBaseFilter> tee;
    ASSERT_EQ(CoCreateInstance(CLSID_InfTee, nullptr, CLSCTX_ALL, IID_IBaseFilter,
                  reinterpret_cast<void**>(tee.GetAddressOf())),
        S_OK);
    ComPtr<IBaseFilter> mp3(new CMP3EncFilter);
    ComPtr<IBaseFilter> wav(new CWavDestFilter);
    ComPtr<IBaseFilter> mp3Writer = fileWriter(mp3Path);
    ComPtr<IBaseFilter> vorbis(new CVorbisEnc(nullptr));
    ComPtr<IBaseFilter> mux(new COggMux(nullptr));
    ComPtr<IBaseFilter> oggWriter = fileWriter(oggPath);
    ComPtr<IBaseFilter> renderer;
    ASSERT_EQ(CreateAudioRenderer(renderer.GetAddressOf()), S_OK);
    ComPtr<CollectingSink> captured(new CollectingSink);
    ASSERT_NO_FATAL_FAILURE(add(tee.Get(), L"Tee"));
    ASSERT_NO_FATAL_FAILURE(add(mp3.Get(), L"MP3 encoder"));
    ASSERT_NO_FATAL_FAILURE(add(wav.Get(), L"WAV writer"));
    ASSERT_NO_FATAL_FAILURE(add(mp3Writer.Get(), L"File Writer"));
    ASSERT_NO_FATAL_FAILURE(add(vorbis.Get(), L"Vorbis encoder"));
    ASSERT_NO_FATAL_FAILURE(add(mux.Get(), L"Ogg multiplexer"));
    ASSERT_NO_FATAL_FAILURE(add(oggWriter.Get(), L"File Writer"));
    ASSERT_NO_FATAL_FAILURE(add(renderer.Get(), L"Preview"));
    ASSERT_NO_FATAL_FAILURE(add(captured.Get(), L"Captured"));
    ASSERT_NO_FATAL_FAILURE(connectCapture(tee.Get()));
    ASSERT_NO_FATAL_FAILURE(connect(tee.Get(), mp3.Get()));
    ASSERT_NO_FATAL_FAILURE(connect(mp3.Get(), wav.Get()));
    ASSERT_NO_FATAL_FAILURE(connect(wav.Get(), mp3Writer.Get()));
    ASSERT_NO_FATAL_FAILURE(connect(tee.Get(), vorbis.Get()));
    ASSERT_NO_FATAL_FAILURE(connect(vorbis.Get(), mux.Get()));
    ASSERT_NO_FATAL_FAILURE(connect(mux.Get(), oggWriter.Get()));
    ASSERT_NO_FATAL_FAILURE(connect(tee.Get(), renderer.Get()));
    ASSERT_NO_FATAL_FAILURE(connect(tee.Get(), captured.Get()));

    ASSERT_TRUE(SUCCEEDED(control_->Run()));
    // The null sink hands its monitor the tone once its current block ends.
    ASSERT_TRUE(captured->waitForBytes(1, 5s));
    const auto firstAudio = Clock::now();
    std::this_thread::sleep_for(1200ms);
    ASSERT_TRUE(SUCCEEDED(control_->Pause()));
    const auto paused = Clock::now();
    std::this_thread::sleep_for(500ms);
    ASSERT_TRUE(SUCCEEDED(control_->Run()));
    const auto resumed = Clock::now();
    std::this_thread::sleep_for(1200ms);
    ComPtr<IAMStreamControl> streamControl;
    ASSERT_EQ(capturePin_.As(&streamControl), S_OK);
    ASSERT_EQ(streamControl->StopAt(nullptr, FALSE, 0), S_OK);
    const double running
        = std::chrono::duration<double>((paused - firstAudio) + (Clock::now() - resumed)).count();
    ASSERT_TRUE(waitFor(EC_COMPLETE, 10s)) << "no EC_COMPLETE after the end of stream";
    AM_STREAM_INFO info {};
    ASSERT_EQ(streamControl->GetInfo(&info), S_OK);
    EXPECT_EQ(info.dwFlags, AM_STREAM_INFO_DISCARDING);
    const std::vector<ReceivedSample> samples = captured->samples();
    ASSERT_TRUE(SUCCEEDED(control_->Stop()));
    EXPECT_TRUE(eventsWith(EC_ERRORABORT).empty());
    // Stop found nothing more to deliver.
    EXPECT_EQ(captured->samples().size(), samples.size());

    // What the capture delivered: contiguous, with nothing lost.
    ASSERT_FALSE(samples.empty());
    size_t bytes = 0;
    REFERENCE_TIME expected = 0;
    for (const ReceivedSample& s : samples) {
        EXPECT_EQ(s.start, expected);
        EXPECT_FALSE(s.discontinuity);
        expected = s.stop;
        bytes += s.bytes;
    }
    const double seconds = static_cast<double>(bytes) / kStereo.nAvgBytesPerSec;
    // The server starts and stops recording within a latency period of the
    // calls; on a loaded machine the calls themselves may lag as much again.
    EXPECT_NEAR(seconds, running, 3 * kLatency);

    // mp3val checks the MPEG frames inside the RIFF file; that they sit in a
    // RIFF file without tags is all it may warn about.
    int status = -1;
    const std::string mp3val = shell("mp3val '" + mp3Path + "'", &status);
    EXPECT_EQ(status, 0) << mp3val;
    EXPECT_NE(mp3val.find("MPEG frames (MPEG 1 Layer III)"), std::string::npos) << mp3val;
    EXPECT_EQ(mp3val.find("ERROR"), std::string::npos) << mp3val;
    std::istringstream lines(mp3val);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("WARNING")) {
            EXPECT_TRUE(line.ends_with("This is a RIFF file, not MPEG stream")
                || line.ends_with("No supported tags in the file"))
                << line;
        }
    }
    const std::string oggz = shell("oggz-validate '" + oggPath + "'", &status);
    EXPECT_EQ(status, 0) << oggz;
    EXPECT_NEAR(probedSeconds(mp3Path), seconds, kLatency);
    EXPECT_NEAR(probedSeconds(oggPath), seconds, kLatency);
}

// The tee behind capture with buffers suggested before and after connecting:
// the graph runs (nothing sets properties on an allocator another pin has
// committed), and every branch gets samples of the suggested size.
TEST_F(RecordingGraphTest, BufferSuggestionsTakeEffectWhenThePinsConnect)
{
    ComPtr<IBaseFilter> tee;
    ASSERT_EQ(CoCreateInstance(CLSID_InfTee, nullptr, CLSCTX_ALL, IID_IBaseFilter,
                  reinterpret_cast<void**>(tee.GetAddressOf())),
        S_OK);
    ComPtr<CollectingSink> first(new CollectingSink), second(new CollectingSink);
    ASSERT_NO_FATAL_FAILURE(add(tee.Get(), L"Tee"));
    ASSERT_NO_FATAL_FAILURE(add(first.Get(), L"First"));
    ASSERT_NO_FATAL_FAILURE(add(second.Get(), L"Second"));
    ASSERT_EQ(suggestSampleBytes(capturePin_.Get(), 8820), S_OK); // 50 ms, before connecting
    ASSERT_NO_FATAL_FAILURE(connectCapture(tee.Get()));
    ASSERT_NO_FATAL_FAILURE(connect(tee.Get(), first.Get()));
    ASSERT_NO_FATAL_FAILURE(connect(tee.Get(), second.Get()));

    for (const LONG sampleBytes : { 8820, 4400 }) {
        SCOPED_TRACE(sampleBytes);
        if (sampleBytes != 8820) {
            // Connected: the pin connects again to take it.
            ASSERT_EQ(suggestSampleBytes(capturePin_.Get(), sampleBytes), S_OK);
        }
        ALLOCATOR_PROPERTIES granted {};
        ASSERT_EQ(capturePin_.As<IAMBufferNegotiation>()->GetAllocatorProperties(&granted), S_OK);
        EXPECT_EQ(granted.cbBuffer, sampleBytes);
        const size_t before = first->samples().size();
        ASSERT_EQ(control_->Run(), S_OK);
        ASSERT_TRUE(second->waitForBytes(second->data().size() + 10 * sampleBytes, 5s));
        ASSERT_EQ(control_->Stop(), S_OK);
        const std::vector<ReceivedSample> samples = first->samples();
        ASSERT_GT(samples.size(), before + 1);
        for (size_t i = before; i < samples.size(); ++i)
            EXPECT_EQ(samples[i].bytes, static_cast<size_t>(sampleBytes));
    }
    EXPECT_TRUE(eventsWith(EC_ERRORABORT).empty());
}

struct FailureCase {
    const char* name;
    bool behindTee; // capture → tee → {failing → sink, other sink}; else capture → failing → sink
};

class StreamingFailureTest : public RecordingGraphTest, public testing::WithParamInterface<FailureCase> { };

// A filter failing on its third sample: the graph hears of it once, with
// the filter's HRESULT; a sibling branch keeps receiving; Stop returns.
TEST_P(StreamingFailureTest, IsReportedOnceAndStopsOnlyItsBranch)
{
    const FailureCase& c = GetParam();
    constexpr HRESULT kFailure = HRESULT_FROM_WIN32(112); // the disk is full
    constexpr int kFailAt = 3;
    ASSERT_EQ(suggestSampleBytes(capturePin_.Get(), 4410), S_OK); // 25 ms
    ComPtr<FailingTransform> failing(new FailingTransform(kFailAt, kFailure));
    ComPtr<CollectingSink> behind(new CollectingSink), sibling(new CollectingSink);
    ComPtr<IBaseFilter> tee;
    ASSERT_NO_FATAL_FAILURE(add(failing.Get(), L"Failing"));
    ASSERT_NO_FATAL_FAILURE(add(behind.Get(), L"Behind"));
    if (c.behindTee) {
        ASSERT_EQ(CoCreateInstance(CLSID_InfTee, nullptr, CLSCTX_ALL, IID_IBaseFilter,
                      reinterpret_cast<void**>(tee.GetAddressOf())),
            S_OK);
        ASSERT_NO_FATAL_FAILURE(add(tee.Get(), L"Tee"));
        ASSERT_NO_FATAL_FAILURE(add(sibling.Get(), L"Sibling"));
        ASSERT_NO_FATAL_FAILURE(connectCapture(tee.Get()));
        ASSERT_NO_FATAL_FAILURE(connect(tee.Get(), failing.Get()));
        ASSERT_NO_FATAL_FAILURE(connect(tee.Get(), sibling.Get()));
    } else {
        ASSERT_NO_FATAL_FAILURE(connectCapture(failing.Get()));
    }
    ASSERT_NO_FATAL_FAILURE(connect(failing.Get(), behind.Get()));

    ASSERT_EQ(control_->Run(), S_OK);
    ASSERT_TRUE(waitFor(EC_ERRORABORT, 5s));
    if (c.behindTee) {
        // The sibling goes on: another half second arrives after the failure.
        ASSERT_TRUE(sibling->waitForBytes(sibling->data().size() + kStereo.nAvgBytesPerSec / 2, 5s));
    } else {
        std::this_thread::sleep_for(500ms);
    }
    const auto stopping = Clock::now();
    ASSERT_EQ(control_->Stop(), S_OK);
    EXPECT_LT(Clock::now() - stopping, 2s);

    const std::vector<Event> aborts = eventsWith(EC_ERRORABORT);
    ASSERT_EQ(aborts.size(), 1u);
    EXPECT_EQ(aborts[0].param1, kFailure);
    // Nothing passed the failing filter after its failure.
    EXPECT_EQ(behind->samples().size(), static_cast<size_t>(kFailAt - 1));
}

INSTANTIATE_TEST_SUITE_P(Topologies, StreamingFailureTest,
    testing::Values(FailureCase { "BehindCapture", false }, FailureCase { "BehindTheTee", true }),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

} // namespace
