// Real graphs through the filter graph manager: connection (direct, through
// the registry, rendering), states, events, seeking and volume, teardown.
#include "platform/dshow/FilterGraph.h"
#include "platform/dshow/ClassRegistry.h"
#include "platform/dshow/FilterRegistry.h"
#include "platform/dshow/MediaGuids.h"
#include "platform/dshow/MediaType.h"
#include "platform/dshow/PinList.h"
#include "tests/platform/dshow/GraphTestFilters.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <deque>
#include <thread>
#include <tuple>

using namespace graph_testing;

namespace {

// Type A is what the test sources produce and type B is what the converter turns it into. A sink
// of type B therefore needs a converter in between.
const CMediaType kTypeA = MakeType(MEDIATYPE_Audio, MEDIASUBTYPE_PCM);
const CMediaType kTypeB = MakeType(MEDIATYPE_Audio, MEDIASUBTYPE_IEEE_FLOAT);
// Class IDs under which the tests below register the converter and the renderer.
constexpr CLSID kConverterId = MakeGuid("0D3F1A2B-5C6D-4E7F-8091-A2B3C4D5E601");
constexpr CLSID kRendererId = MakeGuid("0D3F1A2B-5C6D-4E7F-8091-A2B3C4D5E602");

// A window that collects what the graph posts.
class MessageQueue : public MessageTarget {
public:
    // The graph may call this from a thread other than the test's, so both methods take the lock.
    // Each post is recorded and reported as delivered.
    bool Post(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        std::lock_guard lock(lock_);
        messages_.emplace_back(message, wParam, lParam);
        return true;
    }
    // Returns a copy, so the caller reads it without holding the lock.
    std::vector<std::tuple<UINT, WPARAM, LPARAM>> messages() const
    {
        std::lock_guard lock(lock_);
        return { messages_.begin(), messages_.end() };
    }

private:
    mutable std::mutex lock_;
    std::deque<std::tuple<UINT, WPARAM, LPARAM>> messages_;
};

// Removes a registration when the test ends, whatever happens.
struct Registration {
    // Registers on construction and unregisters the same clsid on destruction. A failed assertion
    // therefore cannot leave the filter registered for later tests.
    explicit Registration(RegisteredFilter filter)
        : clsid(filter.clsid)
    {
        RegisterFilter(std::move(filter));
    }
    ~Registration() { UnregisterFilter(clsid); }
    CLSID clsid;
};

// Returns the first pin in the given direction that has no peer, or an empty pointer if all are
// connected. The tee gains an output as each one connects, so repeated calls keep finding a new
// one.
ComPtr<IPin> FreePin(IBaseFilter* filter, PIN_DIRECTION direction)
{
    for (ComPtr<IPin>& pin : PinsOf(filter, direction))
        if (!PeerOf(pin.Get()))
            return pin;
    return {};
}

// Sample i holds Pattern(size, i) at byte offset firstOffset + i * size, and an end of stream
// follows. Stamped(2, 64) gives offsets 0 and 64.
std::vector<Step> Stamped(size_t count, size_t size, LONGLONG firstOffset = 0)
{
    std::vector<Step> script;
    for (size_t i = 0; i < count; ++i)
        script.push_back(
            { Step::Sample, Pattern(size, static_cast<unsigned>(i)), firstOffset + LONGLONG(i * size) });
    script.push_back({ Step::EndOfStream, {}, {} });
    return script;
}

// Joins the sample bytes in script order and skips every other step. When the offsets are
// contiguous, this is exactly what a file writer should hold.
std::vector<BYTE> Concatenated(const std::vector<Step>& script)
{
    std::vector<BYTE> all;
    for (const Step& s : script)
        if (s.kind == Step::Sample)
            all.insert(all.end(), s.bytes.begin(), s.bytes.end());
    return all;
}

// EXPECT rather than ASSERT is used because gtest's fatal ASSERT macros only work in functions
// returning void.
ComPtr<IBaseFilter> NewFileWriter(const std::string& path)
{
    ComPtr<IBaseFilter> writer = NewFilter(CLSID_FileWriter);
    ComPtr<IFileSinkFilter2> sink = Query<IFileSinkFilter2>(writer.Get(), IID_IFileSinkFilter2);
    EXPECT_TRUE(sink);
    EXPECT_EQ(S_OK, sink->SetFileName(Wide(path).c_str(), nullptr));
    return writer;
}

// Source -> tee -> two File Writers (both named "File Writer"), in a new graph.
struct TeeToTwoWriters {
    ComPtr<IGraphBuilder> graph;
    ComPtr<CTestSource> source;
    ComPtr<IBaseFilter> tee, writer1, writer2;
};

// The second writer is added under the same name, so AddFilter returns VFW_S_DUPLICATE_NAME and
// gives it a unique name. The tee starts with one output and gains a free one whenever one
// connects, so FreePin finds a fresh output for each writer.
TeeToTwoWriters BuildTeeToTwoWriters(
    std::vector<Step> script, const std::string& first, const std::string& second, bool endless = false)
{
    TeeToTwoWriters g;
    g.graph = NewGraph();
    g.source
        = MakeCom<CTestSource>(MakeType(MEDIATYPE_Stream, GUID_NULL), std::move(script), nullptr, endless);
    g.tee = NewFilter(CLSID_InfTee);
    g.writer1 = NewFileWriter(first);
    g.writer2 = NewFileWriter(second);
    EXPECT_EQ(S_OK, g.graph->AddFilter(g.source.Get(), L"Source"));
    EXPECT_EQ(S_OK, g.graph->AddFilter(g.tee.Get(), L"Tee"));
    EXPECT_EQ(S_OK, g.graph->AddFilter(g.writer1.Get(), L"File Writer"));
    EXPECT_EQ(VFW_S_DUPLICATE_NAME, g.graph->AddFilter(g.writer2.Get(), L"File Writer"));
    EXPECT_EQ(S_OK, g.graph->Connect(g.source->Output(), FreePin(g.tee.Get(), PINDIR_INPUT).Get()));
    EXPECT_EQ(1u, PinsOf(g.tee.Get(), PINDIR_OUTPUT).size());
    EXPECT_EQ(S_OK,
        g.graph->Connect(
            FreePin(g.tee.Get(), PINDIR_OUTPUT).Get(), FreePin(g.writer1.Get(), PINDIR_INPUT).Get()));
    EXPECT_EQ(S_OK,
        g.graph->Connect(
            FreePin(g.tee.Get(), PINDIR_OUTPUT).Get(), FreePin(g.writer2.Get(), PINDIR_INPUT).Get()));
    return g;
}

// A new graph holding an unconnected source and sink of type A.
std::tuple<ComPtr<IGraphBuilder>, ComPtr<CTestSource>, ComPtr<CTestSink>> AddSourceAndSink()
{
    ComPtr<IGraphBuilder> graph = NewGraph();
    auto source = MakeCom<CTestSource>(kTypeA, Stamped(1, 16));
    auto sink = MakeCom<CTestSink>(kTypeA.majortype, kTypeA.subtype);
    EXPECT_EQ(S_OK, graph->AddFilter(source.Get(), L"Source"));
    EXPECT_EQ(S_OK, graph->AddFilter(sink.Get(), L"Sink"));
    return { graph, source, sink };
}

} // namespace

