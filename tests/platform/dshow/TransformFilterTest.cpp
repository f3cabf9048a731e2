// A test source, a CTransformFilter subclass and a rendering sink, connected
// pin to pin without a graph manager, moving real bytes.
#include "TestFilters.h"

#include "platform/dshow/Allocator.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace kestra_test;

namespace {

// Builds a deterministic byte pattern where byte i is (i * 7 + seed * 13) masked to 8 bits. For
// seed 1, bytes 0 and 1 are 13 and 20, so samples pushed with different seeds differ from one
// another.
std::vector<BYTE> Pattern(size_t size, int seed)
{
    std::vector<BYTE> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<BYTE>((i * 7 + seed * 13) & 0xFF);
    return bytes;
}

// Takes its argument by value and returns the bitwise complement of each byte. This is the output
// InvertTransform is expected to produce, computed here independently of the filter.
std::vector<BYTE> Inverted(std::vector<BYTE> bytes)
{
    for (BYTE& b : bytes)
        b = static_cast<BYTE>(~b);
    return bytes;
}

// The three filters and their ComPtrs are built by the member initializers before SetUp runs,
// while the graph is only created in SetUp. Each filter joins that one EventGraph, so every EC_
// event raised by any of them is recorded in `graph`.
class TransformChain : public ::testing::Test {
protected:
    void SetUp() override
    {
        graph = MakeCom<EventGraph>();
        source->JoinFilterGraph(graph, L"source");
        transform->JoinFilterGraph(graph, L"transform");
        sink->JoinFilterGraph(graph, L"sink");
    }

    // Stops first, because a pin refuses to change its connection while its filter is not stopped
    // (see ConnectionChangesRequireStoppedFilters). Then both links are disconnected and each
    // filter leaves the graph, so no filter still points at it when the fixture's members are
    // released.
    void TearDown() override
    {
        StopAll();
        DisconnectPins(&source->Pin(), transform->Input());
        DisconnectPins(transform->Output(), &sink->Pin());
        for (CBaseFilter* f : { static_cast<CBaseFilter*>(source.Get()),
                 static_cast<CBaseFilter*>(transform.Get()), static_cast<CBaseFilter*>(sink.Get()) })
            f->JoinFilterGraph(nullptr, nullptr);
    }

    // The upstream link must come first: the transform's output proposes no type until its input
    // is connected. With a null type, the source's first offer, PcmType(44100), is the one agreed.
    void ConnectAll()
    {
        ASSERT_EQ(source->Pin().Connect(transform->Input(), nullptr), S_OK);
        ASSERT_EQ(transform->Output()->Connect(&sink->Pin(), nullptr), S_OK);
    }

    // The graph manager's order: downstream first.
    void RunAll()
    {
        ASSERT_EQ(sink->Run(0), S_OK);
        ASSERT_EQ(transform->Run(0), S_OK);
        ASSERT_EQ(source->Run(0), S_OK);
    }

    // Return values are ignored because tests that already stopped their filters still reach this
    // again through TearDown, so a second stop must be harmless.
    void StopAll()
    {
        sink->Stop();
        transform->Stop();
        source->Stop();
    }

