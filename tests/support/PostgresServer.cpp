#include "support/PostgresServer.h"

#include <libpq-fe.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

#include "support/Fixtures.h"

namespace quorvel::test {

namespace {

// The bin folder of the newest installed server version, or "".
std::string serverBin() {
    std::error_code ec;
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::directory_iterator("/usr/lib/postgresql", ec))
        if (std::filesystem::exists(entry.path() / "bin" / "initdb") && std::filesystem::exists(entry.path() / "bin" / "pg_ctl"))
            found.push_back(entry.path() / "bin");
    if (found.empty()) return {};
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        return std::stoi(a.parent_path().filename().string()) < std::stoi(b.parent_path().filename().string());
    });
    return found.back().string();
}

// A port on 127.0.0.1 that nothing listens on now (bound, then closed).
int freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) == 0)
        port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

} // namespace

bool PostgresServer::installed() { return !serverBin().empty(); }

PostgresServer::PostgresServer() : bin_(serverBin()) {
    if (bin_.empty()) {
        log_ = "no PostgreSQL server programs under /usr/lib/postgresql";
        return;
    }
    char pattern[] = "/tmp/quorvel-pg-XXXXXX";
    if (!::mkdtemp(pattern)) {
        log_ = "cannot make a temp folder";
        return;
    }
    folder_ = pattern;
    if (::geteuid() == 0) {
        const passwd* pw = ::getpwnam("postgres");
        if (!pw) pw = ::getpwnam("nobody");
        if (!pw || ::chown(folder_.c_str(), pw->pw_uid, pw->pw_gid) != 0) {
            log_ = "no user to run the server as";
            return;
        }
        user_ = pw->pw_name;
    }
    if (!run("initdb", "-D " + shellQuote(folder_ + "/data") +
                           " -U quorvel --auth=trust --no-sync --encoding=UTF8 --locale=C"))
        return;
    // A port taken between choosing and binding it: choose again.
    for (int attempt = 0; attempt < 5 && !running_; ++attempt) {
        port_ = freePort();
        std::ofstream conf(folder_ + "/data/postgresql.auto.conf", std::ios::app);
        // fsync off: a test stops the server, never the machine.
        conf << "listen_addresses = '127.0.0.1'\nport = " << port_
             << "\nunix_socket_directories = ''\nfsync = off\n"
                "max_connections = 40\nshared_buffers = 16MB\n";
        conf.close();
        start();
    }
}

PostgresServer::~PostgresServer() {
    if (running_) stop();
    if (!folder_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }
}

bool PostgresServer::run(const std::string& program, const std::string& arguments) {
    const std::string logFile = folder_ + "/" + program + ".log";
    std::string line = (user_.empty() ? "" : "runuser -u " + shellQuote(user_) + " -- ") + shellQuote(bin_ + "/" + program) +
                       " " + arguments + " >" + shellQuote(logFile) + " 2>&1";
    const bool ok = runCommand(line).status == 0;
    if (!ok) {
        std::ifstream in(logFile);
        log_ = program + " failed: " + std::string(std::istreambuf_iterator<char>(in), {});
        std::ifstream server(folder_ + "/server.log");
        log_ += std::string(std::istreambuf_iterator<char>(server), {});
    }
    return ok;
}

bool PostgresServer::start() {
    // -w -t: wait until it takes connections, at most that long (a loaded machine starts slowly).
    running_ = run("pg_ctl", "-D " + shellQuote(folder_ + "/data") + " -l " + shellQuote(folder_ + "/server.log") +
                                 " -w -t 120 start");
    return running_;
}

void PostgresServer::stop() {
    run("pg_ctl", "-D " + shellQuote(folder_ + "/data") + " -m immediate -w -t 120 stop");
    running_ = false;
}

std::string PostgresServer::url(const std::string& database) const {
    return "postgresql://quorvel@127.0.0.1:" + std::to_string(port_) + "/" + database;
}

std::string PostgresServer::newDatabase() {
    const std::string name = "test" + std::to_string(++databases_);
    PGconn* conn = PQconnectdb((url("postgres") + "?connect_timeout=60").c_str());
    // The name is the test's own counter, never outside input.
    PGresult* r = PQstatus(conn) == CONNECTION_OK ? PQexec(conn, ("CREATE DATABASE " + name).c_str()) : nullptr;
    const bool ok = r && PQresultStatus(r) == PGRES_COMMAND_OK;
    if (!ok) log_ = "cannot create a database: " + std::string(PQerrorMessage(conn));
    PQclear(r);
    PQfinish(conn);
    return ok ? url(name) : std::string();
}

bool PostgresServer::execute(const std::string& url, const std::string& sql) {
    PGconn* conn = PQconnectdb(url.c_str());
    PGresult* r = PQexec(conn, sql.c_str());
    const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
    PQclear(r);
    PQfinish(conn);
    return ok;
}

PostgresServer* sharedPostgresServer() {
    if (!PostgresServer::installed()) return nullptr;
    static PostgresServer server;
    if (!server.started()) ADD_FAILURE() << "the test server did not start: " << server.log();
    return &server;
}

} // namespace quorvel::test