TEST(FilterGraph, TeeFeedsTwoFileWritersTheSameBytes)
{
    const std::string first = TempPath("tee-1.bin"), second = TempPath("tee-2.bin");
    // Fifty 4096-byte samples at contiguous offsets from 0.
    const std::vector<Step> script = Stamped(50, 4096);
    {
        TeeToTwoWriters g = BuildTeeToTwoWriters(script, first, second);
        ComPtr<IBaseFilter> found;
        // The duplicate was renamed by appending a number.
        ASSERT_EQ(S_OK, g.graph->FindFilterByName(L"File Writer 0001", found.GetAddressOf()));
        EXPECT_EQ(g.writer2.Get(), found.Get());
        // A free output is always there.
        EXPECT_EQ(3u, PinsOf(g.tee.Get(), PINDIR_OUTPUT).size());
        EXPECT_TRUE(FreePin(g.tee.Get(), PINDIR_OUTPUT));

        auto control = Query<IMediaControl>(g.graph.Get(), IID_IMediaControl);
        auto events = Query<IMediaEventEx>(g.graph.Get(), IID_IMediaEventEx);
        ASSERT_EQ(S_OK, control->Run());
        EXPECT_EQ(EC_COMPLETE, NextEvent(events.Get(), 5000));
        ASSERT_EQ(S_OK, control->Stop());
    }
    // The files are read after the scope, once the graph and every filter pointer have been
    // released.
    const std::vector<BYTE> expected = Concatenated(script);
    EXPECT_EQ(expected, ReadFile(first));
    EXPECT_EQ(expected, ReadFile(second));
    // The count of live test filters returns to zero only if releasing the graph released every
    // filter it held.
    EXPECT_EQ(0, liveFilters.load());
}

TEST(InfTee, AnOutputThatWantsItsOwnBuffersGetsCopies)
{
    const std::string path = TempPath("tee-copy.bin");
    const std::vector<Step> script = Stamped(20, 4096);
    ComPtr<IGraphBuilder> graph = NewGraph();
    auto source = MakeCom<CTestSource>(MakeType(MEDIATYPE_Stream, GUID_NULL), script);
    ComPtr<IBaseFilter> tee = NewFilter(CLSID_InfTee);
    // WantOwnBuffers makes this sink ask for buffers of its own, so the tee must hand it copies
    // rather than the upstream samples.
    auto copying = MakeCom<CTestSink>(GUID_NULL, GUID_NULL);
    copying->WantOwnBuffers();
    ComPtr<IBaseFilter> writer = NewFileWriter(path);
    ASSERT_EQ(S_OK, graph->AddFilter(source.Get(), L"Source"));
    ASSERT_EQ(S_OK, graph->AddFilter(tee.Get(), L"Tee"));
    ASSERT_EQ(S_OK, graph->AddFilter(copying.Get(), L"Copying sink"));
    ASSERT_EQ(S_OK, graph->AddFilter(writer.Get(), L"File Writer"));
    ASSERT_EQ(S_OK, graph->Connect(source->Output(), FreePin(tee.Get(), PINDIR_INPUT).Get()));
    ASSERT_EQ(S_OK, graph->Connect(FreePin(tee.Get(), PINDIR_OUTPUT).Get(), copying->Input()));
    ASSERT_EQ(S_OK,
        graph->Connect(FreePin(tee.Get(), PINDIR_OUTPUT).Get(), FreePin(writer.Get(), PINDIR_INPUT).Get()));
    auto control = Query<IMediaControl>(graph.Get(), IID_IMediaControl);
    auto events = Query<IMediaEventEx>(graph.Get(), IID_IMediaEventEx);
    ASSERT_EQ(S_OK, control->Run());
    ASSERT_EQ(EC_COMPLETE, NextEvent(events.Get(), 5000));
    ASSERT_EQ(S_OK, control->Stop());
    const std::vector<BYTE> expected = Concatenated(script);
    EXPECT_EQ(expected, copying->Bytes());
    // Every sample made by Stamped has a position, so it is read unchecked.
    std::vector<REFERENCE_TIME> positions;
    for (const Step& step : script)
        if (step.kind == Step::Sample)
            positions.push_back(*step.position);
    EXPECT_EQ(positions, copying->Starts()); // the copies keep their times
    EXPECT_EQ(expected, ReadFile(path)); // the sibling still shares the upstream buffers
}

struct PlacementCase {
    const char* name;
    std::vector<size_t> order; // which of four 1000-byte blocks is sent when
    // When set, each sample carries its byte offset; otherwise samples are written one after
    // another in arrival order.
    bool stamped;
    // When set, the file already exists and is longer than anything the run writes.
    bool staleLongerFile;
};

class FileWriterPlacement : public ::testing::TestWithParam<PlacementCase> { };

