// ddhost history: the audit trail listed, one entry shown, the chain verified.
#include <fmt/format.h>

#include <iostream>

#include "ddhost/commands.h"
#include "ddhost/json_output.h"
#include "kernel/trace.h"
#include "session/audit.h"
#include "session/history_query.h"

namespace ddhost {
using nlohmann::json;

namespace {

std::string DeviceText(const store::DeviceKey& d) {
  return fmt::format("{}:{}:0x{:06X}{}", d.manufacturer, d.device_type, d.device_id,
                     d.tag.empty() ? std::string() : fmt::format(" {}", kernel::Escaped(d.tag)));
}

// Who made it, through which face, and why (entries of older stores say only who).
std::string Who(const store::Entry& e) {
  std::string who = e.user;
  if (!e.face.empty()) who += fmt::format(" ({}{})", e.face, e.client.empty() ? "" : " " + e.client);
  return who;
}

int Verify(const Options& options, store::Store& s) {
  const store::ChainReport report = s.Verify();
  if (options.json) {
    json doc = {{"store", s.path()}, {"rows", report.rows}, {"intact", !report.problem}};
    if (report.problem) doc["problem"] = *report.problem;
    if (report.entry) doc["entry"] = *report.entry;
    if (!report.head.empty()) doc["head"] = report.head;
    PrintJson(doc, "history_verify");
  } else if (report.problem) {
    std::cout << fmt::format("history store '{}': {}\n", s.path(), *report.problem);
  } else {
    std::cout << fmt::format(
        "history store '{}': {} entries and completions, the chain of hashes holds\n"
        "last hash {} (note it: a later verify that ends elsewhere was cut)\n",
        s.path(), report.rows, report.head.empty() ? "(none: the store is empty)" : report.head);
  }
  return report.problem ? 1 : 0;
}

}  // namespace

int RunHistory(const Options& options, const HistoryOptions& history) {
  // Reading needs no write access and leaves an older store as it is.
  auto s = OpenStore(options, store::Store::Access::kRead);
  if (history.verify) return Verify(options, *s);
  if (history.show > 0) {
    const auto e = s->Get(history.show);
    if (!e) throw std::invalid_argument(fmt::format("the history has no entry {}", history.show));
    if (options.json) {
      PrintJson(EntryJson(*e, true), "history_entry");
    } else {
      std::cout << fmt::format("entry {}: {} by {} at {}\n", e->id, kernel::Escaped(e->kind_name),
                               kernel::Escaped(Who(*e)), e->time);
      std::cout << fmt::format("device: manufacturer {}, device type {}, device id 0x{:06X}, tag {}\n",
                               e->device.manufacturer, e->device.device_type, e->device.device_id,
                               kernel::Escaped(e->device.tag));
      if (!e->reason.empty()) std::cout << "reason: " << kernel::Escaped(e->reason) << "\n";
      std::cout << kernel::Escaped(e->summary) << "\n";
      std::cout << "outcome: " << kernel::Escaped(OutcomeText(*e)) << "\n";
      if (e->completion) {
        std::cout << fmt::format("completed at {}: {}\n", e->completion->time,
                                 kernel::Escaped(e->completion->summary));
      }
      std::cout << e->detail.dump(2, ' ', false, json::error_handler_t::replace) << "\n";
    }
    return 0;
  }
  const auto entries = s->List(HistoryFilter(history.query, "--"));
  if (options.json) {
    json list = json::array();
    for (const auto& e : entries) list.push_back(EntryJson(e, false));
    PrintJson({{"store", s->path()}, {"entries", list}}, "history");
    return 0;
  }
  for (const auto& e : entries) {
    std::cout << fmt::format("{:>5}  {}  {:<8}  {:<8}  {}  {}{} [{}]{}\n", e.id, e.time,
                             kernel::Escaped(Who(e)), kernel::Escaped(e.kind_name),
                             DeviceText(e.device), e.parent ? "  " : "",
                             kernel::Escaped(e.summary), kernel::Escaped(OutcomeText(e)),
                             e.reason.empty() ? ""
                                              : fmt::format(" reason: {}", kernel::Escaped(e.reason)));
  }
  return 0;
}

}  // namespace ddhost
