// The update check as the main window runs it, against a local server: the
// check starts after the window is shown when the last one is more than ten
// days old; a newer version's page is offered and only a web page is ever
// opened; a server that holds the check never blocks the window, and the
// window closes at once.
#include "tests/ui/FrameTestSupport.h"

#include "net/UpdateCheck.h"
#include "tests/support/LocalHttpServer.h"
#include "tests/ui/UrlCatcher.h"

#include <QElapsedTimer>

namespace {

using namespace kestra::test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr std::int64_t kElevenDays = 11 * 86'400;
const std::string kDataFile = std::string("installation\0data\xff", 18);
const QString kOffer
    = QStringLiteral("An update to Dravik Audio Recorder is currently available.\r\nWould you like to download it?");

std::int64_t now()
{
    return static_cast<std::int64_t>(std::time(nullptr));
}

DWORD lastChecked()
{
    DWORD time = 0;
    SettingsStore().readLastChecked(time);
    return time;
}

class UpdateCheckFrameTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home_.sineFound);
        ScratchHome::writeFile(dataFile(), kDataFile);
        SettingsStore().writeLastChecked(now() - kElevenDays);
        before_ = lastChecked();
    }

    fs::path dataFile() const { return home_.home.root() / "kestra.dat"; }

    // A shown frame whose update check asks `server` every 50 ms.
    std::unique_ptr<CMainFrame> startFrame(const LocalHttpServer& server)
    {
        CMainFrame::Options options;
        options.updateEnvironment.isOnline = [] { return true; };
        options.updateEnvironment.dataFilePath = [path = dataFile().string()] { return path; };
        options.updateEnvironment.host = server.host();
        options.updateTimerPeriod = 50ms;
        auto frame = std::make_unique<CMainFrame>(options);
        frame->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(frame.get()));
        frame->Start();
        return frame;
    }

    FrameHome home_;
    UrlCatcher browser_;
    DWORD before_ = 0;
};

// The server reads the request and never answers: the window goes on
// handling events at once, shows nothing, and closes without waiting.
TEST_F(UpdateCheckFrameTest, ServerHoldingTheCheckNeverBlocksTheWindow)
{
    LocalHttpServer server(LocalHttpServer::Answer::Silent);
    MessageBoxAnswerer answerer;
    std::unique_ptr<CMainFrame> frame = startFrame(server);
    ASSERT_TRUE(waitUntil([&] { return !server.requests().empty(); }, 5000));
    const HttpRequest request = server.requests().front();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/cgi-bin/dk_kestra_upcln.pyg?ver=" KESTRA_PROJECT_VERSION);
    EXPECT_EQ(request.body, kDataFile);

    // While the check is held, queued work runs promptly.
    for (int i = 0; i < 10; ++i) {
        QElapsedTimer clock;
        clock.start();
        bool ran = false;
        QTimer::singleShot(0, [&] { ran = true; });
        ASSERT_TRUE(waitUntil([&] { return ran; }, 1000));
        EXPECT_LT(clock.elapsed(), 200);
        QTest::qWait(30);
    }
    EXPECT_EQ(server.connections(), 1); // one check in flight, no second

    QElapsedTimer closing;
    closing.start();
    EXPECT_TRUE(frame->close());
    frame.reset();
    EXPECT_LT(closing.elapsed(), 600);
    EXPECT_TRUE(answerer.texts.empty());
    EXPECT_TRUE(browser_.opened.isEmpty());
    EXPECT_EQ(lastChecked(), before_);
}

// What each reply leads to: the offer (answered OK or Cancel), the page
// opened, and whether the time of the check is stored. Only one check per run.
TEST_F(UpdateCheckFrameTest, RepliesOfferOnlyWebPages)
{
    struct Case {
        const char* name;
        LocalHttpServer::Answer answer;
        std::string reply;
        QMessageBox::StandardButton button;
        bool offered;
        const char* opened; // null: nothing
        bool stored;
    };
    const Case cases[] = {
        { "newer, accepted", LocalHttpServer::Answer::Reply, "  <RESP>HTTP://127.0.0.1/Kestra/Get</RESP>\r\n",
            QMessageBox::Ok, true, "http://127.0.0.1/kestra/get", true },
        { "newer, declined", LocalHttpServer::Answer::Reply, "<resp>https://127.0.0.1/kestra</resp>",
            QMessageBox::Cancel, true, nullptr, true },
        { "no update", LocalHttpServer::Answer::Reply, "<resp></resp>", QMessageBox::Ok, false, nullptr, false },
        { "file address", LocalHttpServer::Answer::Reply, "<resp>file:///etc/passwd</resp>", QMessageBox::Ok,
            false, nullptr, false },
        { "script", LocalHttpServer::Answer::Reply, "<resp>javascript:alert(1)</resp>", QMessageBox::Ok, false,
            nullptr, false },
        { "program path", LocalHttpServer::Answer::Reply, "<resp>/usr/bin/xterm</resp>", QMessageBox::Ok, false,
            nullptr, false },
        { "error page", LocalHttpServer::Answer::NotFound, "<resp>http://127.0.0.1/x</resp>", QMessageBox::Ok,
            false, nullptr, false },
        { "huge", LocalHttpServer::Answer::Huge, "", QMessageBox::Ok, false, nullptr, false },
    };
    for (const Case& c : cases) {
        SettingsStore().writeLastChecked(now() - kElevenDays);
        before_ = lastChecked();
        browser_.opened.clear();
        LocalHttpServer server(c.answer, [&](const HttpRequest&) { return c.reply; });
        MessageBoxAnswerer answerer(c.button);
        std::unique_ptr<CMainFrame> frame = startFrame(server);
        ASSERT_TRUE(waitUntil([&] { return !server.requests().empty(); }, 5000)) << c.name;
        // The reply is handled within a moment; the box, if any, answered.
        QTest::qWait(400);
        if (c.offered) {
            ASSERT_TRUE(waitUntil([&] { return !answerer.texts.empty(); }, 3000)) << c.name;
            EXPECT_EQ(answerer.texts.front(), kOffer) << c.name;
            ASSERT_TRUE(waitUntil([&] { return lastChecked() != before_; }, 3000)) << c.name;
        }
        QTest::qWait(200);
        EXPECT_EQ(answerer.texts.size(), c.offered ? 1u : 0u) << c.name;
        if (c.opened) {
            ASSERT_EQ(browser_.opened.size(), 1) << c.name;
            EXPECT_EQ(browser_.opened.front(), QUrl(QString::fromLatin1(c.opened))) << c.name;
        } else {
            EXPECT_TRUE(browser_.opened.isEmpty()) << c.name;
        }
        if (c.stored) {
            EXPECT_NEAR(static_cast<double>(lastChecked()), static_cast<double>(now()), 5.0) << c.name;
        } else {
            EXPECT_EQ(lastChecked(), before_) << c.name;
        }
        EXPECT_EQ(server.connections(), 1) << c.name; // the timer stopped with the reply
    }
}

// Within ten days of the last check nothing is asked.
TEST_F(UpdateCheckFrameTest, RecentCheckAsksNothing)
{
    SettingsStore().writeLastChecked(now() - 10 * 86'400);
    LocalHttpServer server(LocalHttpServer::Answer::Reply, [](const HttpRequest&) { return "<resp>http://x/</resp>"; });
    std::unique_ptr<CMainFrame> frame = startFrame(server);
    QTest::qWait(400);
    EXPECT_EQ(server.connections(), 0);
}

} // namespace