    ComPtr<EventGraph> graph;
    ComPtr<TestSource> source
        = MakeCom<TestSource>(std::vector<CMediaType> { PcmType(44100), PcmType(48000) });
    ComPtr<InvertTransform> transform = MakeCom<InvertTransform>();
    ComPtr<TestSink> sink = MakeCom<TestSink>(std::vector<CMediaType> { PcmType(44100), PcmType(48000) });
};

TEST_F(TransformChain, MovesEveryByteWithItsTimesAndCompletesOnce)
{
    ConnectAll();
    EXPECT_TRUE(transform->Input()->CurrentMediaType() == PcmType(44100));
    EXPECT_TRUE(sink->Pin().CurrentMediaType() == PcmType(44100));
    ALLOCATOR_PROPERTIES props {};
    // The transform asks for requestedBuffers, which defaults to 2. The size check expects buffers
    // no smaller than the source's 4096 bytes.
    ASSERT_EQ(transform->Output()->PeekAllocator()->GetProperties(&props), S_OK);
    EXPECT_GE(props.cBuffers, 2);
    EXPECT_GE(props.cbBuffer, 4096);

    RunAll();
    EXPECT_EQ(transform->starts, 1);
    // The segment must pass through the transform's input to the sink before any sample arrives.
    // Its stop time of 5 seconds is checked on both pins.
    ASSERT_EQ(source->Pin().DeliverNewSegment(0, 5 * UNITS, 1.0), S_OK);
    EXPECT_EQ(sink->Pin().CurrentStopTime(), 5 * UNITS);
    EXPECT_EQ(transform->Input()->CurrentStopTime(), 5 * UNITS);
    std::vector<BYTE> expected;
    std::thread producer([&] {
        for (int i = 0; i < 200; ++i) {
            // Sizes run from 1 to 4096 bytes, so none is empty and none exceeds the source's
            // 4096-byte buffers. For example, i = 5 gives 4985 % 4096 = 889, so 890 bytes. Stamps
            // of [i*1000, i*1000+1000) leave no gaps between samples.
            const std::vector<BYTE> bytes = Pattern(1 + (i * 997) % 4096, i);
            ASSERT_EQ(source->Push(bytes, i * 1000, i * 1000 + 1000), S_OK);
            const std::vector<BYTE> out = Inverted(bytes);
            expected.insert(expected.end(), out.begin(), out.end());
        }
        EXPECT_EQ(source->Pin().DeliverEndOfStream(), S_OK);
    });
    // Joining before the checks makes `expected` complete and no longer written by the producer
    // thread.
    producer.join();

    ASSERT_TRUE(graph->WaitFor(EC_COMPLETE, 2000));
    EXPECT_EQ(sink->Bytes(), expected);
    const auto samples = sink->Samples();
    ASSERT_EQ(samples.size(), 200u);
    for (int i = 0; i < 200; ++i) {
        EXPECT_EQ(samples[i].timeResult, S_OK);
        EXPECT_EQ(samples[i].start, i * 1000);
        EXPECT_EQ(samples[i].stop, i * 1000 + 1000);
    }
    StopAll();
    EXPECT_EQ(transform->stops, 1);
    const auto events = graph->Events();
    ASSERT_EQ(graph->Count(EC_COMPLETE), 1u);
    // The sink raises EC_COMPLETE with S_OK in param1 and its own IBaseFilter pointer, carried as
    // an integer, in param2. The cast to IBaseFilter* is needed so the two pointers compare equal.
    for (const Event& e : events) {
        if (e.code == EC_COMPLETE) {
            EXPECT_EQ(e.param1, S_OK);
            EXPECT_EQ(e.param2, reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(sink.Get())));
        }
    }
}

TEST_F(TransformChain, AgreedAllocatorMeetsTheInputPinsRequirements)
{
    // The fields are ALLOCATOR_PROPERTIES in order: 6 buffers, 8192 bytes, alignment 16, prefix 0.
    // The transform asks for only 2 buffers, so at least 6 proves that the sink's requirements
    // were applied. The alignment must match exactly.
    sink->requirements = { 6, 8192, 16, 0 };
    ConnectAll();
    // The sink's own allocator was offered, sized by the transform and announced back.
    IMemAllocator* agreed = transform->Output()->PeekAllocator();
    ASSERT_NE(agreed, nullptr);
    EXPECT_EQ(agreed, sink->Pin().PeekAllocator());
    ALLOCATOR_PROPERTIES props {};
    ASSERT_EQ(agreed->GetProperties(&props), S_OK);
    EXPECT_GE(props.cBuffers, 6);
    EXPECT_GE(props.cbBuffer, 8192);
    EXPECT_EQ(props.cbAlign, 16);
    // Upstream, the transform's input took the source's requirements.
    ASSERT_EQ(transform->Input()->PeekAllocator()->GetProperties(&props), S_OK);
    // These are TestSource's defaults: 4 buffers of 4096 bytes.
    EXPECT_GE(props.cBuffers, 4);
    EXPECT_GE(props.cbBuffer, 4096);
}

