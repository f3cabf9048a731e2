// CBaseFilter and its pins outside streaming: aggregation by an owner object,
// reconnection through the graph, and whether Receive may block.
#include "TestFilters.h"

#include <gtest/gtest.h>

using namespace kestra_test;

namespace {

// An empty interface that only the owner answers; reaching it through the filter's interface shows
// that the filter's QueryInterface is passed on to its owner.
struct IOwnerMarker : IUnknown { };

} // namespace

// Gives IOwnerMarker the IID that NonDelegatingQueryInterface below compares against.
KESTRA_DEFINE_IID(IOwnerMarker, "5d1c0e22-7a51-4bd4-9a3e-000000000001");

namespace {

// Counts FilterOwner destructions. The test resets it first and expects exactly one after its
// scope, so a reference left on the owner through the filter or a pin keeps it at zero.
int g_ownersDestroyed = 0;

// An object that exposes a filter as part of itself, the way a file-sink
// object wraps its rendering filter.
class FilterOwner : public CUnknown, public IOwnerMarker {
public:
    // The sink is built with this object as its outer unknown. AddRef, Release and QueryInterface
    // called on any of the filter's interfaces therefore land on the owner rather than on the
    // filter.
    FilterOwner()
        : CUnknown(L"FilterOwner", nullptr)
        , m_filter(new TestSink({ PcmType() }, GetOwner()))
    {
        // Asking the non-delegating side yields the filter's inner IUnknown, not the owner's. A
        // plain QueryInterface would delegate and hand back the owner. The reference added here is
        // what keeps the filter alive until m_inner goes with the owner.
        m_filter->NonDelegatingQueryInterface(IID_IUnknown, reinterpret_cast<void**>(m_inner.GetAddressOf()));
    }
    ~FilterOwner() override { ++g_ownersDestroyed; }
    // The owner has no outer object, so its IUnknown methods use its own count, the one Count
    // reads.
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override
    {
        if (riid == IID_IOwnerMarker)
            return GetInterface(static_cast<IOwnerMarker*>(this), ppv);
        // Filter interfaces come from m_inner, the non-delegating IUnknown, so the filter answers
        // from its own table. Asking m_filter->QueryInterface instead would delegate straight back
        // to this method. The AddRef on the returned pointer still counts on the owner.
        if (riid == IID_IBaseFilter || riid == IID_IMediaFilter || riid == IID_IPersist)
            return m_inner->QueryInterface(riid, ppv);
        // Everything else, IID_IUnknown included, is answered by CUnknown with this object's own
        // interfaces.
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }
    // Returns a raw pointer and adds no reference.
    TestSink* Filter() const { return m_filter; }
    // The test reads this to see that references taken through the filter and its pins count here.
    LONG Count() const { return m_cRef; }

private:
    TestSink* const m_filter; // owned through m_inner
    ComPtr<IUnknown> m_inner; // the filter's own IUnknown
};

TEST(BaseFilter, AggregatedFilterCountsOnItsOwner)
{
    g_ownersDestroyed = 0;
    {
        ComPtr<IOwnerMarker> owner(MakeCom<FilterOwner>());
        auto* object = static_cast<FilterOwner*>(owner.Get());
        ComPtr<IBaseFilter> filter;
        ASSERT_EQ(owner.As(&filter), S_OK);
        // The IBaseFilter obtained through the owner is the inner filter's own pointer, not a
        // wrapper.
        EXPECT_EQ(filter.Get(), static_cast<IBaseFilter*>(object->Filter()));
        ComPtr<IOwnerMarker> back;
        // Going back from the filter's interface reaches the owner's IOwnerMarker, so the
        // delegation works in both directions.
        ASSERT_EQ(filter.As(&back), S_OK);
        EXPECT_EQ(back.Get(), owner.Get());

        const LONG before = object->Count();
        ComPtr<IPin> pin;
        ASSERT_EQ(filter->FindPin(L"In", pin.GetAddressOf()), S_OK);
        EXPECT_EQ(object->Count(), before + 1); // a pin keeps the whole object alive
        PIN_INFO info {};
        ASSERT_EQ(pin->QueryPinInfo(&info), S_OK);
        EXPECT_EQ(info.pFilter, filter.Get());
        // QueryPinInfo adds a reference to pFilter, and that reference also counts on the owner.
        // The caller must release it, which the next line does.
        EXPECT_EQ(object->Count(), before + 2);
        info.pFilter->Release();
        CLSID clsid;
        ComPtr<IPersist> persist;
        // IPersist is among the interfaces the owner forwards to the filter.
        ASSERT_EQ(owner.As(&persist), S_OK);
        EXPECT_EQ(persist->GetClassID(&clsid), S_OK);
    }
    // This count is reached only if every pin and filter reference taken above went to the owner
    // and was released with the ComPtrs.
    EXPECT_EQ(g_ownersDestroyed, 1);
}

TEST(BaseFilter, ReconnectGoesThroughTheGraph)
{
    ComPtr<InvertTransform> transform = MakeCom<InvertTransform>();
    // Without a graph there is nothing to pass the reconnection to, so it fails with
    // E_NOINTERFACE.
    EXPECT_EQ(transform->ReconnectPin(transform->Output(), nullptr), E_NOINTERFACE);
    ComPtr<EventGraph> graph = MakeCom<EventGraph>();
    ASSERT_EQ(transform->JoinFilterGraph(graph, L"t"), S_OK);
    EXPECT_EQ(transform->GetFilterGraph(), static_cast<IFilterGraph*>(graph.Get()));
    // Once the filter has joined, the request is handed to the graph, which records the pin it was
    // asked to reconnect.
    EXPECT_EQ(transform->ReconnectPin(transform->Output(), nullptr), S_OK);
    EXPECT_EQ(graph->reconnected, static_cast<IPin*>(transform->Output()));
    ASSERT_EQ(transform->JoinFilterGraph(nullptr, nullptr), S_OK);
    // After leaving the graph the filter has nowhere to send events, so NotifyEvent returns
    // E_NOTIMPL.
    EXPECT_EQ(transform->NotifyEvent(EC_COMPLETE, S_OK, 0), E_NOTIMPL);
}

TEST(BaseFilter, ReceiveMayBlockOnlyWhereARendererIsDownstream)
{
    ComPtr<TestSource> source = MakeCom<TestSource>(std::vector<CMediaType> { PcmType() });
    ComPtr<InvertTransform> transform = MakeCom<InvertTransform>();
    ComPtr<TestSink> sink = MakeCom<TestSink>(std::vector<CMediaType> { PcmType() });
    EXPECT_EQ(sink->Pin().ReceiveCanBlock(), S_OK); // a renderer
    ASSERT_EQ(source->Pin().Connect(transform->Input(), nullptr), S_OK);
    EXPECT_EQ(transform->Input()->ReceiveCanBlock(), S_FALSE); // output unconnected
    ASSERT_EQ(transform->Output()->Connect(&sink->Pin(), nullptr), S_OK);
    // The transform's input answers for what lies past its output. With a renderer connected
    // downstream it now reports S_OK.
    EXPECT_EQ(transform->Input()->ReceiveCanBlock(), S_OK);
    // Both connections are broken before the ComPtrs release, so no pin is left holding a peer.
    DisconnectPins(&source->Pin(), transform->Input());
    DisconnectPins(transform->Output(), &sink->Pin());
}

TEST(BaseFilter, NegotiatesWithTheTypesEitherSideProposes)
{
    const CMediaType rate44 = PcmType(44100);
    const CMediaType rate48 = PcmType(48000);
    // The source offers 44100 then 48000, and the sink lists 48000 then 44100. When both propose,
    // the sink's first choice, 48000, is tried first and taken. When only the source proposes, its
    // first, 44100, is taken. With no proposals on either side the connection fails.
    struct Case {
        const char* what;
        bool sourceProposes;
        bool sinkProposes;
        const CMediaType* expected; // null: no connection
    } cases[] = {
        { "the receiving pin's proposals come first", true, true, &rate48 },
        { "only the output proposes", true, false, &rate44 },
        { "only the input proposes", false, true, &rate48 },
        { "nobody proposes", false, false, nullptr },
    };
    for (const Case& c : cases) {
        // Fresh filters for each case, so no connection or type from an earlier case carries over.
        ComPtr<TestSource> source = MakeCom<TestSource>(std::vector<CMediaType> { rate44, rate48 });
        ComPtr<TestSink> sink = MakeCom<TestSink>(std::vector<CMediaType> { rate48, rate44 });
        source->proposeTypes = c.sourceProposes;
        sink->proposeTypes = c.sinkProposes;
        const HRESULT hr = source->Pin().Connect(&sink->Pin(), nullptr);
        if (!c.expected) {
            EXPECT_EQ(hr, VFW_E_NO_ACCEPTABLE_TYPES) << c.what;
            continue;
        }
        ASSERT_EQ(hr, S_OK) << c.what;
        EXPECT_TRUE(source->Pin().CurrentMediaType() == *c.expected) << c.what;
        EXPECT_TRUE(sink->Pin().CurrentMediaType() == *c.expected) << c.what;
        DisconnectPins(&source->Pin(), &sink->Pin());
    }
}

TEST(BaseFilter, FormatChangeTheInputCannotTakeAbortsTheStream)
{
    ComPtr<TestSource> source = MakeCom<TestSource>(std::vector<CMediaType> { PcmType() });
    // The sink accepts the connection type and a 22050 Hz variant. One format change is therefore
    // acceptable and the video change below is not.
    ComPtr<TestSink> sink = MakeCom<TestSink>(std::vector<CMediaType> { PcmType(), PcmType(22050) });
    ComPtr<EventGraph> graph = MakeCom<EventGraph>();
    sink->JoinFilterGraph(graph, L"sink");
    ASSERT_EQ(source->Pin().Connect(&sink->Pin(), nullptr), S_OK);
    ASSERT_EQ(sink->Run(0), S_OK);
    ASSERT_EQ(source->Run(0), S_OK);

    CMediaType accepted = PcmType(22050);
    // The sample carries a media type change that is in the sink's list, so it is delivered.
    EXPECT_EQ(source->Push({ 1, 2 }, 0, 1, &accepted), S_OK);
    CMediaType video = VideoType();
    EXPECT_EQ(source->Push({ 3, 4 }, 1, 2, &video),
        VFW_E_RUNTIME_ERROR); // reported here: upstream must not report it again
    ASSERT_EQ(graph->Count(EC_ERRORABORT), 1u);
    EXPECT_EQ(graph->Events().back().param1, VFW_E_TYPE_NOT_ACCEPTED);
    // The report names the filter that failed, as completion does.
    EXPECT_EQ(graph->Events().back().param2, reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(sink.Get())));
    // The stream stays refused until the filter stops.
    EXPECT_EQ(source->Push({ 5, 6 }, 2, 3), VFW_E_RUNTIME_ERROR);
    // Only the first sample reached the sink; the refused video sample and the one after it were
    // dropped.
    EXPECT_EQ(sink->Samples().size(), 1u);
    sink->Stop();
    source->Stop();
    // After a stop, running again clears the refusal, and a sample with no type change goes
    // through.
    ASSERT_EQ(sink->Run(0), S_OK);
    ASSERT_EQ(source->Run(0), S_OK);
    EXPECT_EQ(source->Push({ 7, 8 }, 0, 1), S_OK);
    sink->Stop();
    source->Stop();
    DisconnectPins(&source->Pin(), &sink->Pin());
    sink->JoinFilterGraph(nullptr, nullptr);
}

