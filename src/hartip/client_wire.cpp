// The client's wire: sending, waiting for and receiving messages, one request
// and its answer, and the checks on what came back.
#include <fmt/format.h>

#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "hartip/client_impl.h"

namespace hartip {
namespace {

// A receive timeout already set on the socket is kept while it ends at most
// this much after the wait's end (saves a setsockopt per request).
constexpr auto kTimeoutSlack = std::chrono::milliseconds(1);
// Free room for one read of the TCP stream: a whole reply, usually more.
constexpr std::size_t kReadRoom = 4096;

}  // namespace

// Every transport failure ends here: the session is marked neither connected nor open, a reconnect
// is asked for unless the user closed it, and kSessionClosed is always thrown, so no caller goes
// on after it.
void Client::Impl::Lost(const std::string& why) {
  connected_ = false;
  open_ = false;
  reconnect_ = !closed_by_user_;
  throw HartIpError(Error::kSessionClosed, why);
}

// Splits `bytes` into messages by each header's byte_count. count is at least kHeaderSize, so a
// byte_count below the header size still advances the loop, and at most what is left, so a
// truncated last message stays in range. For example, 60 bytes holding messages of 20 and 40 go
// out as two records in two datagrams.
void Client::Impl::Send(std::span<const std::uint8_t> bytes) {
  if (!connected_) throw HartIpError(Error::kSessionClosed, url_.ToString());
  asio::error_code ec;
  if (udp_ && dtls_) {
    // Each message is one record's plaintext, in a datagram of its own.
    for (std::size_t at = 0; at + kHeaderSize <= bytes.size();) {
      const std::size_t count =
          std::min(std::max<std::size_t>(PeekHeader(bytes.subspan(at)).byte_count, kHeaderSize),
                   bytes.size() - at);
      try {
        dtls_->Send(bytes.subspan(at, count));
      } catch (const TlsError& e) {
        Lost(e.what());
      }
      // Flushing after each message puts each record in a datagram of its own.
      WriteDatagram(dtls_->Output());
      at += count;
    }
  } else if (udp_) {
    udp_->send_to(asio::buffer(bytes.data(), bytes.size()), server_udp_, 0, ec);
  } else if (tls_) {
    try {
      tls_->Send(bytes);
    } catch (const TlsError& e) {
      Lost(e.what());
    }
    WriteRaw(tls_->Output());
  } else {
    asio::write(*tcp_, asio::buffer(bytes.data(), bytes.size()), ec);
  }
  // Only the plain UDP and plain TCP branches set ec; the TLS and DTLS branches report failures
  // through Lost themselves.
  if (ec) Lost(ec.message());
  // The observer sees the messages, under TLS as they were before encryption.
  if (!options_.observe) return;
  // Uses the same splitting as the DTLS branch, so the observer is called once per message, even
  // when one write carried several.
  for (std::size_t at = 0; at + kHeaderSize <= bytes.size();) {
    const std::size_t count =
        std::max<std::size_t>(PeekHeader(bytes.subspan(at)).byte_count, kHeaderSize);
    options_.observe(true, bytes.subspan(at, std::min(count, bytes.size() - at)));
    at += count;
  }
}

void Client::Impl::WriteRaw(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return;
  asio::error_code ec;
  asio::write(*tcp_, asio::buffer(bytes.data(), bytes.size()), ec);
  if (ec) Lost(ec.message());
}

// Feeds TLS bytes to the channel and flushes what it produced, such as handshake records or
// alerts. Then it appends the plaintext at rx_end_, growing rx_ when the free room behind rx_end_
// is too small.
void Client::Impl::Decrypt(std::span<const std::uint8_t> bytes) {
  plain_.clear();
  try {
    tls_->Receive(bytes, plain_);
  } catch (const TlsError& e) {
    WriteRaw(tls_->Output());  // the alert, if any
    Lost(e.what());
  }
  WriteRaw(tls_->Output());
  if (rx_.size() - rx_end_ < plain_.size()) rx_.resize(rx_end_ + plain_.size());
  std::copy(plain_.begin(), plain_.end(), rx_.begin() + static_cast<std::ptrdiff_t>(rx_end_));
  rx_end_ += plain_.size();
  // A close from the server that still brought plaintext is not treated as lost yet, so that
  // plaintext can be read first.
  if (tls_->PeerClosed() && plain_.empty()) Lost("the server ended TLS");
}

// A fresh Channel is made on each call. Any failure, including kSessionClosed thrown by Lost
// inside Decrypt or WriteRaw, becomes kSessionRefused after Shutdown. refused_status_ is set to 0
// because no status came from the server.
void Client::Impl::Handshake(Clock::time_point deadline) {
  tls_ = std::make_unique<Channel>(Channel::Role::kClient, *options_.psk);
  const auto refused = [&](const std::string& why) {
    Shutdown();
    refused_status_ = 0;
    return HartIpError(Error::kSessionRefused, fmt::format("{}: {}", url_.ToString(), why));
  };
  try {
    tls_->Start();
    WriteRaw(tls_->Output());
    // Each pass takes one read; a handshake is a few of them.
    for (int reads = 0; !tls_->Established(); ++reads) {
      // Timed-out and interrupted reads also count as passes, because `continue` runs the
      // increment. The loop ends after 65 passes or at the deadline, whichever comes first.
      if (reads > 64 || !PrepareWait(deadline)) {
        throw refused(fmt::format("TLS handshake not done within {} ms", options_.timeout.count()));
      }
      const ssize_t n = ::recv(Socket(), buffer_.data(), buffer_.size(), 0);
      // An expiry of SO_RCVTIMEO only ends this wait; the next pass checks the deadline again.
      if (n < 0 && (TimedOut(errno) || errno == EINTR)) continue;
      if (n <= 0) {
        throw refused(
            "the server closed the connection during the TLS handshake (does it know "
            "this identity and key?)");
      }
      Decrypt(std::span(buffer_.data(), static_cast<std::size_t>(n)));
    }
  } catch (const HartIpError& e) {
    if (e.error() == Error::kSessionRefused) throw;
    throw refused(e.what());
  }
  Note(fmt::format("TLS established ({})", tls_->Suite()));
}

void Client::Impl::WriteDatagram(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return;
  asio::error_code ec;
  udp_->send_to(asio::buffer(bytes.data(), bytes.size()), server_udp_, 0, ec);
  if (ec) Lost(ec.message());
}

// Incoming messages are queued for ReceiveBytes, up to 1024. Any message beyond that is dropped.
void Client::Impl::DecryptDatagram(std::span<const std::uint8_t> datagram) {
  std::vector<Bytes> messages;
  try {
    dtls_->Receive(datagram, messages);
  } catch (const TlsError& e) {
    WriteDatagram(dtls_->Output());  // the alert, if any
    Lost(e.what());
  }
  WriteDatagram(dtls_->Output());
  for (Bytes& m : messages) {
    if (dtls_rx_.size() < 1024) dtls_rx_.push_back(std::move(m));
  }
  // As over TCP, a close that came with messages is not yet treated as lost.
  if (dtls_->PeerClosed() && messages.empty()) Lost("the server ended DTLS");
}

// Each wait ends at the deadline or at the flight's retransmission time, whichever is sooner.
// TlsError is caught here as well, because Start and Retransmit throw it directly.
void Client::Impl::DatagramHandshake(Clock::time_point deadline) {
  dtls_ = std::make_unique<DatagramChannel>(*options_.psk);
  dtls_rx_.clear();
  const auto refused = [&](const std::string& why) {
    Shutdown();
    refused_status_ = 0;
    return HartIpError(Error::kSessionRefused, fmt::format("{}: {}", url_.ToString(), why));
  };
  try {
    dtls_->Start();
    WriteDatagram(dtls_->Output());
    // A pass per datagram or per flight sent again; a handshake is a few.
    for (int passes = 0; !dtls_->Established(); ++passes) {
      if (passes > 256 || Now() >= deadline) {
        throw refused(
            fmt::format("DTLS handshake not done within {} ms (does the server know "
                        "this identity and key?)",
                        options_.timeout.count()));
      }
      const auto again = dtls_->RetransmitIn();
      const auto wait_end = again ? std::min(deadline, Now() + *again) : deadline;
      const auto datagram = ReceiveDatagram(wait_end);
      // An empty result (timeout, receive error, or a datagram from another address) leads to
      // Retransmit, which resends the last flight only once its time has passed.
      if (datagram.empty()) {
        dtls_->Retransmit();
        WriteDatagram(dtls_->Output());
        continue;
      }
      DecryptDatagram(datagram);
    }
  } catch (const TlsError& e) {
    throw refused(e.what());
  } catch (const HartIpError& e) {
    if (e.error() == Error::kSessionRefused) throw;
    throw refused(e.what());
  }
  Note(fmt::format("DTLS established ({})", dtls_->Suite()));
}

// Sends a close-notify at most once, and only over an established channel. It is best effort: send
// errors stay in ec and nothing is thrown.
void Client::Impl::SayGoodbye() {
  if (!connected_) return;
  asio::error_code ec;
  if (udp_ && dtls_ && dtls_->Established()) {
    dtls_->Close();
    const Bytes alert = dtls_->Output();
    if (!alert.empty()) udp_->send_to(asio::buffer(alert), server_udp_, 0, ec);
  } else if (tcp_ && tls_ && tls_->Established()) {
    tls_->Close();
    const Bytes alert = tls_->Output();
    if (!alert.empty()) asio::write(*tcp_, asio::buffer(alert), ec);
  }
}

// Without a steady clock, each wait lasts at most kClockLook, so the deadline is checked again
// against the clock. The socket timeout is cached in receive_timeout_. For example, with a 300 ms
// wait, a cached 300.5 ms is kept, while 302 ms is set anew.
bool Client::Impl::PrepareWait(Clock::time_point deadline) {
  const auto now = Now();
  if (now >= deadline) return false;
  Clock::duration wait = kClockLook;
  if (steady_) wait = deadline - now;
  // Kept while it ends no later than the slack after the wait's end.
  if (receive_timeout_ >= wait && receive_timeout_ <= wait + kTimeoutSlack) return true;
  // Rounded up and at least 1 µs, because a zero SO_RCVTIMEO means waiting without limit. For
  // example, 1.5 s gives tv_sec 1 and tv_usec 500000.
  const auto us =
      std::max<std::int64_t>(1, std::chrono::ceil<std::chrono::microseconds>(wait).count());
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(us / 1000000);
  tv.tv_usec = static_cast<suseconds_t>(us % 1000000);
  if (::setsockopt(Socket(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) {
    Lost(asio::error_code(errno, asio::error::get_system_category()).message());
  }
  receive_timeout_ = std::chrono::microseconds(us);
  return true;
}

// An expired SO_RCVTIMEO is reported as EAGAIN or EWOULDBLOCK.
bool Client::Impl::TimedOut(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

// Returns a span into buffer_, valid until the next read into it. An empty span means the deadline
// passed, the read failed, or the datagram came from another address; callers treat all of these
// as nothing received.
std::span<const std::uint8_t> Client::Impl::ReceiveDatagram(Clock::time_point deadline) {
  while (PrepareWait(deadline)) {
    sockaddr_storage from{};
    socklen_t from_size = sizeof from;
    const ssize_t n = ::recvfrom(Socket(), buffer_.data(), buffer_.size(), 0,
                                 reinterpret_cast<sockaddr*>(&from), &from_size);
    if (n < 0 && (TimedOut(errno) || errno == EINTR)) continue;
    if (n < 0) return {};
    asio::ip::udp::endpoint sender;
    if (from_size > sender.capacity()) return {};
    std::memcpy(sender.data(), &from, from_size);
    sender.resize(from_size);
    if (sender.address() != server_udp_.address()) return {};  // not from the server
    // Only the address is compared. While initiating, the sender's port is taken over for every
    // later send.
    if (initiating_) server_udp_ = sender;  // the server may answer from a session port
    return std::span<const std::uint8_t>(buffer_.data(), static_cast<std::size_t>(n));
  }
  return {};
}

// There are three modes: plain UDP returns one datagram, DTLS returns one queued record, and TCP
// frames messages from the stream. The returned span points into rx_ or dtls_message_ and stays
// valid only until the next call.
std::span<const std::uint8_t> Client::Impl::ReceiveBytes(Clock::time_point deadline) {
  if (udp_ && !dtls_) return ReceiveDatagram(deadline);
  if (udp_) {
    // Under DTLS each record is one message; a datagram may hold several.
    for (int reads = 0; reads < 1024; ++reads) {
      if (!dtls_rx_.empty()) {
        dtls_message_ = std::move(dtls_rx_.front());
        dtls_rx_.pop_front();
        return dtls_message_;
      }
      const auto datagram = ReceiveDatagram(deadline);
      if (datagram.empty()) return {};
      DecryptDatagram(datagram);
    }
    return {};
  }
  // reads counts only reads that brought data, so timeouts loop until PrepareWait reports the
  // deadline.
  for (int reads = 0; reads < 1024;) {
    const std::size_t held = rx_end_ - rx_begin_;
    // With 30 bytes held and a byte_count of 40, no message is complete yet, so the code falls
    // through to read more.
    if (held >= kHeaderSize) {
      const std::span<const std::uint8_t> front(rx_.data() + rx_begin_, held);
      const std::size_t count = std::max<std::size_t>(PeekHeader(front).byte_count, kHeaderSize);
      if (held >= count) {
        rx_begin_ += count;
        return front.first(count);
      }
    }
    // Room behind what is held: move it to the front, grow when a message
    // is longer than the buffer.
    if (rx_begin_ > 0) {
      std::memmove(rx_.data(), rx_.data() + rx_begin_, held);
      rx_begin_ = 0;
      rx_end_ = held;
    }
    // Keeps at least kReadRoom bytes free. A 10000-byte message grows rx_ over several reads until
    // it fits.
    if (rx_.size() - rx_end_ < kReadRoom) rx_.resize(rx_end_ + kReadRoom);
    if (!PrepareWait(deadline)) return {};
    // Under TLS the records go through buffer_ and their plaintext to rx_.
    const ssize_t n = tls_ ? ::recv(Socket(), buffer_.data(), buffer_.size(), 0)
                           : ::recv(Socket(), rx_.data() + rx_end_, rx_.size() - rx_end_, 0);
    if (n < 0 && (TimedOut(errno) || errno == EINTR)) continue;
    // Lost throws, so the negative-error line below is reached only for n < 0.
    if (n == 0) Lost("the server closed the connection");
    if (n < 0) Lost(asio::error_code(errno, asio::error::get_system_category()).message());
    if (tls_) {
      Decrypt(std::span(buffer_.data(), static_cast<std::size_t>(n)));
    } else {
      rx_end_ += static_cast<std::size_t>(n);
    }
    ++reads;
  }
  return {};
}

// Returns nothing when no bytes came before the deadline.
std::optional<Message> Client::Impl::Receive(Clock::time_point deadline) {
  const auto bytes = ReceiveBytes(deadline);
  if (bytes.empty()) return std::nullopt;
  if (options_.observe) options_.observe(false, bytes);
  // The answer to an initiate is read in its own version (a server of
  // version 1 answers a version-2 initiate in version 1).
  const std::uint8_t version =
      initiating_ && version_ == kSecureVersion && bytes.size() >= kHeaderSize
          ? PeekHeader(bytes).version
          : version_;
  try {
    return Decode(bytes, version);
  } catch (const HartIpError&) {
    return Message{};  // a message this client cannot read: counted as unsolicited
  }
}

// Keeps at most 1000 publish messages. With max_unsolicited at 3, the fourth message that answers
// nothing throws.
void Client::Impl::Unexpected(Message& m, int& unsolicited) {
  if (m.header.type == MessageType::kPublish) {
    if (published_.size() < 1000) published_.push_back(std::move(m));
  }
  if (++unsolicited > options_.max_unsolicited) {
    throw HartIpError(Error::kUnsolicitedFlood,
                      fmt::format("{} messages answering nothing asked (the last: {} {}, "
                                  "sequence {}) while waiting for one reply",
                                  unsolicited, MessageTypeName(m.header.type),
                                  MessageIdName(m.header.id), m.header.sequence));
  }
}

// The session must be open, except for an initiate or a session close. sequence_ is 16 bits and
// wraps from 65535 to 0. Over UDP the same request is sent again, with the same sequence, once per
// attempt.
std::optional<Message> Client::Impl::Exchange(MessageId id, std::span<const std::uint8_t> body,
                                              Clock::time_point deadline) {
  if (!open_ && !initiating_ && id != MessageId::kSessionClose) {
    throw HartIpError(Error::kSessionClosed, url_.ToString());
  }
  const std::uint16_t seq = sequence_++;
  const std::span<const std::uint8_t> request = EncodeRequest(id, seq, body);
  const auto start = Now();
  const auto end = std::min(deadline, start + options_.timeout);
  const int attempts = udp_ ? 1 + std::max(0, options_.udp_retries) : 1;
  int unsolicited = 0;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    Send(request);
    // The time is split evenly between attempts. For example, a 3 s timeout with 2 retries gives
    // attempt ends at 1 s, 2 s and 3 s. The last attempt ends exactly at `end`, avoiding any loss
    // to integer division.
    const auto attempt_end =
        attempt + 1 == attempts ? end : start + (end - start) * (attempt + 1) / attempts;
    for (int skipped = 0; skipped < 100000 && Now() < attempt_end; ++skipped) {
      auto m = Receive(attempt_end);
      if (!m) continue;
      const MessageType type = m->header.type;
      const bool answer = type == MessageType::kResponse || type == MessageType::kError ||
                          type == MessageType::kNak;
      if (!answer || m->header.sequence != seq || m->header.id != id ||
          (m->header.version != version_ && !(initiating_ && version_ == kSecureVersion))) {
        Unexpected(*m, unsolicited);
        continue;
      }
      // last_ is updated before Check, so error and NAK answers also count as contact with the
      // server.
      last_ = Now();
      Check(*m, id);
      return m;
    }
  }
  return std::nullopt;
}

// The returned span points into tx_ and stays valid until the next EncodeRequest call.
std::span<const std::uint8_t> Client::Impl::EncodeRequest(MessageId id, std::uint16_t seq,
                                                          std::span<const std::uint8_t> body) {
  Header header;
  header.version = version_;
  header.type = MessageType::kRequest;
  header.id = id;
  header.sequence = seq;
  EncodeInto(tx_, header, body);
  return tx_;
}

// An error message carries its code only when its body is exactly one byte; otherwise the header
// status is reported. Statuses of warning severity, and error statuses on anything but an
// initiate, return normally for the caller to read.
void Client::Impl::Check(const Message& m, MessageId id) {
  const std::uint8_t code = m.header.status;
  const StatusInfo status = FindStatus(code);
  const auto what = [&] {
    return fmt::format("{} (sequence {}): status {} ({})", MessageIdName(id), m.header.sequence,
                       code, status.text);
  };
  if (m.header.type == MessageType::kError) {
    const int error = m.body.size() == 1 ? m.body[0] : -1;
    if (error == static_cast<int>(ErrorCode::kSessionClosed)) {
      open_ = false;
      throw HartIpError(Error::kSessionClosed,
                        fmt::format("{} (sequence {}): error {} ({})", MessageIdName(id),
                                    m.header.sequence, error, ErrorCodeText(0)));
    }
    throw HartIpError(Error::kErrorMessage,
                      error < 0 ? what()
                                : fmt::format("{} (sequence {}): error {} ({})", MessageIdName(id),
                                              m.header.sequence, error,
                                              ErrorCodeText(static_cast<std::uint8_t>(error))));
  }
  if (m.header.type == MessageType::kNak) throw HartIpError(Error::kNak, what());
  // Asking again for a session the server still holds (a keep-alive or its
  // answer was lost) is answered "session already exists": it is open.
  const bool still_open = reopening_ && code == status::kSessionExists;
  // A refused initiate keeps the server's status in refused_status_.
  if (id == MessageId::kSessionInitiate && status.severity == Severity::kError && !still_open) {
    refused_status_ = code;
    throw HartIpError(Error::kSessionRefused, what());
  }
}

}  // namespace hartip
