// Seeking an Ogg file while it plays on the sound server, as the player does
// for a selection or a dragged position: the graph RenderFile builds (file
// source → Ogg splitter → Vorbis decoder → audio renderer), with a probe in
// front of the renderer that records what reaches it, seeked 50 times at
// random points. No seek may hang, and after each one the renderer gets the
// audio of the new position and nothing from before it.
#include "filters/OggPlaybackFilters.h"
#include "filters/TimeScale.h"
#include "filters/VorbisDec.h"
#include "platform/audio/AudioServices.h"
#include "platform/dshow/ClassRegistry.h"
#include "platform/dshow/MediaGuids.h"
#include "platform/dshow/TransformFilter.h"
#include "platform/dshow/WaveFormat.h"
#include "platform/dshow/filters/FileSystem.h"
#include "tests/filters/OggTestSupport.h"
#include "tests/filters/VorbisChain.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <random>
#include <unistd.h>

namespace {

constexpr int kRate = 22050;
constexpr int kSeconds = 20;

// Passes 16-bit PCM (what the renderer takes from the decoder) through unchanged and keeps, for every sample, its start
// time and first frames, with the number of flushes and of segments it
// came after.
class Probe : public CTransformFilter {
public:
    struct Seen {
        int flushes;
        int segments;
        REFERENCE_TIME segmentStart;
        REFERENCE_TIME start;
        std::vector<float> head;
    };

    HRESULT BeginFlush() override
    {
        {
            std::lock_guard lock(m_seenLock);
            ++m_flushes;
        }
        return CTransformFilter::BeginFlush();
    }
    HRESULT NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override
    {
        {
            std::lock_guard lock(m_seenLock);
            ++m_segments;
            m_segmentStart = tStart;
        }
        return CTransformFilter::NewSegment(tStart, tStop, dRate);
    }

    Probe()
        : CTransformFilter(L"probe", nullptr, GUID_NULL)
    { }

