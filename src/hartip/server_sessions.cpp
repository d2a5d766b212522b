// The server's sessions: one whole message from a peer, sessions and their
// limits, and token-passing PDUs to the device (or to the subscription
// commands, server_publishing.cpp).
#include <fmt/format.h>

#include "hartip/server_impl.h"

namespace hartip {
namespace {

std::int64_t Seconds(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

}  // namespace

void Server::Impl::EraseSession(std::map<std::string, Session>::iterator it, std::uint16_t why) {
  if (AuditRecord* record = Audit(it->second.audit)) {
    record->disconnected = Seconds(options_.wall_now());
    record->status |= why;
  }
  sessions_.erase(it);
  session_count_ = static_cast<int>(sessions_.size());
}

std::uint64_t Server::Impl::AuditOpen(const Peer& peer, std::uint16_t status) {
  AuditRecord record;
  asio::error_code ec;
  const auto address = asio::ip::make_address(peer.source, ec);
  if (!ec && address.is_v4()) {
    record.ipv4 = address.to_v4().to_bytes();
  } else if (!ec) {
    record.ipv6 = address.to_v6().to_bytes();
  }
  record.client_port = peer.port;
  record.server_port = port_;
  record.connected = Seconds(options_.wall_now());
  // Sessions of version 1 have no security; those of version 2 run in TLS.
  record.status =
      static_cast<std::uint16_t>(status | (peer.version == kSecureVersion ? 0 : audit::kInsecure));
  if ((status & audit::kBadInitiate) != 0) record.disconnected = record.connected;
  const std::uint64_t serial = ++audit_total_;
  if (audit_.size() < kAuditRecords) {
    audit_.push_back(record);
    audit_serials_.push_back(serial);
  } else {
    const std::size_t slot = static_cast<std::size_t>((serial - 1) % kAuditRecords);
    audit_[slot] = record;
    audit_serials_[slot] = serial;
  }
  return serial;
}

AuditRecord* Server::Impl::Audit(std::uint64_t serial) {
  if (serial == 0) return nullptr;
  const std::size_t slot = static_cast<std::size_t>((serial - 1) % kAuditRecords);
  if (slot >= audit_.size() || audit_serials_[slot] != serial) return nullptr;
  return &audit_[slot];
}

void Server::Impl::Handle(std::span<const std::uint8_t> bytes, const Peer& peer) {
  auto it = sessions_.find(peer.key);
  Session* session = it == sessions_.end() ? nullptr : &it->second;
  if (session) session->last = options_.now();

  Message m;
  bool newer_version = false;
  try {
    m = Decode(bytes, peer.version);
  } catch (const HartIpError& e) {
    // A newer client's session initiate is answered in version 1, so that it
    // can fall back (with status "version not supported" as a warning).
    const RawHeader raw = PeekHeader(bytes);
    if (e.error() != Error::kWrongVersion || raw.version <= kVersion ||
        raw.type != static_cast<std::uint8_t>(MessageType::kRequest) ||
        raw.id != static_cast<std::uint8_t>(MessageId::kSessionInitiate)) {
      return Refuse(bytes, e, peer);
    }
    Bytes as_ours(bytes.begin(), bytes.end());
    as_ours[0] = kVersion;
    try {
      m = Decode(as_ours);
    } catch (const HartIpError& again) {
      return Refuse(bytes, again, peer);
    }
    newer_version = true;
    Log(fmt::format("{}: session initiate in version {}, answered in version {}", peer.who,
                    PeekHeader(bytes).version, kVersion));
  }
  const std::uint16_t seq = m.header.sequence;
  const MessageId id = m.header.id;
  if (m.header.type != MessageType::kRequest) {
    Log(fmt::format("{}: a {} where a request was expected, dropped", peer.who,
                    MessageTypeName(m.header.type)));
    return;
  }
  auto no_session = [&] {
    Log(fmt::format("{}: {} without a session", peer.who, MessageIdName(id)));
    const Bytes code{static_cast<std::uint8_t>(ErrorCode::kSessionClosed)};
    peer.send(Encode(MessageType::kError, id, seq, status::kSuccess, code));
  };
  switch (id) {
    case MessageId::kSessionInitiate:
      return Initiate(m, newer_version, peer, session);
    case MessageId::kSessionClose:
      if (!session) return no_session();
      Log(fmt::format("{}: session closed by the client", peer.who));
      EraseSession(it);
      peer.send(Encode(MessageType::kResponse, id, seq, status::kSuccess));
      peer.close();
      return;
    case MessageId::kKeepAlive:
      if (!session) return no_session();
      return peer.send(Encode(MessageType::kResponse, id, seq, status::kSuccess));
    case MessageId::kTokenPassingPdu:
      if (!session) return no_session();
      return TokenPassing(m, peer, *session);
    case MessageId::kDirectPdu:
      if (!session) return no_session();
      return DirectPdu(m, peer, *session);
    case MessageId::kReadAuditLog:
      if (!session) return no_session();
      return ReadAudit(m, peer, *session);
    case MessageId::kDiscovery:
      break;
  }
  Log(fmt::format("{}: {} (message id {}) is not served", peer.who, MessageIdName(id),
                  static_cast<int>(id)));
  peer.send(Encode(MessageType::kNak, id, seq, status::kNotImplemented));
}

// A message that does not decode: a NAK naming why, or nothing when there is
// no header to answer to or the type is unknown.
void Server::Impl::Refuse(std::span<const std::uint8_t> bytes, const HartIpError& e,
                          const Peer& peer) {
  Log(fmt::format("{}: {}", peer.who, e.what()));
  if (bytes.size() < kHeaderSize) return;
  const RawHeader raw = PeekHeader(bytes);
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
      code = raw.byte_count < kHeaderSize ? status::kTooFewDataBytes : status::kMessageTooLong;
      break;
    default:
      return;  // an unknown message type: dropped
  }
  peer.send(Encode(MessageType::kNak, static_cast<MessageId>(raw.id), raw.sequence, code));
}

void Server::Impl::Initiate(const Message& m, bool newer_version, const Peer& peer,
                            Session* session) {
  auto reply = [&](std::uint8_t code, std::span<const std::uint8_t> body = {}) {
    // Every attempt is a record of the audit log; a refused one is a bad
    // initiate (a second initiate inside a session is no new attempt).
    if (code != status::kSuccess && code != status::kSetToNearest &&
        code != status::kVersionNotSupported && code != status::kSessionExists) {
      AuditOpen(peer, audit::kBadInitiate);
    }
    peer.send(Encode(MessageType::kResponse, m.header.id, m.header.sequence, code, body));
  };
  if (m.body.size() < 5) {
    Log(fmt::format("{}: session initiate with {} body bytes", peer.who, m.body.size()));
    return reply(status::kTooFewDataBytes);
  }
  SessionInitiate request = DecodeSessionInitiate(m.body);
  if (request.master_type > 1) {
    Log(fmt::format("{}: session initiate for master type {}", peer.who, request.master_type));
    return reply(status::kInvalidSelection, EncodeSessionInitiate(request));
  }
  if (session) {
    Log(fmt::format("{}: session initiate while its session is open", peer.who));
    return reply(status::kSessionExists, EncodeSessionInitiate(request));
  }
  if (auto why = RefuseSession(peer)) {
    LogOnce("sessions", peer.source,
            fmt::format("{}: session refused, {} (logged once per source)", peer.who, *why));
    return reply(status::kAllSessionsInUse, EncodeSessionInitiate(request));
  }
  std::uint8_t code = newer_version ? status::kVersionNotSupported : status::kSuccess;
  std::uint32_t granted = request.inactivity_ms;
  const auto longest = static_cast<std::uint32_t>(options_.max_inactivity.count());
  if (granted == 0 || granted > longest) {
    granted = granted == 0 ? std::min<std::uint32_t>(1000, longest) : longest;
    if (!newer_version) code = status::kSetToNearest;
  }
  Session s;
  s.who = peer.who;
  s.source = peer.source;
  s.transport = peer.transport;
  s.send = peer.send;
  s.close = peer.close;
  s.inactivity = std::chrono::milliseconds(granted);
  s.last = options_.now();
  s.audit = AuditOpen(peer, 0);
  sessions_.emplace(peer.key, std::move(s));
  session_count_ = static_cast<int>(sessions_.size());
  refused_.erase("sessions");
  Log(fmt::format("{}: session opened ({} ms inactivity timer)", peer.who, granted));
  request.inactivity_ms = granted;
  reply(code, EncodeSessionInitiate(request));
  if (peer.start_tls) peer.start_tls();
}

std::optional<std::string> Server::Impl::RefuseSession(const Peer& peer) {
  int same_transport = 0;
  int same_source = 0;
  for (const auto& [key, s] : sessions_) {
    same_transport += s.transport == peer.transport ? 1 : 0;
    same_source += s.source == peer.source ? 1 : 0;
  }
  const int per_source = std::min(options_.max_sessions_per_source, options_.max_sessions);
  if (same_source >= per_source) {
    return fmt::format("{} holds {}, as many as one source may", peer.source, same_source);
  }
  // Neither transport may take the last free session while the other holds
  // none, so that spoofed datagrams cannot lock out TCP clients (or the
  // reverse).
  const int held = static_cast<int>(sessions_.size());
  const bool both = options_.tcp && options_.udp && options_.max_sessions > 1;
  const int free = options_.max_sessions - held;
  const bool reserved = both && free == 1 && same_transport == held;
  if (free > 0 && !reserved) return std::nullopt;
  // A source without a session takes the place of the one idle longest, so
  // that sessions left open and silent do not keep newcomers out until their
  // timers run out.
  if (same_source == 0 && !sessions_.empty()) {
    auto idlest = sessions_.begin();
    for (auto it = sessions_.begin(); it != sessions_.end(); ++it) {
      if (it->second.last < idlest->second.last) idlest = it;
    }
    const auto idle = options_.now() - idlest->second.last;
    if (idle >= options_.reclaim_idle) {
      Log(fmt::format("{}: session closed after {} ms without a message, to make room for {}",
                      idlest->second.who,
                      std::chrono::duration_cast<std::chrono::milliseconds>(idle).count(),
                      peer.who));
      auto close = idlest->second.close;
      EraseSession(idlest, audit::kAborted);
      close();
      return std::nullopt;
    }
  }
  return fmt::format("all {} in use{}", options_.max_sessions,
                     reserved ? " (the last one is kept for the other transport)" : "");
}

void Server::Impl::TokenPassing(const Message& m, const Peer& peer, Session& session) {
  const std::uint16_t seq = m.header.sequence;
  hart::Frame request;
  try {
    request = hart::Decode(m.body);
  } catch (const hart::FrameError& e) {
    Log(fmt::format("{}: {}", peer.who, HartIpError(e).what()));
    if (e.error() == hart::Error::kTruncated || e.error() == hart::Error::kNoDelimiter) {
      peer.send(Encode(MessageType::kNak, m.header.id, seq, status::kTooFewDataBytes));
    }
    return;  // a damaged frame gets no answer, as on the loop
  }
  std::optional<Bytes> answer;
  if (auto own = OwnCommandFrame(request, peer)) {
    answer = std::move(own);
  } else if (auto subscription = Subscribe(request, session)) {
    answer = std::move(subscription);
  } else {
    std::lock_guard lock(device_mutex_);
    AdvanceClock();
    answer = device_.Transact(m.body);
  }
  AuditRecord* record = Audit(session.audit);
  if (record) ++record->requests;
  if (!answer) return;  // the device did not answer
  if (record) ++record->responses;
  peer.send(Encode(MessageType::kResponse, m.header.id, seq, status::kSuccess,
                   hart::WithoutPreambles(*answer)));
}

// Several commands to the device itself, in order, each as a frame to polling
// address 0 (through command 31 above 255); one reply with every result. A
// body that is no direct PDU is refused with a NAK, the session kept.
void Server::Impl::DirectPdu(const Message& m, const Peer& peer, Session& session) {
  const std::uint16_t seq = m.header.sequence;
  std::vector<DirectCommand> commands;
  try {
    commands = DecodeDirectRequest(m.body);
  } catch (const HartIpError& e) {
    Log(fmt::format("{}: {}", peer.who, e.what()));
    return peer.send(Encode(MessageType::kNak, m.header.id, seq, status::kTooFewDataBytes));
  }
  DirectReply reply;
  {
    std::lock_guard lock(device_mutex_);
    AdvanceClock();
    for (const auto& c : commands) {
      if (auto own = OwnCommand(c.command, c.data, peer)) {
        reply.results.push_back(std::move(*own));
        continue;
      }
      hart::Frame request;
      request.address = hart::Address::Short(0);
      request.command = c.command > 255 ? 31 : static_cast<std::uint8_t>(c.command);
      if (c.command > 255) hart::PutUnsigned(request.data, c.command, 2);
      for (const std::uint8_t b : c.data) request.data.push_back(b);
      DirectResult result;
      result.command = c.command;
      std::optional<Bytes> answer;
      try {
        answer = device_.Transact(hart::Encode(request, 0));
      } catch (const hart::FrameError&) {
        answer.reset();  // more data than a frame carries
      }
      if (!answer) {
        result.response_code = 0x80 | 0x02;  // no answer: a communication error
      } else {
        try {
          const hart::Frame frame = hart::Decode(*answer);
          result.response_code = frame.response_code;
          // Command 31's reply starts with the expanded number again.
          const std::size_t skip = c.command > 255 ? std::min<std::size_t>(2, frame.data.size()) : 0;
          result.data.assign(frame.data.begin() + static_cast<std::ptrdiff_t>(skip), frame.data.end());
          reply.device_status = frame.device_status;
        } catch (const hart::FrameError&) {
          result.response_code = 0x80 | 0x02;
        }
      }
      reply.results.push_back(std::move(result));
    }
  }
  if (AuditRecord* record = Audit(session.audit)) {
    ++record->requests;
    ++record->responses;
  }
  // A reply longer than a message may be (the requests are short, their
  // replies need not be) is not sent: "message too long", the session kept.
  Bytes body = EncodeDirectReply(reply);
  if (kHeaderSize + body.size() > kMaxMessageSize) {
    Log(fmt::format("{}: the reply to a direct PDU of {} commands would be {} bytes, more than {}",
                    peer.who, commands.size(), kHeaderSize + body.size(), kMaxMessageSize));
    return peer.send(Encode(MessageType::kResponse, m.header.id, seq, status::kMessageTooLong));
  }
  peer.send(Encode(MessageType::kResponse, m.header.id, seq, status::kSuccess, body));
}

// The audit log from `start`, at most as many records as one reply holds
// (17); a start beyond the records gives the last one, with "set to nearest".
void Server::Impl::ReadAudit(const Message& m, const Peer& peer, Session& session) {
  (void)session;
  const std::uint16_t seq = m.header.sequence;
  AuditRequest request;
  try {
    request = DecodeAuditRequest(m.body);
  } catch (const HartIpError& e) {
    Log(fmt::format("{}: {}", peer.who, e.what()));
    return peer.send(Encode(MessageType::kNak, m.header.id, seq, status::kTooFewDataBytes));
  }
  constexpr std::size_t kPerReply = 17;
  const std::size_t held = audit_.size();
  std::uint8_t code = status::kSuccess;
  std::size_t start = request.start;
  std::size_t count = request.count;
  if (held > 0 && start >= held) {
    start = held - 1;
    count = 1;
    code = status::kSetToNearest;
  }
  if (count > kPerReply) {
    count = kPerReply;
    code = status::kSetToNearest;
  }
  if (start + count > held) {
    count = held > start ? held - start : 0;
    code = status::kSetToNearest;
  }
  AuditLog log;
  log.start = static_cast<std::uint8_t>(start);
  log.power_up = power_up_;
  log.last_security_change = security_changed_;
  for (std::size_t i = start; i < start + count; ++i) log.records.push_back(audit_[i]);
  peer.send(Encode(MessageType::kResponse, m.header.id, seq, code, EncodeAuditLog(log)));
}

void Server::Impl::AdvanceClock() {
  const auto now = options_.now();
  if (options_.advance_clock) {
    device_.Advance(std::chrono::duration<double>(now - last_advance_).count());
  }
  last_advance_ = now;
}

}  // namespace hartip