TEST_F(TransformChain, EndOfStreamWhilePausedCompletesWhenRunning)
{
    ConnectAll();
    // Pauses in the same downstream-first order as RunAll. The end of stream delivered while
    // paused must be held and raise EC_COMPLETE only once the sink runs.
    for (CBaseFilter* f : { static_cast<CBaseFilter*>(sink.Get()), static_cast<CBaseFilter*>(transform.Get()),
             static_cast<CBaseFilter*>(source.Get()) })
        ASSERT_EQ(f->Pause(), S_OK);
    ASSERT_EQ(source->Push(Pattern(100, 1), 0, 10), S_OK);
    ASSERT_EQ(source->Pin().DeliverEndOfStream(), S_OK);
    EXPECT_EQ(graph->Count(EC_COMPLETE), 0u);
    RunAll();
    EXPECT_EQ(graph->Count(EC_COMPLETE), 1u);
    // Pausing and running again does not complete a second time.
    ASSERT_EQ(sink->Pause(), S_OK);
    ASSERT_EQ(sink->Run(0), S_OK);
    EXPECT_EQ(graph->Count(EC_COMPLETE), 1u);
}

TEST_F(TransformChain, ProposesOutputTypesOnlyOnceTheInputIsConnected)
{
    ComPtr<IEnumMediaTypes> types;
    ASSERT_EQ(transform->Output()->EnumMediaTypes(types.GetAddressOf()), S_OK);
    AM_MEDIA_TYPE* type = nullptr;
    ULONG fetched = 0;
    // Before the input is connected, the output's enumerator yields nothing. Connecting with a
    // null type therefore finds no candidate, and both pins stay unconnected.
    EXPECT_EQ(types->Next(1, &type, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 0u);
    EXPECT_EQ(transform->Output()->Connect(&sink->Pin(), nullptr), VFW_E_NO_ACCEPTABLE_TYPES);
    EXPECT_FALSE(transform->Output()->IsConnected());
    EXPECT_FALSE(sink->Pin().IsConnected());

    ASSERT_EQ(source->Pin().Connect(transform->Input(), nullptr), S_OK);
    // The enumerator is reused after the input connects, so it must be reset before it reports the
    // new single type. That type equals the input's 44100 Hz PCM.
    ASSERT_EQ(types->Reset(), S_OK);
    ASSERT_EQ(types->Next(1, &type, &fetched), S_OK);
    EXPECT_TRUE(CMediaType(*type) == PcmType(44100));
    DeleteMediaType(type);
    EXPECT_EQ(types->Next(1, &type, &fetched), S_FALSE);
}

TEST_F(TransformChain, ConnectionFailuresLeaveBothPinsUnconnected)
{
    ASSERT_EQ(source->Pin().Connect(transform->Input(), nullptr), S_OK);
    const CMediaType rate48 = PcmType(48000);
    const CMediaType video = VideoType();
    CMediaType partialVideo(&MEDIATYPE_Video);
    partialVideo.bFixedSizeSamples = FALSE;

    // Each case must fail with its specific code and leave the transform output and the sink
    // unconnected. Rate48 is a full type that differs from the input's 44100 Hz, so the output
    // cannot produce it. PartialVideo sets only the major type. The already-connected case uses
    // the source pin, which is linked to the transform's input.
    struct Case {
        const char* what;
        CBasePin* out;
        CBasePin* in;
        const AM_MEDIA_TYPE* type;
        HRESULT expected;
    } cases[] = {
        { "type the output cannot produce", transform->Output(), &sink->Pin(), &rate48,
            VFW_E_TYPE_NOT_ACCEPTED },
        { "type of another major type", transform->Output(), &sink->Pin(), &video, VFW_E_TYPE_NOT_ACCEPTED },
        { "partial type nobody offers", transform->Output(), &sink->Pin(), &partialVideo,
            VFW_E_NO_ACCEPTABLE_TYPES },
        { "output to output", transform->Output(), &source->Pin(), nullptr, VFW_E_INVALID_DIRECTION },
        { "already connected output", &source->Pin(), &sink->Pin(), nullptr, VFW_E_ALREADY_CONNECTED },
        { "null peer", transform->Output(), nullptr, nullptr, E_POINTER },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.out->Connect(c.in, c.type), c.expected) << c.what;
        EXPECT_FALSE(transform->Output()->IsConnected()) << c.what;
        EXPECT_FALSE(sink->Pin().IsConnected()) << c.what;
        ComPtr<IPin> peer;
        // ConnectedTo must report VFW_E_NOT_CONNECTED and leave the out pointer null after each
        // failure.
        EXPECT_EQ(transform->Output()->ConnectedTo(peer.GetAddressOf()), VFW_E_NOT_CONNECTED) << c.what;
        EXPECT_EQ(peer.Get(), nullptr);
    }

    // A sink that takes only video: nothing matches.
    ComPtr<TestSink> videoSink = MakeCom<TestSink>(std::vector<CMediaType> { VideoType() });
    EXPECT_EQ(transform->Output()->Connect(&videoSink->Pin(), nullptr), VFW_E_NO_ACCEPTABLE_TYPES);
    EXPECT_FALSE(videoSink->Pin().IsConnected());

    // An allocator that cannot be agreed: the specific failure comes back.
    transform->bufferFailure = VFW_E_BUFFER_NOTSET;
    EXPECT_EQ(transform->Output()->Connect(&sink->Pin(), nullptr), VFW_E_BUFFER_NOTSET);
    EXPECT_FALSE(transform->Output()->IsConnected());
    EXPECT_FALSE(sink->Pin().IsConnected());
    EXPECT_EQ(transform->Output()->PeekAllocator(), nullptr);
    transform->bufferFailure = S_OK;

    // A type with only the major type set matches the output's PCM proposal. Connecting with it
    // succeeds, which shows that none of the earlier failures left state behind.
    CMediaType partialAudio(&MEDIATYPE_Audio);
    EXPECT_EQ(transform->Output()->Connect(&sink->Pin(), &partialAudio), S_OK);
}