TEST_P(FileWriterPlacement, SamplesLandAtTheirOffsetsAndTheHeaderIsRewritten)
{
    const PlacementCase& c = GetParam();
    const std::string path = TempPath(std::string("placement-") + c.name);
    // 20000 bytes of 0xEE, far beyond the 4044 bytes a stamped run writes. The size check at the
    // end shows that the old tail does not survive.
    if (c.staleLongerFile) {
        FILE* f = std::fopen(path.c_str(), "wb");
        const std::vector<BYTE> junk(20000, 0xEE);
        std::fwrite(junk.data(), 1, junk.size(), f);
        std::fclose(f);
    }
    // A stamped block b lands at kHeader + b * kBlock, which leaves room for the header. Block 2
    // goes to 2044 wherever it falls in the send order.
    constexpr size_t kHeader = 44, kBlock = 1000;
    std::vector<Step> script;
    for (size_t block : c.order) {
        std::optional<LONGLONG> position;
        if (c.stamped)
            position = LONGLONG(kHeader + block * kBlock);
        script.push_back({ Step::Sample, Pattern(kBlock, static_cast<unsigned>(block)), position });
    }
    script.push_back({ Step::EndOfStream, {}, {} });

    ComPtr<IGraphBuilder> graph = NewGraph();
    auto source = MakeCom<CTestSource>(MakeType(MEDIATYPE_Stream, GUID_NULL), script);
    ComPtr<IBaseFilter> writer = NewFileWriter(path);
    ASSERT_EQ(S_OK, graph->AddFilter(source.Get(), L"Source"));
    ASSERT_EQ(S_OK, graph->AddFilter(writer.Get(), L"File Writer"));
    ComPtr<IPin> input = FreePin(writer.Get(), PINDIR_INPUT);
    // Connected directly, with no filter in between, so the writer receives the offsets as sent.
    ASSERT_EQ(S_OK, graph->ConnectDirect(source->Output(), input.Get(), nullptr));
    auto control = Query<IMediaControl>(graph.Get(), IID_IMediaControl);
    auto events = Query<IMediaEventEx>(graph.Get(), IID_IMediaEventEx);
    ASSERT_EQ(S_OK, control->Run());
    ASSERT_EQ(EC_COMPLETE, NextEvent(events.Get(), 5000));
    ASSERT_EQ(S_OK, control->Stop());

    // As a writer filter does when streaming stops: the header goes to offset 0.
    auto stream = Query<IStream>(input.Get(), IID_IStream);
    ASSERT_TRUE(stream);
    const std::vector<BYTE> header = Pattern(kHeader, 99);
    ULARGE_INTEGER at {};
    // After the stop, seeking the input pin's stream to 0 must report position 0 before the header
    // is written.
    ASSERT_EQ(S_OK, stream->Seek(LARGE_INTEGER { 0 }, STREAM_SEEK_SET, &at));
    EXPECT_EQ(0u, at.QuadPart);
    ULONG written = 0;
    ASSERT_EQ(S_OK, stream->Write(header.data(), ULONG(header.size()), &written));
    EXPECT_EQ(header.size(), written);

    // A stamped run gives the header followed by blocks 0 to 3 in index order, whatever the send
    // order: 44 + 4000 = 4044 bytes.
    std::vector<BYTE> expected;
    if (c.stamped) {
        expected = header;
        for (size_t block = 0; block < c.order.size(); ++block) {
            const auto bytes = Pattern(kBlock, static_cast<unsigned>(block));
            expected.insert(expected.end(), bytes.begin(), bytes.end());
        }
    } else {
        // Unstamped samples follow each other from offset 0; the header overwrites the start.
        for (size_t block : c.order) {
            const auto bytes = Pattern(kBlock, static_cast<unsigned>(block));
            expected.insert(expected.end(), bytes.begin(), bytes.end());
        }
        // The file stays 4000 bytes long, and the header replaces the first 44 bytes of the first
        // block sent.
        std::copy(header.begin(), header.end(), expected.begin());
    }
    EXPECT_EQ(expected, ReadFile(path));

    // Seeking to the end reports the file's size, which must equal the expected length. In the
    // stale case this shows the longer old file was cut back.
    ASSERT_EQ(S_OK, stream->Seek(LARGE_INTEGER { 0 }, STREAM_SEEK_END, &at));
    EXPECT_EQ(expected.size(), at.QuadPart);
}

INSTANTIATE_TEST_SUITE_P(Cases, FileWriterPlacement,
    ::testing::Values(PlacementCase { "in-order", { 0, 1, 2, 3 }, true, false },
        PlacementCase { "reversed", { 3, 2, 1, 0 }, true, false },
        PlacementCase { "shuffled-over-stale-file", { 2, 0, 3, 1 }, true, true },
        PlacementCase { "unstamped", { 0, 1, 2, 3 }, false, false }),
    [](const auto& info) {
        // gtest parameter names may contain only letters, digits and underscores, so the dashes in
        // case names are replaced.
        std::string name = info.param.name;
        std::replace(name.begin(), name.end(), '-', '_');
        return name;
    });

TEST(FileWriter, AWriterUpstreamRewritesItsHeaderWhenTheGraphStops)
{
    // The File Writer stops first (downstream first); the writer filter
    // upstream then writes its header through the stream interface.
    const std::string path = TempPath("header.bin");
    const CMediaType stream = MakeType(MEDIATYPE_Stream, GUID_NULL);
    const std::vector<BYTE> header { 'H', 'D', 'R', '!' };
    // Offsets start at the header's size, so the three 100-byte samples land at 4, 104 and 204 and
    // the header fills bytes 0 to 3.
    const std::vector<Step> script = Stamped(3, 100, LONGLONG(header.size()));
    ComPtr<IGraphBuilder> graph = NewGraph();
    auto source = MakeCom<CTestSource>(stream, script);
    auto headerWriter = MakeCom<CTestHeaderWriter>(stream, header);
    ComPtr<IBaseFilter> writer = NewFileWriter(path);
    ASSERT_EQ(S_OK, graph->AddFilter(source.Get(), L"Source"));
    ASSERT_EQ(S_OK, graph->AddFilter(headerWriter.Get(), L"WAVE Writer"));
    ASSERT_EQ(S_OK, graph->AddFilter(writer.Get(), L"File Writer"));
    ASSERT_EQ(S_OK, graph->Connect(source->Output(), FreePin(headerWriter.Get(), PINDIR_INPUT).Get()));
    ASSERT_EQ(S_OK,
        graph->Connect(
            FreePin(headerWriter.Get(), PINDIR_OUTPUT).Get(), FreePin(writer.Get(), PINDIR_INPUT).Get()));
    auto control = Query<IMediaControl>(graph.Get(), IID_IMediaControl);
    auto events = Query<IMediaEventEx>(graph.Get(), IID_IMediaEventEx);
    ASSERT_EQ(S_OK, control->Run());
    ASSERT_EQ(EC_COMPLETE, NextEvent(events.Get(), 5000));
    ASSERT_EQ(S_OK, control->Stop());
    // Reports how the header writer's write through the stream interface went.
    EXPECT_EQ(S_OK, headerWriter->HeaderResult());
    std::vector<BYTE> expected = header;
    const std::vector<BYTE> data = Concatenated(script);
    expected.insert(expected.end(), data.begin(), data.end());
    EXPECT_EQ(expected, ReadFile(path));
}

