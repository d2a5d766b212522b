/*
 * Decides, with no state of its own, what becomes of one HTTP request. Decide refuses verbs other
 * than GET, HEAD and POST, then applies Refusal's token or loopback-Host rule and its Origin rule,
 * then splits the target at the first '?'. It routes the request to a socket upgrade, to the API
 * handler or to an embedded asset. ReadFailure maps the parser's errors to answers, or to nothing
 * when the connection is only to be dropped.
 */
#include "web/http_rules.h"

#include <fmt/format.h>

#include <boost/beast/http/error.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <nlohmann/json.hpp>

#include "kernel/trace.h"
#include "web/query.h"

namespace web {
namespace {

namespace http = boost::beast::http;

// Compares without stopping at the first difference.
bool SameSecret(std::string_view a, std::string_view b) {
  // Lengths that differ set diff at once, and the loop runs over all of a's bytes, reading 0 past
  // b's end: "abc" against "ab" compares three bytes and fails on the length. The time depends
  // only on a's length, here the token the request gave.
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  for (std::size_t i = 0; i < a.size(); ++i) {
    diff |= static_cast<unsigned char>(a[i] ^ (i < b.size() ? b[i] : 0));
  }
  return diff == 0;
}

// The value of `key` in a cookie header ("a=1; token=x").
std::string CookieValue(std::string_view text, std::string_view key) {
  // Parts are split at ';' and leading spaces dropped; the key must start the part and be followed
  // directly by '='. For "a=1; ddhost_token=x" and key "ddhost_token" the second part gives "x",
  // "my_ddhost_token=x" does not match, and "ddhost_token=" gives "". The first match wins, and
  // the value is not decoded.
  while (!text.empty()) {
    const std::size_t end = text.find(';');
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

// keep_alive defaults to false, so most refusals close the connection after their answer; Decide
// keeps it only for a refused verb and a missing file.
Decision Refuse(Status status, std::string_view message, bool keep_alive = false) {
  Decision d;
  d.response = {status, ErrorJson(message)};
  d.keep_alive = keep_alive;
  return d;
}

// The security rules of every request; the refusal, or nothing when it passes.
std::optional<Decision> Refusal(const HttpRequest& request, bool state_changing,
                                const ServerOptions& options, unsigned short port) {
  const std::string host(request[http::field::host]);
  // The token is looked for in order and the first non-empty one is checked: the X-Ddhost-Token
  // header, then the query's "token", then the ddhost_token cookie that the server sets. With a
  // token, Host is not checked.
  if (!options.token.empty()) {
    std::string given(request["X-Ddhost-Token"]);
    const std::string target(request.target());
    const std::size_t q = target.find('?');
    if (given.empty() && q != std::string::npos) given = QueryValue(target.substr(q + 1), "token");
    if (given.empty())
      given = CookieValue(std::string(request[http::field::cookie]), "ddhost_token");
    if (given.empty() || !SameSecret(given, options.token)) {
      return Refuse(Status::kUnauthorized,
                    given.empty() ? "this server needs its token" : "wrong token");
    }
  } else {
    // Without a token only loopback is served: a page of another site that
    // resolves its own name to 127.0.0.1 still names its own host here.
    const std::string p = std::to_string(port);
    // Host must match exactly, port included: listening on 8080, "localhost:8080" passes, while
    // "localhost" or "LOCALHOST:8080" is refused.
    if (host != "127.0.0.1:" + p && host != "localhost:" + p && host != "[::1]:" + p) {
      return Refuse(Status::kForbidden, fmt::format("unexpected Host '{}'", kernel::Clipped(host)));
    }
  }
  if (state_changing) {
    const auto origin = request[http::field::origin];
    if (!origin.empty() && origin != "http://" + host) {
      return Refuse(Status::kForbidden, fmt::format("cross-origin request from '{}' refused",
                                                    kernel::Clipped(std::string(origin))));
    }
  }
  return std::nullopt;
}

}  // namespace

std::string ErrorJson(std::string_view message) {
  return kernel::JsonText(nlohmann::json{{"error", ValidUtf8(message)}});
}

std::optional<Response> ReadFailure(boost::beast::error_code ec, const ServerOptions& options) {
  // The answer names the limit that was passed; the body's comes from options.max_body.
  if (ec == http::error::body_limit) {
    return Response{Status::kPayloadTooLarge,
                    ErrorJson(fmt::format("request body larger than {} bytes", options.max_body))};
  }
  if (ec == http::error::header_limit) {
    return Response{Status::kHeadersTooLarge,
                    ErrorJson(fmt::format("request headers larger than {} bytes", kMaxHeader))};
  }
  // Parser errors are told apart from socket and timeout errors by their category; end_of_stream
  // and partial_message share it but mean the peer stopped, so they, like every other category,
  // yield nothing and the connection is dropped.
  const auto& parse_errors = http::make_error_code(http::error::bad_method).category();
  if (ec.category() == parse_errors && ec != http::error::end_of_stream &&
      ec != http::error::partial_message) {
    return Response{Status::kBadRequest, ErrorJson("malformed HTTP request: " + ec.message())};
  }
  return std::nullopt;
}

Decision Decide(const HttpRequest& request, const ServerOptions& options, unsigned short port) {
  // An upgrade passes the verb check whatever its verb, and counts as state-changing together with
  // POST, so only GET and HEAD skip the Origin rule.
  const bool upgrade = boost::beast::websocket::is_upgrade(request);
  const auto verb = request.method();
  if (!upgrade && verb != http::verb::get && verb != http::verb::head && verb != http::verb::post) {
    return Refuse(Status::kMethodNotAllowed, "only GET, HEAD and POST are served",
                  request.keep_alive());
  }
  if (auto refusal = Refusal(request, upgrade || verb == http::verb::post, options, port)) {
    return std::move(*refusal);
  }
  const std::string target(request.target());
  const std::size_t q = target.find('?');
  Decision d;
  // path ends before the first '?' and query is the rest; with no '?', query is empty.
  d.request = {std::string(request.method_string()), target.substr(0, q),
               q == std::string::npos ? "" : target.substr(q + 1), request.body(),
               /*client=*/""};  // the connection fills it in
  d.keep_alive = request.keep_alive();
  if (upgrade) {
    // A socket at any other path is refused before its kind is set.
    if (d.request.path != "/api/socket")
      return Refuse(Status::kNotFound, "sockets are served at /api/socket");
    d.kind = Decision::Kind::kUpgrade;
    return d;
  }
  // rfind from position 0 only tests the prefix, so every path under "/api/" goes to the handler.
  if (d.request.path.rfind("/api/", 0) == 0) {
    d.kind = Decision::Kind::kHandle;
    return d;
  }
  // Only the page's own files: the path is a key of the embedded table,
  // never a name on the file system.
  const Asset* asset = FindAsset(d.request.path == "/" ? "/index.html" : d.request.path);
  if (asset == nullptr) return Refuse(Status::kNotFound, "no such file", d.keep_alive);
  // The asset's bytes are set for HEAD too; the server leaves the body out when it writes a HEAD
  // answer.
  d.response = {Status::kOk, std::string(asset->bytes), std::string(asset->content_type)};
  return d;
}

}  // namespace web
