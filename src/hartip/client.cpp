#include "hartip/client.h"

#include <fmt/format.h>

#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <asio.hpp>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace hartip {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kKeepAliveFloor = std::chrono::milliseconds(100);
// How often a wait for the server looks at a clock other than the steady
// clock (one a test moves by hand).
constexpr auto kClockLook = std::chrono::milliseconds(5);
// A receive timeout already set on the socket is kept while it ends at most
// this much after the wait's end (saves a setsockopt per request).
constexpr auto kTimeoutSlack = std::chrono::milliseconds(1);
// Free room for one read of the TCP stream: a whole reply, usually more.
constexpr std::size_t kReadRoom = 4096;

// True when `now` is the steady clock itself: a wait can then block in the
// socket until its end instead of looking at the clock now and then.
bool IsSteadyClock(const std::function<Clock::time_point()>& now) {
  const auto* target = now.target<decltype(&Clock::now)>();
  return target != nullptr && *target == &Clock::now;
}

// Which device a frame without preambles is for: its address bytes (the
// burst bit cleared) in one number, and how many there are; nothing when the
// frame does not decode.
struct DeviceKey {
  std::uint64_t key = 0;
  std::size_t size = 0;  // address bytes
};
std::optional<DeviceKey> AddressKey(std::span<const std::uint8_t> frame) {
  try {
    DeviceKey device;
    device.size = hart::Decode(frame).address.is_long ? 5 : 1;
    device.key = device.size;
    for (std::size_t i = 0; i < device.size; ++i) {
      const std::uint8_t byte = i == 0 ? frame[1] & 0xBF : frame[1 + i];
      device.key = (device.key << 8) | byte;
    }
    return device;
  } catch (const hart::FrameError&) {
    return std::nullopt;
  }
}

}  // namespace

std::chrono::milliseconds KeepAliveInterval(std::chrono::milliseconds granted,
                                            std::chrono::milliseconds configured) {
  if (configured.count() > 0) return configured;
  if (granted.count() <= 0) return std::chrono::milliseconds(0);
  return std::max(granted / 3, std::min(kKeepAliveFloor, granted / 2));
}

class Client::Impl {
 public:
  Impl(const Url& url, ClientOptions options)
      : url_(url), options_(std::move(options)), steady_(IsSteadyClock(options_.now)) {
    if (url_.timeout) options_.timeout = *url_.timeout;
    if (url_.deadline) options_.command_deadline = *url_.deadline;
    if (url_.in_flight) options_.max_in_flight = *url_.in_flight;
    {
      std::lock_guard lock(mutex_);
      Connect(Now() + options_.timeout);
      OpenSession(Now() + options_.timeout);
    }
    keep_alive_thread_ = std::thread([this] { KeepAliveLoop(); });
  }