// Bytes that arrive and are followed by nothing (a stream that stalls, a
// recorder about to be killed) reach the file within a quarter of a second
// while the graph still runs.
TEST(FileWriter, GatheredBytesReachTheFileWhileTheGraphRuns)
{
    const std::string path = TempPath("running.bin");
    std::vector<Step> script = Stamped(3, 100);
    script.pop_back(); // no end of stream: the source then waits for Stop
    ComPtr<IGraphBuilder> graph = NewGraph();
    auto source = MakeCom<CTestSource>(MakeType(MEDIATYPE_Stream, GUID_NULL), script);
    ComPtr<IBaseFilter> writer = NewFileWriter(path);
    ASSERT_EQ(S_OK, graph->AddFilter(source.Get(), L"Source"));
    ASSERT_EQ(S_OK, graph->AddFilter(writer.Get(), L"File Writer"));
    ASSERT_EQ(S_OK, graph->Connect(source->Output(), FreePin(writer.Get(), PINDIR_INPUT).Get()));
    auto control = Query<IMediaControl>(graph.Get(), IID_IMediaControl);
    ASSERT_EQ(S_OK, control->Run());
    // 600 ms is well past the quarter second in which gathered bytes must reach the file.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    // The file is read while the source still waits for Stop, so only a write made during the run
    // can have put the bytes there.
    EXPECT_EQ(Concatenated(script), ReadFile(path));
    EXPECT_EQ(S_OK, control->Stop());
    // Stopping neither adds nor loses bytes.
    EXPECT_EQ(Concatenated(script), ReadFile(path));
}

TEST(FileWriter, FullDiskAbortsTheGraphWithTheError)
{
    // Only the character device fails every write with ENOSPC; a regular
    // file of that name (a container without devices) would take the data.
    struct stat device { };
    // Skips unless /dev/full exists, is a character device and can be opened for writing.
    if (stat("/dev/full", &device) != 0 || !S_ISCHR(device.st_mode) || access("/dev/full", W_OK) != 0)
        GTEST_SKIP() << "no /dev/full device";
    ComPtr<IGraphBuilder> graph = NewGraph();
    // More than the writer gathers before it writes, so the failure comes mid-stream.
    auto source = MakeCom<CTestSource>(MakeType(MEDIATYPE_Stream, GUID_NULL), Stamped(200, 4096));
    ComPtr<IBaseFilter> writer = NewFileWriter("/dev/full");
    ASSERT_EQ(S_OK, graph->AddFilter(source.Get(), L"Source"));
    ASSERT_EQ(S_OK, graph->AddFilter(writer.Get(), L"File Writer"));
    ASSERT_EQ(S_OK, graph->Connect(source->Output(), FreePin(writer.Get(), PINDIR_INPUT).Get()));
    auto control = Query<IMediaControl>(graph.Get(), IID_IMediaControl);
    auto events = Query<IMediaEventEx>(graph.Get(), IID_IMediaEventEx);
    ASSERT_EQ(S_OK, control->Run());
    LONG_PTR error = 0;
    // NextEvent returns the event code and passes the event's first parameter out through its
    // third argument.
    EXPECT_EQ(EC_ERRORABORT, NextEvent(events.Get(), 5000, &error));
    EXPECT_EQ(HRESULT_FROM_WIN32(112), static_cast<HRESULT>(error)); // ERROR_DISK_FULL
    // The stream stopped at the failure and never completed.
    EXPECT_EQ(0, NextEvent(events.Get(), 300));
    // The source's last delivery failed, so it met the refusal instead of finishing.
    EXPECT_TRUE(FAILED(source->LastDeliver()));
    control->Stop();
}

TEST(FileWriter, AFileThatCannotBeCreatedFailsTheRun)
{
    ComPtr<IGraphBuilder> graph = NewGraph();
    auto source = MakeCom<CTestSource>(MakeType(MEDIATYPE_Stream, GUID_NULL), Stamped(1, 16));
    // The file sits in a directory the test never creates, so it cannot be opened.
    ComPtr<IBaseFilter> writer = NewFileWriter(TempPath("missing-dir") + "/file.bin");
    ASSERT_EQ(S_OK, graph->AddFilter(source.Get(), L"Source"));
    ASSERT_EQ(S_OK, graph->AddFilter(writer.Get(), L"File Writer"));
    ASSERT_EQ(S_OK, graph->Connect(source->Output(), FreePin(writer.Get(), PINDIR_INPUT).Get()));
    auto control = Query<IMediaControl>(graph.Get(), IID_IMediaControl);
    EXPECT_EQ(HRESULT_FROM_WIN32(2), control->Run()); // ERROR_FILE_NOT_FOUND
    OAFilterState state = -1;
    EXPECT_EQ(S_OK, control->GetState(0, &state));
    // A Run that fails leaves the graph stopped.
    EXPECT_EQ(State_Stopped, state);
}

