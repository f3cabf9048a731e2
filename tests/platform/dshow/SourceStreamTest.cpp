// The source-stream base in real graphs: a source that pushes from its own
// thread into a renderer that, like an audio renderer, holds the first
// sample in Receive while paused. Stop and seeks must release it, and every
// seek must restart the stream at the new position.
#include "platform/dshow/SourceStream.h"
#include "platform/dshow/MediaGuids.h"
#include "platform/dshow/PosPassThru.h"
#include "platform/dshow/RenderedInputPin.h"
#include "tests/platform/dshow/GraphTestFilters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

using namespace graph_testing;
using namespace std::chrono_literals;

namespace {

const CMediaType kType = MakeType(MEDIATYPE_Audio, MEDIASUBTYPE_PCM);
constexpr REFERENCE_TIME kSampleDuration = 100000; // 10 ms
constexpr REFERENCE_TIME kSecond = 10000000;

class CountingSource;

// Delivers 10 ms samples whose payload is their absolute position, stamped
// relative to the segment start, up to the stop position; its IMediaSeeking
// is the base's.
class CountingPin : public CSourceStream, public CSourceSeeking {
public:
    CountingPin(CountingSource* source, HRESULT* phr);
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override
    {
        if (riid == IID_IMediaSeeking)
            return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
        return CSourceStream::NonDelegatingQueryInterface(riid, ppv);
    }

    HRESULT CheckMediaType(const CMediaType* type) override { return *type == kType ? S_OK : S_FALSE; }
    HRESULT GetMediaType(int position, CMediaType* type) override
    {
        if (position < 0)
            return E_INVALIDARG;
        if (position > 0)
            return VFW_S_NO_MORE_ITEMS;
        *type = kType;
        return S_OK;
    }
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override
    {
        request->cBuffers = std::max<LONG>(request->cBuffers, 3);
        request->cbBuffer = std::max<LONG>(request->cbBuffer, sizeof(LONGLONG));
        ALLOCATOR_PROPERTIES actual {};
        return allocator->SetProperties(request, &actual);
    }

protected:
    HRESULT FillBuffer(IMediaSample* sample) override;
    HRESULT OnThreadCreate() override;
    void OnStopRequested() override;

private:
    CountingSource* const source_;
};

class CountingSource : public CSource {
public:
    // Counts from 0 to `duration`; FillBuffer fails with `failure` at sample
    // number `failAt` (counted from 1 since the run started), when given.
    explicit CountingSource(REFERENCE_TIME duration, int failAt = 0, HRESULT failure = S_OK)
        : CSource(L"counting source", nullptr, GUID_NULL)
        , failAt_(failAt)
        , failure_(failure)
    {
        HRESULT hr = S_OK;
        pin_ = AddPin(std::make_unique<CountingPin>(this, &hr));
        SetDuration(duration);
    }
    IPin* Output() { return pin_; }
    int Filled() const { return filled_; }

    // A live source delivers one sample for each Feed; FillBuffer waits
    // for it, as a capture source waits for its queue.
    void MakeLive() { live_ = true; }
    void Feed()
    {
        std::lock_guard lock(mutex_);
        ++fed_;
        changed_.notify_all();
    }
    // Waits until FillBuffer waits for a Feed.
    bool WaitUntilStarving(std::chrono::milliseconds timeout)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [this] { return starving_; });
    }
    // What OnThreadCreate answers.
    HRESULT createResult = S_OK;

protected:
    HRESULT OnSeek(REFERENCE_TIME start, REFERENCE_TIME, double) override
    {
        position_ = start; // every streaming thread is stopped
        return S_OK;
    }

private:
    friend class CountingPin;
    const int failAt_;
    const HRESULT failure_;
    CountingPin* pin_ = nullptr;
    std::atomic<REFERENCE_TIME> position_ = 0; // the streaming thread's, or OnSeek's while it is stopped
    std::atomic<int> filled_ = 0;
    bool live_ = false; // set before the graph runs
    std::mutex mutex_;
    std::condition_variable changed_;
    int fed_ = 0; // with mutex_
    bool starving_ = false; // with mutex_
};

