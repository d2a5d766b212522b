// The --mqtt URL of `ddhost poll` (mqtt::ParseMqttUrl). The broker's replies
// are read by libmosquitto, not by this host, so the URL is all there is.
//
// What must hold: a URL is refused only with std::invalid_argument, its
// message UTF-8 without control characters (the URL echoed escaped); a URL
// taken has a host, a port from 1 to 65535 and a prefix a topic can start
// with (not empty, no '+' or '#', UTF-8 without control characters, no '/'
// at its end), and the URL written from those is taken as the same.
#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>

#include "mqtt/publisher.h"
#include "protocol/echo.h"

namespace {

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view url(reinterpret_cast<const char*>(data), size);
  mqtt::PublisherOptions o;
  try {
    o = mqtt::ParseMqttUrl(url);
  } catch (const std::invalid_argument& e) {
    if (std::string_view(e.what()).empty() || !hart::Printable(e.what())) std::abort();
    return 0;
  }
  if (o.host.empty() || o.host.find('/') != std::string::npos || o.port == 0) std::abort();
  if (o.prefix.empty() || o.prefix.find_first_of("+#") != std::string::npos ||
      o.prefix.back() == '/' || !hart::Printable(o.prefix)) {
    std::abort();
  }
  const mqtt::PublisherOptions again =
      mqtt::ParseMqttUrl(fmt::format("mqtt://{}:{}/{}", o.host, o.port, o.prefix));
  if (again.host != o.host || again.port != o.port || again.prefix != o.prefix) std::abort();
  return 0;
}
