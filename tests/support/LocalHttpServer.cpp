#include "support/LocalHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

namespace quorvel::test {

namespace {

using Clock = std::chrono::steady_clock;

int msLeft(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return int(std::max<long long>(0, left));
}

std::string lower(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string trim(const std::string& s) {
    const auto a = s.find_first_not_of(" \t");
    if (a == std::string::npos) return {};
    return s.substr(a, s.find_last_not_of(" \t") - a + 1);
}

// Headers complete and the Content-Length body read.
bool complete(const std::string& raw) {
    const auto end = raw.find("\r\n\r\n");
    if (end == std::string::npos) return false;
    const ParsedRequest r = parseRequest(raw);
    auto it = r.headers.find("content-length");
    const size_t length = it == r.headers.end() ? 0 : std::stoul(it->second);
    return raw.size() >= end + 4 + length;
}

int bindLoopback(int& port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(fd);
        throw std::runtime_error("bind failed");
    }
    port = ntohs(addr.sin_port);
    return fd;
}

} // namespace

LocalHttpServer::LocalHttpServer(std::string reply, bool silent, std::chrono::milliseconds deadline, bool holdAfterReply) {
    listener_ = bindLoopback(port_);
    if (::listen(listener_, 4) != 0) throw std::runtime_error("listen failed");
    thread_ = std::thread(&LocalHttpServer::serve, this, std::move(reply), silent, holdAfterReply, Clock::now() + deadline);
}

LocalHttpServer::~LocalHttpServer() {
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) ::close(listener_);
}

const std::string& LocalHttpServer::request() {
    if (thread_.joinable()) thread_.join();
    return request_;
}

void LocalHttpServer::serve(std::string reply, bool silent, bool hold, Clock::time_point deadline) {
    pollfd p{listener_, POLLIN, 0};
    if (::poll(&p, 1, msLeft(deadline)) <= 0) return;
    const int conn = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) return;
    std::string raw;
    char buf[8192];
    bool open = true;
    while (!complete(raw) && open) {
        pollfd c{conn, POLLIN, 0};
        if (::poll(&c, 1, msLeft(deadline)) <= 0) break;
        const ssize_t n = ::recv(conn, buf, sizeof buf, 0);
        if (n <= 0) open = false;
        else raw.append(buf, size_t(n));
    }
    request_ = raw;
    if (!silent) {
        size_t done = 0;
        while (done < reply.size()) {
            const ssize_t n = ::send(conn, reply.data() + done, reply.size() - done, MSG_NOSIGNAL);
            if (n <= 0) break;
            done += size_t(n);
        }
    }
    if (silent || hold) {
        // Hold the connection until the client gives up (reads 0) or the deadline passes.
        while (open) {
            pollfd c{conn, POLLIN, 0};
            if (::poll(&c, 1, msLeft(deadline)) <= 0) break;
            if (::recv(conn, buf, sizeof buf, 0) <= 0) open = false;
        }
    }
    ::shutdown(conn, SHUT_WR);
    ::close(conn);
}

std::string LocalHttpServer::response(int status, const std::string& body, const std::string& contentType) {
    return "HTTP/1.1 " + std::to_string(status) + (status == 200 ? " OK" : " Error") +
           "\r\nContent-Type: " + contentType + "\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

int LocalHttpServer::closedPort() {
    int port = 0;
    ::close(bindLoopback(port));
    return port;
}

ParsedRequest parseRequest(const std::string& raw) {
    ParsedRequest r;
    const auto headEnd = raw.find("\r\n\r\n");
    const std::string head = raw.substr(0, headEnd);
    if (headEnd != std::string::npos) r.body = raw.substr(headEnd + 4);
    size_t pos = 0;
    bool first = true;
    while (pos <= head.size()) {
        auto eol = head.find("\r\n", pos);
        if (eol == std::string::npos) eol = head.size();
        const std::string line = head.substr(pos, eol - pos);
        pos = eol + 2;
        if (first) {
            first = false;
            const auto a = line.find(' '), b = line.rfind(' ');
            if (a == std::string::npos || b == a) continue;
            r.method = line.substr(0, a);
            r.target = line.substr(a + 1, b - a - 1);
            r.version = line.substr(b + 1);
            continue;
        }
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        r.headers[lower(line.substr(0, colon))] = trim(line.substr(colon + 1));
    }
    return r;
}

} // namespace quorvel::test
