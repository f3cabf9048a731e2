// The system device enumerator with registered categories, and the
// asynchronous file source.
#include "platform/com/TaskMemory.h"
#include "platform/dshow/Allocator.h"
#include "platform/dshow/ClassRegistry.h"
#include "platform/dshow/DeviceEnumerator.h"
#include "platform/dshow/FilterRegistry.h"
#include "platform/dshow/MediaGuids.h"
#include "platform/dshow/PinList.h"
#include "tests/platform/dshow/GraphTestFilters.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

using namespace graph_testing;

namespace {

// Serves as the device category in the enumerator tests. Because no class is registered under it,
// it also serves as the unknown class in the ClassRegistry test.
constexpr CLSID kCategory = MakeGuid("8E5A0C11-7D2B-4F60-9C3E-55A1B2C3D4E5");

// Describes one device the test registers. An empty description means no Description property is
// added for that device.
struct DeviceRow {
    std::wstring displayName, description, friendlyName;
};

std::wstring ReadProperty(IPropertyBag* bag, const wchar_t* name)
{
    VARIANT value;
    // Read expects an initialised VARIANT. The BSTR is copied into text before VariantClear frees
    // it.
    VariantInit(&value);
    if (FAILED(bag->Read(name, &value, nullptr)))
        return L"<none>";
    std::wstring text = value.bstrVal;
    VariantClear(&value);
    return text;
}

// Pattern bytes that start like a RIFF/WAVE file; returns what was written.
std::vector<BYTE> WriteWaveLikeFile(const std::string& path, size_t size)
{
    // Bytes 0-3 and 8-11 are overwritten with the header tags, and bytes 4-7 keep their pattern
    // values. This needs size of at least 12.
    std::vector<BYTE> content = Pattern(size, 3);
    std::memcpy(content.data(), "RIFF", 4);
    std::memcpy(content.data() + 8, "WAVE", 4);
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);
    // Returns the exact bytes written, so the read tests can compare file offsets against them.
    return content;
}

} // namespace

TEST(SystemDeviceEnum, ListsARegisteredCategoryAndBindsItsDevices)
{
    const std::vector<DeviceRow> rows { { L"@device:test:a", L"Line In", L"Card A" },
        { L"@device:test:b", L"", L"Card B" } };
    // The callback captures rows by reference, which stays valid because the category is
    // unregistered before the test returns.
    RegisterDeviceCategory(kCategory, [&] {
        std::vector<DeviceMonikerInfo> devices;
        for (const DeviceRow& row : rows) {
            DeviceMonikerInfo d;
            d.displayName = row.displayName;
            if (!row.description.empty())
                d.properties[L"Description"] = row.description;
            d.properties[L"FriendlyName"] = row.friendlyName;
            // Each bind creates a new sink and hands its only reference to the caller through
            // Detach.
            d.bind = [](IBaseFilter** filter) {
                auto sink = MakeCom<CTestSink>(GUID_NULL, GUID_NULL);
                *filter = sink.Detach();
                return S_OK;
            };
            devices.push_back(std::move(d));
        }
        return devices;
    });

    ComPtr<ICreateDevEnum> devEnum;
    ASSERT_EQ(S_OK,
        CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_ALL, IID_ICreateDevEnum,
            reinterpret_cast<void**>(devEnum.GetAddressOf())));
    ComPtr<IEnumMoniker> monikers;
    ASSERT_EQ(S_OK, devEnum->CreateClassEnumerator(kCategory, monikers.GetAddressOf(), 0));
    ASSERT_TRUE(monikers);
    std::vector<std::wstring> descriptions, friendlyNames, displayNames;
    ComPtr<IMoniker> moniker;
    // ReleaseAndGetAddressOf drops the previous moniker before Next writes the next one. Any
    // result other than S_OK ends the loop.
    while (monikers->Next(1, moniker.ReleaseAndGetAddressOf(), nullptr) == S_OK) {
        ComPtr<IPropertyBag> bag;
        ASSERT_EQ(S_OK,
            moniker->BindToStorage(
                nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void**>(bag.GetAddressOf())));
        descriptions.push_back(ReadProperty(bag.Get(), L"Description"));
        friendlyNames.push_back(ReadProperty(bag.Get(), L"FriendlyName"));
        TaskMemPtr<wchar_t> name;
        ASSERT_EQ(S_OK, moniker->GetDisplayName(nullptr, nullptr, name.put()));
        displayNames.emplace_back(name.get());
        ComPtr<IBaseFilter> filter;
        ASSERT_EQ(S_OK,
            moniker->BindToObject(
                nullptr, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(filter.GetAddressOf())));
        // The filter is released when it leaves scope at the end of each iteration.
        EXPECT_TRUE(filter);
    }
    EXPECT_EQ((std::vector<std::wstring> { L"Line In", L"<none>" }), descriptions);
    EXPECT_EQ((std::vector<std::wstring> { L"Card A", L"Card B" }), friendlyNames);
    EXPECT_EQ((std::vector<std::wstring> { L"@device:test:a", L"@device:test:b" }), displayNames);
    // Every filter bound in the loop has been released by now, so none is still alive.
    EXPECT_EQ(0, liveFilters.load());

    UnregisterDeviceCategory(kCategory);
    // After unregistering, the enumerator gives S_FALSE and leaves the out pointer null.
    ASSERT_EQ(S_FALSE, devEnum->CreateClassEnumerator(kCategory, monikers.ReleaseAndGetAddressOf(), 0));
    EXPECT_FALSE(monikers);
}

