/*
 * Tests the background update check against a local HTTP server: the ten-day schedule kept in the
 * settings store, and the POST that carries the program version in its query and the data file as
 * its body. They also cover the page offered from a <resp> reply. A MessageQueue stands in for the
 * main frame, so runCheck can follow the frame's order of calls: start, wait for the posted
 * completion message, then finish. The environment given to each UpdateCheck supplies the online
 * flag, the data file's path, the server host and the HTTP limits, so tests can go offline, remove
 * the file, use bad addresses or shorten the time limit. Further cases cover oversized, endless,
 * slow, silent or malformed replies, a refused connection, and stopping or destroying a check
 * while the server holds it.
 */
#include "net/UpdateCheck.h"

#include "net/ModuleVersionInfo.h"
#include "net/UpdateReply.h"
#include "settings/DataFolder.h"
#include "settings/SettingsStore.h"
#include "tests/support/LocalHttpServer.h"
#include "tests/support/ScratchHome.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>

namespace {

using kestra::test::HttpRequest;
using kestra::test::LocalHttpServer;
using kestra::test::ScratchHome;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using namespace std::string_literals;

// Seconds in a day. kNow is a fixed current time in seconds, so schedule cases are exact offsets
// from it.
constexpr std::int64_t kDay = 86'400;
constexpr std::int64_t kNow = 1'800'000'000;

// The main frame as a queue of posted messages.
class MessageQueue : public MessageTarget {
public:
    // One posted message, kept exactly as posted so runCheck can compare all three values.
    struct Message {
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
    };

    // May be called from the check's worker thread. The push and the notify happen under the lock,
    // so a waiter cannot miss a message.
    bool Post(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        std::lock_guard<std::mutex> guard(lock_);
        messages_.push_back({ message, wParam, lParam });
        arrived_.notify_all();
        return true;
    }

    // Returns the oldest message and removes it, or nullopt if none arrives within the timeout.
    // The predicate also covers messages already queued and spurious wakeups.
    std::optional<Message> waitForMessage(std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> guard(lock_);
        if (!arrived_.wait_for(guard, timeout, [this] { return !messages_.empty(); }))
            return std::nullopt;
        const Message m = messages_.front();
        messages_.pop_front();
        return m;
    }

private:
    std::mutex lock_;
    std::condition_variable arrived_;
    std::deque<Message> messages_; // with lock_
};

// Compares dotted versions number by number, as the update server does.
bool olderThan(const std::string& version, const std::string& latest)
{
    // A component one side lacks is never read, so it stays -1. For example, "1.2" against "1.2.3"
    // ends with -1 < 3, which is older. Equal versions end with -1 == -1 and return false.
    std::istringstream a(version), b(latest);
    for (;;) {
        int x = -1, y = -1;
        char dot;
        a >> x;
        b >> y;
        if (x != y)
            return x < y;
        if (x < 0)
            return false;
        a >> dot;
        b >> dot;
    }
}

// An update server whose newest version is `latest`: it offers its page to
// older versions and answers "no update" to the rest.
LocalHttpServer::Handler updateServer(std::string latest)
{
    // The handler copies latest. Any other path gets an HTML page, and older versions get an
    // upper-case RESP tag, which the check must also accept.
    return [latest](const HttpRequest& request) {
        const std::string prefix = "/cgi-bin/dk_kestra_upcln.pyg?ver=";
        if (!request.target.starts_with(prefix))
            return std::string("<html>not found</html>");
        const bool older = olderThan(request.target.substr(prefix.size()), latest);
        return std::string(older ? "<RESP>http://127.0.0.1/Kestra/Download</RESP>\r\n" : "<resp></resp>\n");
    };
}

class UpdateCheckTest : public ::testing::Test {
protected:
    UpdateCheckTest()
    {
        // The loopback server is reached directly whatever proxy the machine names.
        home.set("no_proxy", "*");
        // The data file's folder has to exist before writeDataFile can create the file.
        std::filesystem::create_directories(std::filesystem::path(dataFilePath()).parent_path() / "Kestra");
        writeDataFile(dataFileBytes());
    }

