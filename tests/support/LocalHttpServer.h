#pragma once
// A one-shot HTTP server on 127.0.0.1 for tests: one thread, one connection, bounded by a deadline.
// It records the raw request and answers a canned reply (or, when silent, never answers and waits for
// the client to give up).

#include <chrono>
#include <map>
#include <string>
#include <thread>

namespace quorvel::test {

class LocalHttpServer {
public:
    // reply: the raw bytes sent back after the request has been read; silent: send nothing;
    // holdAfterReply: keep the connection open after the reply until the client gives up (a reply
    // that never ends).
    explicit LocalHttpServer(std::string reply, bool silent = false,
                             std::chrono::milliseconds deadline = std::chrono::seconds(10), bool holdAfterReply = false);
    ~LocalHttpServer();
    LocalHttpServer(const LocalHttpServer&) = delete;
    LocalHttpServer& operator=(const LocalHttpServer&) = delete;

    int port() const { return port_; }
    std::string baseURL() const { return "http://127.0.0.1:" + std::to_string(port_); }

    // Waits until the connection is over (or the deadline has passed) and answers the raw request,
    // empty when nobody connected.
    const std::string& request();

    // A complete HTTP/1.1 response with Content-Length and Connection: close.
    static std::string response(int status, const std::string& body, const std::string& contentType = "application/json");
    // A port on 127.0.0.1 that nothing listens on (bound, then closed).
    static int closedPort();

private:
    void serve(std::string reply, bool silent, bool hold, std::chrono::steady_clock::time_point deadline);
    int listener_ = -1;
    int port_ = 0;
    std::string request_;
    std::thread thread_;
};

// The parts of a raw HTTP/1.1 request.
struct ParsedRequest {
    std::string method, target, version;
    std::map<std::string, std::string> headers; // names in lower case; values trimmed
    std::string body;
};
ParsedRequest parseRequest(const std::string& raw);

} // namespace quorvel::test
