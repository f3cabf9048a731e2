// The document as kestra-cli's record and play run it: a CKestraDoc whose
// main window is a message queue pumped by the command, and whose user
// interface is the terminal (messages on standard error; no dialogs).
#pragma once

#include "app/KestraDoc.h"
#include "app/MessageQueue.h"

#include <chrono>
#include <functional>
#include <string>

namespace kestra::cli {

// Messages go to standard error as "kestra-cli COMMAND: text"; questions
// are answered Cancel (nothing is decided behind the user's back); the
// settings dialogs are never run.
class ConsoleUi final : public UiServices {
public:
    ConsoleUi(std::string command, MessageQueue& window);

    MessageResult ShowMessage(const std::string& text, const std::string& caption, MessageIcon icon,
        MessageButtons buttons) override;
    std::string AskOpenFile(const std::string&, const std::string&, const std::string&) override { return {}; }
    void EnableCommand(CommandFlag, bool) override { }
    bool RunAudioFormatsDialog() override { return false; }
    bool RunAudioHardwareDialog() override { return false; }
    bool RunGeneralOptionsDialog() override { return false; }
    void RepaintMainWindow() override { }
    void ShowLoadFailure() override { loadFailed_ = true; }
    void PostToGuiThread(std::function<void()> request) override { window_.PostRequest(std::move(request)); }

    // A failure was shown (any message but a question or information).
    bool failed() const { return failed_; }
    bool loadFailed() const { return loadFailed_; }

private:
    std::string command_;
    MessageQueue& window_;
    bool failed_ = false;
    bool loadFailed_ = false;
};

class DocumentSession {
public:
    explicit DocumentSession(const std::string& command);

    CKestraDoc& doc() { return doc_; }
    ConsoleUi& ui() { return ui_; }

    // Hands the queued messages to the document as the frame does, until
    // `done` holds for a message just handled, or `stop` holds (asked every
    // 50 ms). True when `done` was met.
    bool Pump(const std::function<bool(UINT message)>& done, const std::function<bool()>& stop);
    // Pumps until the current file's waveform is loaded or its load failed;
    // true when loaded.
    bool PumpUntilLoaded(const std::function<bool()>& stop);

private:
    MessageQueue window_;
    ConsoleUi ui_;
    CKestraDoc doc_;
};

} // namespace kestra::cli