TEST(BaseFilter, PinEnumeratorNoticesChangedPins)
{
    ComPtr<TestSink> sink = MakeCom<TestSink>(std::vector<CMediaType> { PcmType() });
    ComPtr<IEnumPins> pins;
    // Each enumerator records the filter's pin version when it is created, and a clone takes the
    // version recorded by its source.
    ASSERT_EQ(sink->EnumPins(pins.GetAddressOf()), S_OK);
    ComPtr<IEnumPins> clone;
    ASSERT_EQ(pins->Clone(clone.GetAddressOf()), S_OK);
    // Bumps the version the enumerators compare against, so both report VFW_E_ENUM_OUT_OF_SYNC
    // until they are reset.
    sink->IncrementPinVersion();
    IPin* pin = nullptr;
    EXPECT_EQ(pins->Next(1, &pin, nullptr), VFW_E_ENUM_OUT_OF_SYNC);
    EXPECT_EQ(clone->Skip(1), VFW_E_ENUM_OUT_OF_SYNC);
    // Reset takes the current version. After it, the sink's single pin is returned once and the
    // next call finds no more.
    ASSERT_EQ(pins->Reset(), S_OK);
    ASSERT_EQ(pins->Next(1, &pin, nullptr), S_OK);
    EXPECT_EQ(pin, static_cast<IPin*>(&sink->Pin()));
    // Next returned the pin with a reference added.
    pin->Release();
    EXPECT_EQ(pins->Next(1, &pin, nullptr), S_FALSE);
}