    // Bytes a text conversion or chunking would spoil: zeros, line ends,
    // high bytes, and more than two chunks of 512.
    static std::string dataFileBytes()
    {
        // (i * 37) & 0xff runs through every byte value, including zeros and line-end bytes. 1500
        // bytes plus the four-byte tail span three 512-byte chunks.
        std::string bytes;
        for (int i = 0; i < 1500; ++i)
            bytes.push_back(static_cast<char>((i * 37) & 0xff));
        return bytes + "\r\n\0\n"s;
    }

    void writeDataFile(const std::string& bytes)
    {
        ScratchHome::writeFile(dataFilePath(), bytes);
        // Reads the file back, so a test never starts with content other than what it meant to
        // send.
        ASSERT_EQ(ScratchHome::readFile(dataFilePath()), bytes);
    }

    UpdateCheck::Environment environment(const std::string& host, HttpLimits limits = {})
    {
        // The online lambda reads the fixture's flag at each call, so a test can switch it between
        // starts of the same check.
        return { [this] { return online; }, &dataFilePath, host, limits };
    }

    // Runs one check to its end as the frame does: start, wait for the
    // completion message, finish.
    std::optional<std::string> runCheck(UpdateCheck& check, std::chrono::milliseconds wait = 10s)
    {
        const auto started = Clock::now();
        // start must return at once with the request running in the background. The completion
        // then arrives as a posted message.
        EXPECT_EQ(check.start(), UpdateCheck::Start::Started);
        EXPECT_LT(Clock::now() - started, 100ms) << "starting must not wait for the network";
        const std::optional<MessageQueue::Message> m = frame.waitForMessage(wait);
        EXPECT_TRUE(m) << "no completion message";
        if (!m)
            return std::nullopt;
        // The completion must carry exactly these three values. Any other message fails the test.
        EXPECT_EQ(m->message, 1314u);
        EXPECT_EQ(m->wParam, 2u);
        EXPECT_EQ(m->lParam, 0);
        // finish, called after the message, returns the page to offer or nullopt.
        return check.finish();
    }

    static DWORD lastChecked()
    {
        SettingsStore store;
        DWORD time = 0;
        store.readLastChecked(time);
        return time;
    }

