// The client's inside, shared by its three parts: the requests (client.cpp:
// Transact, TransactAll and its pipeline, the public Client), the session
// (client_session.cpp: connecting, opening and restoring the session,
// keep-alives, closing) and the wire (client_wire.cpp: sending, waiting for
// and receiving messages, checking the answers).
#pragma once

#include <algorithm>
#include <array>
#include <asio.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "hartip/client.h"
#include "hartip/dtls.h"

namespace hartip {

class Client::Impl {
 public:
  using Clock = std::chrono::steady_clock;

  Impl(const Url& url, ClientOptions options);
  ~Impl();

  std::optional<hart::Bytes> Transact(std::span<const std::uint8_t> request);
  // Batches of reads: the direct PDU's batch while it may be used, else the
  // token-passing window (over UDP one at a time).
  int InFlight() const { return DirectPossible() ? std::max(kDirectBatch, Window()) : Window(); }
  std::vector<std::optional<hart::Bytes>> TransactAll(std::span<const hart::Bytes> requests);

  void SetTimeout(std::chrono::milliseconds timeout);
  bool KeepAlive();
  // A request of `id` with `body` and its answer, under the client's lock.
  std::optional<Message> Ask(MessageId id, std::span<const std::uint8_t> body);
  void Close();

  const Url& url() const { return url_; }
  std::chrono::milliseconds Granted() const { return granted_; }
  std::uint8_t InitiateStatus() const { return initiate_status_; }
  int KeepAlivesSent() const { return keep_alives_; }

  std::vector<Message> TakePublished();
  std::vector<Message> WaitPublished(std::chrono::milliseconds wait);

 private:
  // How often a wait for the server looks at a clock other than the steady
  // clock (one a test moves by hand).
  static constexpr auto kClockLook = std::chrono::milliseconds(5);

  // --- requests (client.cpp) ---
  // What became of one request of a batch.
  enum class Fate : std::uint8_t { kWaiting, kAnswered, kUnanswered, kAgain };

  // Token-passing requests kept in flight (over UDP one).
  int Window() const { return url_.udp ? 1 : std::max(1, options_.max_in_flight); }
  std::vector<std::optional<hart::Bytes>> TransactAllLocked(std::span<const hart::Bytes> requests);
  // Sends the requests with up to max_in_flight in flight, those that fit in
  // one write together, and collects the replies that answer them.
  void Pipeline(std::span<const hart::Bytes> requests,
                std::vector<std::optional<hart::Bytes>>& replies, std::vector<Fate>& fates,
                Clock::time_point deadline);
  std::optional<hart::Bytes> TransactLocked(std::span<const std::uint8_t> request);

  // --- direct PDUs (client_direct.cpp) ---
  // Commands in one direct PDU: eight replies of a read's usual size stay
  // well within what small servers take in one message (about 1 KiB).
  static constexpr int kDirectBatch = 8;
  enum class Direct : std::uint8_t { kUnknown, kTaken, kRefused };
  bool DirectPossible() const {
    return options_.direct_pdu && options_.psk && direct_.load() != Direct::kRefused;
  }
  // Answers the requests for the server's own device with direct PDUs when
  // the session is of version 2 and the server takes them (asked once per
  // client with command 0, which also tells the device's unique address).
  // Fills `replies` and marks `done` for what it answered.
  void DirectAll(std::span<const hart::Bytes> requests,
                 std::vector<std::optional<hart::Bytes>>& replies, std::vector<bool>& done,
                 Clock::time_point deadline);
  bool ProbeDirect(Clock::time_point deadline);
  // Counts requests a device that answered before left unanswered, for the
  // device whatever address reached it: an identity reply (commands 0, 11
  // and 21) ties the address it came from to the device's unique address.
  void Account(std::span<const std::uint8_t> frame, bool answered, const Bytes* reply);

  Clock::time_point Now() const { return options_.now(); }

  // --- session (client_session.cpp) ---
  void Note(const std::string& line);
  void Connect(Clock::time_point deadline);
  // Runs the io until `result` is set or the deadline passes on the client's
  // clock; on time out `cancel` stops the operation and its handler is run.
  template <class Cancel>
  void Run(asio::error_code& result, Clock::time_point deadline, Cancel cancel);
  void OpenSession(Clock::time_point deadline);
  // A server of version 1 answered the version-2 initiate (`why`): a new
  // connection in version 1 when the options allow it, else refused.
  void FallBack(Clock::time_point deadline, const std::string& why);
  // Before a request: a session again after the server dropped it, or a
  // connection again (once) after the server closed it.
  void Restore(Clock::time_point deadline);
  void Shutdown();
  void KeepAliveLoop();

  // --- wire (client_wire.cpp) ---
  void Lost(const std::string& why);
  // One or more whole messages in one write; each is shown to the observer.
  void Send(std::span<const std::uint8_t> bytes);