// A pin that counts whether it is active; the one made to fail refuses to start.
class SwitchPin : public CBasePin {
public:
    // With fails set, Active returns E_FAIL and leaves active false.
    SwitchPin(CBaseFilter* filter, CCritSec* lock, HRESULT* phr, LPCWSTR name, PIN_DIRECTION dir, bool fails)
        : CBasePin(L"SwitchPin", filter, lock, phr, name, dir)
        , m_fails(fails)
    { }
    HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
    // Offers only PcmType, at position 0; any later position ends the list.
    HRESULT GetMediaType(int position, CMediaType* type) override
    {
        if (position > 0)
            return VFW_S_NO_MORE_ITEMS;
        *type = PcmType();
        return S_OK;
    }
    HRESULT BeginFlush() override { return S_OK; }
    HRESULT EndFlush() override { return S_OK; }
    HRESULT Active() override
    {
        if (m_fails)
            return E_FAIL;
        active = true;
        return S_OK;
    }
    // Clears the flag, then lets CBasePin do its own deactivation.
    HRESULT Inactive() override
    {
        active = false;
        return CBasePin::Inactive();
    }
    bool active = false;

private:
    const bool m_fails;
};

// A filter whose output feeds its own input, so that both pins are connected.
class SwitchFilter : public CBaseFilter {
public:
    // The filter and both pins share m_lock, and the pins report construction errors into m_hr.
    // out is built not to fail and in to fail.
    SwitchFilter()
        : CBaseFilter(L"SwitchFilter", nullptr, &m_lock, GUID_NULL)
        , out(this, &m_lock, &m_hr, L"out", PINDIR_OUTPUT, false)
        , in(this, &m_lock, &m_hr, L"in", PINDIR_INPUT, true)
    { }
    int GetPinCount() override { return 2; }
    CBasePin* GetPin(int n) override
    {
        // Index 0 is out and 1 is in; any other index gives null.
        return n == 0 ? &out : n == 1 ? static_cast<CBasePin*>(&in) : nullptr;
    }

