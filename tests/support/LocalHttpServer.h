// A small HTTP server on 127.0.0.1 with an ephemeral port, for tests of the
// update check. It serves one connection at a time, records each request
// (request line, headers, body) and answers the way the test asks, including
// the ways a bad server answers: too much, without end, too slowly, or never.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace kestra::test {

// Filled by readRequest. Method and target come from the request line. Headers are every header
// line after it, each ending in CRLF. Body is exactly the announced Content-Length bytes.
struct HttpRequest {
    std::string method, target, headers, body;
};

class LocalHttpServer {
public:
    // Chosen once at construction; every connection gets the same kind of answer.
    enum class Answer {
        Reply,     // 200 with the handler's text as body
        NotFound,  // 404 with the handler's text as body
        Huge,      // announces and sends 1 MiB
        Endless,   // sends without a length until the client goes away
        Trickle,   // sends "<resp>" and then one byte every 50 ms, without end
        Silent,    // reads the request and never answers
    };
    using Handler = std::function<std::string(const HttpRequest&)>;

    explicit LocalHttpServer(Answer answer, Handler handler = {})
        : answer_(answer)
        , handler_(std::move(handler))
    {
        // The port is left at zero, so bind takes an ephemeral port, and getsockname then reads
        // back which one.
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
            || ::listen(listener_, 8) != 0
            || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("cannot listen on 127.0.0.1");
        }
        port_ = ntohs(address.sin_port);
        // The thread starts only after listener_ and port_ are set, since serve reads listener_
        // from that thread.
        thread_ = std::thread([this] { serve(); });
    }

    ~LocalHttpServer()
    {
        // Every loop on the server thread checks stopping_ at least once per 20 ms (poll tick or
        // send timeout), so the join returns even while an Endless, Trickle or Silent answer is
        // running.
        stopping_ = true;
        thread_.join();
        ::close(listener_);
    }

    LocalHttpServer(const LocalHttpServer&) = delete;
    LocalHttpServer& operator=(const LocalHttpServer&) = delete;

    std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
    // Counted at accept, before any request is read, so a client that connects and sends nothing
    // still counts.
    int connections() const { return connections_; }
    // Returns a copy under the lock because the server thread may be appending at the same moment.
    std::vector<HttpRequest> requests() const
    {
        std::lock_guard<std::mutex> guard(lock_);
        return requests_;
    }

    // A loopback address where nothing listens: connections are refused.
    static std::string refusingHost()
    {
        // The listener exists only inside this call. Its destructor closes it, so the returned
        // port is bound a moment and then refuses connections.
        LocalHttpServer closed(Answer::Silent);
        return closed.host();
    }

