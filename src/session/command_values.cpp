/*
 * Takes apart two command-line values by hand: a VAR=VALUE setting, split at its first '=', and a
 * listen address with an optional port, which must be an IPv4 or IPv6 literal. Both throw
 * std::invalid_argument with the input echoed through kernel::Clipped.
 */
#include "session/command_values.h"

#include <arpa/inet.h>

#include <fmt/format.h>

#include <charconv>
#include <stdexcept>

#include "kernel/trace.h"

namespace ddhost {

Setting SplitSetting(std::string_view setting, std::string_view option) {
  const std::size_t eq = setting.find('=');
  // An '=' at position 0 means an empty name. The value may hold more '=' signs: "a=b=c" gives
  // name "a" and value "b=c", and "a=" gives an empty value.
  if (eq == std::string_view::npos || eq == 0) {
    throw std::invalid_argument(fmt::format("malformed {}'{}': expected VAR=VALUE", option,
                                            kernel::Clipped(setting)));
  }
  return {std::string(setting.substr(0, eq)), std::string(setting.substr(eq + 1))};
}

std::pair<std::string, std::uint16_t> ParseListen(std::string_view text,
                                                  std::uint16_t default_port) {
  std::string_view address = text;
  std::string_view port;
  if (text.starts_with('[')) {
    const auto close = text.find(']');
    if (close == std::string_view::npos) {
      throw std::invalid_argument("--listen: no ']' after the address");
    }
    address = text.substr(1, close - 1);
    if (close + 1 < text.size()) {
      if (text[close + 1] != ':') throw std::invalid_argument("--listen: expected ':' after ']'");
      port = text.substr(close + 2);
    }
  } else if (const auto colon = text.rfind(':'); colon != std::string_view::npos) {
    address = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  if (address.empty()) {
    throw std::invalid_argument(
        fmt::format("--listen '{}': no address", kernel::Clipped(text)));
  }
  std::uint16_t value = default_port;
  // A trailing colon with no digits still goes through the parse, where the empty port fails, so
  // "ADDRESS:" is rejected instead of taking the default port.
  if (!port.empty() || text.ends_with(':')) {
    unsigned parsed = 0;
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), parsed);
    if (ec != std::errc() || end != port.data() + port.size() || parsed > 65535) {
      throw std::invalid_argument(
          fmt::format("--listen '{}': port is not 0 to 65535", kernel::Clipped(text)));
    }
    value = static_cast<std::uint16_t>(parsed);
  }
  // An address to bind: an IPv4 or IPv6 literal, no host name.
  const std::string literal(address);
  in6_addr scratch{};
  if (inet_pton(AF_INET, literal.c_str(), &scratch) != 1 &&
      inet_pton(AF_INET6, literal.c_str(), &scratch) != 1) {
    throw std::invalid_argument(fmt::format("--listen '{}': '{}' is not an IP address",
                                            kernel::Clipped(text), kernel::Clipped(address)));
  }
  return {std::string(address), value};
}

}  // namespace ddhost
