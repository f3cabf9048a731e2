// The document's user, as a test plays it: RecordingUi answers the
// document's questions from a script and remembers everything it was asked
// and told (message boxes, the open dialog, the command-enable flags, the
// settings dialogs); DocumentSession is the main window, a message queue
// pumped as the frame would, handing graph events to the document.
#pragma once

#include "app/KestraDoc.h"
#include "app/MessageQueue.h"
#include "app/Messages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace kestra::test {

class RecordingUi final : public UiServices {
public:
    struct Shown {
        std::string text;
        MessageIcon icon;
        MessageButtons buttons;
    };

    explicit RecordingUi(MessageQueue& window)
        : window_(window)
    {
    }

    MessageResult ShowMessage(const std::string& text, const std::string& caption, MessageIcon icon,
        MessageButtons buttons) override
    {
        EXPECT_EQ(caption, kApplicationTitle);
        messages.push_back({ text, icon, buttons });
        if (!answers.empty()) {
            const MessageResult answer = answers.front();
            answers.pop_front();
            return answer;
        }
        return buttons == MessageButtons::Ok ? MessageResult::Ok : MessageResult::Cancel;
    }
    std::string AskOpenFile(const std::string& title, const std::string& folder, const std::string& filter) override
    {
        openDialogs.push_back({ title, folder, filter });
        return chosenFile;
    }
    void EnableCommand(CommandFlag command, bool enabled) override { flags[command] = enabled; }
    bool RunAudioFormatsDialog() override { return runDialog("formats"); }
    bool RunAudioHardwareDialog() override { return runDialog("hardware"); }
    bool RunGeneralOptionsDialog() override { return runDialog("general"); }
    void RepaintMainWindow() override { ++repaints; }
    void ShowLoadFailure() override { ++loadFailures; }
    void PostToGuiThread(std::function<void()> request) override { window_.PostRequest(std::move(request)); }

    // The flags as "RPpSs" letters: upper case on, lower case off, '-' never set
    // (Record, Play, Pause, Stop, Settings).
    std::string Flags() const
    {
        std::string text;
        const std::pair<CommandFlag, char> order[] = { { CommandFlag::Record, 'r' }, { CommandFlag::Play, 'p' },
            { CommandFlag::Pause, 'a' }, { CommandFlag::Stop, 's' }, { CommandFlag::Settings, 'e' } };
        for (const auto& [command, letter] : order) {
            const auto found = flags.find(command);
            text += found == flags.end() ? '-' : found->second ? static_cast<char>(std::toupper(letter)) : letter;
        }
        return text;
    }

    // Scripted: the answers to the next message boxes, the open dialog's
    // choice, the settings dialogs' result (true: OK).
    std::deque<MessageResult> answers;
    std::string chosenFile;
    bool dialogResult = true;

    // Remembered.
    std::vector<Shown> messages;
    std::vector<std::vector<std::string>> openDialogs;
    std::vector<std::string> dialogs;
    std::map<CommandFlag, bool> flags;
    int repaints = 0;
    int loadFailures = 0;

private:
    bool runDialog(const char* name)
    {
        dialogs.push_back(name);
        return dialogResult;
    }

    MessageQueue& window_;
};

class DocumentSession {
public:
    DocumentSession()
        : ui(window)
        , doc(&window, ui)
    {
    }

    // Handles the queued messages as the frame does until `done` holds for
    // one (true), or `timeout` passes (false). Every message is logged.
    bool PumpUntil(const std::function<bool(const MessageQueue::Message&)>& done,
        std::chrono::milliseconds timeout = std::chrono::seconds(15))
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return false;
            const auto message = window.Next(left);
            if (!message)
                return false;
            log.push_back(*message);
            doc.OnGraphEvent(message->message, message->lParam);
            if (done(*message))
                return true;
        }
    }
    bool PumpUntilMessage(UINT id, std::chrono::milliseconds timeout = std::chrono::seconds(15))
    {
        return PumpUntil([id](const MessageQueue::Message& m) { return m.message == id; }, timeout);
    }
    // Handles what arrives during `time` (the user waits).
    void PumpFor(std::chrono::milliseconds time)
    {
        PumpUntil([](const MessageQueue::Message&) { return false; }, time);
    }

    // How often `id` was posted, and the wParams it came with.
    int Count(UINT id) const
    {
        return static_cast<int>(std::count_if(log.begin(), log.end(), [id](const auto& m) { return m.message == id; }));
    }
    std::vector<WPARAM> WParams(UINT id) const
    {
        std::vector<WPARAM> values;
        for (const auto& m : log)
            if (m.message == id)
                values.push_back(m.wParam);
        return values;
    }

    MessageQueue window;
    RecordingUi ui;
    CKestraDoc doc;
    std::vector<MessageQueue::Message> log;
};

} // namespace kestra::test
