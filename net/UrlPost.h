// One HTTP POST exchange with the update server, prepared on the GUI thread,
// run on a worker thread, and read back on the GUI thread after the
// completion message.
//
// Threads: prepare() and response() on the thread that owns the object while
// no exchange runs; exchange() on the worker thread; cancel() from any thread
// at any time (it makes a running or later exchange end at once with no reply).
#pragma once

#include "platform/com/MessageTarget.h"
#include "platform/net/HttpPost.h"

#include <cstdint>
#include <string>
#include <vector>

class UrlPost {
public:
    UrlPost() = default;
    virtual ~UrlPost() = default;
    UrlPost(const UrlPost&) = delete;
    UrlPost& operator=(const UrlPost&) = delete;

    // `host` may carry a port ("127.0.0.1:8080"); the request goes to
    // "http://" + host + path. Empties the response. False when the host or
    // path cannot form an address (the exchange then does nothing).
    bool prepare(const std::string& host, const std::string& path, std::vector<unsigned char> body,
        std::uint32_t chunkSize, HWND target, std::int32_t completionCode, const HttpLimits& limits = {});

    // Sends the body with agent "Mozilla" and keeps the reply. Failures, a
    // reply over the size cap, the time limit and cancellation all leave the
    // response empty.
    void exchange();

    void cancel() { http_.cancel(); }

    const std::string& response() const { return response_; }
    HttpOutcome outcome() const { return outcome_; }
    HWND target() const { return target_; }
    std::int32_t completionCode() const { return completionCode_; }

private:
    std::string url_;
    std::string response_;
    std::vector<unsigned char> body_;
    std::uint32_t chunkSize_ = 512;
    HWND target_ = nullptr;
    std::int32_t completionCode_ = 0;
    HttpLimits limits_;
    HttpOutcome outcome_ = HttpOutcome::Failed;
    HttpPost http_;
};
