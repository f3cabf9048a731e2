/*
 * Runs a CKestraDoc from the terminal: DocumentSession owns the message queue, the ConsoleUi and
 * the document, built in that order so each exists when the next takes it. Pump hands each queued
 * message to the document; PumpUntilLoaded stops on the waveform-loaded message or a load failure
 * reported through ConsoleUi.
 */
#include "app/cli/DocumentSession.h"

#include "app/Messages.h"

#include <cstdio>

namespace kestra::cli {

ConsoleUi::ConsoleUi(std::string command, MessageQueue& window)
    : command_(std::move(command))
    , window_(window)
{
}

MessageResult ConsoleUi::ShowMessage(const std::string& text, const std::string&, MessageIcon icon,
    MessageButtons buttons)
{
    std::fprintf(stderr, "kestra-cli %s: %s\n", command_.c_str(), text.c_str());
    if (icon != MessageIcon::Information && icon != MessageIcon::Question)
        failed_ = true;
    // Nothing is asked of the user: Ok answers Ok, YesNo answers No, any other choice Cancel.
    return buttons == MessageButtons::Ok ? MessageResult::Ok
        : buttons == MessageButtons::YesNo ? MessageResult::No
                                           : MessageResult::Cancel;
}

DocumentSession::DocumentSession(const std::string& command)
    : ui_(command, window_)
    , doc_(&window_, ui_)
{
}

bool DocumentSession::Pump(const std::function<bool(UINT message)>& done, const std::function<bool()>& stop)
{
    while (!stop()) {
        const auto message = window_.Next(std::chrono::milliseconds(50));
        if (!message)
            continue;
        doc_.OnGraphEvent(message->message, message->lParam);
        if (done(message->message))
            return true;
    }
    return false;
}

bool DocumentSession::PumpUntilLoaded(const std::function<bool()>& stop)
{
    if (ui_.loadFailed())
        return false;
    // A failure shown while pumping also ends the pump, and then the result is false.
    return Pump([&](UINT message) { return message == UM_WAVEFORM_LOADED || ui_.loadFailed(); }, stop)
        && !ui_.loadFailed();
}

} // namespace kestra::cli