TEST_F(TransformChain, ConnectionChangesRequireStoppedFilters)
{
    ASSERT_EQ(source->Pin().Connect(transform->Input(), nullptr), S_OK);
    // Pausing either end is enough to block a connection change. Later the paused transform also
    // refuses Disconnect and keeps its link.
    ASSERT_EQ(sink->Pause(), S_OK);
    EXPECT_EQ(transform->Output()->Connect(&sink->Pin(), nullptr), VFW_E_NOT_STOPPED);
    EXPECT_FALSE(transform->Output()->IsConnected());
    ASSERT_EQ(sink->Stop(), S_OK);
    ASSERT_EQ(transform->Output()->Connect(&sink->Pin(), nullptr), S_OK);
    ASSERT_EQ(transform->Pause(), S_OK);
    EXPECT_EQ(transform->Output()->Disconnect(), VFW_E_NOT_STOPPED);
    EXPECT_TRUE(transform->Output()->IsConnected());
}

TEST_F(TransformChain, ReconnectsWithAnotherTypeAndNewBuffers)
{
    ConnectAll();
    DisconnectPins(transform->Output(), &sink->Pin());
    DisconnectPins(&source->Pin(), transform->Input());
    // A second disconnect of an already-free pin reports S_FALSE rather than an error.
    EXPECT_EQ(transform->Output()->Disconnect(), S_FALSE);

    // The size is changed before reconnecting, so the new allocator negotiation picks up
    // 16384-byte buffers. The downstream type then follows the input's 48000 Hz.
    source->bufferSize = 16384;
    const CMediaType rate48 = PcmType(48000);
    ASSERT_EQ(source->Pin().Connect(transform->Input(), &rate48), S_OK);
    ASSERT_EQ(transform->Output()->Connect(&sink->Pin(), nullptr), S_OK);
    EXPECT_TRUE(sink->Pin().CurrentMediaType() == rate48);
    AM_MEDIA_TYPE connection {};
    ASSERT_EQ(sink->Pin().ConnectionMediaType(&connection), S_OK);
    EXPECT_TRUE(CMediaType(connection) == rate48);
    FreeMediaType(connection);
    ALLOCATOR_PROPERTIES props {};
    ASSERT_EQ(transform->Output()->PeekAllocator()->GetProperties(&props), S_OK);
    EXPECT_GE(props.cbBuffer, 16384);

    RunAll();
    ASSERT_EQ(source->Push(Pattern(16384, 3), 0, 1), S_OK);
    // The sink is read with no wait, because the test expects Push to return only after the sample
    // has reached the sink.
    EXPECT_EQ(sink->Bytes(), Inverted(Pattern(16384, 3)));
}

