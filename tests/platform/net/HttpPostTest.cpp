/*
 * Drives HttpPost::perform against a LocalHttpServer that answers in scripted ways, checking the
 * outcome, the reply body and, where it matters, the elapsed time. Each case makes a fresh
 * HttpPost and server. The fixture's scratch environment sets no_proxy to *, which by the common
 * convention exempts every host from a proxy. The tests cover the reply cap and total time limit,
 * byte-exact upload across chunk sizes, refused connections, non-HTTP URLs, and cancellation.
 */
#include "platform/net/HttpPost.h"

#include "tests/support/LocalHttpServer.h"
#include "tests/support/ScratchHome.h"

#include <gtest/gtest.h>

namespace {

using kestra::test::HttpRequest;
using kestra::test::LocalHttpServer;
using Answer = LocalHttpServer::Answer;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

class HttpPostTest : public ::testing::Test {
protected:
    HttpPostTest() { home.set("no_proxy", "*"); }

    static std::string url(const LocalHttpServer& server) { return "http://" + server.host() + "/post"; }

    kestra::test::ScratchHome home;
};

// The reply cap holds whether the server announces the length or not; a
// reply that fits exactly is whole.
TEST_F(HttpPostTest, RepliesAreCappedAndTimeBounded)
{
    HttpLimits limits;
    // A 1 s total bounds every case, and each must finish within 1.5 s. The cap is the default
    // maxReply. Sized(n) builds a handler replying with n 'x' bytes.
    limits.total = 1s;
    const std::size_t cap = limits.maxReply;
    const auto sized = [](std::size_t n) { return [n](const HttpRequest&) { return std::string(n, 'x'); }; };
    struct Case {
        const char* name;
        Answer answer;
        LocalHttpServer::Handler handler;
        HttpOutcome outcome;
        std::size_t bodySize;
    } cases[] = {
        { "small", Answer::Reply, sized(20), HttpOutcome::Completed, 20 },
        { "empty", Answer::Reply, sized(0), HttpOutcome::Completed, 0 },
        { "exactly the cap", Answer::Reply, sized(cap), HttpOutcome::Completed, cap },
        { "one byte over", Answer::Reply, sized(cap + 1), HttpOutcome::TooLarge, 0 },
        { "a megabyte announced", Answer::Huge, {}, HttpOutcome::TooLarge, 0 },
        { "without end", Answer::Endless, {}, HttpOutcome::TooLarge, 0 },
        { "a byte at a time", Answer::Trickle, {}, HttpOutcome::TimedOut, 0 },
        { "never answers", Answer::Silent, {}, HttpOutcome::TimedOut, 0 },
        { "error status", Answer::NotFound, sized(20), HttpOutcome::Failed, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LocalHttpServer server(c.answer, c.handler);
        HttpPost post;
        const auto started = Clock::now();
        // Each case posts an empty body in 512-byte chunks.
        const HttpReply reply = post.perform(url(server), "Mozilla", {}, 512, limits);
        EXPECT_LT(Clock::now() - started, limits.total + 500ms);
        EXPECT_EQ(reply.outcome, c.outcome) << reply.error;
        EXPECT_EQ(reply.body.size(), c.bodySize);
    }
}

TEST_F(HttpPostTest, TheBodyArrivesUnchangedInAnyChunkSize)
{
    std::vector<unsigned char> body;
    // Bytes are i * 131 truncated to 8 bits. For example, i = 2 gives 262, which is 6.
    for (int i = 0; i < 3000; ++i)
        body.push_back(static_cast<unsigned char>(i * 131));
    // A chunk of 1 << 20 is larger than the 3000-byte body, so that body goes out in a single
    // piece.
    for (std::size_t chunk : { 1u, 512u, 1u << 20 }) {
        SCOPED_TRACE(chunk);
        LocalHttpServer server(Answer::Reply, [](const HttpRequest&) { return std::string("ok"); });
        HttpPost post;
        const HttpReply reply = post.perform(url(server), "Mozilla", body, chunk, {});
        EXPECT_EQ(reply.outcome, HttpOutcome::Completed) << reply.error;
        EXPECT_EQ(reply.body, "ok");
        ASSERT_EQ(server.requests().size(), 1u);
        EXPECT_EQ(server.requests()[0].body, std::string(body.begin(), body.end()));
        EXPECT_EQ(server.requests()[0].headers.find("Content-Type"), std::string::npos)
            << "the body is sent as bytes, not as a form";
    }
}

TEST_F(HttpPostTest, ARefusedConnectionFails)
{
    HttpPost post;
    // RefusingHost names a host that refuses connections, so perform must fail with a non-empty
    // error text.
    const HttpReply reply = post.perform("http://" + LocalHttpServer::refusingHost() + "/", "Mozilla", {}, 512, {});
    EXPECT_EQ(reply.outcome, HttpOutcome::Failed);
    EXPECT_FALSE(reply.error.empty());
}

TEST_F(HttpPostTest, OnlyHttpIsSpoken)
{
    HttpPost post;
    // A non-HTTP scheme must fail without reading anything into the body.
    const HttpReply reply = post.perform("file:///etc/hostname", "Mozilla", {}, 512, {});
    EXPECT_EQ(reply.outcome, HttpOutcome::Failed);
    EXPECT_EQ(reply.body, "");
}

// Cancelling from another thread ends a held exchange at once, and a cancel
// that comes first ends the exchange before it starts.
TEST_F(HttpPostTest, CancelEndsTheExchangeAtOnce)
{
    LocalHttpServer server(Answer::Silent);
    HttpPost post;
    // The canceller waits until the Silent server has seen a connection, plus 50 ms, so the cancel
    // lands while the exchange is held. It must end well under 1 s.
    std::thread canceller([&] {
        while (server.connections() == 0)
            std::this_thread::sleep_for(5ms);
        std::this_thread::sleep_for(50ms);
        post.cancel();
    });
    const auto started = Clock::now();
    const HttpReply reply = post.perform(url(server), "Mozilla", {}, 512, {});
    canceller.join();
    EXPECT_EQ(reply.outcome, HttpOutcome::Cancelled);
    EXPECT_LT(Clock::now() - started, 1s);

    HttpPost early;
    // A cancel issued before perform is kept, so the following perform returns Cancelled without
    // completing.
    early.cancel();
    EXPECT_EQ(early.perform(url(server), "Mozilla", {}, 512, {}).outcome, HttpOutcome::Cancelled);
}

} // namespace