TEST(FilterGraph, IntelligentConnectInsertsARegisteredConverter)
{
    const std::vector<Step> script = Stamped(8, 512);
    ComPtr<IGraphBuilder> graph = NewGraph();
    auto source = MakeCom<CTestSource>(kTypeA, script);
    auto sink = MakeCom<CTestSink>(kTypeB.majortype, kTypeB.subtype);
    ASSERT_EQ(S_OK, graph->AddFilter(source.Get(), L"Source"));
    ASSERT_EQ(S_OK, graph->AddFilter(sink.Get(), L"Sink"));

    // Nothing registered: no connection, and nothing left behind.
    EXPECT_EQ(VFW_E_CANNOT_CONNECT, graph->Connect(source->Output(), sink->Input()));
    {
        // A converter that may not be used automatically is not used.
        Registration unusable(
            { kConverterId, L"Test Converter", MERIT_DO_NOT_USE, { { kTypeA.majortype, kTypeA.subtype } },
                { { kTypeB.majortype, kTypeB.subtype } }, [](IUnknown*, REFIID riid, void** object) {
                    // The factory ignores the outer unknown and hands back the requested interface
                    // of a new converter. The temporary ComPtr drops its own reference, leaving
                    // the caller's.
                    return MakeCom<CTestConverter>(kTypeA, kTypeB)->NonDelegatingQueryInterface(riid, object);
                } });
        // With MERIT_DO_NOT_USE the registered converter is passed over, so the connection still
        // fails.
        EXPECT_EQ(VFW_E_CANNOT_CONNECT, graph->Connect(source->Output(), sink->Input()));
    }
    ComPtr<IEnumFilters> filters;
    ASSERT_EQ(S_OK, graph->EnumFilters(filters.GetAddressOf()));
    // Up to four filters are fetched so that any left over from the failed attempts would show.
    // Next adds a reference to each, and each is released at once.
    IBaseFilter* fetched[4] = {};
    ULONG count = 0;
    filters->Next(4, fetched, &count);
    for (ULONG i = 0; i < count; ++i)
        fetched[i]->Release();
    // Only the source and the sink remain.
    EXPECT_EQ(2u, count);

    Registration converter(
        { kConverterId, L"Test Converter", MERIT_NORMAL, { { kTypeA.majortype, kTypeA.subtype } },
            { { kTypeB.majortype, kTypeB.subtype } }, [](IUnknown*, REFIID riid, void** object) {
                return MakeCom<CTestConverter>(kTypeA, kTypeB)->NonDelegatingQueryInterface(riid, object);
            } });
    // With normal merit the converter is created and inserted between the two.
    ASSERT_EQ(S_OK, graph->Connect(source->Output(), sink->Input()));
    ComPtr<IBaseFilter> inserted;
    // The inserted filter takes its registered name.
    ASSERT_EQ(S_OK, graph->FindFilterByName(L"Test Converter", inserted.GetAddressOf()));

    auto control = Query<IMediaControl>(graph.Get(), IID_IMediaControl);
    auto events = Query<IMediaEventEx>(graph.Get(), IID_IMediaEventEx);
    ASSERT_EQ(S_OK, control->Run());
    ASSERT_EQ(EC_COMPLETE, NextEvent(events.Get(), 5000));
    control->Stop();
    // The sink holds exactly the source's bytes after passing through the converter.
    EXPECT_EQ(Concatenated(script), sink->Bytes());
}

TEST(FilterGraph, RenderEndsAPinInARegisteredRenderer)
{
    ComPtr<IGraphBuilder> graph = NewGraph();
    auto source = MakeCom<CTestSource>(kTypeA, Stamped(2, 64));
    ASSERT_EQ(S_OK, graph->AddFilter(source.Get(), L"Source"));
    // No registered filter takes type A yet.
    EXPECT_EQ(VFW_E_CANNOT_RENDER, graph->Render(source->Output()));

    // Only a chain converter -> renderer for type B exists.
    Registration converter(
        { kConverterId, L"Test Converter", MERIT_NORMAL, { { kTypeA.majortype, kTypeA.subtype } },
            { { kTypeB.majortype, kTypeB.subtype } }, [](IUnknown*, REFIID riid, void** object) {
                return MakeCom<CTestConverter>(kTypeA, kTypeB)->NonDelegatingQueryInterface(riid, object);
            } });
    // This renderer takes type B and has no outputs. Nothing takes type A directly, so Render must
    // chain the converter and then this renderer.
    Registration renderer({ kRendererId, L"Test Renderer", MERIT_PREFERRED,
        { { kTypeB.majortype, kTypeB.subtype } }, {}, [](IUnknown*, REFIID riid, void** object) {
            return MakeCom<CTestSink>(kTypeB.majortype, kTypeB.subtype)
                ->NonDelegatingQueryInterface(riid, object);
        } });
    ASSERT_EQ(S_OK, graph->Render(source->Output()));
    ComPtr<IBaseFilter> found;
    EXPECT_EQ(S_OK, graph->FindFilterByName(L"Test Converter", found.GetAddressOf()));
    // ReleaseAndGetAddressOf drops the converter found above before the pointer is reused.
    EXPECT_EQ(S_OK, graph->FindFilterByName(L"Test Renderer", found.ReleaseAndGetAddressOf()));
    // A rendered pin is connected, so a second Render is refused.
    EXPECT_EQ(VFW_E_ALREADY_CONNECTED, graph->Render(source->Output()));
}

