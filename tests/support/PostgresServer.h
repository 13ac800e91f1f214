#pragma once
// A throw-away PostgreSQL server for tests: initdb into a temp folder, listening on a free port on
// 127.0.0.1 only (no Unix socket), trust authentication for the user "quorvel", stopped and removed
// on destruction. The server refuses to run as root, so a root process runs its programs as the
// user "postgres" (or "nobody") through runuser, in a folder that user owns.

#include <memory>
#include <string>

namespace quorvel::test {

class PostgresServer {
public:
    // Starts a server; check started(). Waits are bounded (pg_ctl -w -t).
    PostgresServer();
    ~PostgresServer();
    PostgresServer(const PostgresServer&) = delete;
    PostgresServer& operator=(const PostgresServer&) = delete;

    // Whether the server's programs are installed (./test.sh installs them).
    static bool installed();

    bool started() const { return running_; }
    // Why it did not start: the programs' own output.
    const std::string& log() const { return log_; }

    // A new, empty database on this server; its postgresql:// address ("" on failure, see log()).
    std::string newDatabase();
    std::string url(const std::string& database) const;
    // Runs one statement of the test's own on the database at url; false when it fails.
    static bool execute(const std::string& url, const std::string& sql);

    // Stops the server at once (as a crash would) and starts it again on the same port.
    void stop();
    bool start();

private:
    bool run(const std::string& program, const std::string& arguments);
    std::string folder_, bin_;
    std::string user_; // runs the programs when this process is root; else empty
    int port_ = 0;
    int databases_ = 0;
    bool running_ = false;
    std::string log_;
};

// One server for a test program, started on first use and stopped at exit; nullptr when the
// programs are missing. A failure to start is reported as a test failure.
PostgresServer* sharedPostgresServer();

} // namespace quorvel::test
