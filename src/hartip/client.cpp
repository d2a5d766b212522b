#include "hartip/client.h"

#include <fmt/format.h>

#include <asio.hpp>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace hartip {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kKeepAliveFloor = std::chrono::milliseconds(100);
// How often a wait for the server looks at the client's clock.
constexpr auto kClockLook = std::chrono::milliseconds(5);

// The frame's address bytes (which device a request is for), empty when the
// frame does not decode. Held as a string: a map keyed by byte vectors makes
// GCC's release build warn about the comparison it inlines.
std::string AddressKey(std::span<const std::uint8_t> frame) {
  try {
    const Bytes address = hart::Decode(frame).address.Encode();
    return std::string(address.begin(), address.end());
  } catch (const hart::FrameError&) {
    return {};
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
  Impl(const Url& url, ClientOptions options) : url_(url), options_(std::move(options)) {
    if (url_.timeout) options_.timeout = *url_.timeout;
    if (url_.deadline) options_.command_deadline = *url_.deadline;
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
    const std::span<const std::uint8_t> frame = hart::WithoutPreambles(request);
    std::lock_guard lock(mutex_);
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
    rx_.clear();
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
    const std::string key = AddressKey(frame);
    if (key.empty()) return;
    const int command = frame.size() > key.size() + 1 ? frame[key.size() + 1] : -1;
    auto& device = devices_[key];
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

  void Send(const Bytes& bytes) {
    if (!connected_) throw HartIpError(Error::kSessionClosed, url_.ToString());
    asio::error_code ec;
    if (udp_) {
      udp_->send_to(asio::buffer(bytes), server_udp_, 0, ec);
    } else {
      asio::write(*tcp_, asio::buffer(bytes), ec);
    }
    if (ec) Lost(ec.message());
    if (options_.observe) options_.observe(true, bytes);
  }

  // The next whole message from the server, nothing at the deadline.
  std::optional<Bytes> ReceiveBytes(Clock::time_point deadline) {
    if (udp_) {
      asio::error_code result = asio::error::would_block;
      std::size_t n = 0;
      asio::ip::udp::endpoint from;
      udp_->async_receive_from(asio::buffer(buffer_), from,
                               [&](const asio::error_code& e, std::size_t got) {
                                 result = e;
                                 n = got;
                               });
      Run(result, deadline, [&] { udp_->cancel(); });
      if (result) return std::nullopt;
      if (from.address() != server_udp_.address()) return Bytes{};  // not from the server
      if (initiating_) server_udp_ = from;  // the server may answer from a session port
      return Bytes(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(n));
    }
    for (int reads = 0; reads < 1024; ++reads) {
      if (rx_.size() >= kHeaderSize) {
        const std::size_t count = std::max<std::size_t>(PeekHeader(rx_).byte_count, kHeaderSize);
        if (rx_.size() >= count) {
          Bytes message(rx_.begin(), rx_.begin() + static_cast<std::ptrdiff_t>(count));
          rx_.erase(rx_.begin(), rx_.begin() + static_cast<std::ptrdiff_t>(count));
          return message;
        }
      }
      asio::error_code result = asio::error::would_block;
      std::size_t n = 0;
      tcp_->async_read_some(asio::buffer(buffer_), [&](const asio::error_code& e, std::size_t got) {
        result = e;
        n = got;
      });
      Run(result, deadline, [&] {
        asio::error_code ignored;
        tcp_->cancel(ignored);
      });
      if (result == asio::error::operation_aborted) return std::nullopt;
      if (result) {
        Lost(result == asio::error::eof ? std::string("the server closed the connection")
                                        : result.message());
      }
      rx_.insert(rx_.end(), buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(n));
    }
    return std::nullopt;
  }

  std::optional<Message> Receive(Clock::time_point deadline) {
    auto bytes = ReceiveBytes(deadline);
    if (!bytes || bytes->empty()) return std::nullopt;
    if (options_.observe) options_.observe(false, *bytes);
    try {
      return Decode(*bytes);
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
    const Bytes request = Encode(MessageType::kRequest, id, seq, status::kSuccess, body);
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

  // Throws for an error message, a NAK, or a refused session.
  void Check(const Message& m, MessageId id) {
    const std::uint8_t code = m.header.status;
    const StatusInfo status = FindStatus(code);
    const std::string what = fmt::format("{} (sequence {}): status {} ({})", MessageIdName(id),
                                         m.header.sequence, code, status.text);
    if (m.header.type == MessageType::kError) {
      const int error = m.body.size() == 1 ? m.body[0] : -1;
      if (error == static_cast<int>(ErrorCode::kSessionClosed)) {
        open_ = false;
        throw HartIpError(Error::kSessionClosed,
                          fmt::format("{} (sequence {}): error {} ({})", MessageIdName(id),
                                      m.header.sequence, error, ErrorCodeText(0)));
      }
      throw HartIpError(Error::kErrorMessage,
                        error < 0 ? what
                                  : fmt::format("{} (sequence {}): error {} ({})",
                                                MessageIdName(id), m.header.sequence, error,
                                                ErrorCodeText(static_cast<std::uint8_t>(error))));
    }
    if (m.header.type == MessageType::kNak) throw HartIpError(Error::kNak, what);
    // Asking again for a session the server still holds (a keep-alive or its
    // answer was lost) is answered "session already exists": it is open.
    const bool still_open = reopening_ && code == status::kSessionExists;
    if (id == MessageId::kSessionInitiate && status.severity == Severity::kError && !still_open) {
      throw HartIpError(Error::kSessionRefused, what);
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
  std::array<std::uint8_t, 2048> buffer_{};
  Bytes rx_;
  std::deque<Message> published_;
  std::map<std::string, DeviceState> devices_;
  std::mutex mutex_;  // the socket and the session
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
