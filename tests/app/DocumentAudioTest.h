// The document's audio tests: a scratch home, the engine registered, and
// the private sound server's live tone as the current capture device.
#pragma once

#include "app/StartUp.h"
#include "graph/CaptureDeviceList.h"
#include "settings/SettingsStore.h"
#include "tests/app/RecordingUi.h"
#include "tests/support/LiveTone.h"
#include "tests/support/ScratchHome.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

namespace kestra::test {

using Clock = std::chrono::steady_clock;

// One latency period of the default device settings (500 ms).
inline constexpr double kLatency = 0.5;
inline constexpr char kToneMonitor[] = "Monitor of Tone Output";

inline double Seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// The scratch home, the engine, and the live tone as the current device.
class DocumentAudioTest : public testing::Test {
protected:
    void SetUp() override
    {
        home_.set("XDG_STATE_HOME", (home_.root() / "state").string());
        home_.set("XDG_CACHE_HOME", (home_.root() / "cache").string());
        SettingsStore().ensureDefaults();
        RegisterEngineServices();
        CaptureDeviceList devices;
        devices.ListNames();
        const std::vector<std::string> names = devices.Names();
        const auto found = std::find(names.begin(), names.end(), kToneMonitor);
        ASSERT_NE(found, names.end());
        ASSERT_TRUE(SettingsStore().writeCurrentDevice(static_cast<DWORD>(found - names.begin())));
        ASSERT_TRUE(tone_.live());
    }

    static std::string Template()
    {
        std::string path;
        SettingsStore().readAudioFilename(path);
        return path;
    }
    // The template with a number before its extension.
    static std::string Numbered(int number)
    {
        const std::string path = Template();
        char digits[8];
        std::snprintf(digits, sizeof digits, "%03d", number);
        return path.substr(0, path.rfind('.')) + digits + path.substr(path.rfind('.'));
    }

    // Record for `time`, Stop, and wait for the file to be loaded; the
    // seconds it recorded.
    static double RecordFor(DocumentSession& s, std::chrono::milliseconds time)
    {
        const int loaded = s.Count(UM_WAVEFORM_LOADED);
        const auto started = Clock::now();
        s.doc.OnRecord();
        s.PumpFor(time);
        const auto stopped = Clock::now();
        s.doc.OnStop();
        EXPECT_TRUE(s.PumpUntil([&](const auto&) { return s.Count(UM_WAVEFORM_LOADED) > loaded; }));
        return Seconds(stopped - started);
    }

    ScratchHome home_;
    LiveTone tone_;
};

} // namespace kestra::test
