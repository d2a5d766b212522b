// A HART-IP server for one device: TCP and UDP on one address and port,
// sessions with their inactivity timer, keep-alives, a session limit, and
// publish messages of the burst command while the device bursts. The network
// runs on the server's own thread; the device is only touched under the
// server's lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "device/device.h"
#include "hartip/message.h"

namespace hartip {

struct ServerOptions {
  std::string address = "127.0.0.1";  // loopback unless told otherwise
  std::uint16_t port = kDefaultPort;  // 0: a free port, see Server::Port()
  bool tcp = true;
  bool udp = true;
  int max_sessions = 4;
  // Longest inactivity timer a client may ask for; a longer one is cut to this
  // (answered with status "set to nearest possible value").
  std::chrono::milliseconds max_inactivity{std::chrono::minutes(10)};
  // How often a bursting device's burst reply is published to every session.
  std::chrono::milliseconds publish_period{1000};
  // Moves a simulated meter's clock with real time before each request.
  bool advance_clock = false;
  // The time that session inactivity timers are measured in; tests replace it
  // to move time on without waiting.
  std::function<std::chrono::steady_clock::time_point()> now = std::chrono::steady_clock::now;
  // One line per event worth knowing (malformed input, sessions opened and
  // closed). Called on the server's thread.
  std::function<void(const std::string&)> log;
};

class Server {
 public:
  Server(device::Device& device, ServerOptions options = {});
  ~Server();  // stops
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds and starts the network thread. Throws std::system_error when the
  // address cannot be bound.
  void Start();
  // Closes every session and joins the thread; the server can start again.
  void Stop();
  bool Running() const;

  // The bound port (the chosen one when the options asked for port 0).
  std::uint16_t Port() const;

  // Open sessions right now.
  int Sessions() const;

  // Runs `f` with the device under the server's lock (the network thread
  // answers requests under the same lock).
  void WithDevice(const std::function<void(device::Device&)>& f);

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace hartip
