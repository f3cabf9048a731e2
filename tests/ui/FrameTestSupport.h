// What the main frame's tests share: a frame on the real document in a
// scratch home, recording from the private sound server's sine source, and
// helpers to wait for what the user would see and to answer message boxes.
#pragma once

#include "app/KestraDoc.h"
#include "app/StartUp.h"
#include "graph/CaptureDeviceList.h"
#include "settings/SettingsStore.h"
#include "tests/support/ScratchHome.h"
#include "ui/MainFrame.h"

#include <QApplication>
#include <QAbstractButton>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kestra::test {

// Runs the event loop until `done` or `timeoutMs`; whether `done` held.
inline bool waitUntil(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QTest::qWait(10);
    }
    return true;
}

// Answers every message box that opens while it lives with `answer` and
// keeps their texts.
class MessageBoxAnswerer : public QObject {
public:
    explicit MessageBoxAnswerer(QMessageBox::StandardButton answer = QMessageBox::Ok)
        : answer_(answer)
    {
        connect(&poll_, &QTimer::timeout, this, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || box == last_)
                return;
            last_ = box;
            texts.push_back(box->text());
            QAbstractButton* button = box->button(answer_);
            if (!button)
                button = box->escapeButton() ? box->escapeButton() : box->buttons().value(0);
            QTimer::singleShot(0, button, &QAbstractButton::click);
        });
        poll_.start(20);
    }
    std::vector<QString> texts;

private:
    QMessageBox::StandardButton answer_;
    QTimer poll_;
    QPointer<QMessageBox> last_;
};

// A PCM WAV file, 44.1 kHz mono 16-bit: `loudSeconds` of a full-scale 173 Hz
// square wave (its waveform points are all ±1, whichever frames they are
// taken from), then `quietSeconds` of silence.
inline void writeToneThenSilence(const std::filesystem::path& path, double loudSeconds, double quietSeconds)
{
    constexpr int kRate = 44100;
    const auto loud = static_cast<std::uint32_t>(loudSeconds * kRate);
    const auto frames = loud + static_cast<std::uint32_t>(quietSeconds * kRate);
    auto le = [](std::string& out, std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    };
    std::string file = "RIFF";
    le(file, 36 + 2 * frames, 4);
    file += "WAVEfmt ";
    le(file, 16, 4);
    le(file, 1, 2);
    le(file, 1, 2);
    le(file, kRate, 4);
    le(file, 2 * kRate, 4);
    le(file, 2, 2);
    le(file, 16, 2);
    file += "data";
    le(file, 2 * frames, 4);
    for (std::uint32_t i = 0; i < frames; ++i) {
        const double value = i < loud ? (std::sin(2 * M_PI * 173.0 * i / kRate) >= 0 ? 32000.0 : -32000.0) : 0.0;
        le(file, static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(value))), 2);
    }
    std::ofstream(path, std::ios::binary) << file;
}

inline constexpr char kSineSource[] = "Sine source at 440 Hz";

// A scratch home whose settings record WAV from the sine source into
// rec/take.wav, with the update check's first start behind it.
class FrameHome {
public:
    FrameHome()
    {
        RegisterEngineServices();
        SettingsStore store;
        store.ensureDefaults();
        std::filesystem::create_directories(recordings());
        store.writeFormat(FormatCode::Wav);
        store.writeAudioFilename((recordings() / "take.wav").string());
        store.writeFirstStartMarker();
        store.writeLastChecked(static_cast<std::int64_t>(std::time(nullptr)));
        CaptureDeviceList devices;
        devices.ListNames();
        const std::vector<std::string> names = devices.Names();
        const auto found = std::find(names.begin(), names.end(), kSineSource);
        if (found != names.end())
            store.writeCurrentDevice(static_cast<DWORD>(found - names.begin()));
        sineFound = found != names.end();
    }

    std::filesystem::path recordings() const { return home.root() / "rec"; }

    ScratchHome home;
    bool sineFound = false;
};

} // namespace kestra::test
