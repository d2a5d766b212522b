// The server's protocol half: one whole message from a peer, sessions and
// their limits, token-passing PDUs to the device, client subscriptions
// (commands 532 and 533), and publishing the burst reply to subscribers.
#include <fmt/format.h>

#include "hartip/server_impl.h"

namespace hartip {
namespace {

// The expanded command numbers of the client subscription commands, reached
// through command 31.
constexpr std::uint8_t kExpandedCommand = 31;
constexpr std::uint16_t kReadSubscription = 532;
constexpr std::uint16_t kWriteSubscription = 533;
// Response codes of the subscription commands.
constexpr std::uint8_t kRcTooFewDataBytes = 5;
constexpr std::uint8_t kRcUnknownUniqueId = 65;

// A frame's bytes without the preambles a serial device puts in front.
Bytes WithoutPreambles(const Bytes& frame) {
  // Skips every leading 0xFF byte and keeps the rest, so FF FF 82 … becomes 82 …; a frame made
  // only of 0xFF bytes becomes empty.
  std::size_t i = 0;
  while (i < frame.size() && frame[i] == 0xFF) ++i;
  return Bytes(frame.begin() + static_cast<std::ptrdiff_t>(i), frame.end());
}

// Reads header bytes 4 and 5 as one big-endian number, so 0x01 then 0x02 gives 258; the caller
// must have checked there are at least six bytes, as Refuse does with kHeaderSize.
std::uint16_t Sequence(std::span<const std::uint8_t> header) {
  return static_cast<std::uint16_t>((header[4] << 8) | header[5]);
}

}  // namespace

// Keeps session_count_ equal to the map's size; Sessions() reads that atomic rather than the map.
void Server::Impl::EraseSession(std::map<std::string, Session>::iterator it) {
  sessions_.erase(it);
  session_count_ = static_cast<int>(sessions_.size());
}

void Server::Impl::Handle(std::span<const std::uint8_t> bytes, const Peer& peer) {
  // The session is found by the peer's key, and its last time is refreshed before decoding, so
  // even bytes that fail to decode count as activity for that session.
  auto it = sessions_.find(peer.key);
  Session* session = it == sessions_.end() ? nullptr : &it->second;
  if (session) session->last = options_.now();

  Message m;
  bool newer_version = false;
  try {
    m = Decode(bytes);
  } catch (const HartIpError& e) {
    // A newer client's session initiate is answered in version 1, so that it
    // can fall back (with status "version not supported" as a warning).
    if (e.error() != Error::kWrongVersion || bytes[0] <= kVersion ||
        bytes[1] != static_cast<std::uint8_t>(MessageType::kRequest) ||
        bytes[2] != static_cast<std::uint8_t>(MessageId::kSessionInitiate)) {
      return Refuse(bytes, e, peer);
    }
    // The copy carries our version byte so Decode accepts it; newer_version then makes Initiate
    // answer with version-not-supported instead of success.
    Bytes as_ours(bytes.begin(), bytes.end());
    as_ours[0] = kVersion;
    try {
      m = Decode(as_ours);
    } catch (const HartIpError& again) {
      return Refuse(bytes, again, peer);
    }
    newer_version = true;
    Log(fmt::format("{}: session initiate in version {}, answered in version {}", peer.who,
                    bytes[0], kVersion));
  }
  const std::uint16_t seq = m.header.sequence;
  const MessageId id = m.header.id;
  // Responses, NAKs and other non-requests get no reply at all.
  if (m.header.type != MessageType::kRequest) {
    Log(fmt::format("{}: a {} where a request was expected, dropped", peer.who,
                    MessageTypeName(m.header.type)));
    return;
  }
  // The error message carries the session-closed code as its body, with success in the status
  // field.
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
      // The session is erased first, then the response is queued, then close is called; per the
      // Session comment, close ends the transport only after pending writes, so the client still
      // gets the response.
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
    // These ids are decoded but not served here: they fall through to the not-implemented NAK
    // below.
    case MessageId::kDirectPdu:
    case MessageId::kReadAuditLog:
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
  // Without a full header there is no id or sequence to answer to, so nothing is sent.
  if (bytes.size() < kHeaderSize) return;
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
      // A declared count below the header size counts as too few data bytes; any other mismatch
      // counts as too long.
      code = ByteCount(bytes) < kHeaderSize ? status::kTooFewDataBytes : status::kMessageTooLong;
      break;
    default:
      return;  // an unknown message type: dropped
  }
  peer.send(Encode(MessageType::kNak, static_cast<MessageId>(bytes[2]), Sequence(bytes), code));
}

