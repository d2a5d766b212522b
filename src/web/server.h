// The web server of `ddhost web`: HTTP requests and WebSocket connections
// on one listening socket, the security rules every request passes, and the
// page's own files from the binary. What the API does is the handler's.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace web {

struct Request {
  std::string method;  // GET, HEAD or POST (others are refused before)
  std::string path;    // without the query
  std::string query;   // after '?', as sent
  std::string body;
  std::string client;  // the peer's address and port ("127.0.0.1:51234")
};

enum class Status : unsigned {
  kOk = 200,
  kBadRequest = 400,
  kUnauthorized = 401,
  kForbidden = 403,
  kNotFound = 404,
  kMethodNotAllowed = 405,
  kConflict = 409,
  kPayloadTooLarge = 413,
  kUnprocessable = 422,
  kHeadersTooLarge = 431,
  kInternalError = 500,
  kNotImplemented = 501,
  kBadGateway = 502,
  kServiceUnavailable = 503,
};

struct Response {
  Status status = Status::kOk;
  std::string body;
  std::string content_type = "application/json";
};

// Answers a request; may be called from any thread, once.
using Respond = std::function<void(Response)>;

// What the API does. Every call comes on the server's thread; a handler that
// has slow work to do hands it to a thread of its own and responds from there.
// An exception a call lets out becomes an error answer (500 for a request, an
// error message on the socket) and is logged; it never ends the server.
class Handler {
 public:
  virtual ~Handler() = default;
  virtual void Handle(const Request& request, Respond respond) = 0;
  virtual void SocketOpened(std::uint64_t /*socket*/) {}
  // The peer's address of a socket, told just before SocketOpened.
  virtual void SocketClient(std::uint64_t /*socket*/, const std::string& /*client*/) {}
  // A text message from a page's socket.
  virtual void SocketMessage(std::uint64_t socket, const std::string& text) = 0;
  // The socket is gone (closed by the page, dropped, or refused a message).
  virtual void SocketClosed(std::uint64_t /*socket*/) {}
};

// Where the API's messages to the pages' sockets go. Thread-safe.
class Pages {
 public:
  virtual ~Pages() = default;
  // A text message to one page's socket (dropped when it is gone).
  virtual void Send(std::uint64_t socket, std::string text) = 0;
  // A text message to every page's socket.
  virtual void Broadcast(std::string text) = 0;
};

struct ServerOptions {
  std::string listen = "127.0.0.1:8080";  // ADDRESS:PORT; port 0 picks a free one
  // Every request and socket must carry it (header X-Ddhost-Token, query
  // token=..., or the cookie the page gets with it); empty: none needed, and
  // then only a loopback address may be listened on.
  std::string token;
  std::size_t max_body = 64 * 1024;     // request body bytes
  std::size_t max_message = 64 * 1024;  // socket message bytes
  // Connections open at once, sockets included; fewer when the descriptor
  // limit leaves less room. At the bound a new connection takes the place of
  // the one that has waited longest for a request.
  std::size_t max_connections = 128;
};

// One embedded file of the page.
struct Asset {
  std::string_view path;  // "/index.html"
  std::string_view content_type;
  std::string_view bytes;
};

class Server final : public Pages {
 public:
  // Binds at once; throws std::invalid_argument for a listen address that is
  // malformed or not loopback without a token, std::runtime_error when the
  // address cannot be bound.
  Server(ServerOptions options, Handler& handler);
  ~Server() override;
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  unsigned short port() const;
  // Serves until Stop; Ctrl-C and SIGTERM stop it too.
  void Run();
  // Thread-safe: closes the listening socket and every connection.
  void Stop();
  void Send(std::uint64_t socket, std::string text) override;
  void Broadcast(std::string text) override;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// The embedded page (generated from web/ at build time).
const Asset* FindAsset(std::string_view path);

}  // namespace web