CountingPin::CountingPin(CountingSource* source, HRESULT* phr)
    : CSourceStream(L"counting pin", phr, source, source->pStateLock(), L"Out")
    , CSourceSeeking(source)
    , source_(source)
{ }

HRESULT CountingPin::OnThreadCreate()
{
    return source_->createResult;
}

void CountingPin::OnStopRequested()
{
    // Under the wait's lock, so the wake-up cannot fall between its check and its wait.
    std::lock_guard lock(source_->mutex_);
    source_->changed_.notify_all();
}

HRESULT CountingPin::FillBuffer(IMediaSample* sample)
{
    if (source_->live_) {
        std::unique_lock lock(source_->mutex_);
        source_->starving_ = true;
        source_->changed_.notify_all();
        source_->changed_.wait(lock, [this] { return source_->fed_ > 0 || StopRequested(); });
        source_->starving_ = false;
        lock.unlock();
        // A live source reads the stream time for what it hands over; Stop
        // holds the filter lock meanwhile, which StreamTime must not need.
        REFERENCE_TIME now = 0;
        m_pFilter->StreamTime(now);
        if (StopRequested())
            return S_FALSE; // dropped: nothing goes out once a stop was asked
        lock.lock();
        --source_->fed_;
    }
    const int number = ++source_->filled_;
    if (source_->failAt_ != 0 && number == source_->failAt_)
        return source_->failure_;
    const REFERENCE_TIME position = source_->position_;
    if (position >= SegmentStop())
        return S_FALSE;
    BYTE* data = nullptr;
    RETURN_IF_FAILED(sample->GetPointer(&data));
    std::memcpy(data, &position, sizeof position);
    sample->SetActualDataLength(sizeof position);
    REFERENCE_TIME start = position - SegmentStart();
    REFERENCE_TIME stop = start + kSampleDuration;
    sample->SetTime(&start, &stop);
    source_->position_ = position + kSampleDuration;
    return S_OK;
}

// What the renderer saw, in order.
struct Seen {
    enum Kind { Sample, BeginFlush, EndFlush, NewSegment, EndOfStream } kind;
    REFERENCE_TIME start = 0; // Sample: its start; NewSegment: the segment start
    REFERENCE_TIME position = 0; // Sample: the payload
    bool discontinuity = false;
};

class HoldingRenderer;

class HoldingPin : public CRenderedInputPin {
public:
    HoldingPin(HoldingRenderer* renderer, CCritSec* lock, HRESULT* phr);
    HRESULT CheckMediaType(const CMediaType* type) override { return *type == kType ? S_OK : S_FALSE; }
    HRESULT Receive(IMediaSample* sample) override;
    HRESULT BeginFlush() override;
    HRESULT EndFlush() override;
    HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;
    HRESULT EndOfStream() override;

private:
    HoldingRenderer* const renderer_;
};

// A renderer that, while paused, keeps the streaming thread in Receive until
// it runs, stops or flushes (as an audio renderer waits with a full buffer).
// Seeking passes upstream (CPosPassThru).
class HoldingRenderer : public CBaseFilter {
public:
    HoldingRenderer()
        : CBaseFilter(L"holding renderer", nullptr, &lock_, GUID_NULL)
        , pin_(this, &lock_, nullptr)
    { }
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override
    {
        if (riid == IID_IMediaSeeking || riid == IID_IMediaPosition) {
            {
                CAutoLock lock(&lock_);
                if (!position_)
                    RETURN_IF_FAILED(CreatePosPassThru(GetOwner(), TRUE, &pin_, position_.GetAddressOf()));
            }
            return position_->QueryInterface(riid, ppv);
        }
        return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
    }
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? &pin_ : nullptr; }
    HRESULT Stop() override
    {
        const HRESULT hr = CBaseFilter::Stop();
        Wake();
        return hr;
    }
    HRESULT Run(REFERENCE_TIME start) override
    {
        const HRESULT hr = CBaseFilter::Run(start);
        Wake();
        return hr;
    }

    IPin* Input() { return &pin_; }
    std::vector<Seen> Log() const
    {
        std::lock_guard lock(mutex_);
        return log_;
    }
    // Waits until a sample is held in Receive (or timeout).
    bool WaitUntilHolding(std::chrono::milliseconds timeout)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [this] { return holding_; });
    }
    // Waits until `count` samples arrived after the last end of flush.
    bool WaitForSamplesAfterFlush(size_t count, std::chrono::milliseconds timeout)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] {
            size_t samples = 0;
            for (auto it = log_.rbegin(); it != log_.rend() && it->kind != Seen::EndFlush; ++it)
                samples += it->kind == Seen::Sample;
            return samples >= count;
        });
    }

