// The server's UDP side when it has a key: the version-2 initiate in the
// clear, the cookie exchange without state, then each session's DTLS.
//
// Nothing is kept for a source until its session initiate opened a session
// (the session table's limits hold); a ClientHello from such a source is
// answered with a HelloVerifyRequest by a temporary end that is freed at
// once, and only one carrying the valid cookie gets the session its channel.
// DTLS from a source without a session is dropped.
#include <fmt/format.h>

#include "hartip/server_impl.h"

namespace hartip {
namespace {

// Content type of a DTLS handshake record; of the DTLS that arrives from a source without a
// session, only records of this type are logged.
constexpr std::uint8_t kHandshakeRecord = 22;

// A datagram shorter than a header is refused before PeekHeader reads its eight bytes; version 2,
// type request and id session initiate must all match.
bool IsSecureInitiate(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kHeaderSize) return false;
  const RawHeader raw = PeekHeader(bytes);
  return raw.version == kSecureVersion &&
         raw.type == static_cast<std::uint8_t>(MessageType::kRequest) &&
         raw.id == static_cast<std::uint8_t>(MessageId::kSessionInitiate);
}

}  // namespace

// Counts only entries that hold a channel, so a source still waiting for its cookie-checked
// ClientHello is not counted.
void Server::Impl::CountDtls() {
  int ends = 0;
  for (const auto& [key, d] : dtls_) ends += d.channel ? 1 : 0;
  dtls_count_ = ends;
}

void Server::Impl::SendDatagram(const asio::ip::udp::endpoint& to,
                                std::span<const std::uint8_t> bytes) {
  if (bytes.empty() || !udp_) return;
  asio::error_code e;
  udp_->send_to(asio::buffer(bytes.data(), bytes.size()), to, 0, e);
}

void Server::Impl::SecureDatagram(std::span<const std::uint8_t> bytes,
                                  const asio::ip::udp::endpoint& from) {
  const std::string source = from.address().to_string();
  // "udp:ADDRESS:PORT" keys both dtls_ and sessions_, so two ports on one address are two sources,
  // while the log-once keys use the address alone.
  const std::string who = fmt::format("udp:{}:{}", source, from.port());
  const bool dtls = DatagramListener::LooksLikeDtls(bytes);
  auto it = dtls_.find(who);
  if (it != dtls_.end() && sessions_.count(who) == 0) {  // its session has ended
    dtls_.erase(it);
    CountDtls();
    it = dtls_.end();
  }
  if (it != dtls_.end()) {
    if (!dtls) {
      LogOnce("clear", source,
              fmt::format("{}: datagram in the clear dropped, the session runs in DTLS (logged "
                          "once per source)",
                          who));
      return;
    }
    // With no channel yet the datagram goes to the listener, which keeps no state: without a valid
    // cookie it returns only a reply to send, and with one it returns the channel this entry then
    // keeps.
    if (!it->second.channel) {
      auto verdict = listener_->Listen(bytes, who);
      if (!verdict.channel) return SendDatagram(from, verdict.reply);
      it->second.channel = std::move(verdict.channel);
      CountDtls();
      bytes = {};  // the ClientHello waits in the channel
    }
    return DtlsReceive(it, bytes);
  }
  if (dtls) {
    // An alert or a record after the session ended is dropped silently.
    if (bytes[0] != kHandshakeRecord) return;
    LogOnce("dtls", source,
            fmt::format("{}: DTLS handshake without a session dropped (a version-2 session "
                        "initiate comes first; logged once per source)",
                        who));
    return;
  }
  // Without a DTLS entry, the only datagram handled is a version-2 session initiate in the clear.
  if (!IsSecureInitiate(bytes)) {
    LogOnce("udp", source,
            fmt::format("{}: datagram dropped: this server takes version-2 sessions in TLS or "
                        "DTLS only (logged once per source)",
                        who));
    return;
  }
  Peer peer = UdpPeer(from);
  peer.version = kSecureVersion;
  // The callbacks capture the key and endpoint, not the entry, and look the entry up on each call
  // rather than hold a reference that an erase would invalidate.
  peer.send = [this, who, from](const Bytes& message) { DtlsSend(who, from, message); };
  peer.close = [this, who] { DtlsClose(who); };
  // Creates or resets the entry with no channel, so the next ClientHello goes to the cookie check,
  // and starts the clock that DtlsTick measures against handshake_timeout.
  peer.start_tls = [this, who, from] {
    DtlsPeer& d = dtls_[who];
    d.channel.reset();
    d.since = options_.now();
    d.endpoint = from;
    CountDtls();
  };
  Handle(bytes, peer);
}

