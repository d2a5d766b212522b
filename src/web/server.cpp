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
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "web/query.h"

namespace web {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

constexpr std::size_t kMaxHeader = 8 * 1024;
constexpr auto kIdleTimeout = std::chrono::seconds(60);

std::string ErrorJson(std::string_view message) {
  return nlohmann::json{{"error", message}}.dump();
}

// Compares without stopping at the first difference.
bool SameSecret(std::string_view a, std::string_view b) {
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  for (std::size_t i = 0; i < a.size(); ++i) {
    diff |= static_cast<unsigned char>(a[i] ^ (i < b.size() ? b[i] : 0));
  }
  return diff == 0;
}

// The value of `key` in a query ("a=1&token=x") or a cookie header ("a=1; token=x").
std::string Field(std::string_view text, std::string_view key, char separator) {
  while (!text.empty()) {
    const std::size_t end = text.find(separator);
    std::string_view part = text.substr(0, end);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    if (part.size() > key.size() && part.substr(0, key.size()) == key && part[key.size()] == '=') {
      return std::string(part.substr(key.size() + 1));
    }
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return {};
}

tcp::endpoint ParseListen(const std::string& listen, bool has_token) {
  const std::size_t colon = listen.rfind(':');
  if (colon == std::string::npos || colon == 0) {
    throw std::invalid_argument(
        fmt::format("malformed --listen '{}': expected ADDRESS:PORT", listen));
  }
  std::string host = listen.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  unsigned port = 0;
  const std::string port_text = listen.substr(colon + 1);
  auto [p, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (ec != std::errc() || p != port_text.data() + port_text.size() || port > 65535) {
    throw std::invalid_argument(fmt::format("malformed --listen '{}': port '{}' is not 0 to 65535",
                                            listen, port_text));
  }
  if (host == "localhost") host = "127.0.0.1";
  boost::system::error_code bad;
  const auto address = asio::ip::make_address(host, bad);
  if (bad) {
    throw std::invalid_argument(
        fmt::format("malformed --listen '{}': '{}' is not an IP address", listen, host));
  }
  if (!address.is_loopback() && !has_token) {
    throw std::invalid_argument(fmt::format(
        "--listen {} is not a loopback address: other machines could reach the device; give "
        "--token SECRET (every request must then carry it)",
        listen));
  }
  return {address, static_cast<unsigned short>(port)};
}

class WsSession;

}  // namespace

struct Server::Impl {
  Impl(ServerOptions o, Handler& h)
      : options(std::move(o)), handler(h), acceptor(io), signals(io, SIGINT, SIGTERM) {}

  void Accept();
  // Security rules of every request; the refusal, or nothing when it passes.
  std::optional<Response> Refusal(const http::request<http::string_body>& request,
                                  bool state_changing) const;

  ServerOptions options;
  Handler& handler;
  asio::io_context io;
  tcp::acceptor acceptor;
  asio::signal_set signals;
  std::uint64_t next_socket = 1;
  std::map<std::uint64_t, std::weak_ptr<WsSession>> sockets;  // on the io thread only
  std::map<std::uint64_t, std::weak_ptr<beast::tcp_stream>> streams;
};

namespace {

http::status ToHttp(Status s) { return static_cast<http::status>(static_cast<unsigned>(s)); }

// The peer's address and port, as the audit trail names a page's client.
std::string PeerOf(const tcp::socket& socket) {
  beast::error_code ec;
  const auto peer = socket.remote_endpoint(ec);
  if (ec) return "";
  const auto address = peer.address();
  return (address.is_v6() ? "[" + address.to_string() + "]" : address.to_string()) + ":" +
         std::to_string(peer.port());
}

class WsSession : public std::enable_shared_from_this<WsSession> {
 public:
  WsSession(tcp::socket socket, Server::Impl& server, std::uint64_t id)
      : ws_(std::move(socket)), server_(server), id_(id) {}

  void Accept(http::request<http::string_body> request) {
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws_.read_message_max(server_.options.max_message);
    request_ = std::move(request);
    ws_.async_accept(request_, [self = shared_from_this()](beast::error_code ec) {
      if (ec) return;
      self->server_.sockets[self->id_] = self;
      self->server_.handler.SocketClient(
          self->id_, PeerOf(beast::get_lowest_layer(self->ws_).socket()));
      self->server_.handler.SocketOpened(self->id_);
      self->Read();
    });
  }

  void Send(std::string text) {
    queue_.push_back(std::move(text));
    if (queue_.size() == 1) Write();
  }

  void Close() {
    beast::error_code ignored;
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
      const std::string text = beast::buffers_to_string(self->buffer_.data());
      self->buffer_.consume(self->buffer_.size());
      self->server_.handler.SocketMessage(self->id_, text);
      self->Read();
    });
  }

  void Write() {
    ws_.text(true);
    ws_.async_write(asio::buffer(queue_.front()),
                    [self = shared_from_this()](beast::error_code ec, std::size_t) {
                      if (ec) return;  // the read side reports the close
                      self->queue_.pop_front();
                      if (!self->queue_.empty()) self->Write();
                    });
  }

  void Closed() {
    if (closed_) return;
    closed_ = true;
    server_.sockets.erase(id_);
    server_.handler.SocketClosed(id_);
  }

  websocket::stream<beast::tcp_stream> ws_;
  Server::Impl& server_;
  std::uint64_t id_;
  http::request<http::string_body> request_;
  beast::flat_buffer buffer_;
  std::deque<std::string> queue_;
  bool closed_ = false;
};

class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(tcp::socket socket, Server::Impl& server)
      : stream_(std::make_shared<beast::tcp_stream>(std::move(socket))), server_(server) {}