private:
    friend class HoldingPin;
    void Record(const Seen& seen)
    {
        std::lock_guard lock(mutex_);
        log_.push_back(seen);
        changed_.notify_all();
    }
    void Wake()
    {
        std::lock_guard lock(mutex_);
        changed_.notify_all();
    }

    CCritSec lock_;
    HoldingPin pin_;
    ComPtr<IUnknown> position_; // the pass-through's own IUnknown; lock_
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Seen> log_; // with mutex_
    bool holding_ = false; // a sample waits in Receive; with mutex_
};

HoldingPin::HoldingPin(HoldingRenderer* renderer, CCritSec* lock, HRESULT* phr)
    : CRenderedInputPin(L"holding pin", renderer, lock, phr, L"In")
    , renderer_(renderer)
{ }

HRESULT HoldingPin::Receive(IMediaSample* sample)
{
    const HRESULT hr = CRenderedInputPin::Receive(sample);
    if (hr != S_OK)
        return hr;
    Seen seen { Seen::Sample };
    REFERENCE_TIME stop = 0;
    if (FAILED(sample->GetTime(&seen.start, &stop)))
        seen.start = -1;
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    std::memcpy(&seen.position, data, sizeof seen.position);
    seen.discontinuity = sample->IsDiscontinuity() == S_OK;
    renderer_->Record(seen);

    std::unique_lock lock(renderer_->mutex_);
    renderer_->holding_ = true;
    renderer_->changed_.notify_all();
    renderer_->changed_.wait(lock, [this] { return IsFlushing() || renderer_->m_State != State_Paused; });
    renderer_->holding_ = false;
    return IsFlushing() ? S_FALSE : (renderer_->m_State == State_Stopped ? VFW_E_WRONG_STATE : S_OK);
}

HRESULT HoldingPin::BeginFlush()
{
    RETURN_IF_FAILED(CRenderedInputPin::BeginFlush());
    renderer_->Record({ Seen::BeginFlush }); // wakes a held sample
    return S_OK;
}

HRESULT HoldingPin::EndFlush()
{
    renderer_->Record({ Seen::EndFlush });
    return CRenderedInputPin::EndFlush();
}

HRESULT HoldingPin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate)
{
    renderer_->Record({ Seen::NewSegment, start });
    return CRenderedInputPin::NewSegment(start, stop, rate);
}

HRESULT HoldingPin::EndOfStream()
{
    renderer_->Record({ Seen::EndOfStream });
    return CRenderedInputPin::EndOfStream();
}

struct SourceToRenderer {
    explicit SourceToRenderer(REFERENCE_TIME duration, int failAt = 0, HRESULT failure = S_OK)
        : graph(NewGraph())
        , source(MakeCom<CountingSource>(duration, failAt, failure))
        , renderer(MakeCom<HoldingRenderer>())
    {
        EXPECT_EQ(S_OK, graph->AddFilter(source.Get(), L"Source"));
        EXPECT_EQ(S_OK, graph->AddFilter(renderer.Get(), L"Renderer"));
        EXPECT_EQ(S_OK, graph->ConnectDirect(source->Output(), renderer->Input(), nullptr));
        control = Query<IMediaControl>(graph.Get(), IID_IMediaControl);
        events = Query<IMediaEventEx>(graph.Get(), IID_IMediaEventEx);
        seeking = Query<IMediaSeeking>(graph.Get(), IID_IMediaSeeking);
    }
    ~SourceToRenderer()
    {
        control->Stop();
        graph->RemoveFilter(source.Get());
        graph->RemoveFilter(renderer.Get());
    }
    ComPtr<IGraphBuilder> graph;
    ComPtr<CountingSource> source;
    ComPtr<HoldingRenderer> renderer;
    ComPtr<IMediaControl> control;
    ComPtr<IMediaEventEx> events;
    ComPtr<IMediaSeeking> seeking;
};

} // namespace

