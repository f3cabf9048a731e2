/*
 * Runs one POST through libcurl's multi interface with a single easy handle, so that the wait can
 * be woken. perform builds the handle, drives it in a poll loop on the calling thread and maps the
 * result to an HttpOutcome. Between perform and the two callbacks, a Transfer carries the body
 * position and the reply collected so far. cancel only sets cancelled_ and wakes the multi handle,
 * and perform checks that flag on each pass.
 */
#include "platform/net/HttpPost.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

namespace {

// libcurl's global state, set up once before the first handle, by whichever
// thread comes first.
void initialiseCurl()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// What the callbacks of one exchange share with perform(); on its thread only.
struct Transfer {
    const std::vector<unsigned char>* body = nullptr;
    std::size_t sent = 0;
    std::size_t chunkSize = 0;
    std::size_t maxReply = 0;
    std::string reply;
    bool tooLarge = false;
};

std::size_t readBody(char* buffer, std::size_t size, std::size_t count, void* user)
{
    auto* t = static_cast<Transfer*>(user);
    // libcurl's buffer, the chunk size and the rest of the body each bound the piece. With a
    // 10-byte body and chunk 4, the calls return 4, 4, 2 and then 0, which tells libcurl the body
    // is complete.
    const std::size_t n = std::min({ size * count, t->chunkSize, t->body->size() - t->sent });
    std::memcpy(buffer, t->body->data() + t->sent, n);
    t->sent += n;
    return n;
}

std::size_t writeReply(char* data, std::size_t size, std::size_t count, void* user)
{
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    // Written as a subtraction so it cannot overflow, and reply never grows past maxReply, so it
    // cannot go below zero either. With a cap of 100, 90 bytes kept and 20 arriving, 20 > 10 and
    // the data is refused.
    if (n > t->maxReply - t->reply.size()) {
        t->tooLarge = true;
        return 0; // ends the transfer with a write error
    }
    t->reply.append(data, n);
    return n;
}

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

HttpReply failure(HttpOutcome outcome, std::string error)
{
    HttpReply reply;
    reply.outcome = outcome;
    reply.error = std::move(error);
    return reply;
}

} // namespace

HttpPost::HttpPost()
{
    initialiseCurl();
    // A null multi handle makes every perform fail with "Could not open connection".
    multi_ = curl_multi_init();
}

HttpPost::~HttpPost()
{
    if (multi_)
        curl_multi_cleanup(multi_);
}

void HttpPost::cancel()
{
    // The flag is set before the wakeup, so the loop sees it once it is woken.
    cancelled_ = true;
    if (multi_)
        curl_multi_wakeup(multi_);
}

HttpReply HttpPost::perform(const std::string& url, const std::string& agent,
    const std::vector<unsigned char>& body, std::size_t chunkSize, const HttpLimits& limits)
{
    const std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!multi_ || !easy)
        return failure(HttpOutcome::Failed, "Could not open connection");

    // Without these two headers libcurl would label the body as a form and
    // hold bodies over 1 KiB back until the server says "100 Continue".
    curl_slist* headers = curl_slist_append(nullptr, "Expect:");
    headers = headers ? curl_slist_append(headers, "Content-Type:") : nullptr;
    const std::unique_ptr<curl_slist, ListDeleter> headerList(headers);
    if (!headerList)
        return failure(HttpOutcome::Failed, "Could not open connection");

    Transfer t;
    t.body = &body;
    // A chunk size of 0 would make the first read return 0 and send an empty body.
    t.chunkSize = std::max<std::size_t>(chunkSize, 1);
    t.maxReply = limits.maxReply;

    CURL* e = easy.get();
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_USERAGENT, agent.c_str());
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    // Knowing the size, libcurl announces a Content-Length instead of sending the body chunked.
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(e, CURLOPT_READFUNCTION, &readBody);
    curl_easy_setopt(e, CURLOPT_READDATA, &t);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &writeReply);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headerList.get());
    // A reply whose announced length passes the cap is refused before any of it arrives, as
    // CURLE_FILESIZE_EXCEEDED.
    curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.maxReply));
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total.count()));
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_QUICK_EXIT, 1L); // never wait for an abandoned name lookup

    if (curl_multi_add_handle(multi_, e) != CURLM_OK)
        return failure(HttpOutcome::Failed, "Could not open connection");

    CURLcode result = CURLE_OK;
    bool finished = false;
    while (!cancelled_) {
        int running = 0;
        if (curl_multi_perform(multi_, &running) != CURLM_OK)
            break;
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
            if (message->msg == CURLMSG_DONE) {
                result = message->data.result;
                finished = true;
            }
        }
        // Stopping with nothing running but no done message leaves finished false, which is
        // reported as "Transfer stopped".
        if (finished || !running)
            break;
        // Wakes for network activity, libcurl's own timeouts, or cancel().
        if (curl_multi_poll(multi_, nullptr, 0, 1000, nullptr) != CURLM_OK)
            break;
    }
    // The handle is removed before the easy handle is cleaned up at return.
    curl_multi_remove_handle(multi_, e);

    if (cancelled_)
        return failure(HttpOutcome::Cancelled, "Cancelled");
    // Checked before the result code, because writeReply's refusal surfaces as a write error that
    // would otherwise read as Failed.
    if (t.tooLarge || result == CURLE_FILESIZE_EXCEEDED)
        return failure(HttpOutcome::TooLarge, "Reply larger than allowed");
    if (!finished)
        return failure(HttpOutcome::Failed, "Transfer stopped");
    if (result == CURLE_OPERATION_TIMEDOUT)
        return failure(HttpOutcome::TimedOut, curl_easy_strerror(result));
    if (result != CURLE_OK)
        return failure(HttpOutcome::Failed, curl_easy_strerror(result));

    HttpReply reply;
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &reply.status);
    // A reply outside 2xx keeps its status but not its body.
    if (reply.status < 200 || reply.status > 299) {
        reply.outcome = HttpOutcome::Failed;
        reply.error = "HTTP status " + std::to_string(reply.status);
        return reply;
    }
    reply.outcome = HttpOutcome::Completed;
    reply.body = std::move(t.reply);
    return reply;
}
