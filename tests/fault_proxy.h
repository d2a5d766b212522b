// A HART-IP proxy between ddhost and a served meter that makes the device go
// silent at a chosen moment: every request reaches the meter (which executes
// it), but once the proxy has passed on the Nth request of the chosen
// commands, no reply to a HART request comes back any more. Session
// management (initiate, keep-alive, close) still passes, as a gateway whose
// device stopped answering would behave.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>


namespace tvx::testing {

class FaultProxy {
 public:
  // Proxies to the meter on loopback port `upstream`; goes silent after the
  // `nth` request (counted from 1) whose HART command `counts` selects.
  FaultProxy(int upstream, int nth, std::function<bool(int command)> counts)
      : upstream_(upstream), nth_(nth), counts_(std::move(counts)) {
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
  ~FaultProxy() {
    stop_ = true;
    thread_.join();
    for (const Pair& p : pairs_) {
      ::close(p.client);
      ::close(p.device);
    }
    ::close(listen_);
  }
  FaultProxy(const FaultProxy&) = delete;
  FaultProxy& operator=(const FaultProxy&) = delete;

  std::string Url(const std::string& options = "") const {
    return "hartip://127.0.0.1:" + std::to_string(port_) + (options.empty() ? "" : "?" + options);
  }
  // Waits (up to `seconds`) until the proxy has passed on the request after
  // which it is silent; true when it has.
  bool WaitUntilSilent(int seconds) {
    std::unique_lock lock(mutex_);
    return silent_changed_.wait_for(lock, std::chrono::seconds(seconds), [this] { return silent_; });
  }

 private:
  using Bytes = std::vector<std::uint8_t>;
  // The message header: version, type, id, status, sequence (2), byte count (2).
  static constexpr std::size_t kHeaderSize = 8;
  static constexpr std::uint8_t kTokenPassingPdu = 3;

  struct Pair {
    int client;
    int device;
    Bytes from_client;
    Bytes from_device;
  };

  // The HART command of a request PDU's frame: after the delimiter and a long
  // (5-byte) or short (1-byte) address.
  static int CommandOf(const Bytes& message) {
    const std::size_t at = kHeaderSize;
    if (message.size() <= at) return -1;
    const std::size_t command = at + ((message[at] & 0x80) != 0 ? 6 : 2);
    return command < message.size() ? message[command] : -1;
  }

  // The whole messages at the front of `buffer`, taken out of it.
  static std::vector<Bytes> Messages(Bytes& buffer) {
    std::vector<Bytes> out;
    while (buffer.size() >= kHeaderSize) {
      const std::size_t count = std::max<std::size_t>(
          static_cast<std::size_t>(buffer[6]) << 8 | buffer[7], kHeaderSize);
      if (buffer.size() < count) break;
      out.emplace_back(buffer.begin(), buffer.begin() + static_cast<long>(count));
      buffer.erase(buffer.begin(), buffer.begin() + static_cast<long>(count));
    }
    return out;
  }

  static bool IsPdu(const Bytes& message) {
    return message[2] == kTokenPassingPdu;
  }

  void Accept() {
    const int client = ::accept(listen_, nullptr, nullptr);
    if (client < 0) return;
    const int device = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(upstream_));
    if (::connect(device, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(client);
      ::close(device);
      return;
    }
    pairs_.push_back({client, device, {}, {}});
  }

  // Passes what one side sent on to the other; false when a side closed.
  bool Pass(Pair& p, bool from_client) {
    std::uint8_t buffer[4096];
    const ssize_t n = ::read(from_client ? p.client : p.device, buffer, sizeof buffer);
    if (n <= 0) return false;
    Bytes& pending = from_client ? p.from_client : p.from_device;
    pending.insert(pending.end(), buffer, buffer + n);
    for (const Bytes& m : Messages(pending)) {
      if (!from_client && IsPdu(m) && Silent()) continue;  // the device says nothing
      ::send(from_client ? p.device : p.client, m.data(), m.size(), MSG_NOSIGNAL);
      if (from_client && IsPdu(m) && counts_(CommandOf(m)) && ++counted_ == nth_) {
        std::lock_guard lock(mutex_);
        silent_ = true;
        silent_changed_.notify_all();
      }
    }
    return true;
  }

  bool Silent() {
    std::lock_guard lock(mutex_);
    return silent_;
  }

  void Run() {
    while (!stop_) {
      std::vector<pollfd> fds{{listen_, POLLIN, 0}};
      for (const Pair& p : pairs_) {
        fds.push_back({p.client, POLLIN, 0});
        fds.push_back({p.device, POLLIN, 0});
      }
      if (::poll(fds.data(), fds.size(), 20) <= 0) continue;
      if ((fds[0].revents & POLLIN) != 0) Accept();
      for (std::size_t i = 0; i < (fds.size() - 1) / 2; ++i) {
        Pair& p = pairs_[i];
        bool open = true;
        if (fds[1 + 2 * i].revents != 0) open = Pass(p, true);
        if (open && fds[2 + 2 * i].revents != 0) open = Pass(p, false);
        if (!open) {
          ::close(p.client);
          ::close(p.device);
          p.client = p.device = -1;
        }
      }
      std::erase_if(pairs_, [](const Pair& p) { return p.client < 0; });
    }
  }

  int upstream_;
  int nth_;
  std::function<bool(int)> counts_;
  int listen_ = -1;
  std::uint16_t port_ = 0;
  std::vector<Pair> pairs_;
  int counted_ = 0;
  std::mutex mutex_;
  std::condition_variable silent_changed_;
  bool silent_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace tvx::testing