TEST(SourceStream, StopReleasesAThreadHeldInDeliverByAPausedRenderer)
{
    SourceToRenderer g(10 * kSecond);
    for (int round = 0; round < 5; ++round) {
        ASSERT_EQ(S_OK, g.control->Pause());
        ASSERT_TRUE(g.renderer->WaitUntilHolding(5s)); // the worker waits in Deliver
        ASSERT_EQ(S_OK, g.control->Stop());
        const std::vector<Seen> log = g.renderer->Log();
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(Seen::Sample, log.back().kind);
    }
}

// Seeks while paused and while running, each time checking that the
// renderer's stream restarts at the new position: flush, then a segment
// starting there, then a first sample flagged as a discontinuity whose
// time is 0 and whose payload is the new position.
TEST(SourceStream, EverySeekRestartsTheStreamAtTheNewPositionWithoutDeadlock)
{
    SourceToRenderer g(1000 * kSecond);
    ASSERT_EQ(S_OK, g.control->Pause());
    ASSERT_TRUE(g.renderer->WaitUntilHolding(5s));
    for (int round = 0; round < 40; ++round) {
        const bool running = round % 2 == 1;
        SCOPED_TRACE(
            ::testing::Message() << "seek " << round << (running ? " while running" : " while paused"));
        if (running) {
            ASSERT_EQ(S_OK, g.control->Run());
        }
        LONGLONG target = (round * 37 % 50) * kSampleDuration;
        ASSERT_EQ(S_OK,
            g.seeking->SetPositions(
                &target, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning));
        ASSERT_TRUE(g.renderer->WaitForSamplesAfterFlush(1, 5s));
        if (running) {
            ASSERT_EQ(S_OK, g.control->Pause());
        }

        const std::vector<Seen> log = g.renderer->Log();
        auto it = log.end();
        while (it != log.begin() && (it - 1)->kind != Seen::EndFlush)
            --it;
        ASSERT_NE(it, log.begin());
        ASSERT_NE(it, log.end());
        EXPECT_EQ(Seen::NewSegment, it->kind);
        EXPECT_EQ(target, it->start);
        auto first = std::find_if(it, log.end(), [](const Seen& s) { return s.kind == Seen::Sample; });
        ASSERT_NE(first, log.end());
        EXPECT_TRUE(first->discontinuity);
        EXPECT_EQ(0, first->start);
        EXPECT_EQ(target, first->position);
        // Later samples go on from there without a discontinuity.
        for (auto next = first + 1; next != log.end(); ++next) {
            if (next->kind != Seen::Sample)
                continue;
            EXPECT_FALSE(next->discontinuity);
            EXPECT_EQ(next->position - target, next->start);
        }
    }
    EXPECT_EQ(S_OK, g.control->Stop());
}

