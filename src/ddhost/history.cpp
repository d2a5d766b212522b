// ddhost history: the audit trail listed.
#include <fmt/format.h>

#include <iostream>

#include "ddhost/commands.h"
#include "ddhost/json_output.h"
#include "session/audit.h"
#include "kernel/describe.h"
#include "kernel/master.h"
#include "kernel/trace.h"

namespace ddhost {
using nlohmann::json;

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
  const auto entries = s->List(HistoryFilter(history.device, history.since, "--"));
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