TEST_F(TransformChain, FlushingDropsSamplesUntilEndFlushAndResetsCompletion)
{
    ConnectAll();
    RunAll();
    std::atomic<bool> stop { false };
    std::atomic<int> refused { 0 };
    std::atomic<int> failed { 0 };
    std::thread producer([&] {
        // The producer counts S_FALSE, a refusal, separately from other failures. Pushes refused
        // while flushing must show up as refusals and never as failures.
        for (int i = 0; !stop; ++i) {
            const HRESULT hr = source->Push(Pattern(512, i), i, i + 1);
            if (hr == S_FALSE)
                ++refused;
            else if (hr != S_OK)
                ++failed;
        }
    });
    ASSERT_TRUE(sink->WaitForSamples(20, 2000));
    ASSERT_EQ(source->Pin().DeliverBeginFlush(), S_OK);
    EXPECT_TRUE(transform->Input()->IsFlushing());
    const size_t atFlush = sink->Samples().size();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // At most one sample that was already inside the transform gets through.
    EXPECT_LE(sink->Samples().size(), atFlush + 1);
    ASSERT_EQ(source->Pin().DeliverEndFlush(), S_OK);
    // Samples must flow again after EndFlush. Exactly one BeginFlush and one EndFlush must reach
    // the sink.
    EXPECT_TRUE(sink->WaitForSamples(atFlush + 20, 2000));
    stop = true;
    producer.join();
    EXPECT_GT(refused.load(), 0);
    EXPECT_EQ(failed.load(), 0);
    {
        std::lock_guard lock(sink->mutex);
        EXPECT_EQ(sink->beginFlushes, 1);
        EXPECT_EQ(sink->endFlushes, 1);
    }

    ASSERT_EQ(source->Pin().DeliverEndOfStream(), S_OK);
    EXPECT_EQ(graph->Count(EC_COMPLETE), 1u);
    // A flush (a seek) after completion lets the stream complete again.
    ASSERT_EQ(source->Pin().DeliverBeginFlush(), S_OK);
    ASSERT_EQ(source->Pin().DeliverEndFlush(), S_OK);
    ASSERT_EQ(source->Pin().DeliverEndOfStream(), S_OK);
    EXPECT_EQ(graph->Count(EC_COMPLETE), 2u);
}

TEST_F(TransformChain, StopReleasesAProducerBlockedOnFullBuffers)
{
    ConnectAll();
    // Holding samples keeps the transform's output buffers, 2 by default, out of its allocator.
    // The third Push then blocks waiting for a buffer, and `delivered` stays at 2.
    sink->holdSamples = true;
    RunAll();
    std::atomic<HRESULT> last { S_OK };
    std::atomic<int> delivered { 0 };
    std::thread producer([&] {
        for (int i = 0; i < 100; ++i) {
            const HRESULT hr = source->Push(Pattern(256, i), i, i + 1);
            last = hr;
            if (hr != S_OK)
                return;
            ++delivered;
        }
    });
    // The sink holds both of the transform's output buffers; the third sample blocks.
    ASSERT_TRUE(sink->WaitForSamples(2, 2000));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(delivered.load(), 2);
    // Stopping decommits the allocators, which wakes the blocked producer with
    // VFW_E_NOT_COMMITTED. The held samples are released only afterwards.
    StopAll();
    producer.join();
    EXPECT_EQ(last.load(), VFW_E_NOT_COMMITTED);
    EXPECT_EQ(transform->stops, 1);
    sink->ReleaseHeld();
    // Streaming calls after stop are refused, not processed.
    EXPECT_EQ(source->Push(Pattern(16, 0), 0, 1), VFW_E_NOT_COMMITTED);
    EXPECT_EQ(transform->Input()->EndOfStream(), VFW_E_WRONG_STATE);
}

