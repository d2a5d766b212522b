#include "hartip/client.h"

#include <fmt/format.h>

#include <asio.hpp>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace hartip {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::string_view kScheme = "hartip://";

[[noreturn]] void BadUrl(std::string_view text, const std::string& why) {
  throw HartIpError(Error::kMalformedUrl, fmt::format("'{}': {}", text, why));
}

}  // namespace

std::string Url::ToString() const {
  const bool v6 = host.find(':') != std::string::npos;
  return fmt::format("hartip://{}{}{}:{}{}", v6 ? "[" : "", host, v6 ? "]" : "", port,
                     udp ? "?udp" : "");
}

bool IsHartIpUrl(std::string_view text) { return text.starts_with(kScheme); }

Url ParseUrl(std::string_view text) {
  if (!IsHartIpUrl(text)) BadUrl(text, "it does not start with hartip://");
  std::string_view rest = text.substr(kScheme.size());
  Url url;
  if (const auto q = rest.find('?'); q != std::string_view::npos) {
    const std::string_view query = rest.substr(q + 1);
    if (query == "udp") {
      url.udp = true;
    } else if (query != "tcp") {
      BadUrl(text, fmt::format("unknown option '{}' (use ?udp or ?tcp)", query));
    }
    rest = rest.substr(0, q);
  }
  if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  std::string_view port;
  if (rest.starts_with('[')) {  // [IPv6]
    const auto close = rest.find(']');
    if (close == std::string_view::npos) BadUrl(text, "no ']' after an IPv6 address");
    url.host = std::string(rest.substr(1, close - 1));
    rest = rest.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':') BadUrl(text, "expected ':' and a port after ']'");
      port = rest.substr(1);
      if (port.empty()) BadUrl(text, "empty port");
    }
  } else {
    const auto colon = rest.find(':');
    url.host = std::string(rest.substr(0, colon));
    if (colon != std::string_view::npos) {
      port = rest.substr(colon + 1);
      if (port.empty()) BadUrl(text, "empty port");
    }
  }
  if (url.host.empty()) BadUrl(text, "no host");
  if (url.host.find_first_of("/@ ") != std::string::npos) BadUrl(text, "not a host name");
  if (!port.empty()) {
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (ec != std::errc() || end != port.data() + port.size() || value == 0 || value > 65535) {
      BadUrl(text, fmt::format("port '{}' is not a number from 1 to 65535", port));
    }
    url.port = static_cast<std::uint16_t>(value);
  }
  return url;
}

