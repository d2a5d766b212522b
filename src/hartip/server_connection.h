// One TCP connection of the server: its reads and message framing, its
// reply queue and the TLS layer of a version-2 session. Private to the
// server's transport (server_transport.cpp).
#pragma once

#include <fmt/format.h>

#include "hartip/server_impl.h"
#include "hartip/tls.h"

namespace hartip {

class Server::Impl::Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(Impl& server, asio::ip::tcp::socket socket, std::uint64_t serial)
      : server_(server),
        socket_(std::move(socket)),
        opened_(server.options_.now()),
        serial_(serial) {
    asio::error_code ec;
    const auto peer = socket_.remote_endpoint(ec);
    source_ = ec ? "?" : peer.address().to_string();
    port_ = ec ? 0 : peer.port();
    who_ = ec ? "tcp:?" : fmt::format("tcp:{}:{}", source_, peer.port());
    key_ = fmt::format("{}#{}", who_, static_cast<const void*>(this));
    socket_.set_option(asio::ip::tcp::no_delay(true), ec);
  }
  const std::string& who() const { return who_; }
  const std::string& source() const { return source_; }
  std::uint16_t port() const { return port_; }
  const std::string& key() const { return key_; }
  Clock::time_point opened() const { return opened_; }
  std::uint64_t serial() const { return serial_; }  // the order of accepting
  const std::optional<Clock::time_point>& partial_since() const { return partial_since_; }
  // TLS runs (its handshake may not be done).
  bool secured() const { return tls_ != nullptr; }
  // Since when a handshake has been waited for; nothing once it is done.
  std::optional<Clock::time_point> handshake_since() const {
    if (!tls_ || tls_->Established()) return std::nullopt;
    return tls_since_;
  }

  void Start() { Read(); }

  // The header version every message to the peer carries from now on.
  void SetVersion(std::uint8_t version) { version_ = version; }

  // Switches to TLS: what follows the message being handled is the
  // handshake. The messages queued so far go out in the clear.
  void StartTls() {
    tls_ = std::make_unique<Channel>(Channel::Role::kServer, *server_.options_.psk);
    tls_since_ = server_.options_.now();
    tls_starting_ = true;
  }

  // A message to the peer: inside TLS once it runs (held until the handshake
  // is done), carrying the connection's header version.
  void Send(const Bytes& message) {
    if (closed_) return;
    Bytes bytes = message;
    if (!bytes.empty()) bytes[0] = version_;
    if (!tls_) return Queue(std::move(bytes));
    if (!tls_->Established()) {
      held_.push_back(std::move(bytes));
      return;
    }
    try {
      tls_->Send(bytes);
    } catch (const TlsError& e) {
      server_.Log(fmt::format("{}: {}; connection closed", who_, e.what()));
      return Close();
    }
    Queue(tls_->Output());
  }

  // Bytes for the wire, as they are.
  void Queue(Bytes bytes) {
    if (closed_ || bytes.empty()) return;
    if (queued_ + bytes.size() > server_.options_.max_reply_queue) {
      server_.Log(fmt::format("{}: does not read its replies ({} bytes waiting); connection closed",
                              who_, queued_));
      return Close();
    }
    queued_ += bytes.size();
    queue_.push_back(std::move(bytes));
    if (!writing_ && !reading_) Write();
  }

  // Closes once everything queued is written; reads no more.
  void CloseAfterWrites() {
    close_after_writes_ = true;
    if (queue_.empty() && !writing_) Close();
  }

  void Close() {
    if (closed_) return;
    closed_ = true;
    asio::error_code ec;
    if (tls_ && tls_->Established() && !tls_->PeerClosed() && !writing_) {
      // The close-notify, if the socket takes it at once (never waited for).
      tls_->Close();
      const Bytes alert = tls_->Output();
      socket_.non_blocking(true, ec);
      if (!ec) socket_.send(asio::buffer(alert), 0, ec);
    }
    socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
    socket_.close(ec);
    queue_.clear();
    queued_ = 0;
    server_.Closed(*this);
  }

