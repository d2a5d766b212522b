// A ddhost process the test starts and reads line by line, and ends itself:
// a served meter, or a command the test kills at a moment it chose.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace tvx::testing {

class ChildProcess {
 public:
  // Runs `argv` (argv[0] is the program) with `environment` added, its
  // stdout to a pipe this object reads, its stderr to /dev/null.
  ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& environment) {
    int out[2];
    if (::pipe(out) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      ::close(out[1]);
      if (FILE* null = std::fopen("/dev/null", "w")) ::dup2(::fileno(null), 2);
      for (const std::string& e : environment) ::putenv(const_cast<char*>(e.c_str()));
      std::vector<char*> args;
      for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
    ::close(out[1]);
    out_ = ::fdopen(out[0], "r");
  }
  ~ChildProcess() {
    Kill(SIGTERM);
    if (out_ != nullptr) std::fclose(out_);
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The next line of its output; nothing once it closed its output (ended).
  std::optional<std::string> Line() {
    if (out_ == nullptr) return std::nullopt;
    std::string line;
    for (int c = std::fgetc(out_); c != EOF; c = std::fgetc(out_)) {
      if (c == '\n') return line;
      line.push_back(static_cast<char>(c));
    }
    if (line.empty()) return std::nullopt;
    return line;
  }

  // Sends `signal` and waits for the process to end.
  void Kill(int signal) {
    if (pid_ <= 0) return;
    ::kill(pid_, signal);
    ::waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }

 private:
  pid_t pid_ = 0;
  FILE* out_ = nullptr;
};

// ddhost serve on a free loopback port with the meter `meter` (sim?...).
class ServedMeter {
 public:
  explicit ServedMeter(const std::string& meter)
      : process_({DDHOST_EXECUTABLE, "serve", "--listen", "127.0.0.1:0", "--tcp", "--device", meter},
                 {}) {
    // "serving the simulated meter (...) on 127.0.0.1:PORT (tcp)"
    if (auto line = process_.Line()) {
      const std::size_t colon = line->rfind(':');
      if (colon != std::string::npos) port_ = std::atoi(line->c_str() + colon + 1);
    }
  }
  int port() const { return port_; }
  std::string Url(const std::string& options = "") const {
    std::string url = "hartip://127.0.0.1:" + std::to_string(port_);
    if (!options.empty()) url.append("?").append(options);
    return url;
  }

 private:
  ChildProcess process_;
  int port_ = 0;
};

}  // namespace tvx::testing