TEST(SystemDeviceEnum, AnEmptyCategoryGivesNoEnumerator)
{
    // A category whose callback yields no devices must behave like an unregistered one: S_FALSE
    // and no enumerator.
    RegisterDeviceCategory(kCategory, [] { return std::vector<DeviceMonikerInfo> {}; });
    ComPtr<ICreateDevEnum> devEnum;
    ASSERT_EQ(S_OK,
        CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_ALL, IID_ICreateDevEnum,
            reinterpret_cast<void**>(devEnum.GetAddressOf())));
    ComPtr<IEnumMoniker> monikers;
    EXPECT_EQ(S_FALSE, devEnum->CreateClassEnumerator(kCategory, monikers.GetAddressOf(), 0));
    EXPECT_FALSE(monikers);
    UnregisterDeviceCategory(kCategory);
}

TEST(ClassRegistry, UnknownClassesAreNotRegistered)
{
    ComPtr<IUnknown> object;
    // kCategory names a device category, not a class, so creating an object from it fails as
    // unregistered.
    EXPECT_EQ(REGDB_E_CLASSNOTREG,
        CoCreateInstance(
            kCategory, nullptr, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(object.GetAddressOf())));
}

TEST(FilterGraph, RenderFileReadsAFileThroughRegisteredFilters)
{
    const std::string path = TempPath("render.wav");
    WriteWaveLikeFile(path, 512);
    ComPtr<IGraphBuilder> graph = NewGraph();
    // Nothing can take a WAVE stream yet: the source does not stay behind.
    EXPECT_EQ(VFW_E_CANNOT_RENDER, graph->RenderFile(Wide(path).c_str(), nullptr));
    ComPtr<IBaseFilter> found;
    // The source filter is named after the file path, as the lookup after the successful render
    // shows.
    EXPECT_EQ(VFW_E_NOT_FOUND, graph->FindFilterByName(Wide(path).c_str(), found.GetAddressOf()));

    constexpr CLSID kParserId = MakeGuid("8E5A0C11-7D2B-4F60-9C3E-55A1B2C3D4E6");
    // Registers a parser that takes stream/WAVE input at normal merit. Its factory ignores the
    // outer unknown and answers the interface query from a new CTestSink.
    RegisterFilter({ kParserId, L"Wave Parser", MERIT_NORMAL, { { MEDIATYPE_Stream, MEDIASUBTYPE_WAVE } }, {},
        [](IUnknown*, REFIID riid, void** object) {
            return MakeCom<CTestSink>(MEDIATYPE_Stream, MEDIASUBTYPE_WAVE)
                ->NonDelegatingQueryInterface(riid, object);
        } });
    EXPECT_EQ(S_OK, graph->RenderFile(Wide(path).c_str(), nullptr));
    // Unregistering affects only later lookups; the parser already added stays in the graph.
    UnregisterFilter(kParserId);
    ComPtr<IBaseFilter> parser;
    ASSERT_EQ(S_OK, graph->FindFilterByName(L"Wave Parser", parser.GetAddressOf()));
    EXPECT_EQ(S_OK, graph->FindFilterByName(Wide(path).c_str(), found.ReleaseAndGetAddressOf()));
    // A peer on the parser's input shows that the source's output was connected to it.
    EXPECT_TRUE(PeerOf(PinsOf(parser.Get(), PINDIR_INPUT).front().Get()));
}