    ScratchHome home;
    MessageQueue frame;
    bool online = true;
};

// As the cases require: without the first-start marker nothing is due, and now is recorded with
// the marker. With the marker a check is due once eleven whole days have passed. A stored time a
// full day ahead is replaced by now, while one a second ahead still counts as day 0 and is kept.
TEST_F(UpdateCheckTest, TheScheduleChecksOnlyAfterTenDays)
{
    struct Case {
        const char* name;
        bool marker;
        std::optional<std::int64_t> lastChecked;
        bool expected;
        std::int64_t storedAfter;
    } cases[] = {
        { "first run", false, std::nullopt, false, kNow },
        { "first run with an old time", false, kNow - 30 * kDay, false, kNow },
        { "ten days", true, kNow - 10 * kDay, false, kNow - 10 * kDay },
        { "just under eleven days", true, kNow - 11 * kDay + 1, false, kNow - 11 * kDay + 1 },
        { "eleven days", true, kNow - 11 * kDay, true, kNow - 11 * kDay },
        { "never checked", true, std::nullopt, true, 0 },
        { "in the future", true, kNow + kDay, false, kNow },
        { "a second in the future", true, kNow + 1, false, kNow + 1 }, // still day 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from empty settings, so one case's marker or time cannot leak into the
        // next.
        home.writeRegistry("");
        SettingsStore store;
        if (c.marker) {
            ASSERT_TRUE(store.writeFirstStartMarker());
        }
        if (c.lastChecked) {
            ASSERT_TRUE(store.writeLastChecked(*c.lastChecked));
        }
        // The third clause requires the marker after every case, so the first run is what creates
        // it.
        EXPECT_EQ(scheduleUpdateCheck(store, kNow), c.expected);
        EXPECT_TRUE(store.readFirstStartMarker());
        EXPECT_EQ(lastChecked(), static_cast<DWORD>(c.storedAfter));
    }
}

TEST_F(UpdateCheckTest, ModuleVersionIsTheProjectVersion)
{
    // The version the request sends comes from the module's version information, which must match
    // the build's project version.
    EXPECT_EQ(ModuleVersionInfo().queryValue("ProductVersion"), KESTRA_PROJECT_VERSION);
    EXPECT_EQ(ModuleVersionInfo().queryValue("Comments"), "");
}

// The whole round as the frame will run it: due after eleven days, the
// request carries the version and the data file, a newer version is offered
// once, and after the user's answer the next start waits another ten days.
TEST_F(UpdateCheckTest, ANewerVersionIsOfferedOnceAndTheCheckRecorded)
{
    LocalHttpServer server(LocalHttpServer::Answer::Reply, updateServer("99.0.0"));
    SettingsStore store;
    ASSERT_TRUE(store.writeFirstStartMarker());
    ASSERT_TRUE(store.writeLastChecked(kNow - 11 * kDay));
    ASSERT_TRUE(scheduleUpdateCheck(store, kNow));

    UpdateCheck check(&frame, environment(server.host()));
    const std::optional<std::string> page = runCheck(check);
    // The expected page is the reply's address in lower case.
    ASSERT_EQ(page, "http://127.0.0.1/kestra/download");
    // The check itself writes no time. Only the frame, after the user has answered, records it.
    EXPECT_EQ(lastChecked(), static_cast<DWORD>(kNow - 11 * kDay)) << "recorded only after the answer";

    // The user says yes; the frame opens the page and records the check.
    EXPECT_EQ(updatePageToOpen(page, true), page);
    ASSERT_TRUE(store.writeLastChecked(kNow));
    // Once a check has finished, further starts in the same run report Finished without a request
    // or a message.
    EXPECT_EQ(check.start(), UpdateCheck::Start::Finished) << "one offer per run";
    EXPECT_FALSE(frame.waitForMessage(50ms));

    const std::vector<HttpRequest> requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/cgi-bin/dk_kestra_upcln.pyg?ver=" KESTRA_PROJECT_VERSION);
    // The body is the data file byte for byte, including zeros, line ends and high bytes.
    EXPECT_EQ(requests[0].body, dataFileBytes());
    EXPECT_NE(requests[0].headers.find("User-Agent: Mozilla\r\n"), std::string::npos) << requests[0].headers;

    // The next start, a day later: within ten days, no check.
    EXPECT_FALSE(scheduleUpdateCheck(store, kNow + kDay));
}

TEST_F(UpdateCheckTest, TheSameOrAnOlderVersionIsOfferedNothing)
{
    for (const char* latest : { KESTRA_PROJECT_VERSION, "0.0.1" }) {
        SCOPED_TRACE(latest);
        LocalHttpServer server(LocalHttpServer::Answer::Reply, updateServer(latest));
        UpdateCheck check(&frame, environment(server.host()));
        EXPECT_EQ(runCheck(check), std::nullopt);
        EXPECT_EQ(server.requests().size(), 1u);
        // Neither a "no update" reply nor the check itself records a time, so the stored value
        // stays 0.
        EXPECT_EQ(lastChecked(), 0u);
    }
}

TEST_F(UpdateCheckTest, AnEmptyDataFileIsSentAsAnEmptyBody)
{
    writeDataFile("");
    LocalHttpServer server(LocalHttpServer::Answer::Reply, updateServer("0.0.1"));
    UpdateCheck check(&frame, environment(server.host()));
    EXPECT_EQ(runCheck(check), std::nullopt);
    const std::vector<HttpRequest> requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].body, "");
    // An empty file still makes a POST, with an empty body and an explicit Content-Length of 0.
    EXPECT_NE(requests[0].headers.find("Content-Length: 0\r\n"), std::string::npos) << requests[0].headers;
}

