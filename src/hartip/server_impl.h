// The server's inside, shared by its three parts: the transport
// (server_transport.cpp: binding, TCP connections, UDP datagrams, timers),
// the sessions (server_sessions.cpp: sessions, requests to the device) and
// the publishing (server_publishing.cpp: subscriptions, burst messages).
#pragma once

#include <array>
#include <asio.hpp>
#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "hartip/bodies.h"
#include "hartip/dtls.h"
#include "hartip/server.h"

namespace hartip {

class Server::Impl {
 public:
  using Clock = std::chrono::steady_clock;
  Impl(device::Device& device, ServerOptions options)
      : device_(device), options_(std::move(options)) {}
  ~Impl() { Stop(); }

  void Start();
  void Stop();
  bool Running() const { return thread_.joinable(); }
  std::uint16_t Port() const { return port_; }
  int Sessions() const { return session_count_; }
  int Connections() const { return connection_count_; }
  int DtlsPeers() const { return dtls_count_; }
  void WithDevice(const std::function<void(device::Device&)>& f) {
    std::lock_guard lock(device_mutex_);
    f(device_);
  }

 private:
  enum class Transport : std::uint8_t { kTcp, kUdp };

  struct Session {
    std::string who;
    std::string source;  // the peer's address
    Transport transport = Transport::kTcp;
    std::chrono::milliseconds inactivity{0};
    Clock::time_point last;
    std::uint16_t publish_sequence = 0;
    std::uint16_t subscription = 0;  // command 533 flags
    std::function<void(const Bytes&)> send;
    std::function<void()> close;  // ends the transport (TCP), after pending writes
    std::uint64_t audit = 0;      // the serial of its audit record
  };

  // Where a message came from and how to answer it.
  struct Peer {
    std::string key;         // a connection or a UDP source
    std::string who;         // for the log
    std::string source;      // the peer's address
    std::uint16_t port = 0;  // the peer's port
    Transport transport = Transport::kTcp;
    // The header version its messages carry: 2 for a session under TLS.
    std::uint8_t version = kVersion;
    std::function<void(const Bytes&)> send;
    std::function<void()> close;
    // Set for a version-2 initiate: starts TLS once the answer is queued.
    std::function<void()> start_tls;
  };

  class Connection;

  // A UDP session's DTLS: from the initiate's answer on; its channel made
  // once a ClientHello came back with a valid cookie.
  struct DtlsPeer {
    std::unique_ptr<DatagramChannel> channel;
    Clock::time_point since;  // the initiate was answered
    asio::ip::udp::endpoint endpoint;
  };

  // --- transport (server_transport.cpp) ---
  void Bind();
  void Accept();
  // Whether a connection from `source` may be taken (closing another one to
  // make room when the table is full and fairness allows).
  bool MakeRoomFor(const std::string& source);
  void AcceptLater(std::chrono::milliseconds delay);
  void Receive();
  // Who a datagram from `from` is (no way to answer yet: send and close unset).
  static Peer UdpPeer(const asio::ip::udp::endpoint& from);
  void Received(Connection& connection, std::span<const std::uint8_t> message);
  void Closed(Connection& connection);
  // The TLS handshake of `connection` failed or took too long: its session
  // ends as a bad initiate.
  void HandshakeFailed(Connection& connection);
  void Tick();
  void CloseAll();

  // --- UDP with a key (dtls_server.cpp) ---
  // A datagram when the server has a key: a version-2 initiate in the clear,
  // or DTLS from a source whose session it opened.
  void SecureDatagram(std::span<const std::uint8_t> bytes, const asio::ip::udp::endpoint& from);
  // Records from the session `it`'s client: the messages inside are handled.
  void DtlsReceive(std::map<std::string, DtlsPeer>::iterator it,
                   std::span<const std::uint8_t> bytes);
  // A message to a UDP session's client: inside DTLS once it runs.
  void DtlsSend(const std::string& key, const asio::ip::udp::endpoint& to, const Bytes& message);
  // Sends the close-notify (when the handshake is done) and forgets the DTLS.
  void DtlsClose(const std::string& key);
  // The handshake failed or took too long: its session ends as a bad initiate.
  void DtlsFailed(const std::string& key);
  // Handshakes past their time, retransmissions, DTLS of ended sessions.
  void DtlsTick(Clock::time_point now);
  void SendDatagram(const asio::ip::udp::endpoint& to, std::span<const std::uint8_t> bytes);
  void CountDtls();  // the DTLS ends held, for DtlsPeers()
  void Log(const std::string& line) {
    if (options_.log) options_.log(line);
  }
  // Logs `line` the first time `key` is refused for `why` (bounded memory).
  void LogOnce(const std::string& why, const std::string& key, const std::string& line);

