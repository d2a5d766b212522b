// A poller's session of version 2: after the session initiate, answered in
// the clear, the TLS handshake runs on the same connection; from then on
// every message goes inside TLS, and what the socket gives is decrypted and
// cut into whole messages here.
#include <fmt/format.h>

#include "fleet/session.h"
#include "hartip/message.h"

namespace fleet {

void AsyncSession::StartTls() {
  state_ = State::kHandshaking;  // initiating_ stays set: the watchdog bounds the handshake
  try {
    tls_ = std::make_unique<hartip::Channel>(hartip::Channel::Role::kClient, *psk_);
    tls_->Start();
    Write(tls_->Output());
  } catch (const hartip::TlsError& e) {
    FailAll(fmt::format("{}: {}", name_, e.what()));
  }
}

void AsyncSession::Established() {
  state_ = State::kReady;
  initiating_ = false;
  if (keep_alive_every_.count() > 0) ArmKeepAlive();
  Pump();
}

void AsyncSession::ReadTls() {
  const std::uint64_t generation = generation_;
  socket_.async_read_some(asio::buffer(raw_), [this, self = weak_from_this(), generation](
                                                  const asio::error_code& ec, std::size_t n) {
    if (self.expired() || generation != generation_) return;
    if (ec) {
      FailAll(fmt::format("connection to {} lost: {}", name_, ec.message()));
      return;
    }
    const bool was_established = tls_->Established();
    try {
      tls_->Receive(std::span(raw_.data(), n), plain_);
    } catch (const hartip::TlsError& e) {
      Write(tls_->Output());  // the alert, if any
      FailAll(fmt::format("{}: {}", name_, e.what()));
      return;
    }
    Write(tls_->Output());
    if (!was_established && tls_->Established()) Established();
    if (generation != generation_) return;
    // Every whole message the plaintext holds.
    std::size_t at = 0;
    while (plain_.size() - at >= hartip::kHeaderSize) {
      const std::size_t size =
          hartip::PeekHeader(std::span(plain_).subspan(at, hartip::kHeaderSize)).byte_count;
      if (size < hartip::kHeaderSize || size > hartip::kMaxMessageSize) {
        FailAll(fmt::format("{} sent a message of {} bytes", name_, size));
        return;
      }
      if (plain_.size() - at < size) break;
      OnMessage(hart::Bytes(plain_.begin() + static_cast<std::ptrdiff_t>(at),
                            plain_.begin() + static_cast<std::ptrdiff_t>(at + size)));
      if (generation != generation_) return;
      at += size;
    }
    plain_.erase(plain_.begin(), plain_.begin() + static_cast<std::ptrdiff_t>(at));
    if (tls_->PeerClosed()) {
      FailAll(fmt::format("{} ended TLS", name_));
      return;
    }
    ReadTls();
  });
}

}  // namespace fleet
