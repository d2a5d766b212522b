/*
 * Runs a HART-IP server for one device on a single asio io_context thread. Start binds a TCP
 * acceptor and/or a UDP socket, then arms the accept loop, the receive loop, a 20 ms
 * session-expiry tick and a publish timer before the thread runs the context. A TCP Connection
 * reads a fixed-size header, then the body its byte count names, and passes each whole message to
 * Received; UDP datagrams go straight to Handle. Handle decodes each message, answers malformed
 * input with NAKs, and serves session initiate, close, keep-alive and token-passing PDUs from a
 * sessions_ map keyed by connection key or UDP peer text. The device is reached only under
 * device_mutex_, which WithDevice shares with other threads; Stop posts CloseAll onto the network
 * thread and joins it before releasing sockets and timers.
 */
#include "hartip/server.h"

#include <fmt/format.h>

#include <asio.hpp>
#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "device/simulated_meter.h"

namespace hartip {
namespace {

using Clock = std::chrono::steady_clock;
// The period of the inactivity check in Tick, so a session can outlive its timer by up to about
// one tick.
constexpr auto kTick = std::chrono::milliseconds(20);

// A frame's bytes without the preambles a serial device puts in front.
Bytes WithoutPreambles(const Bytes& frame) {
  // Example: a frame FF FF 06 ... yields 06 ...; a frame of only FF bytes yields an empty Bytes,
  // which Publish checks for.
  std::size_t i = 0;
  while (i < frame.size() && frame[i] == 0xFF) ++i;
  return Bytes(frame.begin() + static_cast<std::ptrdiff_t>(i), frame.end());
}

}  // namespace

// Holds all server state; between Start and Stop, everything but device_mutex_ and the atomics is
// touched only on the network thread.
class Server::Impl {
 public:
  Impl(device::Device& device, ServerOptions options)
      : device_(device), options_(std::move(options)) {}

  // Stop joins the thread; destroying a joinable std::thread would call std::terminate.
  ~Impl() { Stop(); }

  void Start() {
    // On a running server Start does nothing, so a second call neither rebinds nor spawns a second
    // thread.
    if (thread_.joinable()) return;
    try {
      // On a bind failure the partly built acceptor, socket and context are dropped before
      // rethrowing, so Running stays false and a later Start begins from nothing.
      Bind();
    } catch (...) {
      acceptor_.reset();
      udp_.reset();
      io_.reset();
      throw;
    }
    // A previous Stop left stopping_ true through CloseAll, and every handler returns early while
    // it is set.
    stopping_ = false;
    last_advance_ = Clock::now();
    tick_.emplace(*io_);
    publish_.emplace(*io_);
    if (acceptor_) Accept();
    if (udp_) Receive();
    // Both timers are always armed before the thread starts, so io_->run has work and does not
    // return at once.
    Tick();
    SchedulePublish();
    thread_ = std::thread([this] { io_->run(); });
  }