// How a streaming run ends reaches the graph: end of stream completes it; a
// failure of FillBuffer is reported once with its own result, and the
// thread delivers nothing after it.
TEST(SourceStream, EndOfStreamCompletesAndAFailureIsReportedOnce)
{
    struct Case {
        const char* name;
        int failAt;
        HRESULT failure;
        LONG expected;
    };
    const Case cases[] = {
        { "end of stream", 0, S_OK, EC_COMPLETE },
        { "failure on the first sample", 1, E_OUTOFMEMORY, EC_ERRORABORT },
        { "failure on the fifth sample", 5, E_UNEXPECTED, EC_ERRORABORT },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SourceToRenderer g(10 * kSampleDuration, c.failAt, c.failure);
        ASSERT_EQ(S_OK, g.control->Run());
        LONG_PTR param = 0;
        EXPECT_EQ(c.expected, NextEvent(g.events.Get(), 5000, &param));
        if (c.expected == EC_ERRORABORT) {
            EXPECT_EQ(c.failure, static_cast<HRESULT>(param));
            EXPECT_EQ(c.failAt, g.source->Filled());
            std::this_thread::sleep_for(50ms);
            EXPECT_EQ(c.failAt, g.source->Filled());
            const std::vector<Seen> log = g.renderer->Log();
            EXPECT_EQ(static_cast<size_t>(c.failAt - 1),
                std::count_if(log.begin(), log.end(), [](const Seen& s) { return s.kind == Seen::Sample; }));
            EXPECT_EQ(0, std::count_if(log.begin(), log.end(), [](const Seen& s) {
                return s.kind == Seen::EndOfStream;
            }));
        } else {
            const std::vector<Seen> log = g.renderer->Log();
            EXPECT_EQ(10,
                std::count_if(log.begin(), log.end(), [](const Seen& s) { return s.kind == Seen::Sample; }));
            ASSERT_FALSE(log.empty());
            EXPECT_EQ(Seen::EndOfStream, log.back().kind);
        }
        EXPECT_EQ(0, NextEvent(g.events.Get(), 100));
        EXPECT_EQ(S_OK, g.control->Stop());
    }
}

// A FillBuffer that waits for data (a live source) is woken by a seek and by
// Stop through OnStopRequested, and the data that comes after a seek starts
// the new segment.
TEST(SourceStream, SeekAndStopWakeAFillBufferWaitingForData)
{
    SourceToRenderer g(1000 * kSecond);
    g.source->MakeLive();
    for (int round = 0; round < 10; ++round) {
        ASSERT_EQ(S_OK, g.control->Run());
        ASSERT_TRUE(g.source->WaitUntilStarving(5s));
        LONGLONG target = (round + 1) * kSecond;
        ASSERT_EQ(S_OK,
            g.seeking->SetPositions(
                &target, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning));
        ASSERT_TRUE(g.source->WaitUntilStarving(5s));
        g.source->Feed();
        ASSERT_TRUE(g.renderer->WaitForSamplesAfterFlush(1, 5s));
        const std::vector<Seen> log = g.renderer->Log();
        ASSERT_EQ(Seen::Sample, log.back().kind);
        EXPECT_TRUE(log.back().discontinuity);
        EXPECT_EQ(0, log.back().start);
        EXPECT_EQ(target, log.back().position);
        ASSERT_TRUE(g.source->WaitUntilStarving(5s));
        ASSERT_EQ(S_OK, g.control->Stop()); // returns although FillBuffer waits
    }
}

