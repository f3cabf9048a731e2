/*
 * Presents a TestMixerCard as a MixerDevice. layout() rebuilds the card's lines and controls on
 * every call: a wave-in (or speaker) destination first, then one source line per item that can be
 * looked up. Values are read from and written to the card's selection and volume fields. Every
 * write notifies each device currently open on the same card. Devices on one card share it through
 * shared_ptr. Each device registers its listener on construction and removes it in its destructor.
 */
#include "tests/hardware/TestMixerDriver.h"

using kestra::audio::MixerControlLayout;
using kestra::audio::MixerLayout;
using kestra::audio::MixerLineLayout;

namespace {

class TestMixerDevice final : public kestra::audio::MixerDevice {
public:
    TestMixerDevice(std::shared_ptr<TestMixerCard> card, kestra::audio::MixerNotify notify)
        : card_(std::move(card))
        , notify_(std::move(notify))
    {
        // The device stores the address of its own notify_ member, which stays valid until the
        // destructor erases it. An empty callback is never registered.
        if (notify_)
            card_->listeners.push_back(&notify_);
    }
    ~TestMixerDevice() override { std::erase(card_->listeners, &notify_); }

    std::optional<MixerLayout> layout() override
    {
        TestMixerCard& card = *card_;
        // Counting each build lets tests tell a cached listing from a fresh query.
        ++card.layoutQueries;
        MixerLayout layout;
        layout.productName = card.name;
        MixerLineLayout destination;
        destination.id = TestMixerCard::kWaveInId;
        destination.componentType
            = card.hasWaveIn ? MIXERLINE_COMPONENTTYPE_DST_WAVEIN : 4; // otherwise a speaker destination
        destination.name = "Recording Control";
        destination.shortName = "Recording";
        destination.controls = { TestMixerCard::kMasterVolumeId };
        layout.controls.push_back({ TestMixerCard::kMasterVolumeId, MIXERCONTROL_CONTROLTYPE_VOLUME, 0,
            "Master", "Master Recording", 0, 65535, {} });
        MixerControlLayout select { TestMixerCard::kSelectId, card.selectType,
            static_cast<DWORD>(card.items.size()), "Select", "Recording Source", 0, 0, {} };
        for (size_t i = 0; i < card.items.size(); ++i) {
            const TestMixerItem& item = card.items[i];
            select.listTexts.push_back(
                { item.lookupFails ? 0xDEAD0000 + static_cast<DWORD>(i) : TestMixerCard::lineId(i),
                    item.componentType, item.name });
            if (item.lookupFails)
                continue;
            MixerLineLayout line;
            line.id = TestMixerCard::lineId(i);
            line.isSource = true;
            line.source = static_cast<DWORD>(i);
            line.componentType = item.componentType;
            line.name = line.shortName = item.name;
            if (item.hasVolume) {
                line.controls = { TestMixerCard::volumeId(i) };
                layout.controls.push_back({ TestMixerCard::volumeId(i), MIXERCONTROL_CONTROLTYPE_VOLUME, 0,
                    "Vol " + std::to_string(i), item.name + " Volume", 0, 65535, {} });
            }
            layout.lines.push_back(line);
        }
        // A selectType of 0 stands for a card with no selection control, so none is attached to
        // the destination.
        if (card.selectType != 0) {
            destination.controls.push_back(TestMixerCard::kSelectId);
            layout.controls.push_back(select);
        }
        // The destination is put in front of the source lines only after the loop, so it is always
        // the first line.
        layout.lines.insert(layout.lines.begin(), destination);
        return layout;
    }

    MMRESULT readValues(const MixerControlLayout& control, DWORD, std::vector<DWORD>& values) override
    {
        // The selection control reads one value per item. Every other control reads a single
        // volume.
        if (control.id == TestMixerCard::kSelectId)
            values = card_->selection;
        else
            values.assign(1, volumeOf(control.id));
        return MMSYSERR_NOERROR;
    }

    MMRESULT writeValues(const MixerControlLayout& control, DWORD, const std::vector<DWORD>& values) override
    {
        // Writes take effect before the listeners run. Each listener is called synchronously with
        // the control's id, including those of other devices open on the same card.
        if (control.id == TestMixerCard::kSelectId)
            card_->selection = values;
        else
            volumeOf(control.id) = values.at(0);
        for (const kestra::audio::MixerNotify* notify : card_->listeners)
            (*notify)(MM_MIXM_CONTROL_CHANGE, control.id);
        return MMSYSERR_NOERROR;
    }

private:
    DWORD& volumeOf(DWORD id)
    {
        // Ids other than the Master's index volumes at id - 100. at() throws for an id past the
        // card's volumes.
        return id == TestMixerCard::kMasterVolumeId ? card_->masterVolume : card_->volumes.at(id - 100);
    }

    std::shared_ptr<TestMixerCard> card_;
    kestra::audio::MixerNotify notify_;
};

} // namespace

std::unique_ptr<kestra::audio::MixerDevice> TestMixerDriver::open(
    UINT index, kestra::audio::MixerNotify notify)
{
    // An index past the last card yields no device.
    if (index >= cards.size())
        return nullptr;
    return std::make_unique<TestMixerDevice>(cards[index], std::move(notify));
}
