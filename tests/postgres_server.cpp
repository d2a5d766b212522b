/*
 * Runs a throwaway PostgreSQL server for tests. The constructor makes a temporary folder and runs
 * initdb into it. It then starts postgres on a free loopback port and polls with libpq until a
 * connection succeeds, the server exits or 60 seconds pass. Spawn forks both programs, as the
 * postgres account when running as root, and writes their output into one log that every startup
 * error names. The destructor interrupts the server, waits for it and deletes the folder.
 */
#include "postgres_server.h"

#include <arpa/inet.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>
#include <vector>

#include "free_port.h"

namespace testing_pg {
namespace {

using tvx::testing::FreePort;

// Program names are appended straight to this prefix, so it has to end with a path separator.
const char* const kBin = POSTGRES_BIN_DIR;

// The user the server runs as: the postgres user where this runs as root.
const passwd* ServerUser() {
  if (geteuid() != 0) return nullptr;
  const passwd* pw = getpwnam("postgres");
  if (pw == nullptr) throw std::runtime_error("running as root and there is no postgres user");
  return pw;
}

// Starts `argv` as the server's user, its output to `log`; returns its pid.
int Spawn(const std::vector<std::string>& argv, const std::filesystem::path& log) {
  // The user is looked up before fork, so a missing postgres account throws in the test process
  // rather than in the child.
  const passwd* user = ServerUser();
  const pid_t pid = fork();
  if (pid == 0) {
    // The group is set first because, once the user id is dropped, the process may no longer
    // change its group. Exit codes 126 and 127 tell a failed switch from a failed exec.
    if (user != nullptr && (setgid(user->pw_gid) != 0 || setuid(user->pw_uid) != 0)) _exit(126);
    FILE* out = std::fopen(log.c_str(), "a");
    if (out != nullptr) {
      dup2(fileno(out), 1);
      dup2(fileno(out), 2);
    }
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    // execv needs a null-terminated array and does not search PATH, so argv[0] must be a full
    // path.
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  return pid;
}

PGconn* Connect(int port, const std::string& database) {
  const std::string uri =
      "postgresql://ddhost@127.0.0.1:" + std::to_string(port) + "/" + database;
  // libpq returns a PGconn even when connecting fails, so callers check PQstatus and release it
  // with PQfinish either way.
  return PQconnectdb(uri.c_str());
}

}  // namespace

Server::Server() {
  char name[] = "/tmp/pg-server-XXXXXX";
  if (!mkdtemp(name)) throw std::runtime_error("cannot make the server's folder");
  dir_ = name;
  if (const passwd* user = ServerUser()) {
    if (chown(dir_.c_str(), user->pw_uid, user->pw_gid) != 0) {
      throw std::runtime_error("cannot give the server's folder to the postgres user");
    }
  }
  port_ = FreePort();
  const std::filesystem::path data = dir_ / "data";
  const std::filesystem::path log = dir_ / "server.log";
  const int init = Spawn({std::string(kBin) + "initdb", "-D", data.string(), "-U", "ddhost",
                          "-A", "trust", "--no-sync", "--no-instructions", "-E", "UTF8"},
                         log);
  int status = 0;
  waitpid(init, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    // A throw here leaves the folder and its log behind, because a destructor runs only for a
    // fully constructed object.
    throw std::runtime_error("initdb failed: see " + log.string());
  }
  pid_ = Spawn({std::string(kBin) + "postgres", "-D", data.string(), "-h", "127.0.0.1", "-p",
                std::to_string(port_), "-k", dir_.string(), "-F", "-c", "max_connections=40",
                "-c", "shared_buffers=16MB"},
               log);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    PGconn* c = Connect(port_, "postgres");
    const bool up = PQstatus(c) == CONNECTION_OK;
    PQfinish(c);
    if (up) break;
    // If WNOHANG returns the server's pid, postgres has already exited, so waiting out the 60
    // seconds would only delay the error.
    if (std::chrono::steady_clock::now() > until || waitpid(pid_, nullptr, WNOHANG) == pid_) {
      throw std::runtime_error("PostgreSQL did not come up: see " + log.string());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

Server::~Server() {
  if (pid_ > 0) {
    kill(pid_, SIGINT);  // fast shutdown: ends the sessions, no checkpoint wait for clients
    waitpid(pid_, nullptr, 0);
  }
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

void Server::Sql(const std::string& name, const std::string& sql) {
  PGconn* c = Connect(port_, name);
  PGresult* r = PQexec(c, sql.c_str());
  const ExecStatusType status = PQresultStatus(r);
  // The message is copied before PQclear frees the result that owns it.
  const std::string error = PQresultErrorMessage(r);
  PQclear(r);
  PQfinish(c);
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) throw std::runtime_error(error);
}

std::string Server::NewDatabase(const std::string& name) {
  Sql("postgres", "CREATE DATABASE " + name);
  return "postgresql://ddhost@127.0.0.1:" + std::to_string(port_) + "/" + name;
}

}  // namespace testing_pg
