/*
 * Runs an HTTP and WebSocket server on one Asio io_context, whose thread owns every session and
 * the Impl's maps. Accept turns each connection into an HttpSession, which reads a request,
 * applies Decide, and then answers it, hands it to the Handler with a callback that posts the
 * answer back, or upgrades it into a WsSession registered by id. The configured bound and the
 * descriptor limit cap the open connections; at the cap, the connection that has waited longest
 * for a request is closed. Send, Broadcast and Stop post their work onto the io thread, so other
 * threads may call them.
 */
#include "web/server.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <charconv>
#include <deque>
#include <map>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include <sys/resource.h>

#include "web/http_rules.h"
#include "web/query.h"

namespace web {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// How long a connection may take to send a whole request (from its opening,
// or from the last answer on it) and to read an answer: a connection that
// sends nothing, or a byte now and then, is closed after it.
constexpr auto kRequestTimeout = std::chrono::seconds(10);
constexpr auto kWriteTimeout = std::chrono::seconds(30);
// How long accepting pauses when it fails (out of descriptors), instead of
// failing again at once.
constexpr auto kAcceptBackoff = std::chrono::milliseconds(100);
// Descriptors kept for the rest of the process (the device's link, the
// history store, the page's files, logging) when the descriptor limit bounds
// the connections.
constexpr std::size_t kReservedDescriptors = 32;

// The connections that may be open at once: the configured bound, and never
// so many that the process runs out of descriptors.
std::size_t ConnectionBound(std::size_t configured) {
  // Example: a descriptor limit of 1024 leaves room for 992 connections and a limit of 33 or less
  // for 1; when the limit cannot be read or is unlimited, the configured bound stands.
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return configured;
  const std::size_t room = limit.rlim_cur > kReservedDescriptors + 1
                               ? static_cast<std::size_t>(limit.rlim_cur) - kReservedDescriptors
                               : 1;
  return std::min(configured, room);
}

tcp::endpoint ParseListen(const std::string& listen, bool has_token) {
  // The last ':' separates the port, so "[::1]:8080" splits into "[::1]" and "8080" before the
  // brackets are stripped; ":8080", with no address, is refused.
  const std::size_t colon = listen.rfind(':');
  if (colon == std::string::npos || colon == 0) {
    throw std::invalid_argument(
        fmt::format("malformed --listen '{}': expected ADDRESS:PORT", listen));
  }
  std::string host = listen.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  unsigned port = 0;
  const std::string port_text = listen.substr(colon + 1);
  // from_chars must consume the whole port text; port 0 passes, and port() then reports the one
  // the system chose.
  auto [p, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (ec != std::errc() || p != port_text.data() + port_text.size() || port > 65535) {
    throw std::invalid_argument(
        fmt::format("malformed --listen '{}': port '{}' is not 0 to 65535", listen, port_text));
  }
  // Only the exact name "localhost" is mapped; no other name is resolved, so it fails
  // make_address.
  if (host == "localhost") host = "127.0.0.1";
  boost::system::error_code bad;
  const auto address = asio::ip::make_address(host, bad);
  if (bad) {
    throw std::invalid_argument(
        fmt::format("malformed --listen '{}': '{}' is not an IP address", listen, host));
  }
  // A non-loopback address needs a token, which matches Refusal checking Host only when no token
  // is set.
  if (!address.is_loopback() && !has_token) {
    throw std::invalid_argument(fmt::format(
        "--listen {} is not a loopback address: other machines could reach the device; give "
        "--token SECRET (every request must then carry it)",
        listen));
  }
  return {address, static_cast<unsigned short>(port)};
}

class WsSession;
class HttpSession;

}  // namespace

struct Server::Impl {
  Impl(ServerOptions o, Handler& h)
      : options(std::move(o)),
        handler(h),
        acceptor(io),
        signals(io, SIGINT, SIGTERM),
        accept_later(io) {}

