// ddhost history: the audit trail listed.
#include <fmt/format.h>

#include <charconv>
#include <iostream>

#include "ddhost/commands.h"
#include "ddhost/json_output.h"
#include "session/audit.h"
#include "kernel/describe.h"
#include "kernel/master.h"
#include "kernel/trace.h"
#include "protocol/hart.h"

namespace ddhost {
using nlohmann::json;

namespace {

std::optional<std::uint32_t> DeviceIdFrom(const std::string& text) {
  if (text.empty()) return std::nullopt;
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  std::uint32_t id = 0;
  const char* first = text.data() + (hex ? 2 : 0);
  auto [p, ec] = std::from_chars(first, text.data() + text.size(), id, hex ? 16 : 10);
  if (ec != std::errc() || p != text.data() + text.size() || id > 0xFFFFFF) {
    throw std::invalid_argument(fmt::format(
        "--device '{}' is not a device id (a number up to 0xFFFFFF)", kernel::Clipped(text)));
  }
  return id;
}

}  // namespace

int RunHistory(const Options& options, const HistoryOptions& history) {
  auto s = OpenStore(options);
  if (history.show > 0) {
    const auto e = s->Get(history.show);
    if (!e) throw std::invalid_argument(fmt::format("the history has no entry {}", history.show));
    if (options.json) {
      PrintJson(EntryJson(*e, true), "history_entry");
    } else {
      std::cout << fmt::format("entry {}: {} by {} at {}\n", e->id, store::EntryKindName(e->kind),
                               e->user, e->time);
      std::cout << fmt::format(
          "device: manufacturer {}, device type {}, device id 0x{:06X}, tag {}\n",
          e->device.manufacturer, e->device.device_type, e->device.device_id,
          kernel::Escaped(e->device.tag));
      std::cout << kernel::Escaped(e->summary) << "\n" << e->detail.dump(2) << "\n";
    }
    return 0;
  }
  store::Filter filter;
  filter.device_id = DeviceIdFrom(history.device);
  if (!history.since.empty()) {
    // a date (YYYY-MM-DD) or a time (YYYY-MM-DDTHH:MM...) in UTC, compared as text
    if (history.since.size() < 10 || hart::DateProblem(history.since.substr(0, 10))) {
      throw std::invalid_argument(
          fmt::format("--since '{}' is not a date (YYYY-MM-DD) or UTC time (YYYY-MM-DDTHH:MM:SS)",
                      kernel::Clipped(history.since)));
    }
    filter.since = history.since;
  }
  const auto entries = s->List(filter);
  if (options.json) {
    json list = json::array();
    for (const auto& e : entries) list.push_back(EntryJson(e, false));
    PrintJson({{"store", s->path()}, {"entries", list}}, "history");
    return 0;
  }
  for (const auto& e : entries) {
    std::cout << fmt::format("{:>5}  {}  {:<8}  {:<8}  0x{:06X}  {}{}{}\n", e.id, e.time, e.user,
                             store::EntryKindName(e.kind), e.device.device_id, e.parent ? "  " : "",
                             kernel::Escaped(e.summary),
                             e.outcome.empty() ? "" : fmt::format(" [{}]", e.outcome));
  }
  return 0;
}

}  // namespace ddhost