  void Start() {
    id_ = server_.next_socket++;
    server_.streams[id_] = stream_;
    Read();
  }

 private:
  void Read() {
    parser_.emplace();
    parser_->body_limit(server_.options.max_body);
    parser_->header_limit(kMaxHeader);
    stream_->expires_after(kIdleTimeout);
    http::async_read(*stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, std::size_t) {
                       self->OnRead(ec);
                     });
  }

  void OnRead(beast::error_code ec) {
    if (ec == http::error::body_limit) {
      Finish({Status::kPayloadTooLarge,
              ErrorJson(fmt::format("request body larger than {} bytes", server_.options.max_body))},
             false);
      return;
    }
    if (ec == http::error::header_limit) {
      Finish({Status::kHeadersTooLarge,
              ErrorJson(fmt::format("request headers larger than {} bytes", kMaxHeader))},
             false);
      return;
    }
    const auto& parse_errors = http::make_error_code(http::error::bad_method).category();
    if (ec && ec.category() == parse_errors && ec != http::error::end_of_stream &&
        ec != http::error::partial_message) {
      Finish({Status::kBadRequest, ErrorJson("malformed HTTP request: " + ec.message())}, false);
      return;
    }
    if (ec) {
      Drop();
      return;
    }
    request_ = parser_->release();
    const bool upgrade = websocket::is_upgrade(request_);
    const auto verb = request_.method();
    if (!upgrade && verb != http::verb::get && verb != http::verb::head && verb != http::verb::post) {
      Finish({Status::kMethodNotAllowed, ErrorJson("only GET, HEAD and POST are served")},
             request_.keep_alive());
      return;
    }
    if (auto refusal = server_.Refusal(request_, upgrade || verb == http::verb::post)) {
      Finish(std::move(*refusal), false);
      return;
    }
    const std::string target(request_.target());
    const std::size_t q = target.find('?');
    Request request{std::string(request_.method_string()), target.substr(0, q),
                    q == std::string::npos ? "" : target.substr(q + 1), request_.body(),
                    PeerOf(stream_->socket())};
    if (upgrade) {
      if (request.path != "/api/socket") {
        Finish({Status::kNotFound, ErrorJson("sockets are served at /api/socket")}, false);
        return;
      }
      server_.streams.erase(id_);
      auto ws = std::make_shared<WsSession>(stream_->release_socket(), server_, server_.next_socket++);
      ws->Accept(std::move(request_));
      return;
    }
    if (request.path.rfind("/api/", 0) == 0) {
      auto executor = stream_->get_executor();
      const bool keep = request_.keep_alive();
      server_.handler.Handle(request, [self = shared_from_this(), executor, keep](Response r) {
        asio::post(executor, [self, keep, r = std::move(r)]() mutable { self->Finish(std::move(r), keep); });
      });
      return;
    }
    // Only the page's own files: the path is a key of the embedded table,
    // never a name on the file system.
    const Asset* asset = FindAsset(request.path == "/" ? "/index.html" : request.path);
    if (asset == nullptr) {
      Finish({Status::kNotFound, ErrorJson("no such file")}, request_.keep_alive());
      return;
    }
    Finish({Status::kOk, std::string(asset->bytes), std::string(asset->content_type)},
           request_.keep_alive());
  }

  void Finish(Response r, bool keep_alive) {
    auto response = std::make_shared<http::response<http::string_body>>(ToHttp(r.status), 11);
    response->set(http::field::server, "ddhost");
    response->set(http::field::content_type, r.content_type);
    response->set(http::field::cache_control, "no-store");
    response->set(http::field::x_frame_options, "DENY");
    response->set("X-Content-Type-Options", "nosniff");
    response->set("Content-Security-Policy",
                  "default-src 'self'; connect-src 'self'; img-src 'self' data:; frame-ancestors 'none'");
    if (!server_.options.token.empty() && r.status == Status::kOk &&
        request_.target().find("token=") != std::string_view::npos) {
      // The page's own requests (scripts, styles) then carry the token too.
      response->set(http::field::set_cookie,
                    "ddhost_token=" + server_.options.token + "; HttpOnly; SameSite=Strict; Path=/");
    }
    if (request_.method() != http::verb::head) response->body() = std::move(r.body);
    response->keep_alive(keep_alive);
    response->prepare_payload();
    http::async_write(*stream_, *response,
                      [self = shared_from_this(), response](beast::error_code ec, std::size_t) {
                        if (ec || !response->keep_alive()) {
                          self->Drop();
                          return;
                        }
                        self->Read();
                      });
  }

  void Drop() {
    beast::error_code ignored;
    stream_->socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_->close();
    server_.streams.erase(id_);
  }

  std::shared_ptr<beast::tcp_stream> stream_;
  Server::Impl& server_;
  std::uint64_t id_ = 0;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  http::request<http::string_body> request_;
};

}  // namespace