  void Accept();
  void AcceptLater();
  // Makes room for one more connection: closes the one that has waited
  // longest for a request. False when every connection is busy or a socket.
  bool Evict();
  // Calls the handler; an exception it lets out never leaves the server's
  // thread: `failed` gets its text.
  template <typename Call, typename Failed>
  void Guarded(const char* what, Call&& call, Failed&& failed);

  ServerOptions options;
  Handler& handler;
  asio::io_context io;
  tcp::acceptor acceptor;
  asio::signal_set signals;
  asio::steady_timer accept_later;
  // Set by Stop; accept handlers that run after it do nothing.
  bool stopping = false;
  std::string accept_failure;  // the last one logged, so that each is logged once
  std::size_t open = 0;        // connections open, sockets included (on the io thread only)
  // Shared by HTTP sessions and sockets, so ids in streams and sockets never collide, and 0 is
  // never handed out.
  std::uint64_t next_socket = 1;
  std::map<std::uint64_t, std::weak_ptr<WsSession>> sockets;  // on the io thread only
  // Held weakly, so the map never keeps a session alive; Evict and Stop lock each entry before
  // using it.
  std::map<std::uint64_t, std::weak_ptr<HttpSession>> streams;
};

template <typename Call, typename Failed>
void Server::Impl::Guarded(const char* what, Call&& call, Failed&& failed) {
  std::string why;
  try {
    call();
    return;
  } catch (const std::exception& e) {
    why = e.what();
  } catch (...) {
    why = "an unknown exception";
  }
  spdlog::error("ddhost web: {} failed: {}", what, ValidUtf8(why));
  failed(why);
}

namespace {

// Status values must be HTTP status numbers, since the cast keeps the number.
http::status ToHttp(Status s) { return static_cast<http::status>(static_cast<unsigned>(s)); }

// The peer's address and port, as the audit trail names a page's client.
std::string PeerOf(const tcp::socket& socket) {
  // Empty when the socket has no peer any longer; an IPv6 peer is bracketed, as in "[::1]:54321".
  beast::error_code ec;
  const auto peer = socket.remote_endpoint(ec);
  if (ec) return "";
  const auto address = peer.address();
  return (address.is_v6() ? "[" + address.to_string() + "]" : address.to_string()) + ":" +
         std::to_string(peer.port());
}

// Counts the connection for as long as it lives.
class Counted {
 public:
  // open rises with each session and falls when its last shared_ptr goes, that is, when its last
  // pending handler has finished.
  explicit Counted(Server::Impl& server) : server_(server) { ++server_.open; }
  ~Counted() { --server_.open; }
  Counted(const Counted&) = delete;
  Counted& operator=(const Counted&) = delete;

 protected:
  Server::Impl& server_;
};

class WsSession : public Counted, public std::enable_shared_from_this<WsSession> {
 public:
  WsSession(tcp::socket socket, Server::Impl& server, std::uint64_t id)
      : Counted(server), ws_(std::move(socket)), id_(id) {}

  void Accept(HttpRequest request) {
    // Beast's suggested server timeouts govern the socket from here, and a message larger than
    // options.max_message fails the read, which ends the socket.
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws_.read_message_max(server_.options.max_message);
    // The request is kept as a member because async_accept reads it until the handshake completes.
    request_ = std::move(request);
    ws_.async_accept(request_, [self = shared_from_this()](beast::error_code ec) {
      // A failed handshake registers nothing, so the handler never hears of the socket.
      if (ec) return;
      // Registered before the handler runs, so Send and Broadcast reach the socket from its first
      // message on.
      self->server_.sockets[self->id_] = self;
      self->server_.Guarded(
          "opening a socket",
          [&] {
            self->server_.handler.SocketClient(
                self->id_, PeerOf(beast::get_lowest_layer(self->ws_).socket()));
            self->server_.handler.SocketOpened(self->id_);
          },
          [](const std::string&) {});
      self->Read();
    });
  }

  void Send(std::string text) {
    queue_.push_back(std::move(text));
    // Only one write is in flight: a write starts here only when the queue was empty, and each
    // finished write starts the next.
    if (queue_.size() == 1) Write();
  }

