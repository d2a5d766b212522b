// ddhost audit-log: the audit log of a HART-IP server (message id 5), read in
// pages until the server has given every record, printed as a table or JSON.
#include <fmt/format.h>

#include <algorithm>
#include <asio/ip/address_v4.hpp>
#include <asio/ip/address_v6.hpp>
#include <iostream>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "ddhost/commands.h"
#include "fleet/reading.h"
#include "hartip/client.h"
#include "kernel/json_text.h"
#include "kernel/trace.h"
#include "session/connection.h"

namespace ddhost {
namespace {

// Negative seconds give an empty string. Other values count seconds from the system clock's epoch.
std::string Time(std::int64_t seconds) {
  if (seconds < 0) return "";
  return fleet::IsoTime(std::chrono::system_clock::time_point(std::chrono::seconds(seconds)));
}

std::string Address(const hartip::AuditRecord& r) {
  // An IPv6 field with any nonzero byte is shown as IPv6. An all-zero field falls back to the
  // record's IPv4 address.
  const bool v6 = std::any_of(r.ipv6.begin(), r.ipv6.end(), [](std::uint8_t b) { return b != 0; });
  if (v6) return asio::ip::address_v6(r.ipv6).to_string();
  return asio::ip::address_v4(r.ipv4).to_string();
}

// Joins the names of the set bits in table order. A status with the writes and aborted bits gives
// "writes, aborted", and a status with none of them gives "-".
std::string StatusWords(std::uint16_t status) {
  static constexpr std::pair<std::uint16_t, const char*> kWords[] = {
      {hartip::audit::kWritesOccurred, "writes"},
      {hartip::audit::kBadInitiate, "bad initiate"},
      {hartip::audit::kAborted, "aborted"},
      {hartip::audit::kTimedOut, "timed out"},
      {hartip::audit::kInsecure, "insecure"},
  };
  std::string words;
  for (const auto& [bit, word] : kWords) {
    if ((status & bit) != 0) words += (words.empty() ? "" : ", ") + std::string(word);
  }
  return words.empty() ? "-" : words;
}

}  // namespace

int RunAuditLog(const Options& options) {
  // Only a HART-IP URL is accepted; anything else is refused before any connection is made.
  if (!hartip::IsHartIpUrl(options.device)) {
    throw std::invalid_argument(fmt::format(
        "audit-log reads a HART-IP server's log: --device hartip://HOST[:PORT][?udp], not '{}'",
        kernel::Clipped(options.device)));
  }
  hartip::Client client(options.device, KeyedClientOptions());
  hartip::AuditLog all;
  // Each page asks for 17 records starting at the number collected so far.
  for (int page = 0; page < 16; ++page) {  // 128 records at most, 17 a page
    const auto start = static_cast<std::uint8_t>(all.records.size());
    std::uint8_t status = 0;
    const auto log = client.ReadAuditLog(start, 17, &status);
    if (!log) throw std::runtime_error("the server did not answer the audit log request");
    // Power-up time, last security change and server status come from the first page only.
    if (page == 0) {
      all.power_up = log->power_up;
      all.last_security_change = log->last_security_change;
      all.server_status = log->server_status;
    }
    // A start past the records gives the last one again: the end.
    if (log->start != start || log->records.empty()) break;
    all.records.insert(all.records.end(), log->records.begin(), log->records.end());
    // A short page means the server has nothing further. For example, with 40 records the pages
    // hold 17, 17 and 6, and no fourth request is sent.
    if (log->records.size() < 17) break;
  }
  if (options.json) {
    nlohmann::json j;
    j["server"] = options.device;
    j["power_up"] = Time(all.power_up);
    j["last_security_change"] =
        all.last_security_change == 0 ? nlohmann::json(nullptr) : nlohmann::json(Time(all.last_security_change));
    j["server_status"] = all.server_status;
    j["records"] = nlohmann::json::array();
    for (const auto& r : all.records) {
      j["records"].push_back({{"client", Address(r)},
                              {"client_port", r.client_port},
                              {"server_port", r.server_port},
                              {"connected", Time(r.connected)},
                              {"disconnected", r.disconnected < 0 ? nlohmann::json(nullptr)
                                                                  : nlohmann::json(Time(r.disconnected))},
                              {"status", r.status},
                              {"status_words", StatusWords(r.status)},
                              {"configuration_changes", {r.changes_at_start, r.changes_at_end}},
                              {"requests", r.requests},
                              {"responses", r.responses},
                              {"publishes", r.publishes}});
    }
    std::cout << kernel::JsonText(j) << '\n';
    return 0;
  }
  // The plural "s" is dropped only for exactly one record.
  std::cout << fmt::format("server {}, up since {}, {} session record{}\n",
                           kernel::Escaped(options.device), Time(all.power_up), all.records.size(),
                           all.records.size() == 1 ? "" : "s");
  std::cout << fmt::format("{:>3}  {:<22} {:<24} {:<24} {:>8} {:>9} {:>9}  {}\n", "#", "client",
                           "connected", "disconnected", "requests", "responses", "publishes",
                           "status");
  // Rows are numbered from 0 in the order the server returned them.
  for (std::size_t i = 0; i < all.records.size(); ++i) {
    const auto& r = all.records[i];
    std::cout << fmt::format("{:>3}  {:<22} {:<24} {:<24} {:>8} {:>9} {:>9}  {}\n", i,
                             fmt::format("{}:{}", Address(r), r.client_port), Time(r.connected),
                             r.disconnected < 0 ? "(open)" : Time(r.disconnected), r.requests,
                             r.responses, r.publishes, StatusWords(r.status));
  }
  return 0;
}

}  // namespace ddhost
