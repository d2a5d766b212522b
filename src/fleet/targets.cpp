/*
 * Turns the poll command's device argument into named server entries and checks a --shard K/N
 * text. It expands each server by discovery into poll targets, keeping only devices whose address
 * hashes to this shard. Parse errors throw with the file and line. Discovery errors are collected
 * per server, so one unreachable server does not stop the rest.
 */
#include "fleet/targets.h"

#include <fmt/format.h>

#include <charconv>
#include <set>
#include <sstream>
#include <stdexcept>

#include "hartip/client.h"
#include "kernel/regular_file.h"
#include "kernel/trace.h"

namespace fleet {
namespace {

// Outside input as a message echoes it: escaped, and cut when long.
std::string Cut(std::string_view text) { return kernel::Clipped(text); }

// from_chars must consume the whole text: '3x', ' 3', '+3' and an empty string all throw, naming K
// or N.
int ParseInt(std::string_view text, const char* what) {
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) {
    throw std::invalid_argument(fmt::format("--shard: {} '{}' is not a whole number", what,
                                            Cut(text)));
  }
  return value;
}

}  // namespace

std::vector<ServerEntry> ParseServerList(std::string_view text, const std::string& file) {
  std::vector<ServerEntry> out;
  std::set<std::string> names;
  std::istringstream in{std::string(text)};
  std::string line;
  // Line numbers start at 1 and count every line, blank ones too, so messages point at the file's
  // own lines.
  for (int number = 1; std::getline(in, line); ++number) {
    if (const auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    std::istringstream fields(line);
    ServerEntry entry;
    std::string extra;
    // Fields split on whitespace, so a line with nothing left after the comment is cut yields no
    // name and is skipped, and a name can never hold a blank.
    if (!(fields >> entry.name)) continue;
    const auto where = fmt::format("{}:{}", file, number);
    if (!(fields >> entry.url)) {
      throw std::runtime_error(fmt::format("{}: '{}' has no URL after the name", where,
                                           Cut(entry.name)));
    }
    if (fields >> extra) {
      throw std::runtime_error(fmt::format("{}: '{}' after the URL (one NAME URL per line)",
                                           where, Cut(extra)));
    }
    if (entry.name.find_first_of("+#") != std::string::npos) {
      throw std::runtime_error(fmt::format("{}: name '{}' holds '+' or '#'", where,
                                           Cut(entry.name)));
    }
    if (!hartip::IsHartIpUrl(entry.url)) {
      throw std::runtime_error(fmt::format("{}: '{}' is not a hartip:// URL", where,
                                           Cut(entry.url)));
    }
    // ParseUrl's HartIpError is rethrown as std::runtime_error with the file and line in front, so
    // callers catch one type.
    try {
      hartip::ParseUrl(entry.url);
    } catch (const hartip::HartIpError& e) {
      throw std::runtime_error(fmt::format("{}: {}", where, e.what()));
    }
    // Checked last, so a line with another fault reports that fault first; for a duplicate, the
    // second line is the one named.
    if (!names.insert(entry.name).second) {
      throw std::runtime_error(fmt::format("{}: name '{}' is used twice", where, Cut(entry.name)));
    }
    out.push_back(std::move(entry));
  }
  if (out.empty()) throw std::runtime_error(fmt::format("{}: no servers listed", file));
  return out;
}

std::vector<ServerEntry> ReadServers(const std::string& devices) {
  if (hartip::IsHartIpUrl(devices)) {
    // Here ParseUrl's HartIpError passes out uncaught; the single entry keeps the URL text as
    // given.
    hartip::ParseUrl(devices);  // a malformed URL is an error of its own
    return {ServerEntry{"device", devices}};
  }
  std::string text;
  try {
    text = kernel::ReadRegularFile(devices);
  } catch (const kernel::FileError& e) {
    throw std::runtime_error(fmt::format("device list {}: {}", Cut(devices), e.what()));
  }
  return ParseServerList(text, devices);
}

Shard ParseShard(std::string_view text) {
  const auto slash = text.find('/');
  if (slash == std::string_view::npos) {
    throw std::invalid_argument(fmt::format("--shard '{}' is not K/N", Cut(text)));
  }
  Shard s;
  s.k = ParseInt(text.substr(0, slash), "K");
  s.n = ParseInt(text.substr(slash + 1), "N");
  // N is checked before K, so '5/0' reports N; '3/4' gives k 3 and n 4.
  if (s.n < 1 || s.n > 1000) throw std::invalid_argument(fmt::format("--shard: N is {}, not 1 to 1000", s.n));
  if (s.k < 1 || s.k > s.n) {
    throw std::invalid_argument(fmt::format("--shard: K is {}, not 1 to N ({})", s.k, s.n));
  }
  return s;
}

int ShardOf(const hart::Address& address, int n) {
  // FNV-1a over the five bytes of the unique address without the master
  // and burst bits.
  const std::uint8_t bytes[5] = {static_cast<std::uint8_t>(address.manufacturer & 0x3F),
                                 address.device_type,
                                 static_cast<std::uint8_t>(address.device_id >> 16),
                                 static_cast<std::uint8_t>(address.device_id >> 8),
                                 static_cast<std::uint8_t>(address.device_id)};
  std::uint32_t hash = 2166136261u;
  for (const std::uint8_t b : bytes) {
    hash ^= b;
    hash *= 16777619u;
  }
  // hash % n lies in 0 to n-1, so shards run 1 to n, and with n of 1 every device is shard 1.
  // Unsigned 32-bit arithmetic wraps the same way on every machine.
  return static_cast<int>(hash % static_cast<std::uint32_t>(n)) + 1;
}

Expansion Expand(const std::vector<ServerEntry>& servers, Shard shard,
                 std::chrono::milliseconds timeout, int max_sub_devices,
                 const std::optional<hartip::Psk>& psk) {
  Expansion out;
  for (const auto& server : servers) {
    try {
      hartip::ClientOptions options;
      options.timeout = timeout;
      options.psk = psk;
      // Each server gets its own client, opened and discovered in turn. Any std::exception from
      // connecting or discovering lands in unreachable with its message, and the loop goes on to
      // the next server.
      hartip::Client client(server.url, options);
      const universal::Discovery found = universal::Discover(client, max_sub_devices);
      const hartip::Url& url = client.url();
      const auto add = [&](std::string name, const universal::DeviceIdentity& id) {
        if (ShardOf(id.address, shard.n) != shard.k) return;
        out.targets.push_back(PollTarget{std::move(name), url.host, url.port, id.address,
                                         id.device_id});
      };
      // A set found.io marks a gateway. Its sub-devices become targets named NAME/index, and its
      // announced bound, raised to at least 1, goes into limits. Otherwise the server's own device
      // is the target, under the server's name.
      if (found.io) {
        for (const auto& sub : found.sub_devices) {
          add(fmt::format("{}/{}", server.name, sub.summary.index), sub.identity);
        }
        for (const auto& problem : found.problems) {
          out.problems.push_back(fmt::format("{}: {}", server.name, problem));
        }
        out.limits.emplace_back(server, std::max<int>(1, found.io->max_delayed_responses));
      } else {
        add(server.name, found.device);
      }
    } catch (const std::exception& e) {
      out.unreachable.emplace_back(server, e.what());
    }
  }
  return out;
}

}  // namespace fleet