  void Close() {
    beast::error_code ignored;
    // Closing the socket makes the pending read fail, which reaches Closed and so the handler's
    // SocketClosed.
    beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(ws_).close();
  }

 private:
  void Read() {
    ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) {
        self->Closed();
        return;
      }
      // The whole message is copied out and the buffer emptied before the handler runs, so the
      // next read starts clean.
      const std::string text = beast::buffers_to_string(self->buffer_.data());
      self->buffer_.consume(self->buffer_.size());
      self->server_.Guarded(
          "a socket message", [&] { self->server_.handler.SocketMessage(self->id_, text); },
          [&](const std::string& why) {
            // A handler failure is reported to this socket only, and reading goes on.
            self->Send(kernel::JsonText(nlohmann::json{{"type", "error"}, {"message", ValidUtf8(why)}}));
          });
      self->Read();
    });
  }

  void Write() {
    ws_.text(true);
    ws_.async_write(asio::buffer(queue_.front()),
                    [self = shared_from_this()](beast::error_code ec, std::size_t) {
                      if (ec) return;  // the read side reports the close
                      // The front string is popped only after its write completes, since the
                      // buffer being written points into it.
                      self->queue_.pop_front();
                      if (!self->queue_.empty()) self->Write();
                    });
  }

  void Closed() {
    // closed_ makes SocketClosed reach the handler once per socket.
    if (closed_) return;
    closed_ = true;
    server_.sockets.erase(id_);
    server_.Guarded(
        "closing a socket", [&] { server_.handler.SocketClosed(id_); }, [](const std::string&) {});
  }

  websocket::stream<beast::tcp_stream> ws_;
  std::uint64_t id_;
  HttpRequest request_;
  beast::flat_buffer buffer_;
  std::deque<std::string> queue_;
  bool closed_ = false;
};

