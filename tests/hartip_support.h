// Helpers shared by the HART-IP test suites: frames and bodies, a raw socket
// to the server for bytes the client would never send, a server on loopback
// with a clock the test moves, and waiting for an event with a generous bound.
#pragma once

#include <poll.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <asio.hpp>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "device/simulated_meter.h"
#include "hartip/client.h"
#include "hartip/message.h"
#include "hartip/server.h"

namespace hartip_test {

using hartip::Bytes;
using hartip::Message;
using hartip::MessageId;
using hartip::MessageType;
using namespace std::chrono_literals;

// --- helpers -------------------------------------------------------------------

inline std::string Shell(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  for (int i = 0; i < 100000; ++i) {
    const std::size_t n = fread(buffer, 1, sizeof buffer, pipe);
    if (n == 0) break;
    out.append(buffer, n);
  }
  const int rc = pclose(pipe);
  if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

// Runs the commands side by side (each through the shell) and returns each
// one's output, in order; `statuses` gets their exit statuses. Tools that take
// seconds to start (tshark, ddhost) then start once in the wall time.
inline std::vector<std::string> ShellAll(const std::vector<std::string>& commands,
                                         std::vector<int>* statuses = nullptr) {
  std::vector<FILE*> pipes;
  for (const std::string& command : commands) pipes.push_back(popen(command.c_str(), "r"));
  std::vector<std::string> outs(commands.size());
  if (statuses) statuses->assign(commands.size(), -1);
  for (std::size_t i = 0; i < pipes.size(); ++i) {
    if (!pipes[i]) continue;
    char buffer[4096];
    for (int reads = 0; reads < 100000; ++reads) {
      const std::size_t n = fread(buffer, 1, sizeof buffer, pipes[i]);
      if (n == 0) break;
      outs[i].append(buffer, n);
    }
    const int rc = pclose(pipes[i]);
    if (statuses) (*statuses)[i] = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  }
  return outs;
}

inline bool HaveTshark() { return std::system("command -v tshark >/dev/null 2>&1") == 0; }

inline Bytes Pdu(std::uint8_t command, Bytes data = {}, std::uint8_t polling = 0) {
  hart::Frame f;
  f.address = hart::Address::Short(polling);
  f.command = command;
  f.data = std::move(data);
  return hart::Encode(f, 0);
}

inline Bytes InitiateBody(std::uint32_t inactivity_ms = 60000) {
  return hartip::EncodeSessionInitiate({1, inactivity_ms});
}

// A raw socket to the server, for bytes the client would never send.
class Raw {
 public:
  // `source`: the loopback address this end binds to (all of 127/8 reaches
  // the server), to stand for another host.
  Raw(bool udp, std::uint16_t port, std::string source = "127.0.0.1")
      : udp_(udp), source_(std::move(source)) {
    const auto address = asio::ip::make_address("127.0.0.1");
    const auto from = asio::ip::make_address(source_);
    if (udp) {
      u_.emplace(io_);
      u_->open(asio::ip::udp::v4());
      u_->bind({from, 0});
      u_->connect({address, port});
    } else {
      t_.emplace(io_);
      t_->open(asio::ip::tcp::v4());
      t_->bind({from, 0});
      t_->connect({address, port});
      t_->set_option(asio::ip::tcp::no_delay(true));
    }
  }
  void Send(const Bytes& bytes) {
    if (udp_) {
      u_->send(asio::buffer(bytes));
    } else {
      asio::write(*t_, asio::buffer(bytes));
    }
  }
  int Handle() { return udp_ ? u_->native_handle() : t_->native_handle(); }
  // "tcp:127.0.0.1:PORT" or "udp:...", as the server names this peer.
  std::string Peer() const {
    return udp_ ? "udp:" + source_ + ":" + std::to_string(u_->local_endpoint().port())
                : "tcp:" + source_ + ":" + std::to_string(t_->local_endpoint().port());
  }
  // The next whole message, nothing within `wait`; `closed` is set when the
  // server closed the connection.
  std::optional<Bytes> Receive(std::chrono::milliseconds wait = 1000ms, bool* closed = nullptr) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (int i = 0; i < 1000; ++i) {
      if (!udp_ && rx_.size() >= 8 && rx_.size() >= hartip::PeekHeader(rx_).byte_count) {
        const std::size_t n = std::max<std::size_t>(hartip::PeekHeader(rx_).byte_count, 8);
        Bytes m(rx_.begin(), rx_.begin() + static_cast<long>(n));
        rx_.erase(rx_.begin(), rx_.begin() + static_cast<long>(n));
        return m;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{Handle(), POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      std::array<std::uint8_t, 2048> buffer{};
      asio::error_code ec;
      const std::size_t n =
          udp_ ? u_->receive(asio::buffer(buffer), 0, ec) : t_->read_some(asio::buffer(buffer), ec);
      if (ec) {
        if (closed) *closed = true;
        return std::nullopt;
      }
      if (udp_) return Bytes(buffer.begin(), buffer.begin() + static_cast<long>(n));
      rx_.insert(rx_.end(), buffer.begin(), buffer.begin() + static_cast<long>(n));
    }
    return std::nullopt;
  }
  Message Exchange(const Bytes& request) {
    Send(request);
    auto reply = Receive(20000ms);
    if (!reply) throw std::runtime_error("no reply");
    return hartip::Decode(*reply);
  }

 private:
  bool udp_;
  std::string source_;
  asio::io_context io_;
  std::optional<asio::ip::udp::socket> u_;
  std::optional<asio::ip::tcp::socket> t_;
  Bytes rx_;
};

// Asks for a session on `raw`; the reply.
inline Message OpenSession(Raw& raw, std::uint32_t inactivity_ms = 60000) {
  return raw.Exchange(hartip::Encode(MessageType::kRequest, MessageId::kSessionInitiate, 1, 0,
                                     InitiateBody(inactivity_ms)));
}

// Whether the server closes `raw`'s connection (within a generous bound).
inline bool ClosedByServer(Raw& raw) {
  bool closed = false;
  raw.Receive(20000ms, &closed);
  return closed;
}

// Waits for `done` with a generous bound: what the test waits for is an event,
// and a loaded machine may take its time to get there.
template <class Predicate>
bool Eventually(Predicate done, std::chrono::milliseconds bound = 20000ms) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// The time the server measures session inactivity in: it stands still until
// the test moves it on.
class ManualClock {
 public:
  void Advance(std::chrono::milliseconds by) { *elapsed_ms_ += by.count(); }
  auto Function() const {
    return [elapsed = elapsed_ms_] {
      return std::chrono::steady_clock::time_point(std::chrono::milliseconds(elapsed->load()) +
                                                   std::chrono::hours(1));
    };
  }

 private:
  std::shared_ptr<std::atomic<long long>> elapsed_ms_ = std::make_shared<std::atomic<long long>>(0);
};

struct Served {
  explicit Served(hartip::ServerOptions o = {}) : options(std::move(o)) {
    options.address = "127.0.0.1";
    options.port = 0;
    options.now = clock.Function();
    options.log = [m = log_mutex, log = log](const std::string& line) {
      std::lock_guard lock(*m);
      log->push_back(line);
    };
    server = std::make_unique<hartip::Server>(meter, options);
    server->Start();
  }
  std::string Url(bool udp) const {
    return "hartip://127.0.0.1:" + std::to_string(server->Port()) + (udp ? "?udp" : "");
  }
  // Lines logged so far; `Logged(peer, since)` counts only those after it.
  std::size_t LogSize() {
    std::lock_guard lock(*log_mutex);
    return log->size();
  }
  // Lines logged about one peer from line `since` on, its session opening and
  // closing left out. A peer is one connection or one UDP source port; the
  // system may hand an earlier case's port to a later socket, so cases count
  // from where they began.
  int Logged(const std::string& peer, std::size_t since = 0) {
    std::lock_guard lock(*log_mutex);
    int n = 0;
    for (std::size_t i = since; i < log->size(); ++i) {
      const std::string& line = (*log)[i];
      if (line.rfind(peer + ":", 0) != 0) continue;
      if (line.find("session opened") != std::string::npos ||
          line.find("session ended") != std::string::npos ||
          line.find("session closed by the client") != std::string::npos) {
        continue;
      }
      ++n;
    }
    return n;
  }
  // Lines logged that contain `text`.
  int Count(const std::string& text) {
    std::lock_guard lock(*log_mutex);
    int n = 0;
    for (const auto& line : *log) n += line.find(text) != std::string::npos ? 1 : 0;
    return n;
  }
  // Everything logged, for a failure's message.
  std::string All() {
    std::lock_guard lock(*log_mutex);
    std::string all;
    for (const auto& line : *log) all += line + "\n";
    return all;
  }
  bool SessionsBecome(int n) {
    return Eventually([&] { return server->Sessions() == n; });
  }
  ManualClock clock;
  std::shared_ptr<std::mutex> log_mutex = std::make_shared<std::mutex>();
  std::shared_ptr<std::vector<std::string>> log = std::make_shared<std::vector<std::string>>();
  device::SimulatedMeter meter;
  hartip::ServerOptions options;
  std::unique_ptr<hartip::Server> server;
};

}  // namespace hartip_test