void Server::Impl::Accept() {
  acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted) return;
    if (!ec) std::make_shared<HttpSession>(std::move(socket), *this)->Start();
    Accept();
  });
}

std::optional<Response> Server::Impl::Refusal(const http::request<http::string_body>& request,
                                              bool state_changing) const {
  const std::string host(request[http::field::host]);
  if (!options.token.empty()) {
    std::string given(request["X-Ddhost-Token"]);
    const std::string target(request.target());
    const std::size_t q = target.find('?');
    if (given.empty() && q != std::string::npos) given = QueryValue(target.substr(q + 1), "token");
    if (given.empty()) given = Field(std::string(request[http::field::cookie]), "ddhost_token", ';');
    if (given.empty() || !SameSecret(given, options.token)) {
      return Response{Status::kUnauthorized,
                      ErrorJson(given.empty() ? "this server needs its token" : "wrong token")};
    }
  } else {
    // Without a token only loopback is served: a page of another site that
    // resolves its own name to 127.0.0.1 still names its own host here.
    const std::string port = std::to_string(acceptor.local_endpoint().port());
    if (host != "127.0.0.1:" + port && host != "localhost:" + port && host != "[::1]:" + port) {
      return Response{Status::kForbidden, ErrorJson(fmt::format("unexpected Host '{}'", host))};
    }
  }
  if (state_changing) {
    const auto origin = request[http::field::origin];
    if (!origin.empty() && origin != "http://" + host) {
      return Response{Status::kForbidden,
                      ErrorJson(fmt::format("cross-origin request from '{}' refused",
                                            std::string(origin.substr(0, 80))))};
    }
  }
  return std::nullopt;
}

Server::Server(ServerOptions options, Handler& handler)
    : impl_(std::make_unique<Impl>(std::move(options), handler)) {
  const tcp::endpoint endpoint = ParseListen(impl_->options.listen, !impl_->options.token.empty());
  boost::system::error_code ec;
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

unsigned short Server::port() const { return impl_->acceptor.local_endpoint().port(); }

void Server::Run() {
  impl_->signals.async_wait([this](beast::error_code ec, int) {
    if (!ec) Stop();
  });
  impl_->Accept();
  impl_->io.run();
}

void Server::Stop() {
  asio::post(impl_->io, [impl = impl_.get()] {
    beast::error_code ignored;
    impl->acceptor.close(ignored);
    impl->signals.cancel(ignored);
    for (auto& [id, socket] : impl->sockets) {
      if (auto s = socket.lock()) s->Close();
    }
    for (auto& [id, stream] : impl->streams) {
      if (auto s = stream.lock()) s->close();
    }
  });
}

void Server::Send(std::uint64_t socket, std::string text) {
  asio::post(impl_->io, [impl = impl_.get(), socket, text = std::move(text)]() mutable {
    auto it = impl->sockets.find(socket);
    if (it == impl->sockets.end()) return;
    if (auto s = it->second.lock()) s->Send(std::move(text));
  });
}

void Server::Broadcast(std::string text) {
  asio::post(impl_->io, [impl = impl_.get(), text = std::move(text)] {
    for (auto& [id, socket] : impl->sockets) {
      if (auto s = socket.lock()) s->Send(text);
    }
  });
}

}  // namespace web
