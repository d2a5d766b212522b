// The client's requests: Transact, TransactAll and its pipeline, the count of
// silent requests, publish messages, and the public Client.
#include <fmt/format.h>

#include <algorithm>
#include <deque>

#include "hartip/client_impl.h"
#include "protocol/addressing.h"

namespace hartip {
namespace {

using Clock = std::chrono::steady_clock;

// True when `now` is the steady clock itself: a wait can then block in the
// socket until its end instead of looking at the clock now and then.
bool IsSteadyClock(const std::function<Clock::time_point()>& now) {
  // Matches only when the function holds a plain pointer to steady_clock::now; a lambda that calls
  // it counts as not steady.
  const auto* target = now.target<decltype(&Clock::now)>();
  return target != nullptr && *target == &Clock::now;
}

// Which device a frame without preambles is for: its address bytes (the
// master and burst bits cleared) in one number, and how many there are;
// nothing when the frame does not decode.
struct DeviceKey {
  std::uint64_t key = 0;
  std::size_t size = 0;  // address bytes
};
DeviceKey KeyOf(const hart::Address& address) {
  DeviceKey device;
  // The byte count lets Account find the command byte, which follows the delimiter and the
  // address.
  device.size = address.is_long ? 5 : 1;
  // The size sits in the top bits, so no short and long address share a key: short polling address
  // 3 gives 0x103, while a long key starts with 5 << 40.
  device.key = address.is_long ? (std::uint64_t{5} << 40) |
                                     (std::uint64_t{address.manufacturer & 0x3Fu} << 32) |
                                     (std::uint64_t{address.device_type} << 24) |
                                     (address.device_id & 0xFFFFFFu)
                               : (std::uint64_t{1} << 8) | (address.polling & 0x3Fu);
  return device;
}
std::optional<DeviceKey> AddressKey(std::span<const std::uint8_t> frame) {
  try {
    return KeyOf(hart::Decode(frame).address);
  } catch (const hart::FrameError&) {
    return std::nullopt;
  }
}

// The unique address an identity reply (commands 0, 11 and 21) names.
std::optional<DeviceKey> IdentityKey(const Bytes& reply) {
  try {
    const hart::Frame f = hart::Decode(reply);
    // Only a reply with response code 0 to command 0, 11 or 21 names a unique address.
    if (!f.reply || (f.command != 0 && f.command != 11 && f.command != 21) ||
        f.response_code != 0) {
      return std::nullopt;
    }
    return KeyOf(hart::UniqueAddressFromIdentity(f.data));
  } catch (const hart::FrameError&) {
    return std::nullopt;
  }
}

}  // namespace

Client::Impl::Impl(const Url& url, ClientOptions options)
    : url_(url), options_(std::move(options)), steady_(IsSteadyClock(options_.now)) {
  // Values given in the URL override the options passed in.
  if (url_.timeout) options_.timeout = *url_.timeout;
  if (url_.deadline) options_.command_deadline = *url_.deadline;
  if (url_.in_flight) options_.max_in_flight = *url_.in_flight;
  {
    // The connection and session are set up before the keep-alive thread starts, so that thread
    // never finds them half-built.
    std::lock_guard lock(mutex_);
    Connect(Now() + options_.timeout);
    OpenSession(Now() + options_.timeout);
  }
  keep_alive_thread_ = std::thread([this] { KeepAliveLoop(); });
}

Client::Impl::~Impl() {
  {
    std::lock_guard lock(wake_mutex_);
    // stop_ is set under wake_mutex_, so the loop cannot miss the notify between checking the flag
    // and waiting.
    stop_ = true;
  }
  wake_.notify_all();
  if (keep_alive_thread_.joinable()) keep_alive_thread_.join();
  try {
    // Runs after the join, so the keep-alive thread no longer uses the connection; exceptions are
    // swallowed because a destructor must not throw.
    Close();
  } catch (...) {
    // closing is a courtesy to the server
  }
}

std::optional<hart::Bytes> Client::Impl::Transact(std::span<const std::uint8_t> request) {
  std::lock_guard lock(mutex_);
  return TransactLocked(request);
}

std::vector<std::optional<hart::Bytes>> Client::Impl::TransactAll(
    std::span<const hart::Bytes> requests) {
  std::lock_guard lock(mutex_);
  // Direct PDUs are used only when DirectPossible holds and there are at least two requests;
  // otherwise everything goes as token-passing PDUs.
  if (!DirectPossible() || requests.size() < 2) return TransactAllLocked(requests);
  std::vector<std::optional<hart::Bytes>> replies(requests.size());
  std::vector<bool> done(requests.size(), false);
  const auto deadline = Now() + options_.command_deadline;
  Restore(deadline);
  try {
    DirectAll(requests, replies, done, deadline);
  } catch (const HartIpError& e) {
    // The session went: what is left goes as token-passing PDUs, which open
    // a new one.
    if (e.error() != Error::kSessionClosed) throw;
  }
  // The rest keep their original positions: requests 0-3 with 1 and 3 done give rest {0, 2} and
  // where {0, 2}.
  std::vector<hart::Bytes> rest;
  std::vector<std::size_t> where;
  for (std::size_t i = 0; i < requests.size(); ++i) {
    if (done[i]) continue;
    rest.push_back(requests[i]);
    where.push_back(i);
  }
  auto rest_replies = TransactAllLocked(rest);
  for (std::size_t j = 0; j < where.size(); ++j) replies[where[j]] = std::move(rest_replies[j]);
  return replies;
}

std::vector<std::optional<hart::Bytes>> Client::Impl::TransactAllLocked(
    std::span<const hart::Bytes> requests) {
  std::vector<std::optional<hart::Bytes>> replies(requests.size());
  // A window of 1, or a single request, goes one request at a time.
  if (Window() == 1 || requests.size() < 2) {
    for (std::size_t i = 0; i < requests.size(); ++i) replies[i] = TransactLocked(requests[i]);
    return replies;
  }
  const auto deadline = Now() + options_.command_deadline;
  Restore(deadline);
  // Every request starts as kAgain, so one that Pipeline never sent before the deadline is sent
  // alone below.
  std::vector<Fate> fates(requests.size(), Fate::kAgain);
  try {
    Pipeline(requests, replies, fates, deadline);
  } catch (const HartIpError& e) {
    // The connection went: what it left unsettled is asked again alone.
    if (e.error() != Error::kSessionClosed) throw;
    // Answered requests keep their replies; only those still waiting are asked again.
    for (Fate& fate : fates) {
      if (fate == Fate::kWaiting) fate = Fate::kAgain;
    }
  }
  // Unanswered: a keep-alive tells a silent device from a dropped session.
  if (std::find(fates.begin(), fates.end(), Fate::kUnanswered) != fates.end()) {
    bool alive = false;
    try {
      // If the keep-alive is answered, the unanswered requests stay unanswered and count toward
      // the device's silence.
      alive = connected_ && open_ && Exchange(MessageId::kKeepAlive, {}, deadline).has_value();
    } catch (const HartIpError& e) {
      if (e.error() != Error::kSessionClosed) throw;
    }
    if (!alive) {
      if (connected_ && open_) dropped_ = true;  // the next request opens a new session
      std::replace(fates.begin(), fates.end(), Fate::kUnanswered, Fate::kAgain);
    }
  }
  for (std::size_t i = 0; i < requests.size(); ++i) {
    if (fates[i] == Fate::kAgain) {
      // TransactLocked does its own accounting, so here only the other requests are accounted, and
      // each request counts exactly once.
      replies[i] = TransactLocked(requests[i]);
    } else {
      const bool answered = fates[i] == Fate::kAnswered;
      Account(hart::WithoutPreambles(requests[i]), answered,
              answered && replies[i] ? &*replies[i] : nullptr);
    }
  }
  return replies;
}

void Client::Impl::Pipeline(std::span<const hart::Bytes> requests,
                            std::vector<std::optional<hart::Bytes>>& replies,
                            std::vector<Fate>& fates, Clock::time_point deadline) {
  struct Flight {
    std::uint16_t sequence;
    std::size_t index;
    Clock::time_point end;  // its timeout
  };
  std::deque<Flight> flights;  // in the order they went out
  const std::size_t window = static_cast<std::size_t>(Window());
  std::size_t next = 0;
  int unsolicited = 0;
  // After the deadline nothing new is sent, but the loop keeps going until every flight is
  // answered or expired.
  while ((next < requests.size() && Now() < deadline) || !flights.empty()) {
    // All requests that fit in the window are packed into one buffer and go out in a single Send.
    tx_.clear();
    const std::size_t first = next;
    // A batch shares one send time, and each flight expires options_.timeout after it.
    const auto sent = Now();
    while (next < requests.size() && flights.size() < window) {
      Header header;
      header.version = version_;
      header.type = MessageType::kRequest;
      header.id = MessageId::kTokenPassingPdu;
      header.sequence = sequence_++;
      AppendTo(tx_, header, hart::WithoutPreambles(requests[next]));
      flights.push_back(Flight{header.sequence, next, sent + options_.timeout});
      fates[next++] = Fate::kWaiting;
    }
    if (next > first) Send(tx_);
    // Waits until the oldest flight's timeout or the deadline, whichever comes first.
    const auto end = std::min(deadline, flights.front().end);
    std::optional<Message> m = Receive(end);
    if (!m) {
      // Receive returned nothing with time left, so wait again.
      if (Now() < end) continue;
      // The oldest went unanswered in time (at the deadline, all of them).
      const bool all = Now() >= deadline;
      // Flights join in send order with non-decreasing ends, and SetTimeout cannot run while
      // mutex_ is held, so stopping at the first unexpired flight catches every expired one.
      while (!flights.empty() && (all || flights.front().end <= Now())) {
        fates[flights.front().index] = Fate::kUnanswered;
        flights.pop_front();
      }
      continue;
    }
    const MessageType type = m->header.type;
    // Answers are matched by sequence number, not by order, so they may arrive out of order.
    const auto flight = std::find_if(flights.begin(), flights.end(), [&](const Flight& f) {
      return f.sequence == m->header.sequence;
    });
    const bool answer =
        type == MessageType::kResponse || type == MessageType::kError || type == MessageType::kNak;
    // Anything other than a token-passing answer in this session's version to a flight still open
    // goes to Unexpected with the shared unsolicited count.
    if (!answer || flight == flights.end() || m->header.id != MessageId::kTokenPassingPdu ||
        m->header.version != version_) {
      Unexpected(*m, unsolicited);
      continue;
    }
    last_ = Now();
    // An error message, a NAK or an error status is reported (or mended)
    // when the request goes again alone.
    if (type == MessageType::kResponse &&
        FindStatus(m->header.status).severity != Severity::kError) {
      replies[flight->index] = std::move(m->body);
      fates[flight->index] = Fate::kAnswered;
    } else {
      fates[flight->index] = Fate::kAgain;
    }
    flights.erase(flight);
  }
}

std::optional<hart::Bytes> Client::Impl::TransactLocked(std::span<const std::uint8_t> request) {
  const std::span<const std::uint8_t> frame = hart::WithoutPreambles(request);
  const auto deadline = Now() + options_.command_deadline;
  Restore(deadline);
  std::optional<Message> reply;
  // At most two attempts; a second follows only when a new session (or connection) was opened
  // after the first.
  for (int attempt = 0; attempt < 2 && !reply; ++attempt) {
    try {
      reply = Exchange(MessageId::kTokenPassingPdu, frame, deadline);
    } catch (const HartIpError& e) {
      // The server says the session is gone, or closed the connection
      // since the last request: a new session (or connection), once.
      if (e.error() != Error::kSessionClosed || attempt > 0 || closed_by_user_) throw;
      if (connected_) {
        Note(fmt::format("{}; initiating a new session", e.what()));
        OpenSession(deadline);
      } else {
        Restore(deadline);
      }
      continue;
    }
    // Stops when answered, on the second attempt, or at the deadline; the keep-alive check below
    // runs only after a first unanswered attempt.
    if (reply || attempt > 0 || Now() >= deadline) break;
    // Unanswered: a keep-alive tells a silent device from a dropped session.
    if (Exchange(MessageId::kKeepAlive, {}, deadline)) break;
    if (Now() >= deadline || !connected_) {
      throw HartIpError(Error::kSessionDropped, url_.ToString());
    }
    Note("the server dropped the session (a keep-alive went unanswered); initiating a new one");
    OpenSession(deadline);
  }
  // Accounting comes before the status check, so a reply with an error status still counts as
  // answered.
  Account(frame, reply.has_value(), reply ? &reply->body : nullptr);
  if (!reply) return std::nullopt;
  const StatusInfo status = FindStatus(reply->header.status);
  if (status.severity == Severity::kError) {
    throw HartIpError(
        Error::kErrorMessage,
        fmt::format("token-passing PDU answered with status {} ({})", status.code, status.text));
  }
  return std::move(reply->body);
}

void Client::Impl::Account(std::span<const std::uint8_t> frame, bool answered, const Bytes* reply) {
  // Zero or a negative value turns the silence count off.
  if (options_.max_silent_requests <= 0) return;
  const std::optional<DeviceKey> key = AddressKey(frame);
  if (!key) return;
  // The command byte sits at index size + 1; a frame too short to hold it gives -1.
  const int command = frame.size() > key->size + 1 ? frame[key->size + 1] : -1;
  std::uint64_t device_key = key->key;
  if (const std::optional<DeviceKey> unique =
          answered && reply ? IdentityKey(*reply) : std::nullopt) {
    // Maps the address the request used to the unique one, so later requests to either count
    // against the same device; a reply to command 0 at polling address 0 maps key 0x100 to the
    // long key.
    if (unique->key != key->key) identified_[key->key] = unique->key;
    device_key = unique->key;
  } else if (auto it = identified_.find(key->key); it != identified_.end()) {
    device_key = it->second;
  }
  auto& device = devices_[device_key];
  if (answered) {
    device.last_answered = command;
    device.silent = 0;
    return;
  }
  // A device that has never answered is not counted as silent.
  if (device.last_answered < 0) return;  // never answered: nothing stopped
  // The count is reset before the throw, so counting starts over after it: with a limit of 3, the
  // third unanswered request in a row after an answer throws.
  if (++device.silent >= options_.max_silent_requests) {
    device.silent = 0;
    throw HartIpError(Error::kDeviceSilent,
                      fmt::format("{} requests in a row unanswered since it answered command {}",
                                  options_.max_silent_requests, device.last_answered));
  }
}

void Client::Impl::SetTimeout(std::chrono::milliseconds timeout) {
  std::lock_guard lock(mutex_);
  options_.timeout = timeout;
}

std::vector<Message> Client::Impl::TakePublished() {
  std::lock_guard lock(mutex_);
  std::vector<Message> out(std::make_move_iterator(published_.begin()),
                           std::make_move_iterator(published_.end()));
  published_.clear();
  return out;
}

std::vector<Message> Client::Impl::WaitPublished(std::chrono::milliseconds wait) {
  const auto deadline = Now() + wait;
  {
    std::lock_guard lock(mutex_);
    int unsolicited = 0;
    // Polls in 50 ms slices while holding mutex_, stopping once published_ has something, the
    // session is no longer open or the wait ends.
    while (published_.empty() && Now() < deadline && open_) {
      auto m = Receive(std::min(deadline, Now() + std::chrono::milliseconds(50)));
      if (m) Unexpected(*m, unsolicited);
    }
  }
  // The lock is released first, because TakePublished takes mutex_ again.
  return TakePublished();
}

Client::Client(std::string_view url, ClientOptions options) : Client(ParseUrl(url), options) {}
Client::Client(const Url& url, ClientOptions options)
    : impl_(std::make_unique<Impl>(url, std::move(options))) {}
Client::~Client() = default;
std::optional<hart::Bytes> Client::Transact(std::span<const std::uint8_t> request) {
  return impl_->Transact(request);
}
std::vector<std::optional<hart::Bytes>> Client::TransactAll(std::span<const hart::Bytes> requests) {
  return impl_->TransactAll(requests);
}
int Client::InFlight() const { return impl_->InFlight(); }
void Client::SetTimeout(std::chrono::milliseconds timeout) { impl_->SetTimeout(timeout); }
bool Client::KeepAlive() { return impl_->KeepAlive(); }

std::optional<DirectReply> Client::Direct(std::span<const DirectCommand> commands) {
  const auto m = impl_->Ask(MessageId::kDirectPdu, EncodeDirectRequest(commands));
  if (!m) return std::nullopt;
  return DecodeDirectReply(m->body);
}

std::optional<AuditLog> Client::ReadAuditLog(std::uint8_t start, std::uint8_t count,
                                             std::uint8_t* status) {
  const auto m = impl_->Ask(MessageId::kReadAuditLog, EncodeAuditRequest({start, count}));
  if (!m) return std::nullopt;
  // status is optional and written only when a reply came.
  if (status) *status = m->header.status;
  return DecodeAuditLog(m->body);
}
bool Client::Subscribe(std::uint16_t flags) {
  // Command 533 through command 31, to every device (unique id all zero).
  hart::Frame request;
  request.address = hart::Address::Short(0);
  request.command = 31;
  request.data = {0x02, 0x15, 0, 0, 0, 0, 0};
  hart::PutUnsigned(request.data, flags, 2);
  const auto reply = impl_->Transact(hart::Encode(request, 0));
  // Succeeds only when a reply came and its response code is 0.
  return reply && hart::Decode(*reply).response_code == 0;
}
void Client::Close() { impl_->Close(); }
const Url& Client::url() const { return impl_->url(); }
std::chrono::milliseconds Client::GrantedInactivity() const { return impl_->Granted(); }
std::uint8_t Client::InitiateStatus() const { return impl_->InitiateStatus(); }
std::vector<Message> Client::TakePublished() { return impl_->TakePublished(); }
std::vector<Message> Client::WaitPublished(std::chrono::milliseconds wait) {
  return impl_->WaitPublished(wait);
}
int Client::KeepAlivesSent() const { return impl_->KeepAlivesSent(); }

}  // namespace hartip
