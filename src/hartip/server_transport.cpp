// The server's transport: binding, accepting TCP connections (each a
// Connection, server_connection.h), UDP datagrams, and the periodic tick.
#include <fmt/format.h>

#include "hartip/server_connection.h"
#include "hartip/server_impl.h"

namespace hartip {
namespace {

// The period of Tick, so an inactivity, initiate, handshake or read timeout is noticed up to 20 ms
// after it passes.
constexpr auto kTick = std::chrono::milliseconds(20);
// How long accepting pauses when the process is out of descriptors (or
// accepting fails otherwise), instead of failing again at once.
constexpr auto kAcceptBackoff = std::chrono::milliseconds(100);
// Sources remembered per kind of refusal so that each is logged once.
constexpr std::size_t kRefusalsRemembered = 4096;

}  // namespace

// Starting is done once: while the I/O thread runs, a second call returns at once.
void Server::Impl::Start() {
  if (thread_.joinable()) return;
  // The power-up time in wall-clock seconds since the epoch, which ReadAudit puts in each audit
  // log reply.
  power_up_ =
      std::chrono::duration_cast<std::chrono::seconds>(options_.wall_now().time_since_epoch())
          .count();
  // If binding throws, the acceptor, socket and io_context made so far are dropped before
  // rethrowing, so no half-bound sockets stay open and the thread is never started.
  try {
    Bind();
  } catch (...) {
    acceptor_.reset();
    udp_.reset();
    io_.reset();
    throw;
  }
  // Every handler returns early while stopping_ is set, so it must be cleared before any of them
  // is queued.
  stopping_ = false;
  last_advance_ = options_.now();
  // The timers are made on the new io_context and must exist before Accept (which may call
  // AcceptLater), Tick and SchedulePublish use them.
  tick_.emplace(*io_);
  publish_.emplace(*io_);
  accept_later_.emplace(*io_);
  if (acceptor_) Accept();
  // With a PSK every datagram goes to DTLS, so the listener must exist before the first receive is
  // armed.
  if (udp_ && options_.psk) listener_ = std::make_unique<DatagramListener>(*options_.psk);
  if (udp_) Receive();
  Tick();
  SchedulePublish();
  // From here every handler runs on this one thread, so handlers touch sessions_, connections_ and
  // refused_ one at a time.
  thread_ = std::thread([this] { io_->run(); });
}

// TCP is bound first; UDP is then bound to the port TCP got, so both share one number. For
// example, with port 0 TCP may get 50123 and UDP is then bound to 50123. port_ is the server port
// written into audit records.
void Server::Impl::Bind() {
  io_ = std::make_unique<asio::io_context>();
  // An address that does not parse throws here, and Start cleans up.
  const asio::ip::address address = asio::ip::make_address(options_.address);
  std::uint16_t port = options_.port;
  if (options_.tcp) {
    acceptor_.emplace(*io_);
    const asio::ip::tcp::endpoint endpoint(address, port);
    acceptor_->open(endpoint.protocol());
    // Lets a restarted server bind the port while old connections on it are still closing.
    acceptor_->set_option(asio::ip::tcp::acceptor::reuse_address(true));
    acceptor_->bind(endpoint);
    acceptor_->listen();
    port = acceptor_->local_endpoint().port();
  }
  if (options_.udp) {
    udp_.emplace(*io_);
    const asio::ip::udp::endpoint endpoint(address, port);
    udp_->open(endpoint.protocol());
    udp_->bind(endpoint);
    port = udp_->local_endpoint().port();
  }
  port_ = port;
}

// CloseAll is posted so it runs on the I/O thread, not alongside its handlers; stop then ends run
// even with handlers still pending.
void Server::Impl::Stop() {
  if (!thread_.joinable()) return;
  asio::post(*io_, [this] {
    CloseAll();
    io_->stop();
  });
  thread_.join();
  // The thread is joined, so no handler can run while the containers are cleared from here.
  sessions_.clear();
  session_count_ = 0;
  connections_.clear();
  connection_count_ = 0;
  dtls_.clear();
  dtls_count_ = 0;
  listener_.reset();
  refused_.clear();
  // Sockets and timers are dropped before io_, the context they were made on.
  acceptor_.reset();
  udp_.reset();
  tick_.reset();
  publish_.reset();
  accept_later_.reset();
  io_.reset();
}

// Each kind of refusal has its own set of keys. When a set reaches 4096 it is emptied whole, so
// after that many other sources a source is logged again.
void Server::Impl::LogOnce(const std::string& why, const std::string& key,
                           const std::string& line) {
  auto& seen = refused_[why];
  if (seen.count(key) != 0) return;
  if (seen.size() >= kRefusalsRemembered) seen.clear();
  seen.insert(key);
  Log(line);
}

// One accept is outstanding at a time: each outcome re-arms it, directly or through AcceptLater
// after an error.
void Server::Impl::Accept() {
  acceptor_->async_accept([this](const asio::error_code& ec, asio::ip::tcp::socket socket) {
    if (stopping_) return;
    if (ec) {
      // Out of descriptors (or another failure): pause instead of spinning.
      LogOnce("accept", ec.message(),
              fmt::format("accepting failed ({}); pausing {} ms before the next attempt",
                          ec.message(), kAcceptBackoff.count()));
      return AcceptLater(kAcceptBackoff);
    }
    asio::error_code e;
    const auto peer = socket.remote_endpoint(e);
    // A socket whose remote end cannot be read, or whose source is refused room, is closed without
    // becoming a Connection.
    if (e || !MakeRoomFor(peer.address().to_string())) {
      socket.close(e);
      return Accept();
    }
    // Lets the next accept failure be logged again.
    refused_.erase("accept");
    // accepted_ gives each connection a rising serial, which MakeRoomFor uses to find the oldest.
    auto connection = std::make_shared<Connection>(*this, std::move(socket), ++accepted_);
    connections_.insert(connection);
    connection_count_ = static_cast<int>(connections_.size());
    connection->Start();
    Accept();
  });
}

// The per-source limit never exceeds the total. It refuses only while there is room, because a
// full server may still make room by evicting.
bool Server::Impl::MakeRoomFor(const std::string& source) {
  std::map<std::string, int> held;  // connections per source
  for (const auto& c : connections_) ++held[c->source()];
  const int per_source = std::min(options_.max_connections_per_source, options_.max_connections);
  const bool full = static_cast<int>(connections_.size()) >= options_.max_connections;
  if (held[source] >= per_source && !full) {
    LogOnce("connections", source,
            fmt::format("tcp:{}: connection refused, {} holds {}, as many as one source may",
                        source, source, held[source]));
    return false;
  }
  if (!full) return true;
  // Full: the source holding the most gives up its oldest connection that has
  // not opened a session, if it holds more than the newcomer.
  std::shared_ptr<Connection> victim;
  for (const auto& c : connections_) {
    // Only a connection without a session can be evicted, and only if its source holds at least
    // two more than the newcomer. For example, if the newcomer holds 1, a source with 3 qualifies
    // but one with 2 does not.
    if (sessions_.count(c->key()) != 0 || held[c->source()] <= held[source] + 1) continue;
    // Among the candidates, the source holding the most loses its connection; on a tie, the lower
    // serial (the older one) goes.
    if (!victim || held[c->source()] > held[victim->source()] ||
        (held[c->source()] == held[victim->source()] && c->serial() < victim->serial())) {
      victim = c;
    }
  }
  if (!victim) {
    LogOnce("connections", source,
            fmt::format("tcp:{}: connection refused, all {} connections in use", source,
                        options_.max_connections));
    return false;
  }
  Log(fmt::format("{}: connection without a session closed to make room for {}", victim->who(),
                  source));
  victim->Close();
  return true;
}

// Cancelling the timer in CloseAll delivers an error, so no accept is re-armed after stopping.
void Server::Impl::AcceptLater(std::chrono::milliseconds delay) {
  accept_later_->expires_after(delay);
  accept_later_->async_wait([this](const asio::error_code& ec) {
    if (ec || stopping_) return;
    Accept();
  });
}

// One datagram at a time is read into udp_buffer_. The receive is re-armed after every outcome
// unless stopping; errors other than an oversized datagram are passed over silently.
void Server::Impl::Receive() {
  udp_->async_receive_from(
      asio::buffer(udp_buffer_), udp_peer_, [this](const asio::error_code& ec, std::size_t n) {
        if (stopping_) return;
        const std::string who =
            fmt::format("udp:{}:{}", udp_peer_.address().to_string(), udp_peer_.port());
        if (ec == asio::error::message_size) {
          Log(fmt::format("{}: datagram longer than {} bytes dropped", who, udp_buffer_.size()));
        } else if (!ec && options_.psk) {
          SecureDatagram(std::span(udp_buffer_.data(), n), udp_peer_);
        } else if (!ec) {
          // The endpoint is copied because udp_peer_ is overwritten by the next receive, while
          // send may be kept in a Session long after this datagram.
          const auto endpoint = udp_peer_;
          Peer peer = UdpPeer(endpoint);
          peer.send = [this, endpoint](const Bytes& bytes) {
            asio::error_code e;
            udp_->send_to(asio::buffer(bytes), endpoint, 0, e);
          };
          // UDP has no connection to close, so ending a session sends nothing further.
          peer.close = [] {};
          Handle(std::span(udp_buffer_.data(), n), peer);
        }
        Receive();
      });
}

// key equals who, "udp:address:port", so each address and port pair holds its own session.
Server::Impl::Peer Server::Impl::UdpPeer(const asio::ip::udp::endpoint& from) {
  Peer peer;
  peer.source = from.address().to_string();
  peer.port = from.port();
  peer.who = fmt::format("udp:{}:{}", peer.source, peer.port);
  peer.key = peer.who;
  peer.transport = Transport::kUdp;
  return peer;
}

// send and close hold only a weak pointer, so a Session outliving its connection does not keep it
// alive; calls after it is gone do nothing.
void Server::Impl::Received(Connection& connection, std::span<const std::uint8_t> message) {
  auto weak = std::weak_ptr<Connection>(connection.shared_from_this());
  Peer peer;
  peer.key = connection.key();
  peer.who = connection.who();
  peer.source = connection.source();
  peer.port = connection.port();
  peer.transport = Transport::kTcp;
  peer.send = [weak](const Bytes& bytes) {
    if (auto c = weak.lock()) c->Send(bytes);
  };
  peer.close = [weak] {
    if (auto c = weak.lock()) c->CloseAfterWrites();
  };
  // With a PSK, a connection not yet in TLS may send only a version-2 session initiate request.
  if (options_.psk && !connection.secured()) {
    // Before TLS only a version-2 session initiate is taken; a version-1
    // one (or anything else) gets no answer.
    const RawHeader raw = PeekHeader(message);
    if (raw.version != kSecureVersion ||
        raw.type != static_cast<std::uint8_t>(MessageType::kRequest) ||
        raw.id != static_cast<std::uint8_t>(MessageId::kSessionInitiate)) {
      const bool v1_initiate = raw.version == kVersion &&
                               raw.id == static_cast<std::uint8_t>(MessageId::kSessionInitiate);
      LogOnce(v1_initiate ? "version 1" : "clear", connection.source(),
              fmt::format("{}: {} refused, this server takes version-2 sessions in TLS only; "
                          "connection closed (logged once per source)",
                          connection.who(),
                          v1_initiate ? "version-1 session initiate" : "message in the clear"));
      // A version-1 initiate is audited as a bad initiate; other clear-text messages leave no
      // record.
      if (v1_initiate) AuditOpen(peer, audit::kBadInitiate);
      return connection.Close();
    }
    // Both the peer and the connection are set to version 2 before Handle, so the initiate decodes
    // as version 2.
    peer.version = kSecureVersion;
    connection.SetVersion(kSecureVersion);
    // Initiate calls this only after sending its success reply, so the reply goes out in the clear
    // and TLS starts after it.
    peer.start_tls = [weak] {
      if (auto c = weak.lock()) c->StartTls();
    };
    Handle(message, peer);
    // A refused initiate never calls start_tls, so the connection is still unsecured and is closed
    // once its reply is written.
    if (!connection.secured()) connection.CloseAfterWrites();  // refused: answered, then closed
    return;
  }
  if (connection.secured()) peer.version = kSecureVersion;
  Handle(message, peer);
}

// The session is erased as aborted before the connection leaves the set.
void Server::Impl::Closed(Connection& connection) {
  if (auto it = sessions_.find(connection.key()); it != sessions_.end()) {
    Log(fmt::format("{}: session ended by the connection closing", connection.who()));
    EraseSession(it, audit::kAborted);
  }
  auto self = connection.shared_from_this();
  connections_.erase(self);
  connection_count_ = static_cast<int>(connections_.size());
}

// Acts only while a handshake is pending. The session opened by the initiate is then recorded as a
// bad initiate, and the Close that follows in Tick finds no session.
void Server::Impl::HandshakeFailed(Connection& connection) {
  if (connection.handshake_since() == std::nullopt) return;  // an established session stays aborted
  if (auto it = sessions_.find(connection.key()); it != sessions_.end()) {
    EraseSession(it, audit::kBadInitiate);
  }
}

// Re-arms itself every 20 ms until cancelled or stopping.
void Server::Impl::Tick() {
  tick_->expires_after(kTick);
  tick_->async_wait([this](const asio::error_code& ec) {
    if (ec || stopping_) return;
    const auto now = options_.now();
    for (auto it = sessions_.begin(); it != sessions_.end();) {
      // The next iterator is taken before EraseSession invalidates this one.
      auto next = std::next(it);
      // The comparison is strict: with 1000 ms inactivity, exactly 1000 ms of silence survives
      // until the next tick.
      if (now - it->second.last > it->second.inactivity) {
        Log(fmt::format("{}: session closed after {} ms without a message", it->second.who,
                        it->second.inactivity.count()));
        // close is copied because erasing destroys the Session that holds it.
        auto close = it->second.close;
        EraseSession(it, audit::kTimedOut);
        close();
      }
      it = next;
    }
    DtlsTick(now);
    // The set is copied because Close may reach Closed, which erases from connections_ during the
    // loop.
    const auto connections = connections_;
    for (const auto& c : connections) {
      // Checked in order; each connection is closed for the first timeout that applies.
      if (sessions_.count(c->key()) == 0 && now - c->opened() > options_.initiate_timeout) {
        Log(fmt::format("{}: no session initiated within {} ms; connection closed", c->who(),
                        options_.initiate_timeout.count()));
        c->Close();
      } else if (c->handshake_since() && now - *c->handshake_since() > options_.handshake_timeout) {
        LogOnce("handshake", c->source(),
                fmt::format("{}: TLS handshake not done within {} ms; connection closed (logged "
                            "once per source)",
                            c->who(), options_.handshake_timeout.count()));
        HandshakeFailed(*c);
        c->Close();
      } else if (c->partial_since() && now - *c->partial_since() > options_.read_timeout) {
        Log(fmt::format("{}: message incomplete after {} ms; connection closed", c->who(),
                        options_.read_timeout.count()));
        c->Close();
      }
    }
    Tick();
  });
}

// stopping_ is set first, so handlers woken by the cancellations and closes below return at once.
void Server::Impl::CloseAll() {
  stopping_ = true;
  // Each session in DTLS gets its close-notify.
  while (!dtls_.empty()) DtlsClose(dtls_.begin()->first);
  asio::error_code ec;
  if (acceptor_) acceptor_->close(ec);
  if (udp_) udp_->close(ec);
  if (tick_) tick_->cancel();
  if (publish_) publish_->cancel();
  if (accept_later_) accept_later_->cancel();
  // Copied for the same reason as in Tick: closing may erase from connections_.
  const auto connections = connections_;
  for (const auto& c : connections) c->Close();
  sessions_.clear();
  session_count_ = 0;
}

Server::Server(device::Device& device, ServerOptions options)
    : impl_(std::make_unique<Impl>(device, std::move(options))) {}
Server::~Server() = default;
void Server::Start() { impl_->Start(); }
void Server::Stop() { impl_->Stop(); }
bool Server::Running() const { return impl_->Running(); }
std::uint16_t Server::Port() const { return impl_->Port(); }
int Server::Sessions() const { return impl_->Sessions(); }
int Server::Connections() const { return impl_->Connections(); }
int Server::DtlsPeers() const { return impl_->DtlsPeers(); }
void Server::WithDevice(const std::function<void(device::Device&)>& f) { impl_->WithDevice(f); }

}  // namespace hartip
