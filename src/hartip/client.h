// The host's HART-IP link: a session with a HART-IP server as primary master,
// over TCP or UDP, for hartip://HOST[:PORT][?udp] (TCP unless ?udp).
//
// Requests are token-passing PDUs; a reply is only what matches the request's
// message id and sequence number (publish messages are kept apart, anything
// else is skipped and counted). Keep-alives go out from a background thread
// while the link is idle, UDP requests are repeated a bounded number of times,
// and a request nobody answers in time gives no reply.
//
// A request that goes unanswered is followed by a keep-alive: when that is
// unanswered too, the server dropped the session, and the client initiates a
// new one once and asks again. After the server closed the connection, the
// next request connects again once. Every request has an overall deadline; a
// device that answered and then leaves several requests in a row unanswered
// is reported as stopped. Session statuses, error messages and NAKs are
// thrown as HartIpError with their text from the one status table.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "hartip/bodies.h"
#include "hartip/message.h"
#include "hartip/tls.h"
#include "protocol/frame_exchange.h"

namespace hartip {

// hartip://HOST[:PORT][?OPTION[&OPTION...]] with the options udp or tcp,
// timeout-ms=N (each request), deadline-ms=N (each command, everything
// included) and in-flight=N (requests kept in flight, see
// ClientOptions::max_in_flight); given ones override the client's options.
struct Url {
  std::string host;
  std::uint16_t port = kDefaultPort;
  bool udp = false;
  std::optional<std::chrono::milliseconds> timeout;
  std::optional<std::chrono::milliseconds> deadline;
  std::optional<int> in_flight;
  std::string ToString() const;
};

// True for text that starts with "hartip://".
bool IsHartIpUrl(std::string_view text);
// Throws HartIpError(kMalformedUrl) naming what is wrong.
Url ParseUrl(std::string_view text);

struct ClientOptions {
  std::chrono::milliseconds timeout{2000};      // per request, retries included
  std::chrono::milliseconds inactivity{60000};  // the inactivity timer asked of the server
  // Idle time before a keep-alive; zero: from the granted inactivity timer
  // (see KeepAliveInterval).
  std::chrono::milliseconds keep_alive{0};
  // Everything one Transact may take: the request, the keep-alive that checks
  // the session, a new session and the request again.
  std::chrono::milliseconds command_deadline{10000};
  // Requests in a row a device that answered before may leave unanswered
  // before Transact reports it stopped (0: never).
  int max_silent_requests = 3;
  // Messages answering nothing this client asked, while it waits for one
  // reply, before it reports a flood.
  int max_unsolicited = 100;
  int udp_retries = 2;           // repeats of an unanswered UDP request within the timeout
  // Token-passing requests TransactAll keeps in flight on a TCP session (1:
  // one at a time; over UDP always one). A gateway tells how many it takes
  // in its I/O system capabilities (command 74).
  int max_in_flight = 1;
  // In a version-2 session, TransactAll sends the reads for the server's own
  // device as direct PDUs (message id 4) of up to kDirectBatch commands each,
  // when the server takes them; otherwise token-passing PDUs as above.
  bool direct_pdu = true;
  std::uint8_t master_type = 1;  // primary
  // A key: the session is one of version 2 in TLS over TCP (see tls.h), in
  // DTLS over UDP (see dtls.h).
  // Without one, version 1 in the clear.
  std::optional<Psk> psk;
  // With a key, a server of version 1 (one that answers the version-2
  // initiate in version 1, or with "security not initialized") is spoken to
  // in version 1 in the clear, and a note says so. Without this such a
  // server refuses the session: never a silent fall back.
  bool allow_version1 = false;
  // Notes on what the client did on its own (a new session, a reconnect).
  std::function<void(const std::string&)> log;
  // Sees every whole message as it goes out (to_server) or comes in, for a
  // capture of the traffic.
  std::function<void(bool to_server, std::span<const std::uint8_t> message)> observe;
  // The client's time: idleness before a keep-alive, request timeouts and
  // command deadlines are measured in it. With the steady clock (the default)
  // a wait for the server sleeps in the socket until the reply or the wait's
  // end; with any other clock it looks at that clock every few milliseconds
  // of real time, so a clock a test moves by hand ends the wait once it
  // passes the wait's end.
  std::function<std::chrono::steady_clock::time_point()> now = std::chrono::steady_clock::now;
};

// The idle time after which the client sends a keep-alive: `configured` when
// set, none (zero) when the server granted no inactivity timer, otherwise a
// third of the granted timer but at least 100 ms (or half the timer when that
// is shorter).
std::chrono::milliseconds KeepAliveInterval(std::chrono::milliseconds granted,
                                            std::chrono::milliseconds configured);

class Client final : public hart::FrameExchange {
 public:
  // Connects and opens the session. Throws HartIpError (kMalformedUrl,
  // kConnectFailed, kSessionRefused, ...).
  explicit Client(std::string_view url, ClientOptions options = {});
  Client(const Url& url, ClientOptions options);
  ~Client() override;  // closes the session
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // One request frame (preambles are stripped); the reply frame, or nothing
  // when no reply came within the timeout. Throws HartIpError for an error
  // message, a NAK, a response with an error status, or a closed session.
  std::optional<hart::Bytes> Transact(std::span<const std::uint8_t> request) override;
  int Preambles() const override { return 0; }
  // Up to max_in_flight requests go out in one write, each next one as soon
  // as a reply makes room; replies are matched by sequence number. What the
  // batch leaves unsettled (an error message or NAK, a lost connection, a
  // session the server dropped) is asked again alone, as Transact does; an
  // unanswered request is told from a dropped session by one keep-alive.
  std::vector<std::optional<hart::Bytes>> TransactAll(std::span<const hart::Bytes> requests) override;
  int InFlight() const override;

  // Changes the per-request timeout from the next request on.
  void SetTimeout(std::chrono::milliseconds timeout);
  // Sends a keep-alive now; false when it was not answered in time.
  bool KeepAlive();
  // Writes the session's subscription (command 533 to every device behind the
  // server); `flags` 0 ends it. True when the server accepted it.
  bool Subscribe(std::uint16_t flags);
  // Several commands to the server's own device in one message (a direct
  // PDU); nothing when no reply came in time. Throws HartIpError as Transact
  // does, and kTruncated for a reply that is no direct PDU. Nothing is
  // recorded here: a caller that sends commands which change the device
  // records them first, as the session layer does for token-passing writes.
  std::optional<DirectReply> Direct(std::span<const DirectCommand> commands);
  // Records of the server's audit log from `start`, at most `count` (a
  // server sends at most 17 at a time); nothing when no reply came in time.
  // `status` gets the reply's status (8: the server trimmed the request).
  std::optional<AuditLog> ReadAuditLog(std::uint8_t start, std::uint8_t count,
                                       std::uint8_t* status = nullptr);
  // Closes the session (also done on destruction); Transact throws afterwards.
  void Close();

  const Url& url() const;
  // The inactivity timer the server granted.
  std::chrono::milliseconds GrantedInactivity() const;
  // The status of the session initiate response (0, or a warning).
  std::uint8_t InitiateStatus() const;
  // Publish messages received so far (taken out of the client).
  std::vector<Message> TakePublished();
  // Waits up to `wait` for at least one publish message; returns what came.
  std::vector<Message> WaitPublished(std::chrono::milliseconds wait);
  // Keep-alives sent by the background thread so far.
  int KeepAlivesSent() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace hartip
