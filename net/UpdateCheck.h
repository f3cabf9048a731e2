// The update check: at most once per run, and only when the last check is
// more than ten days old, the recorder posts its version and the
// installation's data file to the update server on a worker thread and hands
// the reply to the main frame as message UM_UPDATE_CHECKED.
//
// How the main frame drives it (all on the GUI thread):
//   1. after the window is shown: if scheduleUpdateCheck(store, now) says so,
//      start a timer with period kUpdateTimerPeriod;
//   2. each tick: start(). Offline or without a readable data file nothing
//      happens and the next tick tries again; while a check is in flight a
//      tick does nothing;
//   3. on UM_UPDATE_CHECKED with wParam kUpdateCompletionCode: stop the timer
//      and call finish(). It returns the download page to offer, if any (see
//      UpdateReply.h). When the user declines the offer, or the browser
//      opened the page, store the time with SettingsStore::writeLastChecked;
//   4. when the frame closes: stop() (also done by the destructor).
// A check that fails (no server, a refused, silent or slow server, a reply
// too large or malformed) ends quietly: finish() offers nothing and
// "Last Checked" stays as it was, so the next run checks again.
//
// Threads: every member is called on the GUI thread. The worker touches only
// its own exchange (UrlPost) and a small shared record; it never blocks the
// GUI thread, and stop() returns within its bound whatever the network does.
// After stop() has returned the worker posts nothing more.
#pragma once

#include "platform/com/MessageTarget.h"
#include "platform/net/HttpPost.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

class SettingsStore;

inline constexpr UINT UM_UPDATE_CHECKED = WM_USER + 290; // 1314
inline constexpr WPARAM kUpdateCompletionCode = 2;
inline constexpr int kUpdateTimerId = 1005;
inline constexpr std::chrono::milliseconds kUpdateTimerPeriod { 11'928 };
// How long closing the frame waits for a running check.
inline constexpr std::chrono::milliseconds kUpdateShutdownWait { 500 };

inline constexpr char kUpdateServerVariable[] = "KESTRA_UPDATE_SERVER";
// The page named in the message shown when the browser cannot be started.
inline constexpr char kVendorUpdatePage[] = "http://www.dravik-solutions.com/kestra/update";

// The start-up rule. Creates the first-start marker and sets "Last Checked"
// to `now` on the first run; resets a "Last Checked" that lies in the future
// to `now`. True when the last check is more than ten whole days before
// `now` (seconds since 1970), the frame then starts the timer.
bool scheduleUpdateCheck(SettingsStore& store, std::int64_t now);

// The update server, "host" or "host:port": $KESTRA_UPDATE_SERVER when set
// and not empty, else the vendor's server.
std::string updateServerHost();

class UpdateCheck {
public:
    // What a check depends on besides the window; tests replace them.
    struct Environment {
        std::function<bool()> isOnline;
        std::function<std::string()> dataFilePath;
        std::string host;
        HttpLimits limits;
    };
    // The recorder's own: isOnline(), dataFilePath(), updateServerHost().
    static Environment systemEnvironment();

    enum class Start {
        Started,
        InFlight,   // a check is running
        Finished,   // a reply was handled or the check stopped: no more checks this run
        Offline,    // the next tick tries again
        NoDataFile, // the next tick tries again
        NoWorker,   // no thread could be started; the next tick tries again
        NoAddress,  // the server address cannot be used; no more checks this run
    };

    explicit UpdateCheck(HWND frame, Environment environment = systemEnvironment());
    ~UpdateCheck();
    UpdateCheck(const UpdateCheck&) = delete;
    UpdateCheck& operator=(const UpdateCheck&) = delete;

    // One tick of the timer: reads the data file and starts the worker.
    // After a reply has been handled the check is Finished for this run.
    Start start();

    // The worker's completion message has arrived: the page to offer, if any.
    // Does nothing, and never waits, when no check has ended.
    std::optional<std::string> finish();

    // Cancels a running check and waits for its worker at most `wait`; a
    // worker that has not ended by then is left to end by itself, which it
    // does at once. True when no worker was left running.
    bool stop(std::chrono::milliseconds wait = kUpdateShutdownWait);

    bool inFlight() const { return worker_.joinable(); }

private:
    struct Flight;

    HWND frame_;
    Environment environment_;
    std::shared_ptr<Flight> flight_;
    std::thread worker_;
    bool finished_ = false;
};
