// A scripted HART-IP server for client tests: it answers every message with
// what the test's function returns, so a test can play a peer that answers
// oddly, drops a session silently, floods, or stops answering.
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "hartip/message.h"

namespace hartip_test {

class ScriptedPeer {
 public:
  // The answers to one whole message from connection `connection` (counted
  // from 0); an empty list answers nothing. An empty message in the list
  // closes the connection.
  using Script = std::function<std::vector<hartip::Bytes>(const hartip::Message&, int connection)>;

  explicit ScriptedPeer(Script script) : script_(std::move(script)) {
    listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listen_, 16);
    socklen_t length = sizeof address;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Run(); });
  }
  ~ScriptedPeer() {
    stop_ = true;
    thread_.join();
    for (auto& c : connections_) ::close(c.fd);
    ::close(listen_);
  }
  std::string Url() const { return "hartip://127.0.0.1:" + std::to_string(port_); }
  // Messages received so far with this id.
  int Count(hartip::MessageId id) const {
    std::lock_guard lock(mutex_);
    int n = 0;
    for (const auto& m : received_) n += m.header.id == id ? 1 : 0;
    return n;
  }
  int Connections() const { return accepted_; }

 private:
  struct Connection {
    int fd;
    int number;
    hartip::Bytes rx;
  };

  void Run() {
    while (!stop_) {
      std::vector<pollfd> fds{{listen_, POLLIN, 0}};
      for (const auto& c : connections_) fds.push_back({c.fd, POLLIN, 0});
      if (::poll(fds.data(), fds.size(), 20) <= 0) continue;
      if (fds[0].revents & POLLIN) {
        const int fd = ::accept(listen_, nullptr, nullptr);
        if (fd >= 0) connections_.push_back({fd, accepted_++, {}});
      }
      for (std::size_t i = 1; i < fds.size(); ++i) {
        if (fds[i].revents == 0) continue;
        Connection& c = connections_[i - 1];
        std::uint8_t buffer[2048];
        const ssize_t n = ::read(c.fd, buffer, sizeof buffer);
        if (n <= 0) {
          ::close(c.fd);
          c.fd = -1;
          continue;
        }
        c.rx.insert(c.rx.end(), buffer, buffer + n);
        Serve(c);
      }
      std::erase_if(connections_, [](const Connection& c) { return c.fd < 0; });
    }
  }

  void Serve(Connection& c) {
    while (c.fd >= 0 && c.rx.size() >= hartip::kHeaderSize &&
           c.rx.size() >= hartip::PeekHeader(c.rx).byte_count) {
      const std::size_t count = std::max<std::size_t>(hartip::PeekHeader(c.rx).byte_count, 8);
      const hartip::Bytes bytes(c.rx.begin(), c.rx.begin() + static_cast<long>(count));
      c.rx.erase(c.rx.begin(), c.rx.begin() + static_cast<long>(count));
      const hartip::Message m = hartip::Decode(bytes);
      {
        std::lock_guard lock(mutex_);
        received_.push_back(m);
      }
      for (const auto& answer : script_(m, c.number)) {
        if (answer.empty()) {
          ::close(c.fd);
          c.fd = -1;
          break;
        }
        if (::send(c.fd, answer.data(), answer.size(), MSG_NOSIGNAL) < 0) break;
      }
    }
  }

  Script script_;
  int listen_ = -1;
  std::uint16_t port_ = 0;
  std::vector<Connection> connections_;
  std::atomic<int> accepted_{0};
  mutable std::mutex mutex_;
  std::vector<hartip::Message> received_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The answer of a well-behaved server to `m`: the session initiate echoed,
// keep-alives and closes acknowledged, and a PDU answered with `reply`.
inline hartip::Bytes Answer(const hartip::Message& m, std::uint8_t status = 0,
                            const hartip::Bytes& reply = {}) {
  const hartip::Bytes body = m.header.id == hartip::MessageId::kSessionInitiate ? m.body : reply;
  return hartip::Encode(hartip::MessageType::kResponse, m.header.id, m.header.sequence, status,
                        body);
}

}  // namespace hartip_test