void Server::Impl::Initiate(const Message& m, bool newer_version, const Peer& peer,
                            Session* session) {
  auto reply = [&](std::uint8_t code, std::span<const std::uint8_t> body = {}) {
    peer.send(Encode(MessageType::kResponse, m.header.id, m.header.sequence, code, body));
  };
  // The session-initiate body needs at least five bytes before DecodeSessionInitiate is called.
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
  // Neither transport may take the last free session while the other holds
  // none, so that spoofed datagrams cannot lock out TCP clients (or the
  // reverse).
  int same = 0;
  // Example with max_sessions 3, TCP and UDP both on, and two UDP sessions open: free is 1 and
  // same equals the size, so another UDP initiate is refused, while a TCP initiate has same 0 and
  // opens.
  for (const auto& [key, s] : sessions_) same += s.transport == peer.transport ? 1 : 0;
  const bool both = options_.tcp && options_.udp && options_.max_sessions > 1;
  const int free = options_.max_sessions - static_cast<int>(sessions_.size());
  const bool reserved = both && free == 1 && same == static_cast<int>(sessions_.size());
  if (free <= 0 || reserved) {
    // The address is peer.who up to its last colon, so refusals are logged once per address rather
    // than once per port.
    const std::string source = peer.who.substr(0, peer.who.rfind(':'));  // the address
    LogOnce("sessions", source,
            fmt::format("{}: session refused, all {} in use{} (logged once per source)", peer.who,
                        options_.max_sessions,
                        reserved ? " (the last one is kept for the other transport)" : ""));
    return reply(status::kAllSessionsInUse, EncodeSessionInitiate(request));
  }
  // A newer-version initiate keeps version-not-supported even when the timer is changed, because
  // that status takes precedence over set-to-nearest.
  std::uint8_t code = newer_version ? status::kVersionNotSupported : status::kSuccess;
  std::uint32_t granted = request.inactivity_ms;
  const auto longest = static_cast<std::uint32_t>(options_.max_inactivity.count());
  // With max_inactivity 30000 ms, a request of 0 is granted 1000 and one of 60000 is granted
  // 30000; with a maximum of 500, a request of 0 gets 500.
  if (granted == 0 || granted > longest) {
    granted = granted == 0 ? std::min<std::uint32_t>(1000, longest) : longest;
    if (!newer_version) code = status::kSetToNearest;
  }
  Session s;
  s.who = peer.who;
  s.transport = peer.transport;
  s.send = peer.send;
  s.close = peer.close;
  s.inactivity = std::chrono::milliseconds(granted);
  s.last = options_.now();
  sessions_.emplace(peer.key, std::move(s));
  session_count_ = static_cast<int>(sessions_.size());
  // Forgetting the logged refusals means the next time the table is full, each source is logged
  // once again.
  refused_.erase("sessions");
  Log(fmt::format("{}: session opened ({} ms inactivity timer)", peer.who, granted));
  request.inactivity_ms = granted;
  reply(code, EncodeSessionInitiate(request));
}

void Server::Impl::TokenPassing(const Message& m, const Peer& peer, Session& session) {
  const std::uint16_t seq = m.header.sequence;
  hart::Frame request;
  try {
    request = hart::Decode(m.body);
  } catch (const hart::FrameError& e) {
    Log(fmt::format("{}: {}: {}", peer.who, ErrorText(Error::kBadPdu), e.what()));
    // Only a cut-short frame or one without a delimiter gets a too-few-bytes NAK; any other frame
    // error gets no reply.
    if (e.error() == hart::Error::kTruncated || e.error() == hart::Error::kNoDelimiter) {
      peer.send(Encode(MessageType::kNak, m.header.id, seq, status::kTooFewDataBytes));
    }
    return;  // a damaged frame gets no answer, as on the loop
  }
  std::optional<Bytes> answer;
  // Commands 532 and 533 are answered by the server without the device; anything else goes to the
  // device as raw bytes, under the device lock, after its clock is moved on.
  if (auto subscription = Subscribe(request, session)) {
    answer = std::move(subscription);
  } else {
    std::lock_guard lock(device_mutex_);
    AdvanceClock();
    answer = device_.Transact(m.body);
  }
  // When the device gives no answer, the client gets no reply.
  if (!answer) return;  // the device did not answer
  peer.send(Encode(MessageType::kResponse, m.header.id, seq, status::kSuccess,
                   WithoutPreambles(*answer)));
}