class HttpSession : public Counted, public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(tcp::socket socket, Server::Impl& server)
      : Counted(server), stream_(std::move(socket)) {}

  void Start() {
    id_ = server_.next_socket++;
    // Registered so Evict and Stop can find the session.
    server_.streams[id_] = weak_from_this();
    Read();
  }

  // Waiting for a request (not answering one), since when.
  bool waiting() const { return waiting_; }
  std::chrono::steady_clock::time_point waiting_since() const { return waiting_since_; }

  void Drop() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.close();
    server_.streams.erase(id_);
  }

 private:
  void Read() {
    // Each request gets a fresh parser, since a parser reads one message; the timeout covers the
    // whole request, headers and body.
    parser_.emplace();
    parser_->body_limit(server_.options.max_body);
    parser_->header_limit(kMaxHeader);
    stream_.expires_after(kRequestTimeout);
    waiting_ = true;
    waiting_since_ = std::chrono::steady_clock::now();
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, std::size_t) {
                       // waiting_ covers only the read, so Evict never closes a connection whose
                       // request is being answered.
                       self->waiting_ = false;
                       self->OnRead(ec);
                     });
  }

  void OnRead(beast::error_code ec) {
    if (ec) {
      // A malformed or oversized request gets its answer and then the connection closes; a peer
      // that went away is dropped without one.
      if (auto failure = ReadFailure(ec, server_.options)) {
        Finish(std::move(*failure), false);
      } else {
        Drop();
      }
      return;
    }
    request_ = parser_->release();
    // Decide gets the port actually bound, which differs from the configured one when that is 0.
    Decision d = Decide(request_, server_.options, server_.acceptor.local_endpoint().port());
    switch (d.kind) {
      case Decision::Kind::kRespond:
        Finish(std::move(d.response), d.keep_alive);
        return;
      case Decision::Kind::kUpgrade: {
        // Pages' sockets are never closed to make room: they may hold at
        // most half of the connections, so that requests always find some.
        const std::size_t most =
            std::max<std::size_t>(1, ConnectionBound(server_.options.max_connections) / 2);
        // Example: a bound of 100 allows 50 sockets, and a bound of 1 still allows one.
        if (server_.sockets.size() >= most) {
          Finish({Status::kServiceUnavailable,
                  ErrorJson(fmt::format("too many pages are open ({} sockets); close one", most))},
                 false);
          return;
        }
        // Leaving streams first keeps Evict and Stop from dropping the socket as an HTTP
        // connection; expires_never ends the HTTP timeout so the socket's own timeouts take over,
        // and the socket moves to a WsSession with a new id.
        server_.streams.erase(id_);
        stream_.expires_never();
        auto ws =
            std::make_shared<WsSession>(stream_.release_socket(), server_, server_.next_socket++);
        ws->Accept(std::move(request_));
        return;
      }
      case Decision::Kind::kHandle:
        break;
    }
    d.request.client = PeerOf(stream_.socket());
    // Answered on this thread, from whichever thread the handler answers on.
    auto executor = stream_.get_executor();
    // respond may be called from any thread; it posts Finish back onto this stream's executor and
    // keeps the session alive until then.
    auto respond = [self = shared_from_this(), executor, keep = d.keep_alive](Response r) {
      asio::post(executor,
                 [self, keep, r = std::move(r)]() mutable { self->Finish(std::move(r), keep); });
    };
    server_.Guarded(
        "a request", [&] { server_.handler.Handle(d.request, respond); },
        [&](const std::string& why) {
          // A throwing handler gets a 500 answer, and the connection closes after it.
          Finish({Status::kInternalError, ErrorJson("the request failed: " + why)}, false);
        });
  }

  void Finish(Response r, bool keep_alive) {
    if (answered_) return;  // a handler that failed after answering
    answered_ = true;
    auto response = std::make_shared<http::response<http::string_body>>(ToHttp(r.status), 11);
    response->set(http::field::server, "ddhost");
    response->set(http::field::content_type, r.content_type);
    response->set(http::field::cache_control, "no-store");
    response->set(http::field::x_frame_options, "DENY");
    response->set("X-Content-Type-Options", "nosniff");
    response->set(
        "Content-Security-Policy",
        "default-src 'self'; connect-src 'self'; img-src 'self' data:; frame-ancestors 'none'");
    // The cookie is set only when a token is configured, the answer is 200 and the target carried
    // "token="; later requests without a token of their own then carry it in the cookie Refusal
    // reads.
    if (!server_.options.token.empty() && r.status == Status::kOk &&
        request_.target().find("token=") != std::string_view::npos) {
      // The page's own requests (scripts, styles) then carry the token too.
      response->set(http::field::set_cookie, "ddhost_token=" + server_.options.token +
                                                 "; HttpOnly; SameSite=Strict; Path=/");
    }
    // A HEAD answer keeps the headers and leaves the body out.
    if (request_.method() != http::verb::head) response->body() = std::move(r.body);
    response->keep_alive(keep_alive);
    response->prepare_payload();
    // The write timeout replaces the request timeout while the answer is written.
    stream_.expires_after(kWriteTimeout);
    // The response is captured so it lives until the write completes.
    http::async_write(stream_, *response,
                      [self = shared_from_this(), response](beast::error_code ec, std::size_t) {
                        if (ec || !response->keep_alive()) {
                          self->Drop();
                          return;
                        }
                        // On keep-alive the session resets and reads the next request, which
                        // restarts the request timeout; otherwise, or on a write error, it is
                        // dropped.
                        self->answered_ = false;
                        self->request_ = {};
                        self->Read();
                      });
  }

  beast::tcp_stream stream_;
  std::uint64_t id_ = 0;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  HttpRequest request_;
  bool answered_ = false;
  bool waiting_ = false;
  std::chrono::steady_clock::time_point waiting_since_;
};

}  // namespace

bool Server::Impl::Evict() {
  std::shared_ptr<HttpSession> oldest;
  // Only sessions waiting for a request are candidates, and sockets are not in streams at all; the
  // one with the earliest waiting_since_ is dropped.
  for (auto& [id, weak] : streams) {
    auto s = weak.lock();
    if (s && s->waiting() && (!oldest || s->waiting_since() < oldest->waiting_since())) oldest = s;
  }
  if (!oldest) return false;
  oldest->Drop();
  return true;
}

