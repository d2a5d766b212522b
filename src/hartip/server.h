// A HART-IP server for one device: TCP and UDP on one address and port,
// sessions with their inactivity timer, keep-alives, a session limit, client
// subscriptions (command 533) and publish messages of the burst command to
// the sessions that subscribed while the device bursts. The network runs on
// the server's own thread; the device is only touched under the server's
// lock.
//
// Outside input is bounded: a TCP connection must open a session within
// `initiate_timeout` and complete every message it begins within
// `read_timeout`; connections are capped apart from sessions; a peer that
// does not read its replies is dropped once `max_reply_queue` bytes wait for
// it; neither transport may take the last free session while the other has
// none. No one source address may take every connection or every session,
// and a new source finding the session table full takes the place of the
// session idle longest (once it has been idle `reclaim_idle`).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "device/device.h"
#include "hartip/message.h"
#include "hartip/tls.h"

namespace hartip {

struct ServerOptions {
  std::string address = "127.0.0.1";  // loopback unless told otherwise
  std::uint16_t port = kDefaultPort;  // 0: a free port, see Server::Port()
  bool tcp = true;
  bool udp = true;
  int max_sessions = 4;
  // Sessions one source address may hold (TCP and UDP together).
  int max_sessions_per_source = 2;
  // A new source finding every session in use closes the one idle longest,
  // if no message came on it for this long.
  std::chrono::milliseconds reclaim_idle{std::chrono::seconds(30)};
  // Open TCP connections, with a session or not. When all are in use, a new
  // connection closes the oldest one without a session of the source that
  // holds the most, if that source holds at least two more than the new
  // one's (so that two sources never trade places back and forth); otherwise
  // the new one is closed at once.
  int max_connections = 32;
  // TCP connections one source address may hold; one more is closed at once.
  int max_connections_per_source = 8;
  // Longest inactivity timer a client may ask for; a longer one is cut to this
  // (answered with status "set to nearest possible value").
  std::chrono::milliseconds max_inactivity{std::chrono::minutes(5)};
  // A TCP connection that has not opened a session by then is closed.
  std::chrono::milliseconds initiate_timeout{5000};
  // A TCP message whose first bytes came must be complete by then, or the
  // connection is closed.
  std::chrono::milliseconds read_timeout{5000};
  // Reply bytes waiting for a TCP peer that does not read; beyond: closed.
  std::size_t max_reply_queue = 64 * 1024;
  // How often a bursting device's burst reply is published.
  std::chrono::milliseconds publish_period{1000};
  // Publish to every session, not only to those that subscribed.
  bool publish_to_all = false;
  // Moves a simulated meter's clock with real time before each request.
  bool advance_clock = false;
  // The time that session and connection timers are measured in; tests
  // replace it to move time on without waiting.
  std::function<std::chrono::steady_clock::time_point()> now = std::chrono::steady_clock::now;
  // The wall clock of the audit log's times (power-up, sessions).
  std::function<std::chrono::system_clock::time_point()> wall_now = std::chrono::system_clock::now;
  // Version-2 security for TCP: with a key, a session starts with a
  // version-2 session initiate in the clear, answered in the clear, then the
  // TLS handshake on the same connection, then every message inside TLS. A
  // version-1 initiate, or anything else before TLS, closes the connection
  // without an answer. Over UDP the same with DTLS 1.2: the initiate
  // datagram answered in the clear, then the DTLS handshake (a cookie
  // exchange first) from the client's same port; other datagrams in the
  // clear are dropped.
  std::optional<Psk> psk;
  // The key file `psk` came from: a client in a session of version 2 may
  // write a new key with command 542, which is kept here (replaced whole)
  // before new sessions use it. None: command 542 is refused.
  std::string psk_file;
  // A TLS handshake not done this long after the initiate's answer: the
  // connection is closed (over UDP: the session ends).
  std::chrono::milliseconds handshake_timeout{5000};
  // One line per event worth knowing (malformed input, sessions opened and
  // closed, refusals once per source). Called on the server's thread.
  std::function<void(const std::string&)> log;
};

// The subscription flag of HART command 533 that asks for burst (process
// data) messages.
constexpr std::uint16_t kSubscribeProcessData = 0x0001;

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
  // Open TCP connections right now.
  int Connections() const;
  // DTLS ends held right now: one per UDP session whose ClientHello came
  // back with a valid cookie (none for a ClientHello without one).
  int DtlsPeers() const;

  // Runs `f` with the device under the server's lock (the network thread
  // answers requests under the same lock).
  void WithDevice(const std::function<void(device::Device&)>& f);

  class Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace hartip