  void Bind() {
    io_ = std::make_unique<asio::io_context>();
    const asio::ip::address address = asio::ip::make_address(options_.address);
    // With both transports on and port 0, TCP picks a free port and UDP then binds that same
    // number, so both share one port.
    std::uint16_t port = options_.port;
    if (options_.tcp) {
      acceptor_.emplace(*io_);
      const asio::ip::tcp::endpoint endpoint(address, port);
      acceptor_->open(endpoint.protocol());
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
    // port_ is atomic so Port() may be read from any thread.
    port_ = port;
  }

  void Stop() {
    if (!thread_.joinable()) return;
    // CloseAll runs on the network thread so it never races a handler; io_->stop then makes run
    // return even while cancelled handlers are still queued.
    asio::post(*io_, [this] {
      CloseAll();
      io_->stop();
    });
    // After the join no handler runs, so the containers and sockets can be reset from this thread;
    // io_ goes last because the sockets and timers were built on it.
    thread_.join();
    sessions_.clear();
    session_count_ = 0;
    connections_.clear();
    acceptor_.reset();
    udp_.reset();
    tick_.reset();
    publish_.reset();
    io_.reset();
  }

  bool Running() const { return thread_.joinable(); }
  std::uint16_t Port() const { return port_; }
  int Sessions() const { return session_count_; }

  void WithDevice(const std::function<void(device::Device&)>& f) {
    std::lock_guard lock(device_mutex_);
    f(device_);
  }

 private:
  // A session's state: the inactivity timer it was granted, the options_.now time of its last
  // message, its own publish sequence counter, and the send and close closures captured at
  // initiate.
  struct Session {
    std::string who;
    std::chrono::milliseconds inactivity{0};
    Clock::time_point last;
    std::uint16_t publish_sequence = 0;
    // For TCP these hold a weak_ptr, so a session never keeps its connection alive; for UDP close
    // does nothing.
    std::function<void(const Bytes&)> send;
    std::function<void()> close;  // ends the transport (TCP), after pending writes
  };

  // Owned by connections_ and by the self pointer that each pending read or write handler
  // captures; it lives until all of these are gone.
  class Connection : public std::enable_shared_from_this<Connection> {
   public:
    Connection(Impl& server, asio::ip::tcp::socket socket)
        : server_(server), socket_(std::move(socket)) {
      asio::error_code ec;
      const auto peer = socket_.remote_endpoint(ec);
      who_ = ec ? "tcp:?" : fmt::format("tcp:{}:{}", peer.address().to_string(), peer.port());
      // The object's address keeps keys distinct even when two connections share a who text (such
      // as "tcp:?"); sessions_ is keyed by it.
      key_ = fmt::format("{}#{}", who_, static_cast<const void*>(this));
      asio::ip::tcp::no_delay nodelay(true);
      // Small replies go out without Nagle delay; a failure to set the option is ignored.
      socket_.set_option(nodelay, ec);
    }
    const std::string& who() const { return who_; }
    const std::string& key() const { return key_; }

    void Start() { ReadHeader(); }

    void Send(const Bytes& bytes) {
      if (closed_) return;
      // Only the push that makes the queue non-empty starts a write; later pushes are sent in
      // order by Write's completion handler.
      queue_.push_back(bytes);
      if (queue_.size() == 1) Write();
    }

    // Closes once everything queued is written.
    void CloseAfterWrites() {
      close_after_writes_ = true;
      // While a write is in flight the queue is non-empty, so Write's handler closes after the
      // last pop instead.
      if (queue_.empty()) Close();
    }

    void Close() {
      if (closed_) return;
      closed_ = true;
      asio::error_code ec;
      // Closing cancels pending reads and writes; their handlers then see an error and call Close
      // again, which returns at closed_.
      socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
      socket_.close(ec);
      // Closed may drop the server's reference, but the caller's self pointer keeps the object
      // alive past this.
      server_.Closed(*this);
    }

   private:
    void ReadHeader() {
      auto self = shared_from_this();
      asio::async_read(
          socket_, asio::buffer(header_), [this, self](const asio::error_code& ec, std::size_t) {
            if (ec) return Close();
            // The count is taken as the whole message length, header included: message_ is resized
            // to it and the body read fills the rest.
            const std::uint16_t count = ByteCount(header_);
            if (count < kHeaderSize || count > kMaxMessageSize) {
              server_.Log(fmt::format("{}: byte count {} cannot frame a message; connection closed",
                                      who_, count));
              // A count that cannot frame a message leaves no way to find the next boundary, so
              // the NAK carries the header's id byte and its sequence (bytes 4 and 5, high byte
              // first), and the connection closes once the NAK is written.
              Send(
                  Encode(MessageType::kNak, static_cast<MessageId>(header_[2]),
                         static_cast<std::uint16_t>((header_[4] << 8) | header_[5]),
                         count < kHeaderSize ? status::kTooFewDataBytes : status::kMessageTooLong));
              return CloseAfterWrites();
            }
            message_.assign(header_.begin(), header_.end());
            message_.resize(count);
            ReadBody();
          });
    }

    void ReadBody() {
      auto self = shared_from_this();
      asio::async_read(socket_,
                       asio::buffer(message_.data() + kHeaderSize, message_.size() - kHeaderSize),
                       [this, self](const asio::error_code& ec, std::size_t) {
                         if (ec) return Close();
                         server_.Received(*this, message_);
                         // Handle may have closed the connection (a session close), so no further
                         // header is read then.
                         if (!closed_) ReadHeader();
                       });
    }

    void Write() {
      auto self = shared_from_this();
      asio::async_write(socket_, asio::buffer(queue_.front()),
                        [this, self](const asio::error_code& ec, std::size_t) {
                          if (ec) return Close();
                          queue_.pop_front();
                          if (!queue_.empty()) return Write();
                          if (close_after_writes_) Close();
                        });
    }

    Impl& server_;
    asio::ip::tcp::socket socket_;
    std::string who_;
    std::string key_;
    std::array<std::uint8_t, kHeaderSize> header_{};
    Bytes message_;
    std::deque<Bytes> queue_;
    bool close_after_writes_ = false;
    bool closed_ = false;
  };

  void Log(const std::string& line) {
    if (options_.log) options_.log(line);
  }

  void Accept() {
    acceptor_->async_accept([this](const asio::error_code& ec, asio::ip::tcp::socket socket) {
      // After CloseAll closes the acceptor, the handler returns without re-arming, which ends the
      // accept loop; other accept errors are skipped.
      if (stopping_) return;
      if (!ec) {
        auto connection = std::make_shared<Connection>(*this, std::move(socket));
        connections_.insert(connection);
        connection->Start();
      }
      Accept();
    });
  }

  void Receive() {
    udp_->async_receive_from(
        asio::buffer(udp_buffer_), udp_peer_, [this](const asio::error_code& ec, std::size_t n) {
          if (stopping_) return;
          const std::string who =
              fmt::format("udp:{}:{}", udp_peer_.address().to_string(), udp_peer_.port());
          // A datagram longer than the 2048-byte buffer is reported as message_size, dropped, and
          // receiving goes on.
          if (ec == asio::error::message_size) {
            Log(fmt::format("{}: datagram longer than {} bytes dropped", who, udp_buffer_.size()));
          } else if (!ec) {
            // The peer is copied because udp_peer_ changes with the next datagram, while this send
            // may be kept in a session and used later by Publish.
            const auto peer = udp_peer_;
            auto send = [this, peer](const Bytes& bytes) {
              asio::error_code e;
              // send_to runs synchronously and its error is ignored, so a failed reply is simply
              // lost.
              udp_->send_to(asio::buffer(bytes), peer, 0, e);
            };
            // The key equals who, so there is one session per UDP address and port; close does
            // nothing here.
            Handle(std::span(udp_buffer_.data(), n), who, who, send, [] {});
          }
          Receive();
        });
  }

  void Received(Connection& connection, const Bytes& message) {
    // Weak pointers let a stored Session outlive its connection: once the connection is gone, send
    // and close do nothing.
    auto weak = std::weak_ptr<Connection>(connection.shared_from_this());
    auto send = [weak](const Bytes& bytes) {
      if (auto c = weak.lock()) c->Send(bytes);
    };
    auto close = [weak] {
      if (auto c = weak.lock()) c->CloseAfterWrites();
    };
    Handle(message, connection.key(), connection.who(), send, close);
  }

  void Closed(Connection& connection) {
    // A session already erased by a client close or by Tick is not found, so this line logs only
    // ends that neither of them caused.
    if (auto it = sessions_.find(connection.key()); it != sessions_.end()) {
      Log(fmt::format("{}: session ended by the connection closing", connection.who()));
      EraseSession(it);
    }
    // self keeps the connection alive while erase removes what may be its last reference held by
    // the server.
    auto self = connection.shared_from_this();
    connections_.erase(self);
  }

  void EraseSession(std::map<std::string, Session>::iterator it) {
    sessions_.erase(it);
    // session_count_ mirrors sessions_.size() because Sessions() reads it from other threads.
    session_count_ = static_cast<int>(sessions_.size());
  }

  // One whole message from `key` (a connection or a UDP peer).
  void Handle(std::span<const std::uint8_t> bytes, const std::string& key, const std::string& who,
              const std::function<void(const Bytes&)>& send, const std::function<void()>& close) {
    // Any message, even one that fails to decode, refreshes the session's last time.
    auto it = sessions_.find(key);
    Session* session = it == sessions_.end() ? nullptr : &it->second;
    if (session) session->last = options_.now();

    Message m;
    try {
      m = Decode(bytes);
    } catch (const HartIpError& e) {
      Log(fmt::format("{}: {}", who, e.what()));
      // Without a whole header there is no id or sequence to put in a NAK.
      if (bytes.size() < kHeaderSize) return;  // nothing to answer to
      std::uint8_t code = 0;
      switch (e.error()) {
        case Error::kWrongVersion:
          code = status::kVersionNotSupported;
          break;
        case Error::kUnknownMessageId:
          code = status::kNotImplemented;
          break;
        case Error::kTruncated:
          code = status::kTooFewDataBytes;
          break;
        case Error::kByteCountMismatch:
          code =
              ByteCount(bytes) < kHeaderSize ? status::kTooFewDataBytes : status::kMessageTooLong;
          break;
        default:
          return;  // an unknown message type: dropped
      }
      send(Encode(MessageType::kNak, static_cast<MessageId>(bytes[2]),
                  static_cast<std::uint16_t>((bytes[4] << 8) | bytes[5]), code));
      return;
    }
    const std::uint16_t seq = m.header.sequence;
    const MessageId id = m.header.id;
    // Responses, NAKs and other message types from a client get no answer.
    if (m.header.type != MessageType::kRequest) {
      Log(fmt::format("{}: a {} where a request was expected, dropped", who,
                      MessageTypeName(m.header.type)));
      return;
    }
    auto reply = [&](std::uint8_t code, std::span<const std::uint8_t> body = {}) {
      send(Encode(MessageType::kResponse, id, seq, code, body));
    };
    auto error = [&](std::uint8_t code) { send(Encode(MessageType::kError, id, seq, code)); };

    switch (id) {
      case MessageId::kSessionInitiate: {
        if (m.body.size() < 5) {
          Log(fmt::format("{}: session initiate with {} body bytes", who, m.body.size()));
          return reply(status::kTooFewDataBytes);
        }
        SessionInitiate request = DecodeSessionInitiate(m.body);
        // A master type above 1 is refused with the request echoed back as the body.
        if (request.master_type > 1) {
          Log(fmt::format("{}: session initiate for master type {}", who, request.master_type));
          return reply(status::kInvalidSelection, EncodeSessionInitiate(request));
        }
        // Only a new key counts against max_sessions; an open session may initiate again while the
        // table is full.
        if (!session && static_cast<int>(sessions_.size()) >= options_.max_sessions) {
          Log(fmt::format("{}: session refused, all {} in use", who, options_.max_sessions));
          return reply(status::kAllSessionsInUse, EncodeSessionInitiate(request));
        }
        std::uint8_t code = status::kSuccess;
        std::uint32_t granted = request.inactivity_ms;
        const auto longest = static_cast<std::uint32_t>(options_.max_inactivity.count());
        // Example with max_inactivity of 5 minutes (300000 ms): a request for 0 is granted 1000 ms
        // and one for 400000 is granted 300000, both answered kSetToNearest; a request for 60000
        // is granted as asked with kSuccess.
        if (granted == 0 || granted > longest) {
          granted = granted == 0 ? std::min<std::uint32_t>(1000, longest) : longest;
          code = status::kSetToNearest;
        }
        // A repeat initiate keeps the session's closures and publish sequence and only resets its
        // timer.
        if (!session) {
          Session s;
          s.who = who;
          s.send = send;
          s.close = close;
          session = &sessions_.emplace(key, std::move(s)).first->second;
          session_count_ = static_cast<int>(sessions_.size());
          Log(fmt::format("{}: session opened ({} ms inactivity timer)", who, granted));
        }
        session->inactivity = std::chrono::milliseconds(granted);
        session->last = options_.now();
        request.inactivity_ms = granted;
        return reply(code, EncodeSessionInitiate(request));
      }
      case MessageId::kSessionClose:
        if (!session) {
          Log(fmt::format("{}: session close without a session", who));
          return error(status::kSessionNotOpen);
        }
        // The reply is queued before close(); over TCP, CloseAfterWrites lets it reach the peer
        // before the socket closes.
        reply(status::kSuccess);
        Log(fmt::format("{}: session closed by the client", who));
        EraseSession(it);
        close();
        return;
      case MessageId::kKeepAlive:
        if (!session) {
          Log(fmt::format("{}: keep-alive without a session", who));
          return error(status::kSessionNotOpen);
        }
        return reply(status::kSuccess);
      case MessageId::kTokenPassingPdu: {
        if (!session) {
          Log(fmt::format("{}: token-passing PDU without a session", who));
          return error(status::kSessionNotOpen);
        }
        try {
          // Decoded only to check framing; the device is given the raw body.
          hart::Decode(m.body);
        } catch (const hart::FrameError& e) {
          Log(fmt::format("{}: {}: {}", who, ErrorText(Error::kBadPdu), e.what()));
          // Truncated or undelimited frames get a NAK; any other frame error is dropped silently.
          if (e.error() == hart::Error::kTruncated || e.error() == hart::Error::kNoDelimiter) {
            return send(Encode(MessageType::kNak, id, seq, status::kTooFewDataBytes));
          }
          return;  // a damaged frame gets no answer, as on the loop
        }
        std::optional<hart::Bytes> answer;
        {
          std::lock_guard lock(device_mutex_);
          // The meter's clock moves under the same lock as Transact, so the request sees
          // up-to-date simulated time.
          AdvanceClock();
          answer = device_.Transact(m.body);
        }
        // A device that does not answer produces no HART-IP reply at all.
        if (!answer) return;  // the device did not answer
        return reply(status::kSuccess, WithoutPreambles(*answer));
      }
      case MessageId::kDiscovery:
        Log(fmt::format("{}: discovery is not served", who));
        return send(Encode(MessageType::kNak, id, seq, status::kNotImplemented));
    }
  }

  // Passes the seconds elapsed since the previous call to a SimulatedMeter, so calls 250 ms apart
  // advance it by 0.25 s; last_advance_ moves on in every case, so no interval is counted twice.
  void AdvanceClock() {
    const auto now = Clock::now();
    if (options_.advance_clock) {
      if (auto* meter = dynamic_cast<device::SimulatedMeter*>(&device_)) {
        meter->Advance(std::chrono::duration<double>(now - last_advance_).count());
      }
    }
    last_advance_ = now;
  }

  void Tick() {
    // The timer runs on real time, but expiry compares options_.now, so a test that moves
    // options_.now ahead sees the session expire at the next tick.
    tick_->expires_after(kTick);
    tick_->async_wait([this](const asio::error_code& ec) {
      if (ec || stopping_) return;
      const auto now = options_.now();
      for (auto it = sessions_.begin(); it != sessions_.end();) {
        // next is taken first because EraseSession invalidates it.
        auto next = std::next(it);
        if (now - it->second.last > it->second.inactivity) {
          Log(fmt::format("{}: session closed after {} ms without a message", it->second.who,
                          it->second.inactivity.count()));
          // close is copied out because erasing destroys the Session holding it; it runs after the
          // erase, so Closed finds no session to log.
          auto close = it->second.close;
          EraseSession(it);
          close();
        }
        it = next;
      }
      Tick();
    });
  }

  void SchedulePublish() {
    publish_->expires_after(options_.publish_period);
    publish_->async_wait([this](const asio::error_code& ec) {
      if (ec || stopping_) return;
      Publish();
      SchedulePublish();
    });
  }

  void Publish() {
    if (sessions_.empty()) return;
    auto* meter = dynamic_cast<device::SimulatedMeter*>(&device_);
    if (!meter) return;
    Bytes frame;
    {
      std::lock_guard lock(device_mutex_);
      // BurstMode is checked under the lock because WithDevice callers may change it.
      if (!meter->BurstMode()) return;
      hart::Frame request;
      const auto& identity = meter->Identity();
      // The burst command is sent to the meter's own long address, and the meter's reply becomes
      // the published frame.
      request.address =
          hart::Address::Long(device::SimulatedMeter::kManufacturerId,
                              device::SimulatedMeter::kDeviceType, identity.device_id);
      request.command = meter->BurstCommand();
      AdvanceClock();
      auto answer = meter->Transact(hart::Encode(request, 0));
      if (!answer) return;
      frame = WithoutPreambles(*answer);
    }
    if (frame.empty()) return;
    // The reply as a burst frame: BACK delimiter, check byte adjusted.
    const std::uint8_t delimiter = static_cast<std::uint8_t>((frame[0] & ~0x07) | 0x01);
    frame.back() ^= static_cast<std::uint8_t>(frame[0] ^ delimiter);
    frame[0] = delimiter;
    // Each session gets the frame with its own publish_sequence, which wraps from 65535 to 0.
    for (auto& [key, session] : sessions_) {
      session.send(Encode(MessageType::kPublish, MessageId::kTokenPassingPdu,
                          session.publish_sequence++, status::kSuccess, frame));
    }
  }

  void CloseAll() {
    // stopping_ is set first so the handlers cancelled below return without re-arming.
    stopping_ = true;
    asio::error_code ec;
    if (acceptor_) acceptor_->close(ec);
    if (udp_) udp_->close(ec);
    if (tick_) tick_->cancel();
    if (publish_) publish_->cancel();
    // A copy is iterated because each Close calls Closed, which erases from connections_.
    const auto connections = connections_;
    for (const auto& c : connections) c->Close();
    // UDP sessions are forgotten here; TCP ones were already erased by Closed.
    sessions_.clear();
    session_count_ = 0;
  }

  device::Device& device_;
  ServerOptions options_;
  // Serialises device access between the network thread and WithDevice callers.
  std::mutex device_mutex_;
  std::unique_ptr<asio::io_context> io_;
  std::optional<asio::ip::tcp::acceptor> acceptor_;
  std::optional<asio::ip::udp::socket> udp_;
  std::optional<asio::steady_timer> tick_;
  std::optional<asio::steady_timer> publish_;
  std::array<std::uint8_t, 2048> udp_buffer_{};
  asio::ip::udp::endpoint udp_peer_;
  std::set<std::shared_ptr<Connection>> connections_;
  std::map<std::string, Session> sessions_;
  std::atomic<int> session_count_{0};
  std::atomic<std::uint16_t> port_{0};
  std::atomic<bool> stopping_{false};
  Clock::time_point last_advance_;
  std::thread thread_;
};

Server::Server(device::Device& device, ServerOptions options)
    : impl_(std::make_unique<Impl>(device, std::move(options))) {}
// Destroying impl_ runs ~Impl, which calls Stop.
Server::~Server() = default;
void Server::Start() { impl_->Start(); }
void Server::Stop() { impl_->Stop(); }
bool Server::Running() const { return impl_->Running(); }
std::uint16_t Server::Port() const { return impl_->Port(); }
int Server::Sessions() const { return impl_->Sessions(); }
void Server::WithDevice(const std::function<void(device::Device&)>& f) { impl_->WithDevice(f); }

}  // namespace hartip