// who and endpoint are copied out first because a handled message may erase the entry through
// peer.close.
void Server::Impl::DtlsReceive(std::map<std::string, DtlsPeer>::iterator it,
                               std::span<const std::uint8_t> bytes) {
  const std::string who = it->first;
  DatagramChannel& channel = *it->second.channel;
  const auto endpoint = it->second.endpoint;
  // Taken before Receive so "DTLS established" is logged once, for the datagram that completes the
  // handshake.
  const bool was_established = channel.Established();
  std::vector<Bytes> messages;
  try {
    channel.Receive(bytes, messages);
  } catch (const TlsError& e) {
    const std::string source = endpoint.address().to_string();
    LogOnce(
        "tls", fmt::format("{} {}", source, e.what()),
        fmt::format("{}: {}; session closed (logged once per source and reason)", who, e.what()));
    // Whatever the channel queued before the error is still sent; DtlsFailed then drops the entry
    // and the session.
    SendDatagram(endpoint, channel.Output());
    return DtlsFailed(who);
  }
  SendDatagram(endpoint, channel.Output());
  if (!was_established && channel.Established()) {
    Log(fmt::format("{}: DTLS established ({})", who, channel.Suite()));
  }
  const bool peer_closed = channel.PeerClosed();
  // Each record's plaintext is one message; a message may end the session
  // (and the DTLS with it).
  Peer peer = UdpPeer(endpoint);
  peer.version = kSecureVersion;
  peer.send = [this, who, endpoint](const Bytes& message) { DtlsSend(who, endpoint, message); };
  peer.close = [this, who] { DtlsClose(who); };
  for (const Bytes& m : messages) {
    // Stops once a message has closed the session, so later records of the same datagram are not
    // handled.
    if (dtls_.count(who) == 0) break;
    Handle(m, peer);
  }
  // A close-notify ends the session only after the messages that came with it are handled, and
  // only if none of them closed it already; the audit records it as aborted.
  if (peer_closed && dtls_.count(who) != 0) {
    Log(fmt::format("{}: session ended by the client's close-notify", who));
    if (auto s = sessions_.find(who); s != sessions_.end()) EraseSession(s, audit::kAborted);
    dtls_.erase(who);
    CountDtls();
  }
}

void Server::Impl::DtlsSend(const std::string& key, const asio::ip::udp::endpoint& to,
                            const Bytes& message) {
  Bytes bytes = message;
  // Byte 0 is the header's version; every message leaving here carries 2, whatever the caller set.
  if (!bytes.empty()) bytes[0] = kSecureVersion;
  const auto it = dtls_.find(key);
  if (it == dtls_.end()) return SendDatagram(to, bytes);  // the initiate's answer
  DatagramChannel* channel = it->second.channel.get();
  if (!channel || !channel->Established()) return;  // nothing goes in the clear any more
  try {
    channel->Send(bytes);
  } catch (const TlsError& e) {
    Log(fmt::format("{}: {}", key, e.what()));
    return;
  }
  SendDatagram(it->second.endpoint, channel->Output());
}

// A close-notify is sent only over an established channel; the entry is erased either way, and
// sessions_ is not touched here.
void Server::Impl::DtlsClose(const std::string& key) {
  const auto it = dtls_.find(key);
  if (it == dtls_.end()) return;
  if (DatagramChannel* channel = it->second.channel.get(); channel && channel->Established()) {
    channel->Close();
    SendDatagram(it->second.endpoint, channel->Output());
  }
  dtls_.erase(it);
  CountDtls();
}

void Server::Impl::DtlsFailed(const std::string& key) {
  const auto it = dtls_.find(key);
  if (it == dtls_.end()) return;
  // Read before the erase so the audit tells a handshake that never finished (kBadInitiate) from
  // an established session that broke (kAborted).
  const bool established = it->second.channel && it->second.channel->Established();
  dtls_.erase(it);
  CountDtls();
  if (auto s = sessions_.find(key); s != sessions_.end()) {
    EraseSession(s, established ? audit::kAborted : audit::kBadInitiate);
  }
}

void Server::Impl::DtlsTick(Clock::time_point now) {
  for (auto it = dtls_.begin(); it != dtls_.end();) {
    const std::string key = it->first;
    DtlsPeer& d = it->second;
    // Advanced before any erase, since both erase and DtlsFailed invalidate the current element.
    ++it;
    if (sessions_.count(key) == 0) {
      dtls_.erase(key);
      continue;
    }
    if (d.channel && d.channel->Established()) continue;
    // since is set when the entry is created, so the wait for the ClientHello counts too: with a
    // 5000 ms timeout, an entry still unestablished 5001 ms later fails.
    if (now - d.since > options_.handshake_timeout) {
      LogOnce("handshake", d.endpoint.address().to_string(),
              fmt::format("{}: DTLS handshake not done within {} ms; session closed (logged "
                          "once per source)",
                          key, options_.handshake_timeout.count()));
      DtlsFailed(key);
      continue;
    }
    if (!d.channel) continue;
    try {
      d.channel->Retransmit();
    } catch (const TlsError& e) {
      LogOnce(
          "tls", fmt::format("{} {}", d.endpoint.address().to_string(), e.what()),
          fmt::format("{}: {}; session closed (logged once per source and reason)", key, e.what()));
      DtlsFailed(key);
      continue;
    }
    SendDatagram(d.endpoint, d.channel->Output());
  }
  // One recount at the end covers the sessionless entries erased above without a recount.
  CountDtls();
}

}  // namespace hartip