    // m_lock and m_hr are declared before the pins, so they are constructed before the pins that
    // take their addresses; keep that order.
    CCritSec m_lock;
    HRESULT m_hr = S_OK;
    SwitchPin out;
    SwitchPin in;
};

TEST(BaseFilter, APinThatCannotStartLeavesNoOtherPinActive)
{
    // A filter whose pause fails stays stopped, and a later Stop of a stopped
    // filter does nothing: the pins started before the failure must go back.
    ComPtr<SwitchFilter> filter = MakeCom<SwitchFilter>();
    // Connecting the filter to itself gives Pause two connected pins to start, one of which fails.
    ASSERT_EQ(S_OK, filter->out.Connect(&filter->in, nullptr));
    EXPECT_EQ(E_FAIL, filter->Pause());
    EXPECT_FALSE(filter->out.active);
    // Each side of the self-connection holds the other, so both are disconnected.
    filter->out.Disconnect();
    filter->in.Disconnect();
}

} // namespace

TEST(BaseFilter, StreamingFailureIsReportedOncePerRunAndRefusalsNever)
{
    ComPtr<TestSink> sink = MakeCom<TestSink>(std::vector<CMediaType> { PcmType() });
    ComPtr<EventGraph> graph = MakeCom<EventGraph>();
    ASSERT_EQ(sink->JoinFilterGraph(graph, L"sink"), S_OK);
    // Failures are reported only while the filter is not stopped, as the stopped case below shows,
    // so it is paused first.
    ASSERT_EQ(sink->Pause(), S_OK);

    struct Case {
        HRESULT hr;
        bool failure;
    };
    // S_OK, S_FALSE, VFW_E_WRONG_STATE and VFW_E_NOT_COMMITTED are not failures.
    // VFW_E_RUNTIME_ERROR counts as one but posts nothing, because it stands for a failure already
    // reported where it happened.
    for (const Case& c : { Case { S_OK, false }, Case { S_FALSE, false }, Case { VFW_E_WRONG_STATE, false },
             Case { VFW_E_NOT_COMMITTED, false }, Case { VFW_E_RUNTIME_ERROR, true } })
        EXPECT_EQ(sink->ReportStreamingError(c.hr), c.failure) << std::hex << c.hr;
    EXPECT_EQ(graph->Count(EC_ERRORABORT), 0u);

    // Both are failures, but only one EC_ERRORABORT is posted per run.
    EXPECT_TRUE(sink->ReportStreamingError(E_OUTOFMEMORY));
    EXPECT_TRUE(sink->ReportStreamingError(E_FAIL));
    ASSERT_EQ(graph->Count(EC_ERRORABORT), 1u);
    EXPECT_EQ(graph->Events().back().param1, E_OUTOFMEMORY); // the first failure is the one reported

    // While stopped nothing is reported; the next run reports afresh.
    ASSERT_EQ(sink->Stop(), S_OK);
    EXPECT_FALSE(sink->ReportStreamingError(E_FAIL));
    ASSERT_EQ(sink->Pause(), S_OK);
    // Pausing again starts a new run, so the same error is reported afresh, bringing the total to
    // two.
    EXPECT_TRUE(sink->ReportStreamingError(E_FAIL));
    EXPECT_EQ(graph->Count(EC_ERRORABORT), 2u);
    ASSERT_EQ(sink->Stop(), S_OK);
    ASSERT_EQ(sink->JoinFilterGraph(nullptr, nullptr), S_OK);
}