    HRESULT CheckInputType(const CMediaType* in) override
    {
        return *in->Subtype() == MEDIASUBTYPE_PCM && in->FormatLength() >= sizeof(WAVEFORMATEX)
                && reinterpret_cast<const WAVEFORMATEX*>(in->Format())->wBitsPerSample == 16
            ? S_OK
            : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override
    {
        return *in == *out ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT GetMediaType(int position, CMediaType* type) override
    {
        if (position < 0)
            return E_INVALIDARG;
        if (position > 0)
            return VFW_S_NO_MORE_ITEMS;
        return type->Set(m_pInput->CurrentMediaType());
    }
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override
    {
        request->cBuffers = std::max<LONG>(request->cBuffers, 2);
        request->cbBuffer = std::max<LONG>(request->cbBuffer, 4096 * 8);
        request->cbAlign = std::max<LONG>(request->cbAlign, 1);
        ALLOCATOR_PROPERTIES actual {};
        return allocator->SetProperties(request, &actual);
    }
    HRESULT Transform(IMediaSample* in, IMediaSample* out) override
    {
        BYTE* from = nullptr;
        BYTE* to = nullptr;
        RETURN_IF_FAILED(in->GetPointer(&from));
        RETURN_IF_FAILED(out->GetPointer(&to));
        const LONG length = in->GetActualDataLength();
        if (length > out->GetSize())
            return VFW_E_BUFFER_OVERFLOW;
        std::memcpy(to, from, static_cast<size_t>(length));
        out->SetActualDataLength(length);
        REFERENCE_TIME start = 0, stop = 0;
        in->GetTime(&start, &stop);
        const auto channels = reinterpret_cast<const WAVEFORMATEX*>(m_pInput->CurrentMediaType().Format())->nChannels;
        std::vector<float> head(std::min<size_t>(64, static_cast<size_t>(length) / 2 / channels));
        for (size_t i = 0; i < head.size(); ++i) {
            int16_t value = 0;
            std::memcpy(&value, from + i * channels * 2, 2);
            head[i] = value / 32767.0f;
        }
        std::lock_guard lock(m_seenLock);
        m_seen.push_back({ m_flushes, m_segments, m_segmentStart, start, std::move(head) });
        return S_OK;
    }

    std::vector<Seen> TakeSeen()
    {
        std::lock_guard lock(m_seenLock);
        return std::exchange(m_seen, {});
    }

private:
    std::mutex m_seenLock;
    std::vector<Seen> m_seen; // with m_seenLock
    int m_flushes = 0; // with m_seenLock
    int m_segments = 0; // with m_seenLock
    REFERENCE_TIME m_segmentStart = 0; // with m_seenLock
};

ComPtr<IPin> FirstPin(IBaseFilter* filter, PIN_DIRECTION wanted)
{
    ComPtr<IEnumPins> pins;
    filter->EnumPins(pins.GetAddressOf());
    ComPtr<IPin> pin;
    while (pins->Next(1, pin.ReleaseAndGetAddressOf(), nullptr) == S_OK) {
        PIN_DIRECTION direction;
        pin->QueryDirection(&direction);
        if (direction == wanted)
            return pin;
    }
    return nullptr;
}

} // namespace

TEST(OggSeekPlayback, FiftySeeksWhilePlayingOnTheSoundServer)
{
    kestra::audio::RegisterAudioServices();
    RegisterOggPlaybackFilters();
    // Noise over a tone: every place of the file sounds different.
    std::mt19937 random(11);
    std::uniform_real_distribution<float> noise(-0.25f, 0.25f);
    std::vector<float> pcm = TestTone(2, kRate, kSeconds * kRate);
    for (float& sample : pcm)
        sample = 0.5f * sample + noise(random);
    const auto bytes = RecordOgg({ .channels = 2, .rate = kRate, .quality = 0.2f }, ToPcm16(pcm));
    const auto reference = DecodeVorbisStreams(bytes).at(0).pcm.at(0);
    const auto path = std::filesystem::temp_directory_path() / ("kestra-seekplay-" + std::to_string(::getpid()) + ".ogg");
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    struct Remove {
        std::filesystem::path path;
        ~Remove() { std::filesystem::remove(path); }
    } remove { path };

    ComPtr<IGraphBuilder> graph;
    ASSERT_EQ(CoCreateInstance(
                  CLSID_FilterGraph, nullptr, CLSCTX_ALL, IID_IGraphBuilder, reinterpret_cast<void**>(graph.GetAddressOf())),
        S_OK);
    ASSERT_EQ(graph->RenderFile(WidePath(path.string()).c_str(), nullptr), S_OK);
    // The probe goes between the decoder and the renderer RenderFile chose.
    ComPtr<IBaseFilter> decoder;
    ASSERT_EQ(graph->FindFilterByName(L"Vorbis Decoder", decoder.GetAddressOf()), S_OK);
    const ComPtr<IPin> decoded = FirstPin(decoder.Get(), PINDIR_OUTPUT);
    ComPtr<IPin> rendererIn;
    ASSERT_EQ(decoded->ConnectedTo(rendererIn.GetAddressOf()), S_OK);
    ASSERT_EQ(graph->Disconnect(decoded.Get()), S_OK);
    ASSERT_EQ(graph->Disconnect(rendererIn.Get()), S_OK);
    const auto probe = MakeCom<Probe>();
    ASSERT_EQ(graph->AddFilter(probe.Get(), L"Probe"), S_OK);
    ASSERT_EQ(graph->ConnectDirect(decoded.Get(), probe->GetPin(0), nullptr), S_OK);
    ASSERT_EQ(graph->ConnectDirect(probe->GetPin(1), rendererIn.Get(), nullptr), S_OK);

    ComPtr<IMediaSeeking> seeking;
    ComPtr<IMediaControl> control;
    ASSERT_EQ(graph->QueryInterface(IID_PPV_ARGS(seeking.GetAddressOf())), S_OK);
    ASSERT_EQ(graph->QueryInterface(IID_PPV_ARGS(control.GetAddressOf())), S_OK);
    DWORD capabilities = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanGetDuration;
    EXPECT_EQ(seeking->CheckCapabilities(&capabilities), S_OK);
    LONGLONG duration = 0;
    ASSERT_EQ(seeking->GetDuration(&duration), S_OK);
    EXPECT_EQ(duration, FramesToTime(kSeconds * kRate, kRate));
    ASSERT_EQ(control->Run(), S_OK);

    const REFERENCE_TIME packet = FramesToTime(1024, kRate); // half the long block: one packet
    std::uniform_int_distribution<LONGLONG> pick(0, duration - 2 * UNITS);
    std::uniform_int_distribution<int> pause(20, 200);
    for (int seek = 1; seek <= 50; ++seek) {
        const LONGLONG target = pick(random);
        SCOPED_TRACE(testing::Message() << "seek " << seek << " to " << target);
        // A seek that does not come back within 10 s has hung.
        auto done = std::async(std::launch::async, [&] {
            LONGLONG current = target;
            return seeking->SetPositions(&current, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
        });
        if (done.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            ADD_FAILURE() << "the seek hangs";
            std::_Exit(1);
        }
        ASSERT_EQ(done.get(), S_OK);
        std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));

        // What reached the renderer after this seek's flush: the new
        // segment's audio only, from within a packet of the target.
        const auto seen = probe->TakeSeen();
        bool first = true;
        for (const Probe::Seen& s : seen) {
            if (s.flushes != seek)
                continue;
            ASSERT_EQ(s.segments, seek + 1) << "a sample of the segment before the seek";
            EXPECT_EQ(s.segmentStart, target);
            if (first) {
                EXPECT_GE(s.start, -packet);
                EXPECT_LE(s.start, packet);
            }
            first = false;
            const int64_t frame = TimeToFrames(target + s.start, kRate);
            ASSERT_GE(frame, 0);
            for (size_t i = 0; i < s.head.size() && frame + static_cast<int64_t>(i) < static_cast<int64_t>(reference.size()); ++i)
                ASSERT_NEAR(s.head[i], reference[static_cast<size_t>(frame) + i], 1e-4) << "sample at " << s.start;
        }
        EXPECT_FALSE(first) << "no audio after the seek";
        LONGLONG position = 0;
        ASSERT_EQ(seeking->GetCurrentPosition(&position), S_OK);
        EXPECT_GE(position, target - packet);
        EXPECT_LE(position, target + 5 * UNITS);
    }
    ASSERT_EQ(control->Stop(), S_OK);
}