// Offline or without the data file a tick does nothing and the next tick
// tries again; the check then runs as usual.
TEST_F(UpdateCheckTest, OfflineOrWithoutDataFileTheNextTickTriesAgain)
{
    LocalHttpServer server(LocalHttpServer::Answer::Reply, updateServer("99.0.0"));
    UpdateCheck check(&frame, environment(server.host()));

    online = false;
    EXPECT_EQ(check.start(), UpdateCheck::Start::Offline);
    online = true;
    std::filesystem::remove(dataFilePath());
    EXPECT_EQ(check.start(), UpdateCheck::Start::NoDataFile);
    // A directory at the data file's path counts as no data file.
    std::filesystem::create_directory(dataFilePath()); // not a file either
    EXPECT_EQ(check.start(), UpdateCheck::Start::NoDataFile);
    std::filesystem::remove(dataFilePath());
    writeDataFile("data");
    // None of the refused starts opened a connection, so the next tick starts cleanly and sends
    // exactly one request.
    EXPECT_EQ(server.connections(), 0);

    EXPECT_EQ(runCheck(check), "http://127.0.0.1/kestra/download");
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(UpdateCheckTest, WhileACheckRunsATickDoesNothing)
{
    LocalHttpServer server(LocalHttpServer::Answer::Silent);
    UpdateCheck check(&frame, environment(server.host()));
    // A silent server keeps the first check running, so each later start finds it in flight.
    ASSERT_EQ(check.start(), UpdateCheck::Start::Started);
    EXPECT_EQ(check.start(), UpdateCheck::Start::InFlight);
    const auto started = Clock::now();
    // finish before the completion message is treated as a stray message: it returns at once with
    // nothing and leaves the check running.
    EXPECT_EQ(check.finish(), std::nullopt) << "a stray message";
    EXPECT_LT(Clock::now() - started, 50ms);
    EXPECT_TRUE(check.inFlight());
    EXPECT_EQ(check.start(), UpdateCheck::Start::InFlight);
}

// Bad servers and bad replies: the caller is never held up, the check ends
// with its message, and nothing is offered.
TEST_F(UpdateCheckTest, ABadServerOrReplyOffersNothing)
{
    using Answer = LocalHttpServer::Answer;
    const auto reply = [](std::string text) { return [text](const HttpRequest&) { return text; }; };
    struct Case {
        const char* name;
        Answer answer;
        LocalHttpServer::Handler handler;
    } cases[] = {
        { "huge", Answer::Huge, {} },
        { "endless", Answer::Endless, {} },
        { "slow", Answer::Trickle, {} },
        { "silent", Answer::Silent, {} },
        { "error page", Answer::NotFound, reply("<resp>http://127.0.0.1/</resp>") },
        { "malformed", Answer::Reply, reply("<resp>http://127.0.0.1/") },
        { "binary", Answer::Reply, reply("\xff\xfe<\0r\x01"s) },
        { "file address", Answer::Reply, reply("<resp>file:///etc/passwd</resp>") },
        { "script address", Answer::Reply, reply("<resp>javascript:alert(document.cookie)</resp>") },
        { "program path", Answer::Reply, reply("<resp>/usr/bin/xterm -e sh</resp>") },
    };
    // A short total limit, so each case ends in about 1.5 s. The check must end within that limit
    // plus 1 s and still post its message.
    HttpLimits limits;
    limits.total = 1500ms;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LocalHttpServer server(c.answer, c.handler);
        UpdateCheck check(&frame, environment(server.host(), limits));
        const auto started = Clock::now();
        EXPECT_EQ(runCheck(check, 5s), std::nullopt);
        EXPECT_LT(Clock::now() - started, limits.total + 1s) << "the time limit holds";
        // Each bad answer is tried once, with no retry.
        EXPECT_EQ(server.requests().size(), 1u);
    }
}