  // --- sessions (server_sessions.cpp) ---
  void Handle(std::span<const std::uint8_t> bytes, const Peer& peer);
  void Refuse(std::span<const std::uint8_t> bytes, const HartIpError& e, const Peer& peer);
  void Initiate(const Message& m, bool newer_version, const Peer& peer, Session* session);
  // Why a new session for `peer` is refused, or nothing when it may open
  // (closing the session idle longest when `peer` is a new source and the
  // table is full).
  std::optional<std::string> RefuseSession(const Peer& peer);
  void TokenPassing(const Message& m, const Peer& peer, Session& session);
  // Ends a session; `why` (audit:: bits) goes into its audit record.
  void EraseSession(std::map<std::string, Session>::iterator it, std::uint16_t why = 0);
  void DirectPdu(const Message& m, const Peer& peer, Session& session);
  // --- the server's own commands (server_credentials.cpp) ---
  // Commands the server answers for itself rather than its device: 538 (its
  // ports) and 542 (write the client key). Nothing for any other command.
  std::optional<DirectResult> OwnCommand(std::uint16_t number, std::span<const std::uint8_t> data,
                                         const Peer& peer);
  // The same for a token-passing request (command 31 carries the number)
  // addressed to the server's own device: the reply frame.
  std::optional<Bytes> OwnCommandFrame(const hart::Frame& request, const Peer& peer);
  void ReadAudit(const Message& m, const Peer& peer, Session& session);
  // A new audit record for a session initiate from `peer`: its serial.
  std::uint64_t AuditOpen(const Peer& peer, std::uint16_t status);
  // The record of `serial`, or none once the ring has reused its slot.
  AuditRecord* Audit(std::uint64_t serial);
  // Moves the device's clock on by the time since the last call (with
  // ServerOptions::advance_clock); under the device lock.
  void AdvanceClock();

  // --- publishing (server_publishing.cpp) ---
  std::optional<Bytes> Subscribe(const hart::Frame& request, Session& session);
  void SchedulePublish();
  void Publish();

  device::Device& device_;
  ServerOptions options_;
  std::mutex device_mutex_;
  std::unique_ptr<asio::io_context> io_;
  std::optional<asio::ip::tcp::acceptor> acceptor_;
  std::optional<asio::ip::udp::socket> udp_;
  std::optional<asio::steady_timer> tick_;
  std::optional<asio::steady_timer> publish_;
  std::optional<asio::steady_timer> accept_later_;
  std::array<std::uint8_t, 2048> udp_buffer_{};
  asio::ip::udp::endpoint udp_peer_;
  std::set<std::shared_ptr<Connection>> connections_;
  std::unique_ptr<DatagramListener> listener_;  // with a key and UDP
  std::map<std::string, DtlsPeer> dtls_;        // by session key: only sessions' sources
  std::atomic<int> dtls_count_{0};
  std::map<std::string, Session> sessions_;
  std::map<std::string, std::set<std::string>> refused_;  // why -> keys already logged
  std::atomic<int> session_count_{0};
  std::atomic<int> connection_count_{0};
  std::uint64_t accepted_ = 0;  // connections accepted so far
  std::atomic<std::uint16_t> port_{0};
  std::atomic<bool> stopping_{false};
  Clock::time_point last_advance_;
  // The audit log: a ring of the last kAuditRecords session initiates.
  static constexpr std::size_t kAuditRecords = 128;
  std::vector<AuditRecord> audit_;
  std::vector<std::uint64_t> audit_serials_;
  std::uint64_t audit_total_ = 0;
  std::int64_t power_up_ = 0;
  std::int64_t security_changed_ = 0;  // when a client key was last written (0: never)
  std::thread thread_;
};

}  // namespace hartip
