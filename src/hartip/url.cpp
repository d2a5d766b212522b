// hartip://HOST[:PORT][?udp|?tcp]: the address of a HART-IP server.
#include <fmt/format.h>

#include <charconv>

#include "hartip/client.h"
#include "protocol/echo.h"

namespace hartip {
namespace {

// Matched case-sensitively at the very start of the text.
constexpr std::string_view kScheme = "hartip://";
constexpr int kMaxInFlight = 255;  // what command 74 can announce

// Every parse failure ends here as kMalformedUrl. The message carries the clipped URL and an
// escaped reason, because the reason can quote parts of the URL.
[[noreturn]] void BadUrl(std::string_view text, const std::string& why) {
  // Both echo the URL: escaped.
  throw HartIpError(Error::kMalformedUrl,
                    fmt::format("'{}': {}", hart::Clipped(text), hart::Escaped(why)));
}

// One option of the query: udp, tcp, timeout-ms=N, deadline-ms=N or in-flight=N.
void ParseOption(std::string_view text, std::string_view option, Url& url) {
  // Options apply in order, so with "?udp&tcp" the last one wins and the transport is TCP.
  if (option == "udp" || option == "tcp") {
    url.udp = option == "udp";
    return;
  }
  const auto equals = option.find('=');
  const std::string_view name = option.substr(0, equals);
  // An option without '=' that is not udp or tcp is refused. So is an empty option, as in "?" or
  // "?udp&&tcp", because its name is empty.
  if (equals == std::string_view::npos ||
      (name != "timeout-ms" && name != "deadline-ms" && name != "in-flight")) {
    BadUrl(text, fmt::format("unknown option '{}' (use udp, tcp, timeout-ms=N, deadline-ms=N or "
                             "in-flight=N)",
                             option));
  }
  const std::string_view value = option.substr(equals + 1);
  if (name == "in-flight") {
    int n = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    // The whole value must be digits within range: "in-flight=0", "in-flight=5x" and
    // "in-flight=-1" are all refused.
    if (ec != std::errc() || end != value.data() + value.size() || n < 1 || n > kMaxInFlight) {
      BadUrl(text, fmt::format("in-flight '{}' is not a number of requests from 1 to {}", value,
                               kMaxInFlight));
    }
    url.in_flight = n;
    return;
  }
  unsigned ms = 0;
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), ms);
  // The accepted range is 10 ms to one hour. For example, "timeout-ms=5" is refused and
  // "deadline-ms=3600000" is taken.
  if (ec != std::errc() || end != value.data() + value.size() || ms < 10 || ms > 3600000) {
    BadUrl(text,
           fmt::format("{} '{}' is not a number of milliseconds from 10 to 3600000", name, value));
  }
  (name == "timeout-ms" ? url.timeout : url.deadline) = std::chrono::milliseconds(ms);
}

}  // namespace

std::string Url::ToString() const {
  const bool v6 = host.find(':') != std::string::npos;
  std::string query = udp ? "udp" : "";
  if (timeout) query += fmt::format("{}timeout-ms={}", query.empty() ? "" : "&", timeout->count());
  if (deadline) {
    query += fmt::format("{}deadline-ms={}", query.empty() ? "" : "&", deadline->count());
  }
  if (in_flight) query += fmt::format("{}in-flight={}", query.empty() ? "" : "&", *in_flight);
  return fmt::format("hartip://{}{}{}:{}{}{}", v6 ? "[" : "", host, v6 ? "]" : "", port,
                     query.empty() ? "" : "?", query);
}

bool IsHartIpUrl(std::string_view text) { return text.starts_with(kScheme); }

// Splits at the first '?' and applies the query options first. It then trims one trailing '/' and
// reads the host and the optional port. Without a port, the Url keeps its own default port.
Url ParseUrl(std::string_view text) {
  if (!IsHartIpUrl(text)) BadUrl(text, "it does not start with hartip://");
  std::string_view rest = text.substr(kScheme.size());
  Url url;
  if (const auto q = rest.find('?'); q != std::string_view::npos) {
    std::string_view query = rest.substr(q + 1);
    while (true) {
      const auto amp = query.find('&');
      const std::string_view option = query.substr(0, amp);
      ParseOption(text, option, url);
      if (amp == std::string_view::npos) break;
      query = query.substr(amp + 1);
    }
    rest = rest.substr(0, q);
  }
  if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  std::string_view port;
  // The bracketed form takes whatever lies between the brackets as the host. "[]" leaves the host
  // empty and is refused below as having no host.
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
    // Without brackets the first ':' splits host from port. "a:b:c" gives host "a" and port "b:c",
    // which the port check refuses.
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
    // Port 0 is refused, as is anything with a sign, trailing characters or more than 65535.
    if (ec != std::errc() || end != port.data() + port.size() || value == 0 || value > 65535) {
      BadUrl(text, fmt::format("port '{}' is not a number from 1 to 65535", port));
    }
    url.port = static_cast<std::uint16_t>(value);
  }
  return url;
}

}  // namespace hartip
