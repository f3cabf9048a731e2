/*
 * Builds the request address on the GUI thread and performs the POST on the worker. Outcome and
 * response are reset before each use, so a skipped or failed exchange leaves no earlier reply
 * behind.
 */
#include "net/UrlPost.h"

#include "platform/com/Trace.h"

#include <algorithm>

bool UrlPost::prepare(const std::string& host, const std::string& path, std::vector<unsigned char> body,
    std::uint32_t chunkSize, HWND target, std::int32_t completionCode, const HttpLimits& limits)
{
    response_.clear();
    outcome_ = HttpOutcome::Failed;
    body_ = std::move(body);
    chunkSize_ = chunkSize;
    target_ = target;
    completionCode_ = completionCode;
    limits_ = limits;
    // Rejects spaces, control characters, DEL and every byte above 0x7f, whether char is signed or
    // not. Together with the "/?#@" test, the host cannot carry a path, query, fragment or user
    // part.
    const auto unsafe = [](char c) { return c <= ' ' || c >= 0x7f; };
    const bool usable = !host.empty() && path.starts_with('/')
        && std::none_of(host.begin(), host.end(), unsafe) && std::none_of(path.begin(), path.end(), unsafe)
        && host.find_first_of("/?#@") == std::string::npos;
    url_ = usable ? "http://" + host + path : std::string();
    return usable;
}

void UrlPost::exchange()
{
    response_.clear();
    if (url_.empty())
        return;
    HttpReply reply = http_.perform(url_, "Mozilla", body_, chunkSize_, limits_);
    outcome_ = reply.outcome;
    if (reply.outcome == HttpOutcome::Completed)
        response_ = std::move(reply.body);
    else
        KESTRA_TRACE("net", "update exchange with %s ended: %s", url_.c_str(), reply.error.c_str());
}