  ~Impl() {
    {
      std::lock_guard lock(wake_mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    if (keep_alive_thread_.joinable()) keep_alive_thread_.join();
    try {
      Close();
    } catch (...) {
      // closing is a courtesy to the server
    }
  }

  std::optional<hart::Bytes> Transact(std::span<const std::uint8_t> request) {
    std::lock_guard lock(mutex_);
    return TransactLocked(request);
  }

  int InFlight() const { return url_.udp ? 1 : std::max(1, options_.max_in_flight); }

  std::vector<std::optional<hart::Bytes>> TransactAll(std::span<const hart::Bytes> requests) {
    std::vector<std::optional<hart::Bytes>> replies(requests.size());
    std::lock_guard lock(mutex_);
    if (InFlight() == 1 || requests.size() < 2) {
      for (std::size_t i = 0; i < requests.size(); ++i) replies[i] = TransactLocked(requests[i]);
      return replies;
    }
    const auto deadline = Now() + options_.command_deadline;
    Restore(deadline);
    std::vector<Fate> fates(requests.size(), Fate::kAgain);
    try {
      Pipeline(requests, replies, fates, deadline);
    } catch (const HartIpError& e) {
      // The connection went: what it left unsettled is asked again alone.
      if (e.error() != Error::kSessionClosed) throw;
      for (Fate& fate : fates) {
        if (fate == Fate::kWaiting) fate = Fate::kAgain;
      }
    }
    // Unanswered: a keep-alive tells a silent device from a dropped session.
    if (std::find(fates.begin(), fates.end(), Fate::kUnanswered) != fates.end()) {
      bool alive = false;
      try {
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
        replies[i] = TransactLocked(requests[i]);
      } else {
        Account(hart::WithoutPreambles(requests[i]), fates[i] == Fate::kAnswered);
      }
    }
    return replies;
  }

 private:
  // What became of one request of a batch.
  enum class Fate : std::uint8_t { kWaiting, kAnswered, kUnanswered, kAgain };

  // Sends the requests with up to max_in_flight in flight, those that fit in
  // one write together, and collects the replies that answer them.
  void Pipeline(std::span<const hart::Bytes> requests,
                std::vector<std::optional<hart::Bytes>>& replies, std::vector<Fate>& fates,
                Clock::time_point deadline) {
    struct Flight {
      std::uint16_t sequence;
      std::size_t index;
      Clock::time_point end;  // its timeout
    };
    std::deque<Flight> flights;  // in the order they went out
    const std::size_t window = static_cast<std::size_t>(InFlight());
    std::size_t next = 0;
    int unsolicited = 0;
    while ((next < requests.size() && Now() < deadline) || !flights.empty()) {
      tx_.clear();
      const std::size_t first = next;
      const auto sent = Now();
      while (next < requests.size() && flights.size() < window) {
        Header header;
        header.type = MessageType::kRequest;
        header.id = MessageId::kTokenPassingPdu;
        header.sequence = sequence_++;
        AppendTo(tx_, header, hart::WithoutPreambles(requests[next]));
        flights.push_back(Flight{header.sequence, next, sent + options_.timeout});
        fates[next++] = Fate::kWaiting;
      }
      if (next > first) Send(tx_);
      const auto end = std::min(deadline, flights.front().end);
      std::optional<Message> m = Receive(end);
      if (!m) {
        if (Now() < end) continue;
        // The oldest went unanswered in time (at the deadline, all of them).
        const bool all = Now() >= deadline;
        while (!flights.empty() && (all || flights.front().end <= Now())) {
          fates[flights.front().index] = Fate::kUnanswered;
          flights.pop_front();
        }
        continue;
      }
      const MessageType type = m->header.type;
      const auto flight =
          std::find_if(flights.begin(), flights.end(),
                       [&](const Flight& f) { return f.sequence == m->header.sequence; });
      const bool answer = type == MessageType::kResponse || type == MessageType::kError ||
                          type == MessageType::kNak;
      if (!answer || flight == flights.end() || m->header.id != MessageId::kTokenPassingPdu ||
          m->header.version != kVersion) {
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

  std::optional<hart::Bytes> TransactLocked(std::span<const std::uint8_t> request) {
    const std::span<const std::uint8_t> frame = hart::WithoutPreambles(request);
    const auto deadline = Now() + options_.command_deadline;
    Restore(deadline);
    std::optional<Message> reply;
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
      if (reply || attempt > 0 || Now() >= deadline) break;
      // Unanswered: a keep-alive tells a silent device from a dropped session.
      if (Exchange(MessageId::kKeepAlive, {}, deadline)) break;
      if (Now() >= deadline || !connected_) {
        throw HartIpError(Error::kSessionDropped, url_.ToString());
      }
      Note("the server dropped the session (a keep-alive went unanswered); initiating a new one");
      OpenSession(deadline);
    }
    Account(frame, reply.has_value());
    if (!reply) return std::nullopt;
    const StatusInfo status = FindStatus(reply->header.status);
    if (status.severity == Severity::kError) {
      throw HartIpError(
          Error::kErrorMessage,
          fmt::format("token-passing PDU answered with status {} ({})", status.code, status.text));
    }
    return std::move(reply->body);
  }

 public:
  void SetTimeout(std::chrono::milliseconds timeout) {
    std::lock_guard lock(mutex_);
    options_.timeout = timeout;
  }

  bool KeepAlive() {
    std::lock_guard lock(mutex_);
    return Exchange(MessageId::kKeepAlive, {}, Now() + options_.timeout).has_value();
  }

  void Close() {
    std::lock_guard lock(mutex_);
    closed_by_user_ = true;
    if (!open_) return Shutdown();
    try {
      Exchange(MessageId::kSessionClose, {},
               Now() + std::min(options_.timeout, std::chrono::milliseconds(500)));
    } catch (...) {
      Shutdown();
      throw;
    }
    Shutdown();
  }

  const Url& url() const { return url_; }
  std::chrono::milliseconds Granted() const { return granted_; }
  std::uint8_t InitiateStatus() const { return initiate_status_; }
  int KeepAlivesSent() const { return keep_alives_; }

  std::vector<Message> TakePublished() {
    std::lock_guard lock(mutex_);
    std::vector<Message> out(std::make_move_iterator(published_.begin()),
                             std::make_move_iterator(published_.end()));
    published_.clear();
    return out;
  }

  std::vector<Message> WaitPublished(std::chrono::milliseconds wait) {
    const auto deadline = Now() + wait;
    {
      std::lock_guard lock(mutex_);
      int unsolicited = 0;
      while (published_.empty() && Now() < deadline && open_) {
        auto m = Receive(std::min(deadline, Now() + std::chrono::milliseconds(50)));
        if (m) Unexpected(*m, unsolicited);
      }
    }
    return TakePublished();
  }

 private:
  void Note(const std::string& line) {
    if (options_.log) options_.log(fmt::format("{}: {}", url_.ToString(), line));
  }

  void Connect(Clock::time_point deadline) {
    reopening_ = false;
    rx_begin_ = 0;
    rx_end_ = 0;
    receive_timeout_ = Clock::duration::zero();
    tcp_.reset();
    udp_.reset();
    try {
      asio::ip::address address;
      asio::error_code ec;
      address = asio::ip::make_address(url_.host, ec);
      if (ec) {
        asio::ip::tcp::resolver resolver(io_);
        const auto results = resolver.resolve(url_.host, std::to_string(url_.port));
        if (results.empty()) throw HartIpError(Error::kConnectFailed, "unknown host " + url_.host);
        address = results.begin()->endpoint().address();
      }
      if (url_.udp) {
        server_udp_ = asio::ip::udp::endpoint(address, url_.port);
        udp_.emplace(io_);
        udp_->open(server_udp_.protocol());
        connected_ = true;
        return;
      }
      tcp_.emplace(io_);
      asio::error_code result = asio::error::would_block;
      tcp_->async_connect(asio::ip::tcp::endpoint(address, url_.port),
                          [&](const asio::error_code& e) { result = e; });
      Run(result, deadline, [&] { tcp_->close(ec); });
      if (result == asio::error::would_block || result == asio::error::operation_aborted) {
        throw HartIpError(Error::kConnectFailed,
                          fmt::format("{}: no connection within {} ms", url_.ToString(),
                                      options_.timeout.count()));
      }
      if (result) {
        throw HartIpError(Error::kConnectFailed,
                          fmt::format("{}: {}", url_.ToString(), result.message()));
      }
      tcp_->set_option(asio::ip::tcp::no_delay(true), ec);
      // From here on the socket is read and written by plain blocking calls
      // that wait no longer than the socket's receive timeout.
      tcp_->native_non_blocking(false, ec);
      if (ec)
        throw HartIpError(Error::kConnectFailed,
                          fmt::format("{}: {}", url_.ToString(), ec.message()));
      connected_ = true;
    } catch (const std::system_error& e) {
      throw HartIpError(Error::kConnectFailed, fmt::format("{}: {}", url_.ToString(), e.what()));
    }
  }

  void OpenSession(Clock::time_point deadline) {
    SessionInitiate body;
    body.master_type = options_.master_type;
    body.inactivity_ms = static_cast<std::uint32_t>(options_.inactivity.count());
    open_ = false;
    initiating_ = true;
    std::optional<Message> reply;
    try {
      reply = Exchange(MessageId::kSessionInitiate, EncodeSessionInitiate(body),
                       std::min(deadline, Now() + options_.timeout));
    } catch (const HartIpError& e) {
      initiating_ = false;
      Shutdown();
      if (e.error() == Error::kSessionRefused) throw;
      throw HartIpError(Error::kSessionRefused, fmt::format("{}: {}", url_.ToString(), e.what()));
    }
    initiating_ = false;
    if (!reply) {
      Shutdown();
      throw HartIpError(Error::kConnectFailed,
                        fmt::format("{}: no answer to session initiate within {} ms",
                                    url_.ToString(), options_.timeout.count()));
    }
    if (reply->header.status != status::kSessionExists) {
      initiate_status_ = reply->header.status;
      try {
        granted_ = std::chrono::milliseconds(DecodeSessionInitiate(reply->body).inactivity_ms);
      } catch (const HartIpError&) {
        granted_ = options_.inactivity;  // a server that does not echo the body
      }
    }
    open_ = true;
    reopening_ = true;
    dropped_ = false;
    last_ = Now();
  }

  // Before a request: a session again after the server dropped it, or a
  // connection again (once) after the server closed it.
  void Restore(Clock::time_point deadline) {
    if (closed_by_user_) throw HartIpError(Error::kSessionClosed, url_.ToString());
    if (!connected_) {
      if (!reconnect_) throw HartIpError(Error::kSessionClosed, url_.ToString());
      reconnect_ = false;
      Note("the server closed the connection; connecting again");
      Connect(deadline);
      OpenSession(deadline);
    } else if (dropped_ || !open_) {
      Note("the server dropped the session (a keep-alive went unanswered); initiating a new one");
      OpenSession(deadline);
    }
  }

  // Counts requests a device that answered before left unanswered.
  void Account(std::span<const std::uint8_t> frame, bool answered) {
    if (options_.max_silent_requests <= 0) return;
    const std::optional<DeviceKey> key = AddressKey(frame);
    if (!key) return;
    const int command = frame.size() > key->size + 1 ? frame[key->size + 1] : -1;
    auto& device = devices_[key->key];
    if (answered) {
      device.last_answered = command;
      device.silent = 0;
      return;
    }
    if (device.last_answered < 0) return;  // never answered: nothing stopped
    if (++device.silent >= options_.max_silent_requests) {
      device.silent = 0;
      throw HartIpError(Error::kDeviceSilent,
                        fmt::format("the device stopped answering after command {} ({} requests "
                                    "in a row unanswered)",
                                    device.last_answered, options_.max_silent_requests));
    }
  }

  Clock::time_point Now() const { return options_.now(); }

  // Runs the io until `result` is set or the deadline passes on the client's
  // clock; on time out `cancel` stops the operation and its handler is run.
  template <class Cancel>
  void Run(asio::error_code& result, Clock::time_point deadline, Cancel cancel) {
    for (auto now = Now(); result == asio::error::would_block && now < deadline; now = Now()) {
      io_.restart();
      io_.run_for(std::min<Clock::duration>(deadline - now, kClockLook));
    }
    if (result == asio::error::would_block) {
      cancel();
      io_.restart();
      io_.run();
    }
  }

  void Lost(const std::string& why) {
    connected_ = false;
    open_ = false;
    reconnect_ = !closed_by_user_;
    throw HartIpError(Error::kSessionClosed, why);
  }

  // One or more whole messages in one write; each is shown to the observer.
  void Send(std::span<const std::uint8_t> bytes) {
    if (!connected_) throw HartIpError(Error::kSessionClosed, url_.ToString());
    asio::error_code ec;
    if (udp_) {
      udp_->send_to(asio::buffer(bytes.data(), bytes.size()), server_udp_, 0, ec);
    } else {
      asio::write(*tcp_, asio::buffer(bytes.data(), bytes.size()), ec);
    }
    if (ec) Lost(ec.message());
    if (!options_.observe) return;
    for (std::size_t at = 0; at + kHeaderSize <= bytes.size();) {
      const std::size_t count =
          std::max<std::size_t>(PeekHeader(bytes.subspan(at)).byte_count, kHeaderSize);
      options_.observe(true, bytes.subspan(at, std::min(count, bytes.size() - at)));
      at += count;
    }
  }

  int Socket() { return udp_ ? udp_->native_handle() : tcp_->native_handle(); }

  // Before a receive, which is the wait for the server: false when
  // `deadline` on the client's clock has passed, otherwise the socket's
  // receive timeout is made to end the wait in time. With the steady clock
  // the receive blocks until the deadline; with any other clock it wakes
  // every few milliseconds of real time to look at that clock again.
  bool PrepareWait(Clock::time_point deadline) {
    const auto now = Now();
    if (now >= deadline) return false;
    Clock::duration wait = kClockLook;
    if (steady_) wait = deadline - now;
    // Kept while it ends no later than the slack after the wait's end.
    if (receive_timeout_ >= wait && receive_timeout_ <= wait + kTimeoutSlack) return true;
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

  static bool TimedOut(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

  // The next whole message from the server, valid until the next receive;
  // empty at the deadline (or for a datagram from someone else).
  std::span<const std::uint8_t> ReceiveBytes(Clock::time_point deadline) {
    if (udp_) {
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
        if (initiating_) server_udp_ = sender;  // the server may answer from a session port
        return std::span<const std::uint8_t>(buffer_.data(), static_cast<std::size_t>(n));
      }
      return {};
    }
    for (int reads = 0; reads < 1024;) {
      const std::size_t held = rx_end_ - rx_begin_;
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
      if (rx_.size() - rx_end_ < kReadRoom) rx_.resize(rx_end_ + kReadRoom);
      if (!PrepareWait(deadline)) return {};
      const ssize_t n = ::recv(Socket(), rx_.data() + rx_end_, rx_.size() - rx_end_, 0);
      if (n < 0 && (TimedOut(errno) || errno == EINTR)) continue;
      if (n == 0) Lost("the server closed the connection");
      if (n < 0) Lost(asio::error_code(errno, asio::error::get_system_category()).message());
      rx_end_ += static_cast<std::size_t>(n);
      ++reads;
    }
    return {};
  }

  std::optional<Message> Receive(Clock::time_point deadline) {
    const auto bytes = ReceiveBytes(deadline);
    if (bytes.empty()) return std::nullopt;
    if (options_.observe) options_.observe(false, bytes);
    try {
      return Decode(bytes);
    } catch (const HartIpError&) {
      return Message{};  // a message this client cannot read: counted as unsolicited
    }
  }

  // Publish messages are kept; anything else unasked for is skipped. Too many
  // of them while one reply is awaited is a flood.
  void Unexpected(Message& m, int& unsolicited) {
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

  // One request and its answer (nothing at the timeout or the deadline). Only
  // a response, an error message or a NAK with the request's id and sequence
  // number answers it.
  std::optional<Message> Exchange(MessageId id, std::span<const std::uint8_t> body,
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
      const auto attempt_end =
          attempt + 1 == attempts ? end : start + (end - start) * (attempt + 1) / attempts;
      for (int skipped = 0; skipped < 100000 && Now() < attempt_end; ++skipped) {
        auto m = Receive(attempt_end);
        if (!m) continue;
        const MessageType type = m->header.type;
        const bool answer = type == MessageType::kResponse || type == MessageType::kError ||
                            type == MessageType::kNak;
        if (!answer || m->header.sequence != seq || m->header.id != id ||
            m->header.version != kVersion) {
          Unexpected(*m, unsolicited);
          continue;
        }
        last_ = Now();
        Check(*m, id);
        return m;
      }
    }
    return std::nullopt;
  }

  // The request's bytes in the client's send buffer (valid until the next).
  std::span<const std::uint8_t> EncodeRequest(MessageId id, std::uint16_t seq,
                                              std::span<const std::uint8_t> body) {
    Header header;
    header.type = MessageType::kRequest;
    header.id = id;
    header.sequence = seq;
    EncodeInto(tx_, header, body);
    return tx_;
  }

  // Throws for an error message, a NAK, or a refused session.
  void Check(const Message& m, MessageId id) {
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
                                  : fmt::format("{} (sequence {}): error {} ({})",
                                                MessageIdName(id), m.header.sequence, error,
                                                ErrorCodeText(static_cast<std::uint8_t>(error))));
    }
    if (m.header.type == MessageType::kNak) throw HartIpError(Error::kNak, what());
    // Asking again for a session the server still holds (a keep-alive or its
    // answer was lost) is answered "session already exists": it is open.
    const bool still_open = reopening_ && code == status::kSessionExists;
    if (id == MessageId::kSessionInitiate && status.severity == Severity::kError && !still_open) {
      throw HartIpError(Error::kSessionRefused, what());
    }
  }

  void Shutdown() {
    open_ = false;
    connected_ = false;
    asio::error_code ec;
    if (tcp_) {
      tcp_->shutdown(asio::ip::tcp::socket::shutdown_both, ec);
      tcp_->close(ec);
    }
    if (udp_) udp_->close(ec);
  }

  void KeepAliveLoop() {
    std::unique_lock wake(wake_mutex_);
    while (!stop_) {
      const auto interval = KeepAliveInterval(granted_, options_.keep_alive);
      // No timer granted: no keep-alives; look again now and then (a new
      // session may grant one).
      const auto nap = interval.count() > 0 ? std::min(interval / 4 + std::chrono::milliseconds(1),
                                                       std::chrono::milliseconds(1000))
                                            : std::chrono::milliseconds(1000);
      wake_.wait_for(wake, nap);
      if (stop_ || interval.count() <= 0) continue;
      std::unique_lock lock(mutex_, std::try_to_lock);
      if (!lock.owns_lock() || !open_ || dropped_) continue;  // busy: not idle
      if (Now() - last_ < interval) continue;
      try {
        if (Exchange(MessageId::kKeepAlive, {}, Now() + options_.timeout)) {
          ++keep_alives_;
        } else {
          dropped_ = true;  // the next request opens a new session
        }
      } catch (const HartIpError&) {
        // the next request reports or repairs the closed session
      }
    }
  }

  struct DeviceState {
    int last_answered = -1;  // the last command it answered
    int silent = 0;          // requests unanswered since
  };

  Url url_;
  ClientOptions options_;
  asio::io_context io_;
  std::optional<asio::ip::tcp::socket> tcp_;
  std::optional<asio::ip::udp::socket> udp_;
  asio::ip::udp::endpoint server_udp_;
  bool steady_;  // options_.now is the steady clock: waits block until their end
  Clock::duration receive_timeout_{};        // set on the socket; zero: none set yet
  std::array<std::uint8_t, 2048> buffer_{};  // one datagram
  Bytes rx_;                                 // the TCP stream: [rx_begin_, rx_end_) is held
  std::size_t rx_begin_ = 0;
  std::size_t rx_end_ = 0;
  Bytes tx_;  // the request being sent
  std::deque<Message> published_;
  std::unordered_map<std::uint64_t, DeviceState> devices_;  // by DeviceKey::key
  std::mutex mutex_;                                        // the socket and the session
  std::uint16_t sequence_ = 1;
  bool connected_ = false;  // the socket is usable
  bool open_ = false;       // a session is open
  bool initiating_ = false;
  bool dropped_ = false;    // a keep-alive went unanswered
  bool reconnect_ = false;  // the server closed the connection: connect again once
  bool closed_by_user_ = false;
  bool reopening_ = false;  // a session was open before on this connection
  std::uint8_t initiate_status_ = 0;
  std::chrono::milliseconds granted_{0};
  Clock::time_point last_;
  std::atomic<int> keep_alives_{0};
  std::mutex wake_mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread keep_alive_thread_;
};

Client::Client(std::string_view url, ClientOptions options) : Client(ParseUrl(url), options) {}
Client::Client(const Url& url, ClientOptions options)
    : impl_(std::make_unique<Impl>(url, std::move(options))) {}
Client::~Client() = default;
std::optional<hart::Bytes> Client::Transact(std::span<const std::uint8_t> request) {
  return impl_->Transact(request);
}
std::vector<std::optional<hart::Bytes>> Client::TransactAll(
    std::span<const hart::Bytes> requests) {
  return impl_->TransactAll(requests);
}
int Client::InFlight() const { return impl_->InFlight(); }
void Client::SetTimeout(std::chrono::milliseconds timeout) { impl_->SetTimeout(timeout); }
bool Client::KeepAlive() { return impl_->KeepAlive(); }
bool Client::Subscribe(std::uint16_t flags) {
  // Command 533 through command 31, to every device (unique id all zero).
  hart::Frame request;
  request.address = hart::Address::Short(0);
  request.command = 31;
  request.data = {0x02, 0x15, 0, 0, 0, 0, 0};
  hart::PutUnsigned(request.data, flags, 2);
  const auto reply = impl_->Transact(hart::Encode(request, 0));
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
