/*
 * Runs the start-up sequence before any window exists: default settings, engine registration, the
 * hardware check, then one question per abandoned capture. Recovery is offered only once hardware
 * is found. Each capture is fully handled, including any result message, before the next one is
 * asked about.
 */
#include "app/StartUp.h"

#include "app/OutputNaming.h"
#include "filters/OggPlaybackFilters.h"
#include "hardware/AudioMixer.h"
#include "platform/audio/AudioServices.h"
#include "platform/codecs/DecoderServices.h"
#include "platform/codecs/EncoderServices.h"
#include "settings/SettingsStore.h"

#include <cstdio>

namespace {

// The question for one abandoned capture.
std::string RecoveryQuestion(const AbandonedCapture& capture)
{
    char size[32];
    // Divides bytes by 1e6 with one decimal, so 2,500,000 bytes reads "2.5 MB"; substr(1) drops
    // the extension's leading dot.
    std::snprintf(size, sizeof size, "%.1f MB", static_cast<double>(capture.bytes) / 1e6);
    return "A recording was interrupted before it was saved (" + FormatExtension(capture.format).substr(1)
        + ", " + size + ").\nDo you want to recover it as a new recording?\n\nYes saves it, No deletes it, "
        + "Cancel keeps it for the next start.";
}

void OfferRecovery(UiServices& ui)
{
    for (const AbandonedCapture& capture : FindAbandonedCaptures()) {
        const MessageResult answer
            = ui.ShowMessage(RecoveryQuestion(capture), kApplicationTitle, MessageIcon::Question, MessageButtons::YesNoCancel);
        // Any answer other than Yes or No matches neither branch and leaves the capture untouched.
        if (answer == MessageResult::Yes) {
            std::string destination;
            const RecoveryResult result = RecoverToNewRecording(capture, destination);
            char seconds[32];
            std::snprintf(seconds, sizeof seconds, "%.1f", result.seconds);
            // The seconds are formatted even on failure, where only the destination and the
            // message are shown.
            if (result.ok)
                ui.ShowMessage("The recording was saved to " + destination + " (" + seconds + " seconds).",
                    kApplicationTitle, MessageIcon::Information, MessageButtons::Ok);
            else
                ui.ShowMessage("The recording could not be recovered to " + destination + ":\n" + result.message
                        + "\nIt is kept for the next start.",
                    kApplicationTitle, MessageIcon::Error, MessageButtons::Ok);
        } else if (answer == MessageResult::No) {
            std::string error;
            if (!DiscardCapture(capture, error))
                ui.ShowMessage("The interrupted recording could not be deleted:\n" + error, kApplicationTitle,
                    MessageIcon::Error, MessageButtons::Ok);
        }
    }
}

} // namespace

void RegisterEngineServices()
{
    kestra::audio::RegisterAudioServices();
    kestra::codecs::RegisterEncoderServices();
    kestra::codecs::RegisterDecoderServices();
    RegisterOggPlaybackFilters();
}

RecoveryResult RecoverToNewRecording(const AbandonedCapture& capture, std::string& destination)
{
    // destination is filled before recovery runs, so a failure message can still name it.
    destination = UnusedOutputName(capture.format);
    return RecoverCapture(capture, destination);
}

bool StartApplication(UiServices& ui)
{
    SettingsStore().ensureDefaults();
    RegisterEngineServices();
    // The mixer serves only this device count and is destroyed when the function returns.
    AudioMixer mixer;
    if (mixer.deviceCount() == 0) {
        ui.ShowMessage(kNoAudioHardwareMessage, kApplicationTitle, MessageIcon::Error, MessageButtons::Ok);
        return false;
    }
    OfferRecovery(ui);
    return true;
}
