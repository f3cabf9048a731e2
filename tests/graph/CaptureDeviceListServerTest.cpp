// The audio capture devices of the private sound server through
// CaptureDeviceList: its sources in its order, bound to capture sources; and
// no devices, quickly, when no server answers.
#include "graph/CaptureDeviceList.h"
#include "platform/audio/AudioServices.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

namespace {

// Lists the sound server's source descriptions with pactl, and sed keeps only the text after each
// tab-indented "Description: " line. The descriptions come one per line in the server's order,
// with the trailing newline cut off. If popen fails, the list is empty.
std::vector<std::string> sourceDescriptions()
{
    std::vector<std::string> descriptions;
    if (FILE* pipe = popen("pactl list sources | sed -n 's/^\\tDescription: //p'", "r")) {
        char line[512];
        while (fgets(line, sizeof line, pipe)) {
            std::string text(line);
            if (!text.empty() && text.back() == '\n')
                text.pop_back();
            descriptions.push_back(text);
        }
        pclose(pipe);
    }
    return descriptions;
}

TEST(CaptureDeviceListServerTest, DevicesAreTheServersSources)
{
    kestra::audio::RegisterAudioServices();
    CaptureDeviceList list;
    list.ListNames();
    const std::vector<std::string> names = list.Names();
    // Both order and content must match. Each capture device name is the server's description of a
    // source, listed in the server's order.
    ASSERT_EQ(names, sourceDescriptions());

    ComPtr<IBaseFilter> filter;
    // The sine source is bound by its narrow description. The filter it yields must offer a
    // "Capture" pin that also answers for IAMStreamConfig.
    ASSERT_TRUE(list.Bind("Sine source at 440 Hz", filter.GetAddressOf()));
    ComPtr<IPin> pin;
    ASSERT_EQ(filter->FindPin(L"Capture", pin.GetAddressOf()), S_OK);
    EXPECT_TRUE(pin.As<IAMStreamConfig>());
}

TEST(CaptureDeviceListServerTest, NoServerNoDevices)
{
    // The threadsafe style runs the child as a fresh run of the test binary. Setting PULSE_SERVER
    // there affects only that child and comes before any audio service is registered. The child
    // exits with 0 only if the list is empty, the bind fails, and both finish within two seconds.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            setenv("PULSE_SERVER", "unix:/nonexistent/kestra/native", 1);
            const auto start = std::chrono::steady_clock::now();
            kestra::audio::RegisterAudioServices();
            CaptureDeviceList list;
            list.ListNames();
            ComPtr<IBaseFilter> filter;
            const bool none
                = list.Names().empty() && !list.Bind("Sine source at 440 Hz", filter.GetAddressOf());
            std::exit(none && std::chrono::steady_clock::now() - start < std::chrono::seconds(2) ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

} // namespace
