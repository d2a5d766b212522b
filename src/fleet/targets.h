// What to poll: a list of named servers (a file of "NAME URL" lines, or one
// URL), expanded to devices by discovery (a gateway stands for its
// sub-devices), and the share of them one poller takes with --shard K/N.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "universal/discovery.h"
#include "fleet/poller.h"

namespace fleet {

struct ServerEntry {
  std::string name;
  std::string url;  // hartip://HOST[:PORT]
};

// "NAME URL" per line; blank lines and '#' comments skipped. Throws
// std::runtime_error naming the file and line of a bad entry (no URL, a name
// used twice, a URL that is not hartip://, a name with a blank, '+' or '#').
std::vector<ServerEntry> ParseServerList(std::string_view text, const std::string& file);
// DEVICES as the poll command takes it: a hartip:// URL (named "device"),
// else a file (a regular file; read as ParseServerList).
std::vector<ServerEntry> ReadServers(const std::string& devices);

// Poller K of N (K from 1).
struct Shard {
  int k = 1;
  int n = 1;
};
// "K/N" with 1 <= K <= N <= 1000; throws std::invalid_argument naming what is
// wrong.
Shard ParseShard(std::string_view text);
// Which shard (1 to n) a device belongs to: a hash of its unique address
// (manufacturer bits, device type, device id), the same on every machine.
int ShardOf(const hart::Address& address, int n);

struct Expansion {
  std::vector<PollTarget> targets;
  // The in-flight bound each gateway announced (command 74), by "host:port".
  std::vector<std::pair<ServerEntry, int>> limits;
  std::vector<std::string> problems;  // sub-devices of a gateway that could not be read, and why
  // The servers that could not be discovered at all, with why.
  std::vector<std::pair<ServerEntry, std::string>> unreachable;
};

// Discovers every server (one at a time, over its own HART-IP session, of
// version 2 in TLS with `psk`) and keeps the devices of `shard`.
Expansion Expand(const std::vector<ServerEntry>& servers, Shard shard,
                 std::chrono::milliseconds timeout,
                 int max_sub_devices = universal::kDefaultSubDeviceLimit,
                 const std::optional<hartip::Psk>& psk = std::nullopt);

}  // namespace fleet