void Server::Impl::Accept() {
  acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
    // operation_aborted comes from Stop closing the acceptor; either way the accept loop ends
    // here.
    if (ec == asio::error::operation_aborted || stopping) return;
    if (ec) {
      // Out of descriptors (or another failure): pause instead of spinning.
      if (accept_failure != ec.message()) {
        accept_failure = ec.message();
        spdlog::warn(
            "ddhost web: accepting a connection failed ({}); pausing {} ms before the next attempt",
            accept_failure, kAcceptBackoff.count());
      }
      AcceptLater();
      return;
    }
    accept_failure.clear();
    // At the bound, a new connection takes the place of the one that has
    // waited longest for a request; when none waits, it is refused.
    const std::size_t bound = ConnectionBound(options.max_connections);
    // open counts sockets as well; when every HTTP connection is busy answering, the new one is
    // closed without an answer.
    if (open >= bound && !Evict()) {
      beast::error_code ignored;
      socket.close(ignored);
      spdlog::warn("ddhost web: connection refused: all {} connections are busy", bound);
    } else {
      std::make_shared<HttpSession>(std::move(socket), *this)->Start();
    }
    // Accepting resumes after every connection, taken or refused.
    Accept();
  });
}

void Server::Impl::AcceptLater() {
  accept_later.expires_after(kAcceptBackoff);
  accept_later.async_wait([this](beast::error_code ec) {
    // Stop cancels the timer, which ends the wait with an error, so accepting does not resume.
    if (!ec && !stopping) Accept();
  });
}

Server::Server(ServerOptions options, Handler& handler)
    : impl_(std::make_unique<Impl>(std::move(options), handler)) {
  const tcp::endpoint endpoint = ParseListen(impl_->options.listen, !impl_->options.token.empty());
  boost::system::error_code ec;
  // Each step runs only when the one before succeeded, and the first error is thrown with the
  // listen text.
  impl_->acceptor.open(endpoint.protocol(), ec);
  if (!ec) impl_->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) impl_->acceptor.bind(endpoint, ec);
  if (!ec) impl_->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    throw std::runtime_error(
        fmt::format("cannot listen on {}: {}", impl_->options.listen, ec.message()));
  }
}

Server::~Server() = default;

// The port actually bound, such as the one the system picked for port 0.
unsigned short Server::port() const { return impl_->acceptor.local_endpoint().port(); }

void Server::Run() {
  // SIGINT or SIGTERM stops the server through Stop, which also cancels this wait.
  impl_->signals.async_wait([this](beast::error_code ec, int) {
    if (!ec) Stop();
  });
  impl_->Accept();
  // Blocks the calling thread, which becomes the io thread, until no work is left.
  impl_->io.run();
}

void Server::Stop() {
  // Posted, so Stop can be called from any thread; streams is copied for the loop because Drop
  // erases its own entry.
  asio::post(impl_->io, [impl = impl_.get()] {
    beast::error_code ignored;
    impl->stopping = true;
    impl->acceptor.close(ignored);
    impl->accept_later.cancel();
    impl->signals.cancel(ignored);
    for (auto& [id, socket] : impl->sockets) {
      if (auto s = socket.lock()) s->Close();
    }
    for (auto& [id, stream] : std::map(impl->streams)) {
      if (auto s = stream.lock()) s->Drop();
    }
  });
}

void Server::Send(std::uint64_t socket, std::string text) {
  asio::post(impl_->io, [impl = impl_.get(), socket, text = std::move(text)]() mutable {
    // Text for a socket that is closed or unknown is dropped silently.
    auto it = impl->sockets.find(socket);
    if (it == impl->sockets.end()) return;
    if (auto s = it->second.lock()) s->Send(std::move(text));
  });
}

void Server::Broadcast(std::string text) {
  // Each socket queues its own copy of the text.
  asio::post(impl_->io, [impl = impl_.get(), text = std::move(text)] {
    for (auto& [id, socket] : impl->sockets) {
      if (auto s = socket.lock()) s->Send(text);
    }
  });
}

}  // namespace web