// IMediaSeeking on the source's pin (CSourceSeeking): what each call does to
// the positions, and which calls seek.
TEST(SourceStream, SourceSeekingKeepsThePositionsAndSeeksOnlyForANewCurrentPosition)
{
    SourceToRenderer g(10 * kSecond);
    auto seeking = Query<IMediaSeeking>(g.source->Output(), IID_IMediaSeeking);
    ASSERT_TRUE(seeking);
    LONGLONG duration = 0, current = -1, stop = -1;
    EXPECT_EQ(S_OK, seeking->GetDuration(&duration));
    EXPECT_EQ(10 * kSecond, duration);
    EXPECT_EQ(S_OK, seeking->GetPositions(&current, &stop));
    EXPECT_EQ(0, current);
    EXPECT_EQ(duration, stop);

    struct Case {
        const char* name;
        DWORD currentFlags;
        LONGLONG current;
        DWORD stopFlags;
        LONGLONG stop;
        HRESULT result;
        LONGLONG currentAfter, stopAfter;
        bool flushes;
    };
    const Case cases[] = {
        { "absolute current", AM_SEEKING_AbsolutePositioning, 2 * kSecond, AM_SEEKING_NoPositioning, 0, S_OK,
            2 * kSecond, 10 * kSecond, true },
        { "stop alone", AM_SEEKING_NoPositioning, 0, AM_SEEKING_AbsolutePositioning, 8 * kSecond, S_OK,
            2 * kSecond, 8 * kSecond, false },
        { "stop relative to the old stop", AM_SEEKING_NoPositioning, 0, AM_SEEKING_RelativePositioning,
            -kSecond, S_OK, 2 * kSecond, 7 * kSecond, false },
        { "stop after the new current", AM_SEEKING_AbsolutePositioning, 3 * kSecond,
            AM_SEEKING_IncrementalPositioning, kSecond, S_OK, 3 * kSecond, 4 * kSecond, true },
        { "current relative to a playback position the source cannot know", AM_SEEKING_RelativePositioning,
            kSecond, AM_SEEKING_NoPositioning, 0, E_INVALIDARG, 3 * kSecond, 4 * kSecond, false },
        { "stop before current", AM_SEEKING_AbsolutePositioning, 5 * kSecond, AM_SEEKING_AbsolutePositioning,
            kSecond, E_INVALIDARG, 3 * kSecond, 4 * kSecond, false },
        { "negative current", AM_SEEKING_AbsolutePositioning, -1, AM_SEEKING_NoPositioning, 0, E_INVALIDARG,
            3 * kSecond, 4 * kSecond, false },
    };
    ASSERT_EQ(S_OK, g.control->Pause());
    ASSERT_TRUE(g.renderer->WaitUntilHolding(5s));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto flushesBefore = [&] {
            const std::vector<Seen> log = g.renderer->Log();
            return std::count_if(
                log.begin(), log.end(), [](const Seen& s) { return s.kind == Seen::BeginFlush; });
        };
        const auto before = flushesBefore();
        LONGLONG newCurrent = c.current, newStop = c.stop;
        EXPECT_EQ(c.result,
            seeking->SetPositions(&newCurrent, c.currentFlags | AM_SEEKING_ReturnTime, &newStop,
                c.stopFlags | AM_SEEKING_ReturnTime));
        if (c.result == S_OK) {
            EXPECT_EQ(c.currentAfter, newCurrent);
            EXPECT_EQ(c.stopAfter, newStop);
        }
        EXPECT_EQ(S_OK, seeking->GetPositions(&current, &stop));
        EXPECT_EQ(c.currentAfter, current);
        EXPECT_EQ(c.stopAfter, stop);
        EXPECT_EQ(c.flushes ? 1 : 0, flushesBefore() - before);
    }
}

// A stop moved without a seek ends the running stream there.
TEST(SourceStream, AStopMovedWhilePausedEndsTheStreamThere)
{
    SourceToRenderer g(10 * kSecond);
    ASSERT_EQ(S_OK, g.control->Pause());
    ASSERT_TRUE(g.renderer->WaitUntilHolding(5s)); // the first sample, at 0
    auto seeking = Query<IMediaSeeking>(g.source->Output(), IID_IMediaSeeking);
    LONGLONG stop = 5 * kSampleDuration;
    ASSERT_EQ(S_OK,
        seeking->SetPositions(nullptr, AM_SEEKING_NoPositioning, &stop, AM_SEEKING_AbsolutePositioning));
    ASSERT_EQ(S_OK, g.control->Run());
    EXPECT_EQ(EC_COMPLETE, NextEvent(g.events.Get(), 5000));
    const std::vector<Seen> log = g.renderer->Log();
    EXPECT_EQ(5, std::count_if(log.begin(), log.end(), [](const Seen& s) { return s.kind == Seen::Sample; }));
}

// A streaming thread that cannot start fails the pause with its reason; the
// next pause starts it again.
TEST(SourceStream, AThreadThatCannotStartFailsThePause)
{
    SourceToRenderer g(10 * kSampleDuration);
    g.source->createResult = E_OUTOFMEMORY;
    EXPECT_EQ(E_OUTOFMEMORY, g.control->Pause());
    EXPECT_EQ(S_OK, g.control->Stop());
    g.source->createResult = S_OK;
    ASSERT_EQ(S_OK, g.control->Run());
    EXPECT_EQ(EC_COMPLETE, NextEvent(g.events.Get(), 5000));
}