TEST(FilterGraph, StateChangesGoDownstreamFirst)
{
    auto log = std::make_shared<StateLog>();
    ComPtr<IGraphBuilder> graph = NewGraph();
    // The source's only step waits to be released, so it sends nothing and the graph stays in
    // whatever state the test sets.
    auto source = MakeCom<CTestSource>(kTypeA, std::vector<Step> { { Step::WaitForRelease, {}, {} } }, log);
    auto converter = MakeCom<CTestConverter>(kTypeA, kTypeB, log);
    auto sink = MakeCom<CTestSink>(kTypeB.majortype, kTypeB.subtype, log);
    // Added upstream first, so the order below is the graph's doing.
    ASSERT_EQ(S_OK, graph->AddFilter(source.Get(), L"Source"));
    ASSERT_EQ(S_OK, graph->AddFilter(converter.Get(), L"Converter"));
    ASSERT_EQ(S_OK, graph->AddFilter(sink.Get(), L"Sink"));
    ASSERT_EQ(S_OK, graph->Connect(source->Output(), FreePin(converter.Get(), PINDIR_INPUT).Get()));
    ASSERT_EQ(S_OK, graph->Connect(FreePin(converter.Get(), PINDIR_OUTPUT).Get(), sink->Input()));

    auto control = Query<IMediaControl>(graph.Get(), IID_IMediaControl);
    ASSERT_EQ(S_OK, control->Run()); // from stopped: pause, then run
    OAFilterState state = -1;
    EXPECT_EQ(S_OK, control->GetState(1000, &state));
    EXPECT_EQ(State_Running, state);
    ASSERT_EQ(S_OK, control->Pause());
    EXPECT_EQ(S_OK, control->GetState(1000, &state));
    EXPECT_EQ(State_Paused, state);
    ASSERT_EQ(S_OK, control->Stop());
    EXPECT_EQ(S_OK, control->GetState(1000, &state));
    EXPECT_EQ(State_Stopped, state);
    // Every transition visits sink, converter, then source. Run from stopped logs a full pause
    // pass before the run pass, and Pause from running logs another pause pass.
    const std::vector<std::string> expected { "Pause sink", "Pause converter", "Pause source", "Run sink",
        "Run converter", "Run source", "Pause sink", "Pause converter", "Pause source", "Stop sink",
        "Stop converter", "Stop source" };
    EXPECT_EQ(expected, log->entries());
}

TEST(FilterGraph, GetStateReportsAnUnfinishedPauseAfterItsTimeOut)
{
    ComPtr<IGraphBuilder> graph = NewGraph();
    std::vector<Step> script { { Step::WaitForRelease, {}, {} }, { Step::Sample, Pattern(64, 1), 0 } };
    auto source = MakeCom<CTestSource>(kTypeA, script);
    // The cueing sink finishes pausing only once a sample arrives, and the source sends none until
    // Proceed.
    auto sink = MakeCom<CTestSink>(kTypeA.majortype, kTypeA.subtype, nullptr, /*cueing=*/true);
    ASSERT_EQ(S_OK, graph->AddFilter(source.Get(), L"Source"));
    ASSERT_EQ(S_OK, graph->AddFilter(sink.Get(), L"Sink"));
    ASSERT_EQ(S_OK, graph->Connect(source->Output(), sink->Input()));
    auto control = Query<IMediaControl>(graph.Get(), IID_IMediaControl);

    ASSERT_EQ(S_OK, control->Pause());
    OAFilterState state = -1;
    const auto before = std::chrono::steady_clock::now();
    // GetState waits the full 100 ms, then reports the target state with VFW_S_STATE_INTERMEDIATE.
    EXPECT_EQ(VFW_S_STATE_INTERMEDIATE, control->GetState(100, &state));
    const auto waited = std::chrono::steady_clock::now() - before;
    EXPECT_EQ(State_Paused, state);
    // The bounds leave room for timer slack: at least 90 ms waited, and well under 2 s.
    EXPECT_GE(waited, std::chrono::milliseconds(90));
    EXPECT_LT(waited, std::chrono::seconds(2));

    source->Proceed(); // the first sample arrives: the renderer has cued
    EXPECT_EQ(S_OK, control->GetState(5000, &state));
    EXPECT_EQ(State_Paused, state);
    control->Stop();
}

TEST(FilterGraph, CompletionIsPostedOnceAfterEveryRendererFinished)
{
    ComPtr<IGraphBuilder> graph = NewGraph();
    auto quick = MakeCom<CTestSource>(kTypeA, Stamped(2, 64));
    // The slow source sends one sample, then holds back its end of stream until Proceed.
    std::vector<Step> slowScript { { Step::Sample, Pattern(64, 7), 0 }, { Step::WaitForRelease, {}, {} },
        { Step::EndOfStream, {}, {} } };
    auto slow = MakeCom<CTestSource>(kTypeA, slowScript);
    auto sink1 = MakeCom<CTestSink>(kTypeA.majortype, kTypeA.subtype);
    auto sink2 = MakeCom<CTestSink>(kTypeA.majortype, kTypeA.subtype);
    for (auto [filter, name] : { std::pair<IBaseFilter*, const wchar_t*> { quick.Get(), L"Quick" },
             { slow.Get(), L"Slow" }, { sink1.Get(), L"Sink 1" }, { sink2.Get(), L"Sink 2" } })
        ASSERT_EQ(S_OK, graph->AddFilter(filter, name));
    ASSERT_EQ(S_OK, graph->Connect(quick->Output(), sink1->Input()));
    ASSERT_EQ(S_OK, graph->Connect(slow->Output(), sink2->Input()));

    MessageQueue window;
    auto events = Query<IMediaEventEx>(graph.Get(), IID_IMediaEventEx);
    auto control = Query<IMediaControl>(graph.Get(), IID_IMediaControl);
    // The message number and lParam given here come back in each posted message, checked below.
    ASSERT_EQ(S_OK, events->SetNotifyWindow(&window, 0x660, 1234));
    // Two runs show that the count of finished renderers starts again with each run.
    for (int run = 0; run < 2; ++run) {
        ASSERT_EQ(S_OK, control->Run());
        EXPECT_EQ(0, NextEvent(events.Get(), 300)) << "one renderer is still streaming";
        slow->Proceed();
        EXPECT_EQ(EC_COMPLETE, NextEvent(events.Get(), 5000));
        EXPECT_EQ(0, NextEvent(events.Get(), 300)) << "completion is posted once";
        ASSERT_EQ(S_OK, control->Stop());
        const auto messages = window.messages();
        // Messages accumulate across runs at one per completion: one after the first run, two
        // after the second.
        ASSERT_EQ(size_t(run + 1), messages.size());
        EXPECT_EQ(std::make_tuple(UINT(0x660), WPARAM(0), LPARAM(1234)), messages.back());
    }
}

