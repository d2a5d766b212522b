// What the web server decides about one HTTP request, apart from sockets and
// threads: the security rules (token, Host, Origin), the methods served, the
// page's own files, and the errors a request that cannot be read gets. The
// server applies it to every request it reads; the fuzz target applies it to
// bytes without a network.
#pragma once

#include <boost/beast/core/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "web/server.h"

namespace web {

using HttpRequest = boost::beast::http::request<boost::beast::http::string_body>;

constexpr std::size_t kMaxHeader = 8 * 1024;

// {"error": message}, the message made valid UTF-8 first (it may echo a
// request's bytes).
std::string ErrorJson(std::string_view message);

// The answer to a request that could not be read (`ec` from the parser), or
// nothing when the connection is simply to be closed (the peer went away).
std::optional<Response> ReadFailure(boost::beast::error_code ec, const ServerOptions& options);

// What becomes of a request that was read whole.
struct Decision {
  enum class Kind {
    kRespond,  // answer with `response` (a refusal, or a file of the page)
    kHandle,   // hand `request` to the API's handler
    kUpgrade,  // open the page's socket
  };
  Kind kind = Kind::kRespond;
  Response response;
  Request request;
  bool keep_alive = false;  // after `response`
};

// Applies the rules: only GET, HEAD and POST; the token (when the server has
// one) or a loopback Host (when it has none); no state-changing request or
// socket from another origin; sockets only at /api/socket; /api/... to the
// handler; any other path only as a key of the page's embedded files.
// `port` is the port the server listens on.
Decision Decide(const HttpRequest& request, const ServerOptions& options, unsigned short port);

}  // namespace web
