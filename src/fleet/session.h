// One HART-IP session over TCP for the poller, on the poller's io_context:
// connects and opens the session on first use, keeps several token-passing
// requests in flight (matched by sequence number, each with its own
// timeout), sends a keep-alive when nothing went out for a third of the
// inactivity timer the server granted (so an idle session between cycles
// stays open), and fails what is pending when the connection goes,
// connecting again on the next request. A server that keeps the connection
// open and answers nothing for `silence` while something is awaited (the
// session initiate, or requests) is taken as gone: the connection is closed
// and every pending and queued request fails at once, with Silent() true
// until the server answers again. Single-threaded: every call and
// callback runs on the io_context's thread.
#pragma once

#include <array>
#include <asio.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "hartip/tls.h"
#include "protocol/hart.h"

namespace fleet {

// Exchanges in flight across every session of one poller.
struct InFlightBudget {
  int limit = 256;
  int used = 0;
};

class AsyncSession : public std::enable_shared_from_this<AsyncSession> {
 public:
  // The reply frame, or nothing with why (timed out, connection lost, the
  // server's error message or NAK).
  using Done = std::function<void(std::optional<hart::Frame> reply, const std::string& error)>;

  AsyncSession(asio::io_context& io, std::string host, std::uint16_t port, int max_in_flight,
               InFlightBudget& budget, std::chrono::milliseconds inactivity,
               std::chrono::milliseconds silence = std::chrono::milliseconds(3000));
  ~AsyncSession();

  // Queues one request frame (a token-passing PDU, no preambles).
  void Submit(hart::Bytes pdu, std::chrono::milliseconds timeout, Done done);
  // Sends queued requests while this session and the budget allow; the
  // poller calls it for every session when the budget frees up.
  void Pump();
  void SetMaxInFlight(int n) { max_in_flight_ = n < 1 ? 1 : n; }
  // Sessions of version 2 in TLS with `psk` from the next connection on: the
  // session initiate in the clear, then the TLS handshake, then every message
  // inside TLS. A server that answers in version 1 is refused.
  void UsePsk(const hartip::Psk& psk) { psk_ = psk; }
  void Close();
  const std::string& Name() const { return name_; }
  int Waiting() const { return static_cast<int>(queue_.size()); }
  // The server answered nothing for the silence bound; cleared by its next message.
  bool Silent() const { return silent_; }

 private:
  struct Request {
    hart::Bytes pdu;
    std::chrono::milliseconds timeout;
    Done done;
  };
  struct Pending {
    Done done;
    std::unique_ptr<asio::steady_timer> timer;
  };
  enum class State { kIdle, kConnecting, kHandshaking, kReady };

  void Connect();
  void FailAll(const std::string& error);
  void Send(hart::Bytes bytes);
  // Queues bytes for the wire as they are (TLS records, or a message in the clear).
  void Write(hart::Bytes bytes);
  // The bytes for the wire of one whole message: inside TLS once it runs.
  // Throws hartip::TlsError.
  hart::Bytes Wire(hart::Bytes message);
  // --- TLS (session_tls.cpp) ---
  void StartTls();
  // Reads what the socket has, decrypts it and hands on each whole message.
  void ReadTls();
  void Established();
  void WriteNext();
  void Read(hart::Bytes& buffer, std::size_t size, std::function<void()> then);
  void ReadHeader();
  void OnMessage(const hart::Bytes& bytes);
  void Finish(std::uint16_t sequence, std::optional<hart::Frame> reply, const std::string& error);
  void ArmKeepAlive();
  void ArmWatchdog();
  bool Awaiting() const;

  asio::io_context& io_;
  std::string host_;
  std::uint16_t port_;
  std::string name_;
  int max_in_flight_;
  InFlightBudget& budget_;
  std::chrono::milliseconds inactivity_;
  asio::ip::tcp::socket socket_;
  State state_ = State::kIdle;
  std::uint16_t sequence_ = 0;
  std::uint16_t initiate_sequence_ = 0;  // of this connection's session initiate
  std::deque<Request> queue_;
  std::map<std::uint16_t, Pending> pending_;
  std::deque<hart::Bytes> writes_;
  hart::Bytes header_;
  hart::Bytes body_;
  std::uint64_t generation_ = 0;  // bumped when the connection goes; stale handlers stop
  asio::steady_timer keep_alive_;
  std::chrono::steady_clock::duration keep_alive_every_{};  // none (0) without a granted timer
  std::chrono::steady_clock::time_point last_sent_;
  std::chrono::milliseconds silence_;
  asio::steady_timer watchdog_;
  bool watching_ = false;
  bool initiating_ = false;  // the session initiate went out, no answer yet
  std::chrono::steady_clock::time_point quiet_since_;  // awaiting and nothing heard since
  bool silent_ = false;
  std::optional<hartip::Psk> psk_;
  std::unique_ptr<hartip::Channel> tls_;  // this connection's, once the initiate was answered
  std::array<std::uint8_t, 4096> raw_{};  // one read from the socket under TLS
  hart::Bytes plain_;                     // decrypted, not yet a whole message
};

}  // namespace fleet