class Client::Impl {
 public:
  Impl(const Url& url, ClientOptions options) : url_(url), options_(options) {
    Connect();
    Initiate();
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

  std::optional<hart::Bytes> Transact(const hart::Bytes& request) {
    std::size_t i = 0;
    while (i < request.size() && request[i] == 0xFF) ++i;
    const std::span<const std::uint8_t> frame(request.data() + i, request.size() - i);
    std::lock_guard lock(mutex_);
    auto reply = Exchange(MessageId::kTokenPassingPdu, frame);
    if (!reply) return std::nullopt;
    if (reply->header.status != status::kSuccess) {
      throw HartIpError(Error::kErrorMessage,
                        fmt::format("token-passing PDU answered with status {} ({})",
                                    reply->header.status, StatusText(reply->header.status)));
    }
    return std::move(reply->body);
  }

  void SetTimeout(std::chrono::milliseconds timeout) {
    std::lock_guard lock(mutex_);
    options_.timeout = timeout;
  }

  bool KeepAlive() {
    std::lock_guard lock(mutex_);
    return Exchange(MessageId::kKeepAlive, {}).has_value();
  }

  void Close() {
    std::lock_guard lock(mutex_);
    if (!open_) return;
    open_ = false;
    try {
      const auto saved = options_.timeout;
      options_.timeout = std::min(options_.timeout, std::chrono::milliseconds(500));
      open_for_close_ = true;
      Exchange(MessageId::kSessionClose, {});
      options_.timeout = saved;
    } catch (...) {
      open_for_close_ = false;
      Shutdown();
      throw;
    }
    open_for_close_ = false;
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
    const auto deadline = Clock::now() + wait;
    {
      std::lock_guard lock(mutex_);
      while (published_.empty() && Clock::now() < deadline && open_) {
        auto m = Receive(std::min(deadline, Clock::now() + std::chrono::milliseconds(50)));
        if (m) Unexpected(*m);
      }
    }
    return TakePublished();
  }

 private:
  void Connect() {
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
        return;
      }
      tcp_.emplace(io_);
      asio::error_code result = asio::error::would_block;
      tcp_->async_connect(asio::ip::tcp::endpoint(address, url_.port),
                          [&](const asio::error_code& e) { result = e; });
      Run(result, Clock::now() + options_.timeout, [&] { tcp_->close(ec); });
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
    } catch (const std::system_error& e) {
      throw HartIpError(Error::kConnectFailed, fmt::format("{}: {}", url_.ToString(), e.what()));
    }
  }

  void Initiate() {
    SessionInitiate body;
    body.master_type = options_.master_type;
    body.inactivity_ms = static_cast<std::uint32_t>(options_.inactivity.count());
    std::lock_guard lock(mutex_);
    initiating_ = true;
    std::optional<Message> reply;
    try {
      reply = Exchange(MessageId::kSessionInitiate, EncodeSessionInitiate(body));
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
    initiate_status_ = reply->header.status;
    try {
      granted_ = std::chrono::milliseconds(DecodeSessionInitiate(reply->body).inactivity_ms);
    } catch (const HartIpError&) {
      granted_ = options_.inactivity;  // a server that does not echo the body
    }
    open_ = true;
    last_ = Clock::now();
  }

  // Runs the io until `result` is set or the deadline passes; on time out
  // `cancel` stops the operation and its handler is run.
  template <class Cancel>
  void Run(asio::error_code& result, Clock::time_point deadline, Cancel cancel) {
    io_.restart();
    const auto now = Clock::now();
    if (deadline > now) io_.run_for(deadline - now);
    if (result == asio::error::would_block) {
      cancel();
      io_.restart();
      io_.run();
    }
  }

  void Send(const Bytes& bytes) {
    asio::error_code ec;
    if (udp_) {
      udp_->send_to(asio::buffer(bytes), server_udp_, 0, ec);
    } else {
      asio::write(*tcp_, asio::buffer(bytes), ec);
    }
    if (ec) {
      open_ = false;
      throw HartIpError(Error::kSessionClosed, ec.message());
    }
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
        const std::size_t count = std::max<std::size_t>(ByteCount(rx_), kHeaderSize);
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
        open_ = false;
        throw HartIpError(Error::kSessionClosed,
                          result == asio::error::eof
                              ? std::string("the server closed the connection")
                              : result.message());
      }
      rx_.insert(rx_.end(), buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(n));
    }
    return std::nullopt;
  }

  std::optional<Message> Receive(Clock::time_point deadline) {
    auto bytes = ReceiveBytes(deadline);
    if (!bytes || bytes->empty()) return std::nullopt;
    try {
      return Decode(*bytes);
    } catch (const HartIpError&) {
      return std::nullopt;  // a message this client cannot read is skipped
    }
  }

  // Publish messages are kept; anything else unasked for is dropped.
  void Unexpected(Message& m) {
    if (m.header.type == MessageType::kPublish && published_.size() < 1000) {
      published_.push_back(std::move(m));
    }
  }

  // One request and its answer (nothing at the timeout).
  std::optional<Message> Exchange(MessageId id, std::span<const std::uint8_t> body) {
    if (!open_ && !initiating_ && !open_for_close_) {
      throw HartIpError(Error::kSessionClosed, url_.ToString());
    }
    const std::uint16_t seq = sequence_++;
    const Bytes request = Encode(MessageType::kRequest, id, seq, status::kSuccess, body);
    const auto start = Clock::now();
    const auto deadline = start + options_.timeout;
    const int attempts = udp_ ? 1 + std::max(0, options_.udp_retries) : 1;
    for (int attempt = 0; attempt < attempts; ++attempt) {
      Send(request);
      const auto attempt_deadline =
          attempt + 1 == attempts ? deadline : start + options_.timeout * (attempt + 1) / attempts;
      for (int skipped = 0; skipped < 10000 && Clock::now() < attempt_deadline; ++skipped) {
        auto m = Receive(attempt_deadline);
        if (!m) continue;
        if (m->header.sequence != seq || m->header.type == MessageType::kPublish ||
            m->header.type == MessageType::kRequest) {
          Unexpected(*m);
          continue;
        }
        last_ = Clock::now();
        Check(*m, id);
        return m;
      }
    }
    return std::nullopt;
  }

  // Throws for an error message, a NAK, or a refused session.
  void Check(const Message& m, MessageId id) {
    const std::uint8_t code = m.header.status;
    const std::string what = fmt::format("{} (sequence {}): status {} ({})", MessageIdName(id),
                                         m.header.sequence, code, StatusText(code));
    if (m.header.type == MessageType::kError) {
      if (code == status::kSessionNotOpen) open_ = false;
      throw HartIpError(Error::kErrorMessage, what);
    }
    if (m.header.type == MessageType::kNak) throw HartIpError(Error::kNak, what);
    if (id == MessageId::kSessionInitiate && code != status::kSuccess &&
        code != status::kSetToNearest) {
      throw HartIpError(Error::kSessionRefused, what);
    }
  }

  void Shutdown() {
    open_ = false;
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
      const auto interval = options_.keep_alive.count() > 0
                                ? options_.keep_alive
                                : std::max(granted_ / 3, std::chrono::milliseconds(10));
      wake_.wait_for(wake, std::min(interval / 4 + std::chrono::milliseconds(1),
                                    std::chrono::milliseconds(1000)));
      if (stop_) break;
      std::unique_lock lock(mutex_, std::try_to_lock);
      if (!lock.owns_lock() || !open_) continue;  // busy: not idle
      if (Clock::now() - last_ < interval) continue;
      try {
        if (Exchange(MessageId::kKeepAlive, {})) ++keep_alives_;
      } catch (const HartIpError&) {
        // the next request reports the closed session
      }
    }
  }

  Url url_;
  ClientOptions options_;
  asio::io_context io_;
  std::optional<asio::ip::tcp::socket> tcp_;
  std::optional<asio::ip::udp::socket> udp_;
  asio::ip::udp::endpoint server_udp_;
  std::array<std::uint8_t, 2048> buffer_{};
  Bytes rx_;
  std::deque<Message> published_;
  std::mutex mutex_;  // the socket and the session
  std::uint16_t sequence_ = 1;
  bool open_ = false;
  bool initiating_ = false;
  bool open_for_close_ = false;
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
    : impl_(std::make_unique<Impl>(url, options)) {}
Client::~Client() = default;
std::optional<hart::Bytes> Client::Transact(const hart::Bytes& request) {
  return impl_->Transact(request);
}
void Client::SetTimeout(std::chrono::milliseconds timeout) { impl_->SetTimeout(timeout); }
bool Client::KeepAlive() { return impl_->KeepAlive(); }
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