  int Socket() { return udp_ ? udp_->native_handle() : tcp_->native_handle(); }
  // Bytes for the wire as they are (TLS records).
  void WriteRaw(std::span<const std::uint8_t> bytes);
  // Received TLS bytes: the plaintext goes behind what rx_ holds.
  void Decrypt(std::span<const std::uint8_t> bytes);
  // The TLS handshake after the version-2 initiate was answered.
  void Handshake(Clock::time_point deadline);
  // Over UDP: the DTLS handshake from the same port, its flights sent again
  // when unanswered, until the deadline.
  void DatagramHandshake(Clock::time_point deadline);
  // One datagram to the server as it is (DTLS records).
  void WriteDatagram(std::span<const std::uint8_t> bytes);
  // The next datagram from the server, valid until the next; empty at the
  // deadline (or for a datagram from someone else).
  std::span<const std::uint8_t> ReceiveDatagram(Clock::time_point deadline);
  // A datagram of DTLS records: the messages inside are queued.
  void DecryptDatagram(std::span<const std::uint8_t> datagram);
  // Sends the close-notify of the session's TLS or DTLS, if it runs.
  void SayGoodbye();

  // Before a receive, which is the wait for the server: false when
  // `deadline` on the client's clock has passed, otherwise the socket's
  // receive timeout is made to end the wait in time. With the steady clock
  // the receive blocks until the deadline; with any other clock it wakes
  // every few milliseconds of real time to look at that clock again.
  bool PrepareWait(Clock::time_point deadline);

  static bool TimedOut(int error);

  // The next whole message from the server, valid until the next receive;
  // empty at the deadline (or for a datagram from someone else).
  std::span<const std::uint8_t> ReceiveBytes(Clock::time_point deadline);
  std::optional<Message> Receive(Clock::time_point deadline);
  // Publish messages are kept; anything else unasked for is skipped. Too many
  // of them while one reply is awaited is a flood.
  void Unexpected(Message& m, int& unsolicited);
  // One request and its answer (nothing at the timeout or the deadline). Only
  // a response, an error message or a NAK with the request's id and sequence
  // number answers it.
  std::optional<Message> Exchange(MessageId id, std::span<const std::uint8_t> body,
                                  Clock::time_point deadline);
  // The request's bytes in the client's send buffer (valid until the next).
  std::span<const std::uint8_t> EncodeRequest(MessageId id, std::uint16_t seq,
                                              std::span<const std::uint8_t> body);
  // Throws for an error message, a NAK, or a refused session.
  void Check(const Message& m, MessageId id);

  struct DeviceState {
    int last_answered = -1;  // the last command it answered
    int silent = 0;          // requests unanswered since
  };

  Url url_;
  ClientOptions options_;
  asio::io_context io_;
  std::optional<asio::ip::tcp::socket> tcp_;
  std::optional<asio::ip::udp::socket> udp_;
  asio::ip::udp::endpoint server_udp_;
  bool steady_;  // options_.now is the steady clock: waits block until their end
  Clock::duration receive_timeout_{};        // set on the socket; zero: none set yet
  std::array<std::uint8_t, 2048> buffer_{};  // one datagram
  Bytes rx_;                                 // the TCP stream: [rx_begin_, rx_end_) is held
  std::size_t rx_begin_ = 0;
  std::size_t rx_end_ = 0;
  Bytes tx_;                               // the request being sent
  std::uint8_t version_ = kVersion;        // the header version of this connection's messages
  std::unique_ptr<Channel> tls_;           // a version-2 session's TLS
  bool fell_back_ = false;                 // the server speaks version 1 (allowed by the options)
  std::uint8_t refused_status_ = 0;        // the status of the last refused initiate
  Bytes plain_;                            // what one TLS read decrypted
  std::unique_ptr<DatagramChannel> dtls_;  // a version-2 session's DTLS (over UDP)
  std::deque<Bytes> dtls_rx_;              // messages decrypted and not yet taken
  Bytes dtls_message_;                     // the message ReceiveBytes handed out last
  std::deque<Message> published_;
  std::unordered_map<std::uint64_t, DeviceState> devices_;  // by DeviceKey::key
  // A polling address (its key) -> the unique address (key) of the device
  // that last answered there with its identity.
  std::unordered_map<std::uint64_t, std::uint64_t> identified_;
  std::mutex mutex_;  // the socket and the session
  std::uint16_t sequence_ = 1;
  bool connected_ = false;  // the socket is usable
  bool open_ = false;       // a session is open
  bool initiating_ = false;
  bool dropped_ = false;    // a keep-alive went unanswered
  bool reconnect_ = false;  // the server closed the connection: connect again once
  bool closed_by_user_ = false;
  bool reopening_ = false;  // a session was open before on this connection
  std::uint8_t initiate_status_ = 0;
  std::atomic<Direct> direct_{Direct::kUnknown};
  hart::Address direct_device_;  // the unique address of the server's own device
  std::chrono::milliseconds granted_{0};
  Clock::time_point last_;
  std::atomic<int> keep_alives_{0};
  std::mutex wake_mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread keep_alive_thread_;
};

}  // namespace hartip
