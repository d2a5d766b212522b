// The client's session: connecting, opening the session and restoring it
// (or the connection), keep-alives and closing.
#include <fmt/format.h>

#include <algorithm>

#include "hartip/client_impl.h"

namespace hartip {
namespace {

// The least idle time taken from a granted timer; a granted timer under 200 ms gives half of
// itself instead, so the keep-alive still comes before the server's timer ends.
constexpr auto kKeepAliveFloor = std::chrono::milliseconds(100);

}  // namespace

std::chrono::milliseconds KeepAliveInterval(std::chrono::milliseconds granted,
                                            std::chrono::milliseconds configured) {
  if (configured.count() > 0) return configured;
  if (granted.count() <= 0) return std::chrono::milliseconds(0);
  // Worked through: granted 60000 ms gives max(20000, 100) = 20000; granted 300 gives max(100,
  // 100) = 100; granted 150 gives max(50, min(100, 75)) = 75.
  return std::max(granted / 3, std::min(kKeepAliveFloor, granted / 2));
}

void Client::Impl::Note(const std::string& line) {
  if (options_.log) options_.log(fmt::format("{}: {}", url_.ToString(), line));
}

template <class Cancel>
void Client::Impl::Run(asio::error_code& result, Clock::time_point deadline, Cancel cancel) {
  // Runs the io in slices of at most kClockLook, so a clock other than the steady one is read
  // again between slices; restart is needed because a run that ran out of work leaves the io
  // stopped.
  for (auto now = Now(); result == asio::error::would_block && now < deadline; now = Now()) {
    io_.restart();
    io_.run_for(std::min<Clock::duration>(deadline - now, kClockLook));
  }
  // At the deadline the cancel makes the pending handler finish (usually with operation_aborted),
  // and run() drains it so the handler's write to `result`, held by reference, happens before the
  // caller reads it.
  if (result == asio::error::would_block) {
    cancel();
    io_.restart();
    io_.run();
  }
}

void Client::Impl::Connect(Clock::time_point deadline) {
  // Every connection starts from scratch: buffers, sockets, TLS and DTLS state are dropped.
  // fell_back_ survives, so a server already found to speak version 1 is not asked in TLS again.
  reopening_ = false;
  rx_begin_ = 0;
  rx_end_ = 0;
  receive_timeout_ = Clock::duration::zero();
  tcp_.reset();
  udp_.reset();
  tls_.reset();
  dtls_.reset();
  dtls_rx_.clear();
  version_ = options_.psk && !fell_back_ ? kSecureVersion : kVersion;
  try {
    asio::ip::address address;
    asio::error_code ec;
    // A literal address skips the resolver; a name uses only the first endpoint it resolves to.
    address = asio::ip::make_address(url_.host, ec);
    if (ec) {
      asio::ip::tcp::resolver resolver(io_);
      const auto results = resolver.resolve(url_.host, std::to_string(url_.port));
      if (results.empty()) throw HartIpError(Error::kConnectFailed, "unknown host " + url_.host);
      address = results.begin()->endpoint().address();
    }
    // UDP has no connect step: the socket is usable at once, and the session initiate is the first
    // contact with the server.
    if (url_.udp) {
      server_udp_ = asio::ip::udp::endpoint(address, url_.port);
      udp_.emplace(io_);
      udp_->open(server_udp_.protocol());
      connected_ = true;
      return;
    }
    tcp_.emplace(io_);
    asio::error_code result = asio::error::would_block;
    tcp_->async_connect(asio::ip::tcp::endpoint(address, url_.port),
                        [&](const asio::error_code& e) { result = e; });
    Run(result, deadline, [&] { tcp_->close(ec); });
    // Either value means the deadline passed before the connect finished.
    if (result == asio::error::would_block || result == asio::error::operation_aborted) {
      throw HartIpError(
          Error::kConnectFailed,
          fmt::format("{}: no connection within {} ms", url_.ToString(), options_.timeout.count()));
    }
    if (result) {
      throw HartIpError(Error::kConnectFailed,
                        fmt::format("{}: {}", url_.ToString(), result.message()));
    }
    tcp_->set_option(asio::ip::tcp::no_delay(true), ec);
    // From here on the socket is read and written by plain blocking calls
    // that wait no longer than the socket's receive timeout.
    tcp_->native_non_blocking(false, ec);
    if (ec)
      throw HartIpError(Error::kConnectFailed,
                        fmt::format("{}: {}", url_.ToString(), ec.message()));
    connected_ = true;
  } catch (const std::system_error& e) {
    throw HartIpError(Error::kConnectFailed, fmt::format("{}: {}", url_.ToString(), e.what()));
  }
}

void Client::Impl::OpenSession(Clock::time_point deadline) {
  SessionInitiate body;
  body.master_type = options_.master_type;
  body.inactivity_ms = static_cast<std::uint32_t>(options_.inactivity.count());
  open_ = false;
  if (udp_ && dtls_) {
    // A session again over UDP: the old DTLS ends, the initiate goes in the clear.
    SayGoodbye();
    dtls_.reset();
    dtls_rx_.clear();
  }
  initiating_ = true;
  // Cleared so the check at the fallback below only sees a status left by this initiate.
  refused_status_ = 0;
  std::optional<Message> reply;
  try {
    reply = Exchange(MessageId::kSessionInitiate, EncodeSessionInitiate(body),
                     std::min(deadline, Now() + options_.timeout));
  } catch (const HartIpError& e) {
    initiating_ = false;
    Shutdown();
    // A version-2 initiate refused with "security not initialized" means a version-1 server;
    // FallBack decides whether that is allowed.
    if (version_ == kSecureVersion && refused_status_ == status::kSecurityNotInitialized) {
      return FallBack(deadline, e.what());
    }
    if (e.error() == Error::kSessionRefused) throw;
    // A server that takes only sessions in TLS closes at a version-1 initiate.
    const bool hint = version_ == kVersion && !udp_ && e.error() == Error::kSessionClosed;
    throw HartIpError(Error::kSessionRefused,
                      fmt::format("{}: {}{}", url_.ToString(), e.what(),
                                  hint ? " (a server that takes only sessions in TLS does so: "
                                         "is a key file, --psk-file, needed?)"
                                       : ""));
  }
  initiating_ = false;
  if (!reply) {
    Shutdown();
    throw HartIpError(Error::kConnectFailed,
                      fmt::format("{}: no answer to session initiate within {} ms", url_.ToString(),
                                  options_.timeout.count()));
  }
  // The TLS or DTLS handshake comes only after the initiate was answered in version 2; an answer
  // in version 1 is the other sign of a version-1 server.
  if (version_ == kSecureVersion) {
    if (reply->header.version != kSecureVersion) {
      Shutdown();
      return FallBack(deadline, fmt::format("the session initiate was answered in version {}",
                                            reply->header.version));
    }
    if (udp_) {
      DatagramHandshake(std::min(deadline, Now() + options_.timeout));
    } else {
      Handshake(std::min(deadline, Now() + options_.timeout));
    }
  }
  // For kSessionExists the initiate status and granted timer of the session already open are kept.
  if (reply->header.status != status::kSessionExists) {
    initiate_status_ = reply->header.status;
    try {
      granted_ = std::chrono::milliseconds(DecodeSessionInitiate(reply->body).inactivity_ms);
    } catch (const HartIpError&) {
      granted_ = options_.inactivity;  // a server that does not echo the body
    }
  }
  open_ = true;
  // Connect clears reopening_, so it tells whether a session was opened on this connection before.
  reopening_ = true;
  dropped_ = false;
  // The idle time the keep-alive thread measures starts from the new session.
  last_ = Now();
}

void Client::Impl::FallBack(Clock::time_point deadline, const std::string& why) {
  if (!options_.allow_version1) {
    throw HartIpError(Error::kSessionRefused,
                      fmt::format("{}: the server takes no sessions in TLS ({}); version 1 in the "
                                  "clear only when allowed",
                                  url_.ToString(), why));
  }
  Note(fmt::format("the server takes no sessions in TLS ({}); version 1 in the clear, as allowed",
                   why));
  // Set before Connect so that it picks the version-1 header; the nested OpenSession then cannot
  // fall back again, since both fallback paths need version 2.
  fell_back_ = true;
  Connect(deadline);
  OpenSession(deadline);
}

void Client::Impl::Restore(Clock::time_point deadline) {
  if (closed_by_user_) throw HartIpError(Error::kSessionClosed, url_.ToString());
  // reconnect_ is cleared before connecting, so a connection lost again before the next request
  // reports the session closed instead of looping.
  if (!connected_) {
    if (!reconnect_) throw HartIpError(Error::kSessionClosed, url_.ToString());
    reconnect_ = false;
    Note("the server closed the connection; connecting again");
    Connect(deadline);
    OpenSession(deadline);
  } else if (dropped_ || !open_) {
    Note("the server dropped the session (a keep-alive went unanswered); initiating a new one");
    OpenSession(deadline);
  }
}

std::optional<Message> Client::Impl::Ask(MessageId id, std::span<const std::uint8_t> body) {
  // Both take the client's lock, so they never interleave with a request or with the keep-alive
  // thread on the socket.
  std::lock_guard lock(mutex_);
  return Exchange(id, body, Now() + options_.timeout);
}

bool Client::Impl::KeepAlive() {
  std::lock_guard lock(mutex_);
  return Exchange(MessageId::kKeepAlive, {}, Now() + options_.timeout).has_value();
}

void Client::Impl::Close() {
  std::lock_guard lock(mutex_);
  // Set first, so every later Restore throws kSessionClosed whether or not the close below
  // succeeds.
  closed_by_user_ = true;
  if (!open_) return Shutdown();
  try {
    // The close waits at most 500 ms; Shutdown runs on both paths and any error is thrown again
    // afterwards.
    Exchange(MessageId::kSessionClose, {},
             Now() + std::min(options_.timeout, std::chrono::milliseconds(500)));
  } catch (...) {
    Shutdown();
    throw;
  }
  Shutdown();
}

void Client::Impl::Shutdown() {
  // The close-notify goes out while the socket is still open; socket errors are ignored since the
  // link is ending anyway.
  SayGoodbye();
  open_ = false;
  connected_ = false;
  asio::error_code ec;
  if (tcp_) {
    tcp_->shutdown(asio::ip::tcp::socket::shutdown_both, ec);
    tcp_->close(ec);
  }
  if (udp_) udp_->close(ec);
}

void Client::Impl::KeepAliveLoop() {
  std::unique_lock wake(wake_mutex_);
  while (!stop_) {
    const auto interval = KeepAliveInterval(granted_, options_.keep_alive);
    // No timer granted: no keep-alives; look again now and then (a new
    // session may grant one).
    const auto nap = interval.count() > 0 ? std::min(interval / 4 + std::chrono::milliseconds(1),
                                                     std::chrono::milliseconds(1000))
                                          : std::chrono::milliseconds(1000);
    wake_.wait_for(wake, nap);
    if (stop_ || interval.count() <= 0) continue;
    // try_to_lock: a holder of the client's lock is busy with a request, so the link is not idle
    // and no keep-alive is needed.
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock() || !open_ || dropped_) continue;  // busy: not idle
    if (Now() - last_ < interval) continue;
    try {
      if (Exchange(MessageId::kKeepAlive, {}, Now() + options_.timeout)) {
        ++keep_alives_;
      } else {
        // Restore sees dropped_ before the next request and opens a new session; a closed
        // connection is left for that request to report.
        dropped_ = true;  // the next request opens a new session
      }
    } catch (const HartIpError&) {
      // the next request reports or repairs the closed session
    }
  }
}

}  // namespace hartip
