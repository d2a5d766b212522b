/*
 * Keeps one HART-IP connection to one server and passes token-passing PDUs through it, several at
 * a time. Submit queues a request and starts Connect when idle. The connect callback sends a
 * session initiate, and OnMessage opens the session on the matching answer, through TLS first when
 * a key is set. Pump then moves queued requests into pending_, bounded both per session and by the
 * InFlightBudget shared with other sessions. Each pending request is keyed by its sequence number
 * and has its own timer. Finish completes a request, from a reply or a timeout. FailAll tears
 * everything down and bumps generation_, so every callback from the old connection returns early.
 * A keep-alive timer and a silence watchdog run beside the reads.
 */
#include "fleet/session.h"

#include "hartip/client.h"

#include <fmt/format.h>

#include <algorithm>

#include "hartip/message.h"

namespace fleet {

using hartip::MessageId;
using hartip::MessageType;

// A bound below 1 is raised to 1 so Pump can always send something. The budget is held by
// reference and must outlive the session.
AsyncSession::AsyncSession(asio::io_context& io, std::string host, std::uint16_t port,
                           int max_in_flight, InFlightBudget& budget,
                           std::chrono::milliseconds inactivity, std::chrono::milliseconds silence)
    : io_(io),
      host_(std::move(host)),
      port_(port),
      name_(fmt::format("{}:{}", host_, port_)),
      max_in_flight_(max_in_flight < 1 ? 1 : max_in_flight),
      budget_(budget),
      inactivity_(inactivity),
      socket_(io),
      keep_alive_(io),
      silence_(silence),
      watchdog_(io) {}

AsyncSession::~AsyncSession() {
  asio::error_code ignored;
  socket_.close(ignored);
  // Pending requests still hold budget slots that Finish will never return; their callbacks are
  // not run.
  budget_.used -= static_cast<int>(pending_.size());
}

// When idle, Connect may fail at once on resolution, so done can run inside this call. While
// connecting, Pump returns without sending, and the queue waits for the session to become ready.
void AsyncSession::Submit(hart::Bytes pdu, std::chrono::milliseconds timeout, Done done) {
  queue_.push_back(Request{std::move(pdu), timeout, std::move(done)});
  if (state_ == State::kIdle) {
    Connect();
  } else {
    Pump();
  }
}

void AsyncSession::Pump() {
  if (state_ != State::kReady) return;
  // Stops at the first of three bounds: empty queue, this session's bound, the shared budget.
  // Example: with a bound of 8 and 8 pending, nothing leaves even if the budget has room.
  while (!queue_.empty() && static_cast<int>(pending_.size()) < max_in_flight_ &&
         budget_.used < budget_.limit) {
    Request request = std::move(queue_.front());
    queue_.pop_front();
    // The sequence is 16 bits and wraps after 65535; the initiate and keep-alives share the
    // counter.
    const std::uint16_t seq = ++sequence_;
    Pending pending;
    pending.done = std::move(request.done);
    pending.timer = std::make_unique<asio::steady_timer>(io_, request.timeout);
    // A cancelled timer reports an error and is skipped; when the reply already finished this
    // sequence, Finish finds nothing and does nothing.
    pending.timer->async_wait([this, self = weak_from_this(), seq](const asio::error_code& ec) {
      if (ec || self.expired()) return;
      Finish(seq, std::nullopt, "no reply in time");
    });
    // Reset only when nothing was awaited before, so the watchdog counts silence from when the
    // server first owed an answer, not from some older reply.
    if (!Awaiting()) quiet_since_ = std::chrono::steady_clock::now();
    pending_.emplace(seq, std::move(pending));
    ++budget_.used;
    ArmWatchdog();
    Send(hartip::Encode(MessageType::kRequest, MessageId::kTokenPassingPdu, seq, 0, request.pdu));
  }
}

// Resolution is synchronous and blocks the io thread. The new generation makes callbacks of any
// earlier attempt return early.
void AsyncSession::Connect() {
  state_ = State::kConnecting;
  const std::uint64_t generation = ++generation_;
  asio::error_code ec;
  asio::ip::tcp::resolver resolver(io_);
  const auto endpoints = resolver.resolve(host_, std::to_string(port_), ec);
  if (ec) {
    FailAll(fmt::format("cannot resolve {}: {}", host_, ec.message()));
    return;
  }
  asio::async_connect(
      socket_, endpoints,
      [this, self = weak_from_this(), generation](const asio::error_code& error,
                                                  const asio::ip::tcp::endpoint&) {
        if (self.expired() || generation != generation_) return;
        if (error) {
          FailAll(fmt::format("cannot connect to {}: {}", name_, error.message()));
          return;
        }
        asio::error_code ignored;
        socket_.set_option(asio::ip::tcp::no_delay(true), ignored);
        hartip::SessionInitiate initiate;
        initiate.master_type = 1;
        initiate.inactivity_ms = static_cast<std::uint32_t>(inactivity_.count());
        // Remembered so OnMessage opens the session only on the answer to this initiate.
        initiate_sequence_ = ++sequence_;
        initiating_ = true;
        quiet_since_ = std::chrono::steady_clock::now();
        ArmWatchdog();
        Send(hartip::Encode(MessageType::kRequest, MessageId::kSessionInitiate, initiate_sequence_,
                            0, hartip::EncodeSessionInitiate(initiate)));
        // Reading starts right after the initiate is queued, so its answer is caught.
        ReadHeader();
      });
}

// Ends the connection: every pending and queued request fails with `error`;
// the next Submit connects again.
void AsyncSession::FailAll(const std::string& error) {
  // Bumping generation first turns every outstanding read, write and timer callback of the old
  // socket into a no-op; the closed socket is replaced so the next Connect has a fresh one.
  ++generation_;
  asio::error_code ignored;
  socket_.close(ignored);
  socket_ = asio::ip::tcp::socket(io_);
  keep_alive_.cancel();
  watchdog_.cancel();
  watching_ = false;
  initiating_ = false;
  state_ = State::kIdle;
  writes_.clear();
  tls_.reset();
  plain_.clear();
  std::vector<Done> failed;
  for (auto& [seq, pending] : pending_) {
    failed.push_back(std::move(pending.done));
    // Each pending request gives back its shared budget slot here; queued ones never took one.
    --budget_.used;
  }
  pending_.clear();
  for (auto& request : queue_) failed.push_back(std::move(request.done));
  queue_.clear();
  // Callbacks run only after every container is cleared and state_ is idle, so a callback that
  // submits again starts a new connection.
  for (auto& done : failed) done(std::nullopt, error);
}

void AsyncSession::Send(hart::Bytes bytes) {
  // Taken before writing, so the keep-alive timer measures from this send even when the write is
  // still queued.
  last_sent_ = std::chrono::steady_clock::now();
  try {
    Write(Wire(std::move(bytes)));
  } catch (const hartip::TlsError& e) {
    FailAll(fmt::format("{}: {}", name_, e.what()));
  }
}

hart::Bytes AsyncSession::Wire(hart::Bytes message) {
  // With a key, the version byte is replaced before encryption. Until tls_ exists, the bytes go
  // out in the clear; the initiate is sent this way with the secure version byte.
  if (psk_ && !message.empty()) message[0] = hartip::kSecureVersion;
  if (!tls_) return message;
  tls_->Send(message);
  return tls_->Output();
}

void AsyncSession::Write(hart::Bytes bytes) {
  // An empty result means TLS produced no output yet; nothing is queued.
  if (bytes.empty()) return;
  writes_.push_back(std::move(bytes));
  // Only one async_write runs at a time. A write is started only when the queue goes from empty to
  // one, and later ones follow from the completion handler.
  if (writes_.size() == 1) WriteNext();
}

void AsyncSession::WriteNext() {
  const std::uint64_t generation = generation_;
  asio::async_write(
      socket_, asio::buffer(writes_.front()),
      [this, self = weak_from_this(), generation](const asio::error_code& ec, std::size_t) {
        if (self.expired() || generation != generation_) return;
        if (ec) {
          FailAll(fmt::format("connection to {} lost: {}", name_, ec.message()));
          return;
        }
        // The front buffer is popped only after its write completes, so the bytes stay alive while
        // asio writes them.
        writes_.pop_front();
        if (!writes_.empty()) WriteNext();
      });
}

// Reads exactly `size` bytes into `buffer`, then runs `then` unless the
// connection went (or was replaced) meanwhile.
void AsyncSession::Read(hart::Bytes& buffer, std::size_t size, std::function<void()> then) {
  const std::uint64_t generation = generation_;
  // The buffer is sized first; async_read completes only after exactly size bytes or an error.
  buffer.assign(size, 0);
  asio::async_read(socket_, asio::buffer(buffer),
                   [this, self = weak_from_this(), generation, then = std::move(then)](
                       const asio::error_code& ec, std::size_t) {
                     if (self.expired() || generation != generation_) return;
                     if (ec) {
                       FailAll(fmt::format("connection to {} lost: {}", name_, ec.message()));
                       return;
                     }
                     then();
                   });
}

void AsyncSession::ReadHeader() {
  Read(header_, hartip::kHeaderSize, [this] {
    const std::size_t size = hartip::PeekHeader(header_).byte_count;
    // The byte count includes the header, so anything below the header size or above the maximum
    // ends the connection rather than reading a bogus length.
    if (size < hartip::kHeaderSize || size > hartip::kMaxMessageSize) {
      FailAll(fmt::format("{} sent a message of {} bytes", name_, size));
      return;
    }
    Read(body_, size - hartip::kHeaderSize, [this] {
      const std::uint64_t generation = generation_;
      hart::Bytes whole = header_;
      whole.insert(whole.end(), body_.begin(), body_.end());
      OnMessage(whole);
      // OnMessage may have failed the connection, and the next Connect starts its own reader, so
      // this one stops here.
      if (generation != generation_) return;
      if (tls_) {
        ReadTls();  // the initiate was answered: TLS from here on
      } else {
        ReadHeader();
      }
    });
  });
}

void AsyncSession::OnMessage(const hart::Bytes& bytes) {
  // With a key, any other version in the answer to the initiate means the server takes no TLS
  // sessions.
  if (psk_ && state_ == State::kConnecting && !bytes.empty() &&
      bytes[0] != hartip::kSecureVersion) {
    FailAll(
        fmt::format("{} answered the version-2 session initiate in version {}: it takes no "
                    "TLS sessions",
                    name_, bytes[0]));
    return;
  }
  hartip::Message message;
  try {
    message = hartip::Decode(bytes, psk_ ? hartip::kSecureVersion : hartip::kVersion);
  } catch (const hartip::HartIpError& e) {
    FailAll(fmt::format("{}: {}", name_, e.what()));
    return;
  }
  const auto& h = message.header;
  // Whatever the server says, it is there.
  quiet_since_ = std::chrono::steady_clock::now();
  silent_ = false;
  // Only a response, an error message or a NAK answers a request (a publish
  // message or a request from the server answers nothing asked here).
  if (h.type != MessageType::kResponse && h.type != MessageType::kError &&
      h.type != MessageType::kNak) {
    return;
  }
  if (h.id == MessageId::kSessionInitiate) {
    // Only the answer to this connection's initiate opens the session.
    if (state_ != State::kConnecting || h.sequence != initiate_sequence_) return;
    if (hartip::FindStatus(h.status).severity == hartip::Severity::kError ||
        h.type != MessageType::kResponse) {
      FailAll(fmt::format("{} refused the session: {}", name_, hartip::StatusText(h.status)));
      return;
    }
    // Falls back to the requested timer when the answer carries none.
    std::chrono::milliseconds granted = inactivity_;
    try {
      granted =
          std::chrono::milliseconds(hartip::DecodeSessionInitiate(message.body).inactivity_ms);
    } catch (const hartip::HartIpError&) {
      // No timer in the answer: keep to the one asked for.
    }
    // The client's rule: none without a timer, else about a third of it.
    keep_alive_every_ = hartip::KeepAliveInterval(granted, std::chrono::milliseconds(0));
    if (psk_) {
      StartTls();  // ready once the handshake is done
    } else {
      Established();
    }
    return;
  }
  // Other ids, such as keep-alive answers, only refresh quiet_since_ above.
  if (h.id != MessageId::kTokenPassingPdu) return;
  // An error message ends the whole connection, while a NAK or an error status fails only the
  // request with that sequence.
  if (h.type == MessageType::kError) {
    FailAll(fmt::format("{}: error message: {}", name_,
                        hartip::ErrorCodeText(message.body.empty() ? 0 : message.body[0])));
    return;
  }
  if (h.type == MessageType::kNak ||
      hartip::FindStatus(h.status).severity == hartip::Severity::kError) {
    Finish(h.sequence, std::nullopt, fmt::format("{}: {}", name_, hartip::StatusText(h.status)));
    return;
  }
  try {
    // A PDU that does not decode fails only its own request; the connection stays up.
    Finish(h.sequence, hartip::DecodePdu(message), "");
  } catch (const hartip::HartIpError& e) {
    Finish(h.sequence, std::nullopt, e.what());
  }
}

void AsyncSession::Finish(std::uint16_t sequence, std::optional<hart::Frame> reply,
                          const std::string& error) {
  const auto it = pending_.find(sequence);
  if (it == pending_.end()) return;  // timed out before, or never ours
  // The entry is removed and its budget slot returned before done runs, so done sees the request
  // gone and the slot free.
  Done done = std::move(it->second.done);
  it->second.timer->cancel();
  pending_.erase(it);
  --budget_.used;
  done(std::move(reply), error);
  // Runs after done, so the freed slot is used, including for anything done just submitted.
  Pump();
}

// Wakes when nothing will have gone out for keep_alive_every_; sends a keep-
// alive then unless something went out meanwhile, and waits again.
void AsyncSession::ArmKeepAlive() {
  const std::uint64_t generation = generation_;
  // Example: with an interval of 20 s and a last send at t=5 s, it wakes at 25 s. If something
  // went out at 15 s, only 10 s have passed, no keep-alive is sent, and it re-arms for 35 s.
  keep_alive_.expires_at(last_sent_ + keep_alive_every_);
  keep_alive_.async_wait([this, self = weak_from_this(), generation](const asio::error_code& ec) {
    // Stale generations and sessions not yet ready send nothing and stop the loop.
    if (ec || self.expired() || generation != generation_ || state_ != State::kReady) return;
    if (std::chrono::steady_clock::now() - last_sent_ >= keep_alive_every_) {
      Send(hartip::Encode(MessageType::kRequest, MessageId::kKeepAlive, ++sequence_));
    }
    ArmKeepAlive();
  });
}

bool AsyncSession::Awaiting() const { return initiating_ || !pending_.empty(); }

// While something is awaited, checks a few times per silence bound whether
// the server has said anything; a server silent for the whole bound fails
// everything at once, so its devices are reported together instead of one
// timeout after another behind the in-flight bound.
void AsyncSession::ArmWatchdog() {
  // At most one watchdog wait runs at a time; a silence of 0 turns it off.
  if (watching_ || silence_.count() <= 0) return;
  watching_ = true;
  const std::uint64_t generation = generation_;
  // Example: a silence of 3000 ms checks every 750 ms, so a silent server fails between 3000 and
  // 3750 ms after it went quiet.
  watchdog_.expires_after(std::max(silence_ / 4, std::chrono::milliseconds(1)));
  watchdog_.async_wait([this, self = weak_from_this(), generation](const asio::error_code& ec) {
    if (ec || self.expired() || generation != generation_) return;
    watching_ = false;
    // With nothing awaited the watchdog stops; the next Pump or connect re-arms it.
    if (!Awaiting()) return;
    const auto quiet = std::chrono::steady_clock::now() - quiet_since_;
    if (quiet >= silence_) {
      // Set before FailAll runs the callbacks, so they already see the server as silent; the next
      // message from the server clears it.
      silent_ = true;
      FailAll(fmt::format("{} answered nothing for {} ms", name_,
                          std::chrono::duration_cast<std::chrono::milliseconds>(quiet).count()));
      return;
    }
    ArmWatchdog();
  });
}

void AsyncSession::Close() {
  // The session close is sent only on an open session, with a blocking write whose errors are
  // ignored; FailAll then fails everything with "closed".
  if (state_ == State::kReady) {
    asio::error_code ignored;
    try {
      hart::Bytes bytes =
          Wire(hartip::Encode(MessageType::kRequest, MessageId::kSessionClose, ++sequence_));
      if (tls_) {
        // The TLS close notification is appended so both leave in one write.
        tls_->Close();
        const hart::Bytes notify = tls_->Output();
        bytes.insert(bytes.end(), notify.begin(), notify.end());
      }
      asio::write(socket_, asio::buffer(bytes), ignored);
    } catch (const hartip::TlsError&) {
      // closing anyway
    }
  }
  FailAll("closed");
}

}  // namespace fleet
