// One HTTP POST exchange on libcurl, bounded in time and size and cancellable
// from any thread.
//
// perform() sends the body as it is (no content type, no "Expect:" pause),
// in pieces of at most the chunk size, with the proxy the environment names
// (http_proxy, no_proxy, ...), and collects the reply body. It runs on the
// calling thread until the exchange ends; the exchange ends:
//   - Completed: the server answered 2xx and the whole reply fits the cap;
//   - Failed: no connection, a refused or reset connection, an HTTP status
//     other than 2xx, or a protocol error;
//   - TooLarge: the reply (or its announced length) passes the cap; nothing
//     past the cap is kept in memory;
//   - TimedOut: the connection or the whole exchange took longer than its limit;
//   - Cancelled: cancel() was called.
// Only a Completed reply carries a body; every other outcome has none, so a
// reply cut short is never taken for a whole one.
//
// Threads: perform() is called once, on one thread. cancel() may be called
// from any thread at any time, before or during perform(); it does not wait,
// and perform() returns within milliseconds (a name lookup still running is
// abandoned, not awaited). The object must outlive both calls.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

using CURLM = void;

struct HttpLimits {
    std::chrono::milliseconds connect { 10'000 };
    std::chrono::milliseconds total { 30'000 };
    std::size_t maxReply = 64 * 1024;
};

enum class HttpOutcome { Completed, Failed, TooLarge, TimedOut, Cancelled };

struct HttpReply {
    HttpOutcome outcome = HttpOutcome::Failed;
    long status = 0;  // the HTTP status when one arrived
    std::string body; // Completed only
    std::string error; // what went wrong, in words, for a developer trace
};

class HttpPost {
public:
    HttpPost();
    ~HttpPost();
    HttpPost(const HttpPost&) = delete;
    HttpPost& operator=(const HttpPost&) = delete;

    HttpReply perform(const std::string& url, const std::string& agent, const std::vector<unsigned char>& body,
        std::size_t chunkSize, const HttpLimits& limits);

    void cancel();

private:
    CURLM* multi_ = nullptr;
    std::atomic<bool> cancelled_ { false };
};
