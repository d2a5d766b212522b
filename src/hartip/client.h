// The host's HART-IP link: a session with a HART-IP server as primary master,
// over TCP or UDP, for hartip://HOST[:PORT][?udp] (TCP unless ?udp).
//
// Requests are token-passing PDUs; replies are matched by sequence number.
// Keep-alives go out from a background thread while the link is idle, UDP
// requests are repeated a bounded number of times, and a request nobody
// answers in time gives no reply. Session statuses, error messages and NAKs
// are thrown as HartIpError with their text.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hartip/message.h"
#include "kernel/master.h"

namespace hartip {

struct Url {
  std::string host;
  std::uint16_t port = kDefaultPort;
  bool udp = false;
  std::string ToString() const;
};

// True for text that starts with "hartip://".
bool IsHartIpUrl(std::string_view text);
// Throws HartIpError(kMalformedUrl) naming what is wrong.
Url ParseUrl(std::string_view text);

struct ClientOptions {
  std::chrono::milliseconds timeout{2000};      // per request, retries included
  std::chrono::milliseconds inactivity{60000};  // the inactivity timer asked of the server
  // Idle time before a keep-alive; zero: a third of the granted inactivity timer.
  std::chrono::milliseconds keep_alive{0};
  int udp_retries = 2;           // repeats of an unanswered UDP request within the timeout
  std::uint8_t master_type = 1;  // primary
};

class Client final : public kernel::Link {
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
  std::optional<hart::Bytes> Transact(const hart::Bytes& request) override;
  int Preambles() const override { return 0; }

  // Changes the per-request timeout from the next request on.
  void SetTimeout(std::chrono::milliseconds timeout);
  // Sends a keep-alive now; false when it was not answered in time.
  bool KeepAlive();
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
