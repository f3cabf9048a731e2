// CaptureDeviceList and CompressorList over categories registered by the test:
// display names, binding by name, empty categories and failing binds.
#include "graph/CaptureDeviceList.h"
#include "graph/CompressorList.h"
#include "graph/DeviceEnumerationError.h"
#include "platform/dshow/BaseFilter.h"
#include "platform/dshow/DeviceEnumerator.h"
#include "platform/dshow/MediaGuids.h"

#include <gtest/gtest.h>

namespace {

// A filter without pins that says which device it came from.
class DeviceFilter final : public CBaseFilter {
public:
    // The base filter is handed a pointer to this object's own lock and an empty class id. The
    // filter has no pins and only records the display name of the moniker that made it.
    explicit DeviceFilter(std::wstring device)
        : CBaseFilter(L"Device filter", nullptr, &lock_, GUID {})
        , device_(std::move(device))
    { }
    int GetPinCount() override { return 0; }
    CBasePin* GetPin(int) override { return nullptr; }
    // This is valid only for filters created by the bind closures below, since the cast does no
    // checking.
    static std::wstring DeviceOf(IBaseFilter* filter) { return static_cast<DeviceFilter*>(filter)->device_; }

private:
    CCritSec lock_;
    const std::wstring device_;
};

struct TestDevice {
    std::wstring id;
    std::wstring description; // empty: no "Description"
    std::wstring friendlyName; // empty: no "FriendlyName"
    bool bindFails = false;
};

// The devices are copied into the factory. Each enumeration of the category therefore builds fresh
// monikers from that copy, and each bind closure holds its own copy of its device.
void registerCategory(REFCLSID category, std::vector<TestDevice> devices)
{
    RegisterDeviceCategory(category, [devices] {
        std::vector<DeviceMonikerInfo> monikers;
        for (const TestDevice& d : devices) {
            DeviceMonikerInfo info;
            info.displayName = d.id;
            if (!d.description.empty())
                info.properties[L"Description"] = d.description;
            if (!d.friendlyName.empty())
                info.properties[L"FriendlyName"] = d.friendlyName;
            // A failing device returns E_FAIL and leaves *filter untouched. Otherwise a new
            // DeviceFilter is AddRef'd once, and that reference belongs to the caller.
            info.bind = [d](IBaseFilter** filter) {
                if (d.bindFails)
                    return E_FAIL;
                *filter = new DeviceFilter(d.id);
                (*filter)->AddRef();
                return S_OK;
            };
            monikers.push_back(std::move(info));
        }
        return monikers;
    });
}

// The rows cover these cases: both properties, only FriendlyName, neither, a Description repeated
// with a different FriendlyName, and a bind that fails.
const std::vector<TestDevice> kDevices = {
    { L"one", L"MPEG Layer-3", L"mp3" },
    { L"two", L"", L"PCM Converter" },
    { L"three", L"", L"" },
    { L"four", L"MPEG Layer-3", L"again" },
    { L"five", L"Broken Codec", L"", true },
};

class DeviceListsTest : public testing::Test {
protected:
    // Both categories are unregistered after every test, so one test's registration cannot leak
    // into the next.
    void TearDown() override
    {
        UnregisterDeviceCategory(CLSID_AudioCompressorCategory);
        UnregisterDeviceCategory(CLSID_AudioInputDeviceCategory);
    }
};

TEST_F(DeviceListsTest, CompressorNamesPreferTheDescription)
{
    registerCategory(CLSID_AudioCompressorCategory, kDevices);
    CompressorList list;
    EXPECT_EQ(list.ListNames(), S_OK);
    // Description wins over FriendlyName, so "four" shows "MPEG Layer-3" and not "again". A device
    // with neither property shows as an empty name. Duplicates stay, in registration order.
    EXPECT_EQ(list.Names(),
        (std::vector<std::wstring> {
            L"MPEG Layer-3", L"PCM Converter", L"", L"MPEG Layer-3", L"Broken Codec" }));
}

TEST_F(DeviceListsTest, CompressorBindsTheFirstOfItsNameWithItsCase)
{
    registerCategory(CLSID_AudioCompressorCategory, kDevices);
    CompressorList list;
    struct Case {
        std::wstring name;
        std::wstring device; // empty: no filter
    };
    // Names match case-sensitively, and the first match wins, so "one" is bound and not "four". An
    // unknown or differently cased name still returns S_OK but yields no filter.
    for (const Case& c : { Case { L"MPEG Layer-3", L"one" }, Case { L"PCM Converter", L"two" },
             Case { L"mpeg layer-3", L"" }, Case { L"Gone", L"" } }) {
        ComPtr<IBaseFilter> filter;
        EXPECT_EQ(list.Bind(c.name, filter.GetAddressOf()), S_OK);
        EXPECT_EQ(filter ? DeviceFilter::DeviceOf(filter.Get()) : L"", c.device);
    }
    ComPtr<IBaseFilter> filter;
    // For CompressorList, a failing bind is reported by throwing logic_error rather than by an
    // HRESULT. The out pointer stays empty.
    try {
        list.Bind(L"Broken Codec", filter.GetAddressOf());
        ADD_FAILURE() << "a failing bind raises";
    } catch (const std::logic_error& error) {
        EXPECT_STREQ(error.what(), "Failed to bind moniker to object");
    }
    EXPECT_FALSE(filter);
}

TEST_F(DeviceListsTest, EmptyCategoriesAreNoError)
{
    CompressorList compressors;
    // When no category is registered at all, CompressorList reports S_FALSE with no names, not an
    // error.
    EXPECT_EQ(compressors.ListNames(), S_FALSE);
    EXPECT_TRUE(compressors.Names().empty());
    registerCategory(CLSID_AudioInputDeviceCategory, {});
    CaptureDeviceList devices;
    devices.ListNames();
    EXPECT_TRUE(devices.Names().empty());
    ComPtr<IBaseFilter> filter;
    EXPECT_FALSE(devices.Bind("anything", filter.GetAddressOf()));
}

TEST_F(DeviceListsTest, CaptureDevicesByNarrowName)
{
    std::vector<TestDevice> devices = kDevices;
    // The narrow names carry the wide name's UTF-8 encoding, as the expected bytes for this device
    // show.
    devices.push_back({ L"six", L"Micro \u00b5 In", L"" });
    registerCategory(CLSID_AudioInputDeviceCategory, devices);
    CaptureDeviceList list;
    list.ListNames();
    EXPECT_EQ(list.Names(),
        (std::vector<std::string> {
            "MPEG Layer-3", "PCM Converter", "", "MPEG Layer-3", "Broken Codec", "Micro \xc2\xb5 In" }));
    struct Case {
        std::string name;
        bool bound;
        std::wstring device;
    };
    // CaptureDeviceList reports a failing bind as false instead of throwing, the same as for a
    // name that is not listed.
    for (const Case& c : { Case { "MPEG Layer-3", true, L"one" }, Case { "Micro \xc2\xb5 In", true, L"six" },
             Case { "Removed Device", false, L"" }, Case { "Broken Codec", false, L"" } }) {
        ComPtr<IBaseFilter> filter;
        EXPECT_EQ(list.Bind(c.name, filter.GetAddressOf()), c.bound) << c.name;
        EXPECT_EQ(filter ? DeviceFilter::DeviceOf(filter.Get()) : L"", c.device);
    }
}

} // namespace
