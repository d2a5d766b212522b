// A TCP server on 127.0.0.1 that plays a script, for the targets that stand
// in for a hostile HART-IP server: connection k gets streams[k] (nothing past
// the last), then the end of the stream; what the peer sends is read, kept
// and dropped until the peer closes. Every wait of the peer's ends at that
// end of the stream, never at a timer, so a run takes as long as its bytes.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace fuzzing {

class ScriptedServer {
 public:
  explicit ScriptedServer(std::vector<std::string> streams) : streams_(std::move(streams)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Thousands of servers a minute: a port whose last connection still
    // waits out its close is taken again.
    const int reuse = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
        ::pipe2(stop_, O_CLOEXEC) != 0) {
      std::perror("scripted server");
      std::abort();  // the machine, not the input
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }

  ~ScriptedServer() {
    Stop();
    ::close(listener_);
    ::close(stop_[0]);
    ::close(stop_[1]);
  }

  // Stops accepting and ends the connection once the peer sent everything it
  // sent before it closed; returns what the peer sent on each connection.
  std::vector<std::string> Stop() {
    if (thread_.joinable()) {
      const char stop = 0;
      (void)!::write(stop_[1], &stop, 1);
      thread_.join();
    }
    return received_;
  }

  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  std::uint16_t port() const { return port_; }

 private:
  // Waits for `fd` to be readable (what is there is taken first); false when
  // the server is being stopped and nothing is.
  bool Wait(int fd) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop_[0], POLLIN, 0}};
    while (::poll(fds, 2, -1) < 0) {
    }
    return fds[0].revents != 0;
  }

  void Serve() {
    for (std::size_t k = 0; Wait(listener_); ++k) {
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      received_.emplace_back();
      if (k < streams_.size()) {
        const std::string& bytes = streams_[k];
        for (std::size_t at = 0; at < bytes.size();) {
          const ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
          if (n <= 0) break;  // the peer went
          at += static_cast<std::size_t>(n);
        }
      }
      ::shutdown(fd, SHUT_WR);
      char buffer[4096];
      while (Wait(fd)) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        received_.back().append(buffer, static_cast<std::size_t>(n));
      }
      // Both ends are done: closed without waiting out the close, so that
      // no port is held for a minute per run.
      const linger at_once{1, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &at_once, sizeof at_once);
      ::close(fd);
    }
  }

  std::vector<std::string> streams_;
  int listener_ = -1;
  int stop_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  std::vector<std::string> received_;
  std::thread thread_;
};

// `text` cut at each `separator`: the streams of one input.
inline std::vector<std::string> SplitStreams(std::string_view text, std::string_view separator) {
  std::vector<std::string> out;
  for (;;) {
    const std::size_t at = text.find(separator);
    out.emplace_back(text.substr(0, at));
    if (at == std::string_view::npos) return out;
    text.remove_prefix(at + separator.size());
  }
}

}  // namespace fuzzing