private:
    static constexpr auto kTick = std::chrono::milliseconds(20);

    bool readable(int fd) const
    {
        pollfd p { fd, POLLIN, 0 };
        // Waits at most one tick; a timeout or an error both give false, and callers loop and
        // recheck stopping_.
        return ::poll(&p, 1, static_cast<int>(kTick.count())) > 0;
    }

    // Serves clients strictly one after another. A second client waits in the listen backlog of 8
    // until the current one is closed.
    void serve()
    {
        while (!stopping_) {
            if (!readable(listener_))
                continue;
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            ++connections_;
            // A 20 ms send timeout turns a send blocked by a client that stops reading into
            // EAGAIN, so the send loop can notice stopping_.
            timeval timeout { 0, 20'000 };
            ::setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
            HttpRequest request;
            // Only complete requests are recorded and answered. A client that closes early is
            // counted in connections_ but not recorded.
            if (readRequest(client, request)) {
                {
                    std::lock_guard<std::mutex> guard(lock_);
                    requests_.push_back(request);
                }
                answer(client, request);
            }
            ::close(client);
        }
    }

    bool readRequest(int client, HttpRequest& request)
    {
        std::string data;
        std::size_t headerEnd = std::string::npos;
        std::size_t contentLength = 0;
        while (!stopping_) {
            // Checked before waiting, so a request whose whole body came with its headers ends
            // without another poll. For example, with the blank line at offset 100 and
            // Content-Length 5, it ends at 109 bytes.
            if (headerEnd != std::string::npos && data.size() >= headerEnd + 4 + contentLength)
                break;
            if (!readable(client))
                continue;
            char buffer[4096];
            const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
            if (n <= 0)
                return false;
            data.append(buffer, static_cast<std::size_t>(n));
            if (headerEnd == std::string::npos && (headerEnd = data.find("\r\n\r\n")) != std::string::npos) {
                const std::string head = data.substr(0, headerEnd);
                const std::size_t line = head.find("\r\n");
                const std::string requestLine = head.substr(0, line);
                request.method = requestLine.substr(0, requestLine.find(' '));
                // The target lies between the first and the last space: "GET /x HTTP/1.1" gives
                // method "GET" and target "/x".
                request.target = requestLine.substr(request.method.size() + 1,
                    requestLine.rfind(' ') - request.method.size() - 1);
                request.headers = line == std::string::npos ? "" : head.substr(line + 2) + "\r\n";
                // Searches a lowercased copy, so any capitalisation matches. The offset 15 is the
                // length of "content-length:", and stoul skips the spaces after it.
                const std::size_t at = lower(head).find("content-length:");
                if (at != std::string::npos)
                    contentLength = std::stoul(head.substr(at + 15));
            }
        }
        // A request cut short by stopping is not returned, so it is never recorded.
        if (stopping_)
            return false;
        // Bytes past the announced length are dropped.
        request.body = data.substr(headerEnd + 4, contentLength);
        return true;
    }

    void answer(int client, const HttpRequest& request)
    {
        // The handler is called for every kind of answer, even those that ignore its text, so it
        // sees each recorded request.
        const std::string text = handler_ ? handler_(request) : std::string();
        switch (answer_) {
        case Answer::Reply:
            send(client, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(text.size())
                    + "\r\nConnection: close\r\n\r\n" + text);
            break;
        case Answer::NotFound:
            send(client, "HTTP/1.1 404 Not Found\r\nContent-Length: " + std::to_string(text.size())
                    + "\r\nConnection: close\r\n\r\n" + text);
            break;
        case Answer::Huge:
            // The six bytes of "<resp>" count toward the announced 1048576, so 1048570 filler
            // bytes complete it exactly.
            send(client, "HTTP/1.1 200 OK\r\nContent-Length: 1048576\r\nConnection: close\r\n\r\n<resp>"
                    + std::string(1048576 - 6, 'a'));
            break;
        case Answer::Endless:
            // Without a Content-Length, the body ends only when the connection closes, so chunks
            // go out until a send fails or the server stops.
            if (send(client, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n<resp>http://127.0.0.1/"))
                while (send(client, std::string(4096, 'a'))) { }
            break;
        case Answer::Trickle:
            if (send(client, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n<resp>"))
                while (send(client, "a"))
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
            break;
        case Answer::Silent:
            // Each pass waits one tick for readability, then peeks. The loop ends when the client
            // closes or errors, or when the server stops.
            while (!stopping_ && !(readable(client) && peerClosed(client))) { }
            break;
        }
    }

    // Sends all of `data`; false once the client has gone or the server stops.
    bool send(int client, const std::string& data)
    {
        std::size_t sent = 0;
        while (sent < data.size() && !stopping_) {
            // MSG_NOSIGNAL makes a write to a closed client fail with EPIPE rather than raise
            // SIGPIPE in the test process. EAGAIN from the send timeout, and a zero return, simply
            // retry.
            const ssize_t n = ::send(client, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
            if (n > 0)
                sent += static_cast<std::size_t>(n);
            else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
                return false;
        }
        return sent == data.size();
    }

    static bool peerClosed(int client)
    {
        char byte;
        // The peek leaves any pending byte in place and is done only after readable reported data.
        // 0 means an orderly close, and a negative value an error; both count as closed.
        return ::recv(client, &byte, 1, MSG_PEEK | MSG_DONTWAIT) <= 0;
    }

    static std::string lower(std::string text)
    {
        for (char& c : text)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text;
    }

    const Answer answer_;
    const Handler handler_;
    int listener_ = -1;
    int port_ = 0;
    // Set by the destructor on the test's thread and read on the server thread.
    std::atomic<bool> stopping_ { false };
    std::atomic<int> connections_ { 0 };
    mutable std::mutex lock_;
    std::vector<HttpRequest> requests_; // with lock_
    std::thread thread_;
};

} // namespace kestra::test
