// The pin and connection helpers of the graph holders and their registration
// in the running object table.
#include "graph/GraphHelpers.h"

#include "platform/dshow/ClassRegistry.h"
#include "platform/dshow/MediaGuids.h"
#include "platform/dshow/RunningObjectTable.h"
#include "tests/platform/dshow/GraphTestFilters.h"

#include <gtest/gtest.h>

#include <unistd.h>

using namespace graph_testing;

namespace {

// This audio PCM type is the one offered by the test source's output pin.
const CMediaType kType = MakeType(MEDIATYPE_Audio, MEDIASUBTYPE_PCM);

} // namespace

TEST(GraphHelpers, FindPinsByDirectionAndConnection)
{
    ComPtr<IGraphBuilder> graph = NewGraph();
    auto source = MakeCom<CTestSource>(kType, std::vector<Step> {});
    ComPtr<IBaseFilter> tee = NewFilter(CLSID_InfTee);
    auto sink = MakeCom<CTestSink>(GUID_NULL, GUID_NULL);
    ASSERT_EQ(S_OK, graph->AddFilter(source.Get(), L"Audio Source"));
    ASSERT_EQ(S_OK, graph->AddFilter(tee.Get(), L"Tee"));
    ASSERT_EQ(S_OK, graph->AddFilter(sink.Get(), L"Sink"));

    ComPtr<IPin> pin;
    EXPECT_EQ(S_OK, GetFirstPin(source.Get(), PINDIR_OUTPUT, pin.GetAddressOf()));
    EXPECT_EQ(source->Output(), pin.Get());
    // When the filter has no pin in the asked direction, GetFirstPin returns S_FALSE and clears
    // the out pointer. GetUnconnectedPin returns E_FAIL in that case, and a null filter gives
    // E_POINTER.
    EXPECT_EQ(S_FALSE, GetFirstPin(source.Get(), PINDIR_INPUT, pin.ReleaseAndGetAddressOf()));
    EXPECT_FALSE(pin);
    EXPECT_EQ(E_FAIL, GetUnconnectedPin(source.Get(), PINDIR_INPUT, pin.ReleaseAndGetAddressOf()));
    EXPECT_EQ(E_POINTER, GetFirstPin(nullptr, PINDIR_INPUT, pin.ReleaseAndGetAddressOf()));

    // The source's first free output is joined to the tee's input.
    ASSERT_EQ(S_OK, ConnectFilters(graph.Get(), source.Get(), tee.Get()));
    // Connected or not, the first output stays the first; the free one moves on.
    EXPECT_EQ(S_OK, GetFirstPin(source.Get(), PINDIR_OUTPUT, pin.ReleaseAndGetAddressOf()));
    EXPECT_EQ(E_FAIL, GetUnconnectedPin(source.Get(), PINDIR_OUTPUT, pin.ReleaseAndGetAddressOf()));
    // After each connection the tee exposes another free output, so the next free pin is a
    // different one.
    ASSERT_EQ(S_OK, GetUnconnectedPin(tee.Get(), PINDIR_OUTPUT, pin.ReleaseAndGetAddressOf()));
    ASSERT_EQ(S_OK, ConnectPinToFilter(graph.Get(), pin.Get(), sink.Get()));
    ComPtr<IPin> second;
    ASSERT_EQ(S_OK, GetUnconnectedPin(tee.Get(), PINDIR_OUTPUT, second.GetAddressOf()));
    EXPECT_NE(pin.Get(), second.Get());
    // The sink's only input is taken now.
    EXPECT_EQ(E_FAIL, ConnectPinToFilter(graph.Get(), second.Get(), sink.Get()));
    // A null filter or a null graph is rejected with E_POINTER before anything is connected.
    EXPECT_EQ(E_POINTER, ConnectFilters(graph.Get(), nullptr, sink.Get()));
    EXPECT_EQ(E_POINTER, ConnectPinToFilter(nullptr, second.Get(), sink.Get()));
}

TEST(GraphHelpers, AGraphIsRunningWhileRegistered)
{
    std::wstring expectedName;
    DWORD cookie = 0;
    {
        ComPtr<IGraphBuilder> graph = NewGraph();
        ASSERT_EQ(S_OK, AddGraphToRot(graph.Get(), &cookie));
        wchar_t name[128];
        // The name is made from the graph's address and the process id in hex. For example,
        // address 0x1a2b in process 77 gives "!FilterGraph 00001a2b pid 0000004d".
        std::swprintf(name, 128, L"!FilterGraph %08llx pid %08x",
            static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(graph.Get())),
            static_cast<unsigned>(getpid()));
        expectedName = name;
    }
    // The table keeps the graph alive under its name until it is removed.
    ComPtr<IRunningObjectTable> table;
    ASSERT_EQ(S_OK, GetRunningObjectTable(0, table.GetAddressOf()));
    ComPtr<IMoniker> moniker;
    // An item moniker built from the same name finds the entry AddGraphToRot made.
    ASSERT_EQ(S_OK, CreateItemMoniker(nullptr, expectedName.c_str(), moniker.GetAddressOf()));
    EXPECT_EQ(S_OK, table->IsRunning(moniker.Get()));
    ComPtr<IGraphBuilder> found;
    ASSERT_EQ(S_OK,
        moniker->BindToObject(
            nullptr, nullptr, IID_IGraphBuilder, reinterpret_cast<void**>(found.GetAddressOf())));
    EXPECT_TRUE(found);
    // The reference obtained by binding is released, so only the table's entry remains before it
    // is removed.
    found.Reset();

    RemoveGraphFromRot(cookie);
    // Once the cookie is revoked, the name no longer counts as running.
    EXPECT_EQ(S_FALSE, table->IsRunning(moniker.Get()));
    RemoveGraphFromRot(cookie); // a second removal is ignored
}