TEST(FilterGraph, EventsAFilterRaisesReachTheApplication)
{
    ComPtr<IGraphBuilder> graph = NewGraph();
    auto sink = MakeCom<CTestSink>(kTypeA.majortype, kTypeA.subtype);
    ASSERT_EQ(S_OK, graph->AddFilter(sink.Get(), L"Sink"));
    auto events = Query<IMediaEventEx>(graph.Get(), IID_IMediaEventEx);
    MessageQueue window;
    // The sink passes these events to the graph it joined; with no window set yet they are only
    // queued.
    sink->NotifyEvent(EC_USERABORT, 0, 0);
    sink->NotifyEvent(EC_ERRORABORT, E_OUTOFMEMORY, 0);
    // Events queued before the window was set are announced when it is.
    ASSERT_EQ(S_OK, events->SetNotifyWindow(&window, 0x65F, 7));
    // One message is posted for each event already queued.
    EXPECT_EQ(2u, window.messages().size());
    OAEVENT handle = 0;
    // The handle is a CAMEvent that is set while events are waiting.
    ASSERT_EQ(S_OK, events->GetEventHandle(&handle));
    auto* pending = reinterpret_cast<CAMEvent*>(handle);
    EXPECT_TRUE(pending->Check());
    LONG_PTR param = 0;
    EXPECT_EQ(EC_USERABORT, NextEvent(events.Get(), 0));
    EXPECT_EQ(EC_ERRORABORT, NextEvent(events.Get(), 0, &param));
    EXPECT_EQ(E_OUTOFMEMORY, static_cast<HRESULT>(param));
    // Emptying the queue resets the event.
    EXPECT_FALSE(pending->Check());
    EXPECT_EQ(0, NextEvent(events.Get(), 0));
}

TEST(FilterGraph, FlushingWhileStreamingLosesNothingDeliveredOutsideIt)
{
    const std::string first = TempPath("flush-1.bin"), second = TempPath("flush-2.bin");
    std::vector<Step> script;
    std::vector<BYTE> expected;
    // Each sample is 4096 bytes of Pattern(seed) at the given byte offset.
    auto add = [&](unsigned seed, LONGLONG position) {
        script.push_back({ Step::Sample, Pattern(4096, seed), position });
    };
    for (unsigned i = 0; i < 5; ++i)
        add(i, i * 4096);
    script.push_back({ Step::BeginFlush, {}, {} });
    add(100, 10 * 4096); // refused while flushing
    script.push_back({ Step::EndFlush, {}, {} });
    script.push_back({ Step::NewSegment, {}, {} });
    for (unsigned i = 5; i < 10; ++i)
        add(i, i * 4096);
    script.push_back({ Step::EndOfStream, {}, {} });
    // The expected file is patterns 0 to 9 back to back, 40960 bytes. The refused sample at offset
    // 40960 would have made the files longer.
    for (unsigned i = 0; i < 10; ++i) {
        const auto bytes = Pattern(4096, i);
        expected.insert(expected.end(), bytes.begin(), bytes.end());
    }

    TeeToTwoWriters g = BuildTeeToTwoWriters(script, first, second);
    auto control = Query<IMediaControl>(g.graph.Get(), IID_IMediaControl);
    auto events = Query<IMediaEventEx>(g.graph.Get(), IID_IMediaEventEx);
    ASSERT_EQ(S_OK, control->Run());
    ASSERT_EQ(EC_COMPLETE, NextEvent(events.Get(), 5000));
    ASSERT_EQ(S_OK, control->Stop());
    EXPECT_EQ(expected, ReadFile(first));
    EXPECT_EQ(expected, ReadFile(second));
}

TEST(FilterGraph, AGraphReleasedWhileRunningReleasesEveryObject)
{
    const std::string first = TempPath("teardown-1.bin"), second = TempPath("teardown-2.bin");
    {
        // The endless source keeps samples in flight when every pointer is dropped.
        TeeToTwoWriters g = BuildTeeToTwoWriters(
            std::vector<Step> { { Step::Sample, Pattern(4096, 1), {} } }, first, second, /*endless=*/true);
        auto control = Query<IMediaControl>(g.graph.Get(), IID_IMediaControl);
        ASSERT_EQ(S_OK, control->Run());
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // Every holder lets go while samples are in flight; nobody stops the graph.
    }
    EXPECT_EQ(0, liveFilters.load());
    EXPECT_FALSE(ReadFile(first).empty());
    // Unstamped samples are appended, so a whole number of 4096-byte samples shows that none was
    // cut short.
    EXPECT_EQ(ReadFile(first).size() % 4096, 0u);
}

TEST(FilterGraph, SeekingAndVolumeArePassedToTheRenderers)
{
    ComPtr<IGraphBuilder> graph = NewGraph();
    // The graph itself exposes volume and seeking, and it passes both on to its renderers.
    auto audio = Query<IBasicAudio>(graph.Get(), IID_IBasicAudio);
    auto seeking = Query<IMediaSeeking>(graph.Get(), IID_IMediaSeeking);
    ASSERT_TRUE(audio && seeking);
    EXPECT_EQ(E_NOTIMPL, audio->put_Volume(-100)); // no renderer yet

    auto source = MakeCom<CTestSource>(kTypeA, std::vector<Step> { { Step::WaitForRelease, {}, {} } });
    auto sink = MakeCom<CTestSink>(kTypeA.majortype, kTypeA.subtype);
    ASSERT_EQ(S_OK, graph->AddFilter(source.Get(), L"Source"));
    ASSERT_EQ(S_OK, graph->AddFilter(sink.Get(), L"Sink"));
    ASSERT_EQ(S_OK, graph->Connect(source->Output(), sink->Input()));

    // The volume reaches the sink and is read back from it.
    EXPECT_EQ(S_OK, audio->put_Volume(-2500));
    EXPECT_EQ(-2500, sink->Volume());
    LONG volume = 0;
    EXPECT_EQ(S_OK, audio->get_Volume(&volume));
    EXPECT_EQ(-2500, volume);
    // Volumes above 0 are out of range.
    EXPECT_EQ(E_INVALIDARG, audio->put_Volume(1));

    LONGLONG duration = 0;
    EXPECT_EQ(S_OK, seeking->GetDuration(&duration));
    // The reported duration is five seconds in UNITS.
    EXPECT_EQ(5 * UNITS, duration);
    auto control = Query<IMediaControl>(graph.Get(), IID_IMediaControl);
    ASSERT_EQ(S_OK, control->Run());
    LONGLONG position = 2 * UNITS;
    EXPECT_EQ(S_OK,
        seeking->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning));
    // The sink records the position it was asked to seek to.
    EXPECT_EQ(2 * UNITS, sink->SoughtTo());
    OAFilterState state = -1;
    EXPECT_EQ(S_OK, control->GetState(1000, &state));
    EXPECT_EQ(State_Running, state) << "a running graph runs on after a seek";
    LONGLONG current = 0;
    EXPECT_EQ(S_OK, seeking->GetCurrentPosition(&current));
    // After the seek the position starts at 2 s and grows while running.
    EXPECT_GE(current, 2 * UNITS);
    control->Stop();
}