TEST_F(UpdateCheckTest, ARefusingServerEndsQuietly)
{
    UpdateCheck check(&frame, environment(LocalHttpServer::refusingHost()));
    EXPECT_EQ(runCheck(check, 5s), std::nullopt);
    // A refused connection still ends the check with its message, and the check then counts as
    // finished.
    EXPECT_EQ(check.start(), UpdateCheck::Start::Finished);
}

// Closing the program while the server holds the check: stopping returns at
// once, long before any network limit, and no message follows.
TEST_F(UpdateCheckTest, StoppingARunningCheckReturnsAtOnce)
{
    using Answer = LocalHttpServer::Answer;
    for (Answer answer : { Answer::Silent, Answer::Trickle }) {
        SCOPED_TRACE(static_cast<int>(answer));
        LocalHttpServer server(answer);
        UpdateCheck check(&frame, environment(server.host())); // the real 30 s limit
        ASSERT_EQ(check.start(), UpdateCheck::Start::Started);
        // Waits until the server holds the connection and gives the request 100 ms to be under
        // way, so stop interrupts a running request.
        while (server.connections() == 0)
            std::this_thread::sleep_for(5ms);
        std::this_thread::sleep_for(100ms);

        const auto started = Clock::now();
        // stop must return true within 200 ms, far below the 30 s limit, and must leave no check
        // in flight and no message queued.
        EXPECT_TRUE(check.stop());
        const auto took = Clock::now() - started;
        EXPECT_LT(took, 200ms) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
        EXPECT_FALSE(check.inFlight());
        EXPECT_FALSE(frame.waitForMessage(100ms)) << "no message after stopping";
        // A stopped check counts as finished, so no later tick in the same run starts another.
        EXPECT_EQ(check.start(), UpdateCheck::Start::Finished);
    }
}

TEST_F(UpdateCheckTest, DestroyingARunningCheckReturnsAtOnce)
{
    LocalHttpServer server(LocalHttpServer::Answer::Silent);
    const auto started = Clock::now();
    {
        // Leaving this scope destroys a check whose request the silent server holds. Destruction
        // must take under 200 ms and post nothing.
        UpdateCheck check(&frame, environment(server.host()));
        ASSERT_EQ(check.start(), UpdateCheck::Start::Started);
    }
    EXPECT_LT(Clock::now() - started, 200ms);
    EXPECT_FALSE(frame.waitForMessage(100ms));
}

TEST_F(UpdateCheckTest, TheServerAddressComesFromTheEnvironment)
{
    // kUpdateServerVariable names the environment variable that overrides the host. An empty value
    // gives a non-empty default host.
    home.set(kUpdateServerVariable, "127.0.0.1:9");
    EXPECT_EQ(updateServerHost(), "127.0.0.1:9");
    EXPECT_EQ(UpdateCheck::systemEnvironment().host, "127.0.0.1:9");
    home.set(kUpdateServerVariable, "");
    EXPECT_NE(updateServerHost(), "");
}

TEST_F(UpdateCheckTest, AnAddressThatCannotBeUsedMakesNoRequest)
{
    // A path, user information, a space or an empty host cannot be used as the host. start returns
    // NoAddress without a request and leaves nothing in flight.
    for (const char* host : { "127.0.0.1/evil", "user@127.0.0.1", "127.0.0.1 x", "" }) {
        SCOPED_TRACE(host);
        UpdateCheck check(&frame, environment(host));
        EXPECT_EQ(check.start(), UpdateCheck::Start::NoAddress);
        EXPECT_FALSE(check.inFlight());
    }
}

} // namespace