TEST_F(TransformChain, StateChangesStartAndStopStreamingOncePerRun)
{
    ConnectAll();
    FILTER_STATE state;
    for (int run = 1; run <= 3; ++run) {
        RunAll();
        ASSERT_EQ(transform->GetState(0, &state), S_OK);
        EXPECT_EQ(state, State_Running);
        // Pausing and resuming within a run must not restart streaming, so `starts` equals the run
        // count. Each stop must decommit the output allocator.
        ASSERT_EQ(transform->Pause(), S_OK);
        ASSERT_EQ(transform->Run(0), S_OK);
        EXPECT_EQ(transform->starts, run);
        StopAll();
        ASSERT_EQ(transform->GetState(0, &state), S_OK);
        EXPECT_EQ(state, State_Stopped);
        EXPECT_EQ(transform->stops, run);
        EXPECT_FALSE(static_cast<CBaseAllocator*>(transform->Output()->PeekAllocator())->IsCommitted());
    }

    // A failing start keeps the filter stopped with its allocators released.
    transform->startFailure = E_OUTOFMEMORY;
    // The sink is paused first so that only the transform's StartStreaming can fail. Its code
    // comes back from Pause, and the filter stays stopped with an uncommitted allocator.
    ASSERT_EQ(sink->Pause(), S_OK);
    EXPECT_EQ(transform->Pause(), E_OUTOFMEMORY);
    ASSERT_EQ(transform->GetState(0, &state), S_OK);
    EXPECT_EQ(state, State_Stopped);
    EXPECT_FALSE(static_cast<CBaseAllocator*>(transform->Output()->PeekAllocator())->IsCommitted());
}

TEST_F(TransformChain, DroppedSampleMarksTheNextOutputAsDiscontinuity)
{
    ConnectAll();
    transform->dropOddSamples = true;
    RunAll();
    // With dropOddSamples, pushes 1 and 3 are dropped, so the sink receives pushes 0 and 2. Push
    // 2, the sample after a drop, must carry the discontinuity flag. One EC_QUALITY_CHANGE is
    // expected.
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(source->Push(Pattern(64, i), i, i + 1), S_OK);
    const auto samples = sink->Samples();
    ASSERT_EQ(samples.size(), 2u);
    EXPECT_FALSE(samples[0].discontinuity);
    EXPECT_TRUE(samples[1].discontinuity);
    EXPECT_EQ(samples[1].bytes, Inverted(Pattern(64, 2)));
    EXPECT_EQ(graph->Count(EC_QUALITY_CHANGE), 1u);
}

TEST_F(TransformChain, UnconnectedInputEndsTheStreamAtPause)
{
    ConnectAll();
    // Only the transform's input is left unconnected. Running must send one end of stream to the
    // sink and raise one EC_COMPLETE.
    DisconnectPins(&source->Pin(), transform->Input());
    RunAll();
    {
        std::lock_guard lock(sink->mutex);
        EXPECT_EQ(sink->endOfStreams, 1);
    }
    EXPECT_EQ(graph->Count(EC_COMPLETE), 1u);
}