// Commands 532 (read) and 533 (write) of the session's subscription, which
// the server answers itself: the target unique id (all zero: every device)
// and the subscription flags. Nothing for any other request.
std::optional<Bytes> Server::Impl::Subscribe(const hart::Frame& request, Session& session) {
  if (request.reply || request.command != kExpandedCommand || request.data.size() < 2) {
    return std::nullopt;
  }
  // The first two data bytes form the expanded command number, big-endian.
  const auto expanded = static_cast<std::uint16_t>((request.data[0] << 8) | request.data[1]);
  if (expanded != kReadSubscription && expanded != kWriteSubscription) return std::nullopt;
  hart::Frame reply;
  reply.reply = true;
  reply.address = request.address;
  reply.command = request.command;
  reply.data.assign(request.data.begin(), request.data.begin() + 2);
  // A read needs the two-byte number and the five-byte unique id, which is 7 bytes; a write also
  // needs two flag bytes, which makes 9.
  const std::size_t needs = expanded == kWriteSubscription ? 9 : 7;
  if (request.data.size() < needs) {
    reply.response_code = kRcTooFewDataBytes;
    return hart::Encode(reply, 0);
  }
  const std::span<const std::uint8_t, 5> target(request.data.data() + 2, 5);
  // An all-zero target matches without taking the device lock.
  bool ours = std::all_of(target.begin(), target.end(), [](std::uint8_t b) { return b == 0; });
  if (!ours) {
    std::lock_guard lock(device_mutex_);
    ours = device_.HasUniqueId(target);
  }
  if (!ours) {
    reply.response_code = kRcUnknownUniqueId;
    return hart::Encode(reply, 0);
  }
  if (expanded == kWriteSubscription) {
    session.subscription = static_cast<std::uint16_t>((request.data[7] << 8) | request.data[8]);
    Log(fmt::format("{}: subscription flags {:04x}", session.who, session.subscription));
  }
  reply.data.insert(reply.data.end(), target.begin(), target.end());
  // The reply holds the number, the five-byte id and the session's current flags, 9 bytes in all;
  // a read returns the flags without changing them.
  hart::PutUnsigned(reply.data, session.subscription, 2);
  return hart::Encode(reply, 0);
}

// Must run under the device lock; with calls 0.25 s apart, the device advances by 0.25 s.
void Server::Impl::AdvanceClock() {
  const auto now = Clock::now();
  if (options_.advance_clock) {
    device_.Advance(std::chrono::duration<double>(now - last_advance_).count());
  }
  // Updated even when advance_clock is off, so that the next advance counts only from this call.
  last_advance_ = now;
}

void Server::Impl::SchedulePublish() {
  // Each wait is rearmed after the handler runs, so the time Publish takes is added to every
  // interval.
  publish_->expires_after(options_.publish_period);
  publish_->async_wait([this](const asio::error_code& ec) {
    // A cancelled timer or a stopping server ends the chain, because nothing is rearmed.
    if (ec || stopping_) return;
    Publish();
    SchedulePublish();
  });
}

void Server::Impl::Publish() {
  const auto subscribed = [this](const Session& s) {
    return options_.publish_to_all || (s.subscription & kSubscribeProcessData) != 0;
  };
  // With no subscriber, the device is not asked for a frame and its clock is not moved on.
  if (std::none_of(sessions_.begin(), sessions_.end(),
                   [&](const auto& entry) { return subscribed(entry.second); })) {
    return;
  }
  std::optional<Bytes> frame;
  {
    std::lock_guard lock(device_mutex_);
    AdvanceClock();
    frame = device_.BurstFrame();
  }
  if (!frame) return;
  // Sending may close a connection (and end its session): send after the walk.
  std::vector<std::pair<std::function<void(const Bytes&)>, Bytes>> out;
  for (auto& [key, session] : sessions_) {
    if (!subscribed(session)) continue;
    // Each session keeps its own publish sequence, which wraps from 65535 to 0 as a uint16.
    out.emplace_back(session.send, Encode(MessageType::kPublish, MessageId::kTokenPassingPdu,
                                          session.publish_sequence++, status::kSuccess, *frame));
  }
  // Each send is a copy of the session's function, so it can still be called even if an earlier
  // send ended its session.
  for (const auto& [send, bytes] : out) send(bytes);
}

}  // namespace hartip
