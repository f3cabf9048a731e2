// A mixer driver for tests: cards described by a table, with what the sound
// server cannot show (a mixer-type selection control, items whose line cannot
// be looked up, lines without a volume control, no wave-in destination).
#pragma once

#include "platform/audio/MixerDriver.h"

#include <memory>
#include <string>
#include <vector>

struct TestMixerItem {
    std::string name;
    DWORD componentType = MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE;
    bool hasVolume = true;
    bool lookupFails = false; // the item names a line the card does not have
};

struct TestMixerCard {
    std::string name = "Test Card";
    bool hasWaveIn = true;
    DWORD selectType = MIXERCONTROL_CONTROLTYPE_MUX; // 0: no selection control
    std::vector<TestMixerItem> items;
    // State, changed through the mixer operations.
    std::vector<DWORD> selection; // one value per item
    DWORD masterVolume = 40000;
    std::vector<DWORD> volumes; // per item
    int layoutQueries = 0; // how often the card was asked for its layout
    // Every open handle hears of every change, as the system mixer tells each
    // program that opened the card, whoever made it.
    std::vector<const kestra::audio::MixerNotify*> listeners;

    static constexpr DWORD kWaveInId = 0xFFFF0000;
    static constexpr DWORD kSelectId = 1;
    static constexpr DWORD kMasterVolumeId = 2;
    static DWORD lineId(size_t item) { return 0x1000 + static_cast<DWORD>(item); }
    static DWORD volumeId(size_t item) { return 100 + static_cast<DWORD>(item); }
};

class TestMixerDriver final : public kestra::audio::MixerDriver {
public:
    std::vector<std::shared_ptr<TestMixerCard>> cards;

    UINT deviceCount() override { return static_cast<UINT>(cards.size()); }
    std::unique_ptr<kestra::audio::MixerDevice> open(UINT index, kestra::audio::MixerNotify notify) override;
};