TEST(AsyncFileSource, ReadsTheFileItWasGiven)
{
    const std::string path = TempPath("async.wav");
    const std::vector<BYTE> content = WriteWaveLikeFile(path, 10000);
    ComPtr<IGraphBuilder> graph = NewGraph();
    ComPtr<IBaseFilter> missing;
    // A path that does not exist gives a wrapped Win32 error instead of a filter.
    EXPECT_EQ(HRESULT_FROM_WIN32(2),
        graph->AddSourceFilter(Wide(path + ".none").c_str(), L"Source", missing.GetAddressOf()));

    ComPtr<IBaseFilter> source;
    ASSERT_EQ(S_OK, graph->AddSourceFilter(Wide(path).c_str(), L"Source", source.GetAddressOf()));
    const auto outputs = PinsOf(source.Get(), PINDIR_OUTPUT);
    ASSERT_EQ(1u, outputs.size());
    ComPtr<IEnumMediaTypes> types;
    ASSERT_EQ(S_OK, outputs[0]->EnumMediaTypes(types.GetAddressOf()));
    AM_MEDIA_TYPE* type = nullptr;
    ASSERT_EQ(S_OK, types->Next(1, &type, nullptr));
    EXPECT_EQ(MEDIATYPE_Stream, type->majortype);
    EXPECT_EQ(MEDIASUBTYPE_WAVE, type->subtype);
    // DeleteMediaType frees both the format block and the structure that Next allocated.
    DeleteMediaType(type);

    // A parser connects to it as to any output pin.
    auto parser = MakeCom<CTestSink>(MEDIATYPE_Stream, MEDIASUBTYPE_WAVE);
    ASSERT_EQ(S_OK, graph->AddFilter(parser.Get(), L"Parser"));
    ASSERT_EQ(S_OK, graph->ConnectDirect(outputs[0].Get(), parser->Input(), nullptr));

    ComPtr<IAsyncReader> reader;
    ASSERT_EQ(
        S_OK, outputs[0]->QueryInterface(IID_IAsyncReader, reinterpret_cast<void**>(reader.GetAddressOf())));
    LONGLONG total = 0, available = 0;
    // The whole file is on disk, so the total and available lengths both equal its size, 10000.
    ASSERT_EQ(S_OK, reader->Length(&total, &available));
    EXPECT_EQ(10000, total);
    EXPECT_EQ(10000, available);

    std::vector<BYTE> buffer(200);
    ASSERT_EQ(S_OK, reader->SyncRead(1000, 200, buffer.data()));
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), content.begin() + 1000));
    // Only 100 bytes remain from offset 9900, so SyncRead reports S_FALSE and fills just the first
    // 100 bytes of the buffer.
    EXPECT_EQ(S_FALSE, reader->SyncRead(9900, 200, buffer.data())); // past the end
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 100, content.begin() + 9900));

    // Queued requests are read in order by WaitForNext.
    ALLOCATOR_PROPERTIES wanted { 2, 4096, 1, 0 };
    ComPtr<IMemAllocator> allocator;
    ASSERT_EQ(S_OK, reader->RequestAllocator(nullptr, &wanted, allocator.GetAddressOf()));
    ASSERT_EQ(S_OK, allocator->Commit());
    ComPtr<IMediaSample> sample;
    ASSERT_EQ(S_OK, allocator->GetBuffer(sample.GetAddressOf(), nullptr, nullptr, 0));
    // Times are byte offsets scaled by UNITS. This requests bytes 4096 up to 8192, which is 4096
    // bytes and fills the buffer.
    REFERENCE_TIME start = 4096 * UNITS, stop = 8192 * UNITS;
    ASSERT_EQ(S_OK, sample->SetTime(&start, &stop));
    ASSERT_EQ(S_OK, reader->Request(sample.Get(), 42));
    IMediaSample* done = nullptr;
    DWORD_PTR user = 0;
    // The sample comes back with the user value given to Request. The reference handed out here is
    // released after the checks.
    ASSERT_EQ(S_OK, reader->WaitForNext(1000, &done, &user));
    EXPECT_EQ(sample.Get(), done);
    EXPECT_EQ(42u, user);
    BYTE* data = nullptr;
    done->GetPointer(&data);
    EXPECT_EQ(4096, done->GetActualDataLength());
    EXPECT_TRUE(std::equal(data, data + 4096, content.begin() + 4096));
    done->Release();

    // Flushing hands queued requests back unread and refuses new ones.
    ASSERT_EQ(S_OK, reader->Request(sample.Get(), 43));
    ASSERT_EQ(S_OK, reader->BeginFlush());
    // After BeginFlush the queued request is returned unread with VFW_E_WRONG_STATE, still
    // carrying its sample and user value 43.
    EXPECT_EQ(VFW_E_WRONG_STATE, reader->WaitForNext(1000, &done, &user));
    EXPECT_EQ(sample.Get(), done);
    EXPECT_EQ(43u, user);
    done->Release();
    EXPECT_EQ(VFW_E_WRONG_STATE, reader->Request(sample.Get(), 44));
    ASSERT_EQ(S_OK, reader->EndFlush());
    // After EndFlush nothing is queued, so a 10 ms wait times out.
    EXPECT_EQ(VFW_E_TIMEOUT, reader->WaitForNext(10, &done, &user));
    // The sample is released before Decommit so that its buffer is back in the allocator.
    sample.Reset();
    allocator->Decommit();
}

TEST(AsyncFileSource, RefusesAPipeWithoutWaitingForAWriter)
{
    const std::string path = TempPath("async.fifo");
    // Clears any leftover FIFO first, since mkfifo fails on an existing path.
    unlink(path.c_str());
    ASSERT_EQ(0, mkfifo(path.c_str(), 0600));
    ComPtr<IGraphBuilder> graph = NewGraph();
    // The add runs on another thread, so an open that blocks on the FIFO cannot hang the test
    // thread.
    auto loading = std::async(std::launch::async, [&] {
        ComPtr<IBaseFilter> source;
        return graph->AddSourceFilter(Wide(path).c_str(), L"Source", source.GetAddressOf());
    });
    const bool answered = loading.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
    if (!answered) {
        // Give the blocked open its writer, so that the test ends.
        const int writer = open(path.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0)
            close(writer);
    }
    // get waits for the task in either case, so graph and path outlive it.
    const HRESULT hr = loading.get();
    EXPECT_TRUE(answered);
    EXPECT_TRUE(FAILED(hr));
    unlink(path.c_str());
}