TEST(FilterGraph, RunsOnTheSystemClockUnlessToldToRunWithout)
{
    ComPtr<IGraphBuilder> graph = NewGraph();
    auto source = MakeCom<CTestSource>(kTypeA, std::vector<Step> { { Step::WaitForRelease, {}, {} } });
    auto sink = MakeCom<CTestSink>(kTypeA.majortype, kTypeA.subtype);
    ASSERT_EQ(S_OK, graph->AddFilter(source.Get(), L"Source"));
    ASSERT_EQ(S_OK, graph->AddFilter(sink.Get(), L"Sink"));
    ASSERT_EQ(S_OK, graph->Connect(source->Output(), sink->Input()));
    auto filter = Query<IMediaFilter>(graph.Get(), IID_IMediaFilter);
    auto control = Query<IMediaControl>(graph.Get(), IID_IMediaControl);

    // Run picks a clock when none is set and gives the same one to the sink.
    ASSERT_EQ(S_OK, control->Run());
    ComPtr<IReferenceClock> clock, sinkClock;
    ASSERT_EQ(S_OK, filter->GetSyncSource(clock.GetAddressOf()));
    ASSERT_TRUE(clock);
    ASSERT_EQ(S_OK, sink->GetSyncSource(sinkClock.GetAddressOf()));
    EXPECT_EQ(clock.Get(), sinkClock.Get());
    REFERENCE_TIME t1 = 0, t2 = 0;
    clock->GetTime(&t1);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    clock->GetTime(&t2);
    // A 20 ms sleep must advance the clock by at least 15 ms, leaving slack for timing.
    EXPECT_GE(t2 - t1, 15 * MILLISECONDS);
    CAMEvent tick;
    DWORD_PTR cookie = 0;
    // Asks the clock to signal tick 10 ms after t2; waiting up to 2000 ms must see it.
    ASSERT_EQ(S_OK, clock->AdviseTime(t2, 10 * MILLISECONDS, &tick, &cookie));
    EXPECT_TRUE(tick.Wait(2000));
    // The clock cannot be changed while the graph runs.
    EXPECT_EQ(VFW_E_NOT_STOPPED, filter->SetSyncSource(nullptr));
    ASSERT_EQ(S_OK, control->Stop());

    // Once stopped, setting no clock makes the next run go without one, for both the graph and the
    // sink.
    ASSERT_EQ(S_OK, filter->SetSyncSource(nullptr));
    ASSERT_EQ(S_OK, control->Run());
    ASSERT_EQ(S_OK, filter->GetSyncSource(clock.ReleaseAndGetAddressOf()));
    EXPECT_FALSE(clock);
    ASSERT_EQ(S_OK, sink->GetSyncSource(sinkClock.ReleaseAndGetAddressOf()));
    EXPECT_FALSE(sinkClock);
    control->Stop();
}

TEST(FilterGraph, ReconnectRenegotiatesAConnection)
{
    auto [graph, source, sink] = AddSourceAndSink();
    // A pin with no connection cannot be reconnected.
    EXPECT_EQ(VFW_E_NOT_CONNECTED, graph->Reconnect(sink->Input()));
    ASSERT_EQ(S_OK, graph->Connect(source->Output(), sink->Input()));
    // Reconnect renegotiates the same pair of pins, which keep type A.
    ASSERT_EQ(S_OK, graph->Reconnect(sink->Input()));
    EXPECT_EQ(sink->Input(), PeerOf(source->Output()).Get());
    AM_MEDIA_TYPE type {};
    ASSERT_EQ(S_OK, sink->Input()->ConnectionMediaType(&type));
    EXPECT_EQ(kTypeA.subtype, type.subtype);
    // ConnectionMediaType filled in a copy whose format block the caller must free.
    FreeMediaType(type);
}

TEST(FilterGraph, RemovingAFilterBreaksItsConnections)
{
    auto [graph, source, sink] = AddSourceAndSink();
    ASSERT_EQ(S_OK, graph->Connect(source->Output(), sink->Input()));
    auto control = Query<IMediaControl>(graph.Get(), IID_IMediaControl);
    ASSERT_EQ(S_OK, control->Pause());
    // Removal is refused while the graph is not stopped.
    EXPECT_EQ(VFW_E_NOT_STOPPED, graph->RemoveFilter(sink.Get()));
    ASSERT_EQ(S_OK, control->Stop());
    ASSERT_EQ(S_OK, graph->RemoveFilter(sink.Get()));
    EXPECT_FALSE(PeerOf(source->Output()));
    EXPECT_FALSE(PeerOf(sink->Input()));
    ComPtr<IBaseFilter> found;
    EXPECT_EQ(VFW_E_NOT_FOUND, graph->FindFilterByName(L"Sink", found.GetAddressOf()));
    // A second removal finds nothing to remove.
    EXPECT_EQ(VFW_E_NOT_FOUND, graph->RemoveFilter(sink.Get()));
    FILTER_INFO info {};
    ASSERT_EQ(S_OK, sink->QueryFilterInfo(&info));
    // Removal also took the sink out of its graph, so QueryFilterInfo returns no graph pointer.
    EXPECT_EQ(nullptr, info.pGraph);
}