TEST_F(TransformChain, SeekingAskedOfTheTransformReachesTheSource)
{
    ComPtr<IMediaSeeking> seeking;
    ASSERT_EQ(transform->Output()->QueryInterface(IID_PPV_ARGS(seeking.GetAddressOf())), S_OK);
    LONGLONG duration = 0;
    // Seeking is asked of the transform's output but answered upstream, so with no input
    // connection it fails with VFW_E_NOT_CONNECTED.
    EXPECT_EQ(seeking->GetDuration(&duration), VFW_E_NOT_CONNECTED);

    ConnectAll();
    ASSERT_EQ(seeking->GetDuration(&duration), S_OK);
    // The duration of 25 seconds and the position come from TestSourcePin. SetPositions with
    // absolute positioning stores 3 * UNITS there.
    EXPECT_EQ(duration, 25 * UNITS);
    LONGLONG position = 3 * UNITS;
    ASSERT_EQ(seeking->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr, 0), S_OK);
    EXPECT_EQ(source->Pin().position, 3 * UNITS);

    ComPtr<IMediaPosition> mediaPosition;
    ASSERT_EQ(seeking.As(&mediaPosition), S_OK);
    REFTIME seconds = 0;
    ASSERT_EQ(mediaPosition->get_Duration(&seconds), S_OK);
    // IMediaPosition works in seconds as a double. Putting 1.5 s becomes 1.5 × 10,000,000 =
    // 15,000,000 units of 100 ns at the source. The answers -1 and 0 are OATRUE and OAFALSE.
    EXPECT_DOUBLE_EQ(seconds, 25.0);
    ASSERT_EQ(mediaPosition->put_CurrentPosition(1.5), S_OK);
    EXPECT_EQ(source->Pin().position, 15000000);
    LONG canSeek = 0;
    ASSERT_EQ(mediaPosition->CanSeekForward(&canSeek), S_OK);
    EXPECT_EQ(canSeek, -1);
    ASSERT_EQ(mediaPosition->CanSeekBackward(&canSeek), S_OK);
    EXPECT_EQ(canSeek, 0);

    // The pass-through is part of the pin: same identity, same filter.
    ComPtr<IUnknown> a;
    ComPtr<IUnknown> b;
    ASSERT_EQ(seeking->QueryInterface(IID_PPV_ARGS(a.GetAddressOf())), S_OK);
    ASSERT_EQ(transform->Output()->QueryInterface(IID_PPV_ARGS(b.GetAddressOf())), S_OK);
    // IUnknown obtained through the seeking interface must be the pin's own IUnknown, and IPin
    // must be reachable from it.
    EXPECT_EQ(a.Get(), b.Get());
    ComPtr<IPin> pin;
    EXPECT_EQ(seeking.As(&pin), S_OK);
}

TEST_F(TransformChain, FindsPinsByIdAndReportsPinInfo)
{
    ComPtr<IPin> pin;
    ASSERT_EQ(transform->FindPin(L"In", pin.GetAddressOf()), S_OK);
    EXPECT_EQ(pin.Get(), static_cast<IPin*>(transform->Input()));
    // ReleaseAndGetAddressOf drops the previous pin before reuse. "In" and "XForm Out" are the
    // transform's pin ids.
    ASSERT_EQ(transform->FindPin(L"XForm Out", pin.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(pin.Get(), static_cast<IPin*>(transform->Output()));
    EXPECT_EQ(transform->FindPin(L"Nothing", pin.ReleaseAndGetAddressOf()), VFW_E_NOT_FOUND);

    PIN_INFO info {};
    ASSERT_EQ(transform->Output()->QueryPinInfo(&info), S_OK);
    EXPECT_EQ(info.pFilter, static_cast<IBaseFilter*>(transform.Get()));
    EXPECT_EQ(info.dir, PINDIR_OUTPUT);
    EXPECT_STREQ(info.achName, L"XForm Out");
    // QueryPinInfo and QueryFilterInfo each return a counted reference, pFilter or pGraph, that
    // the caller must release.
    info.pFilter->Release();

    ComPtr<IEnumPins> pins;
    ASSERT_EQ(transform->EnumPins(pins.GetAddressOf()), S_OK);
    IPin* all[3] = {};
    ULONG fetched = 0;
    // Asking for 3 pins returns S_FALSE with the 2 that exist, input first and then output.
    EXPECT_EQ(pins->Next(3, all, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 2u);
    PIN_DIRECTION directions[2];
    all[0]->QueryDirection(&directions[0]);
    all[1]->QueryDirection(&directions[1]);
    EXPECT_EQ(directions[0], PINDIR_INPUT);
    EXPECT_EQ(directions[1], PINDIR_OUTPUT);
    all[0]->Release();
    all[1]->Release();

    FILTER_INFO filterInfo {};
    ASSERT_EQ(transform->QueryFilterInfo(&filterInfo), S_OK);
    // The name is the one passed to JoinFilterGraph in SetUp.
    EXPECT_STREQ(filterInfo.achName, L"transform");
    EXPECT_EQ(filterInfo.pGraph, static_cast<IFilterGraph*>(graph.Get()));
    filterInfo.pGraph->Release();
}

} // namespace