 private:
  void Read() {
    auto self = shared_from_this();
    socket_.async_read_some(asio::buffer(buffer_), [this, self](const asio::error_code& ec,
                                                                std::size_t n) {
      if (ec || closed_) return Close();
      // The replies to every request this read brought go out in one write.
      reading_ = true;
      if (tls_) {
        Decrypt(std::span(buffer_.data(), n));
      } else {
        rx_.insert(rx_.end(), buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(n));
      }
      std::size_t at = 0;
      while (!closed_ && !close_after_writes_ && rx_.size() - at >= kHeaderSize) {
        const auto header = std::span<const std::uint8_t>(rx_).subspan(at, kHeaderSize);
        const RawHeader raw = PeekHeader(header);
        const std::uint16_t count = raw.byte_count;
        if (count < kHeaderSize || count > kMaxMessageSize) {
          server_.Log(fmt::format("{}: byte count {} cannot frame a message; connection closed",
                                  who_, count));
          Send(Encode(MessageType::kNak, static_cast<MessageId>(raw.id), raw.sequence,
                      count < kHeaderSize ? status::kTooFewDataBytes : status::kMessageTooLong));
          close_after_writes_ = true;
          break;
        }
        if (rx_.size() - at < count) break;
        const Bytes message(rx_.begin() + static_cast<std::ptrdiff_t>(at),
                            rx_.begin() + static_cast<std::ptrdiff_t>(at + count));
        at += count;
        server_.Received(*this, message);
        if (tls_starting_) {
          // What came after the initiate is already the handshake.
          tls_starting_ = false;
          const Bytes rest(rx_.begin() + static_cast<std::ptrdiff_t>(at), rx_.end());
          rx_.resize(at);
          Decrypt(rest);
        }
      }
      reading_ = false;
      if (closed_) return;
      if (!queue_.empty() && !writing_) Write();
      if (close_after_writes_) return CloseAfterWrites();
      rx_.erase(rx_.begin(), rx_.begin() + static_cast<std::ptrdiff_t>(at));
      if (rx_.empty()) {
        partial_since_.reset();
      } else if (!partial_since_ || at > 0) {
        partial_since_ = server_.options_.now();
      }
      Read();
    });
  }

  // Bytes from the peer under TLS: the plaintext goes to rx_, the handshake's
  // answers out. A failed handshake or a refused record closes the
  // connection (its alert sent first).
  void Decrypt(std::span<const std::uint8_t> bytes) {
    if (closed_ || close_after_writes_) return;
    const bool was_established = tls_->Established();
    try {
      tls_->Receive(bytes, rx_);
    } catch (const TlsError& e) {
      // Each reason once per source: a peer trying keys does not flood the log.
      server_.LogOnce("tls", fmt::format("{} {}", source_, e.what()),
                      fmt::format("{}: {}; connection closed (logged once per source and reason)",
                                  who_, e.what()));
      server_.HandshakeFailed(*this);
      Queue(tls_->Output());
      close_after_writes_ = true;
      return;
    }
    Queue(tls_->Output());
    if (!was_established && tls_->Established()) {
      server_.Log(fmt::format("{}: TLS established ({})", who_, tls_->Suite()));
      auto held = std::move(held_);
      held_.clear();
      for (const Bytes& m : held) Send(m);
    }
    if (tls_->PeerClosed()) close_after_writes_ = true;
  }

  // Everything queued, in one write.
  void Write() {
    auto self = shared_from_this();
    writing_ = true;
    buffers_.clear();
    for (const Bytes& bytes : queue_) buffers_.push_back(asio::buffer(bytes));
    const std::size_t count = queue_.size();
    asio::async_write(socket_, buffers_,
                      [this, self, count](const asio::error_code& ec, std::size_t) {
                        writing_ = false;
                        if (ec || closed_) return Close();
                        for (std::size_t i = 0; i < count; ++i) {
                          queued_ -= queue_.front().size();
                          queue_.pop_front();
                        }
                        if (!queue_.empty()) return Write();
                        if (close_after_writes_) Close();
                      });
  }

  Impl& server_;
  asio::ip::tcp::socket socket_;
  Clock::time_point opened_;
  std::uint64_t serial_;
  std::optional<Clock::time_point> partial_since_;  // a message begun and not complete
  std::string source_;
  std::uint16_t port_ = 0;
  std::string who_;
  std::string key_;
  std::array<std::uint8_t, 2048> buffer_{};
  Bytes rx_;  // plaintext: under TLS, what it decrypted
  std::uint8_t version_ = kVersion;
  std::unique_ptr<Channel> tls_;
  Clock::time_point tls_since_;
  bool tls_starting_ = false;                // TLS began while handling a message of this read
  std::deque<Bytes> held_;                   // messages waiting for the handshake
  std::deque<Bytes> queue_;                  // a deque: what a write is sending stays where it is
  std::vector<asio::const_buffer> buffers_;  // the write in progress
  std::size_t queued_ = 0;
  bool reading_ = false;  // requests of one read are being answered
  bool writing_ = false;
  bool close_after_writes_ = false;
  bool closed_ = false;
};

}  // namespace hartip
