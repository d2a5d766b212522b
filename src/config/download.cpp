#include "config/download.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>

#include "kernel/describe.h"
#include "kernel/master.h"
#include "kernel/presentation.h"
#include "kernel/reference_kernel.h"

namespace config {
using nlohmann::json;

namespace {

// Response-code types of the description that mean the command was executed
// with a warning (misc warning, data entry warning).
constexpr host::Long kMiscWarning = 1;
constexpr host::Long kDataEntryWarning = 2;

bool IsWarning(kernel::ReferenceKernel& k, const std::string& command, int code) {
  auto c = std::dynamic_pointer_cast<kernel::KCommand>(k.Find(command));
  if (!c) return false;
  const auto* codes = dynamic_cast<const kernel::KResponseCodeList*>(c->response_codes().get());
  if (codes == nullptr) return false;
  for (const auto& entry : codes->codes()) {
    const auto* rc = dynamic_cast<const kernel::KResponseCode*>(entry.get());
    if (rc->value() == code) return rc->type() == kMiscWarning || rc->type() == kDataEntryWarning;
  }
  return false;
}

// The order the writes go in: a variable after every other planned one its
// description reads (a validity rule, limits, entries) and after its unit
// variable; otherwise in catalogue order. A cycle is broken in catalogue order.
std::vector<std::size_t> Ordered(kernel::ReferenceKernel& k,
                                 const std::vector<PlannedWrite>& candidates) {
  std::map<std::string, std::size_t> index;
  for (std::size_t i = 0; i < candidates.size(); ++i) index[candidates[i].variable] = i;
  std::vector<std::set<std::size_t>> before(candidates.size());
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const std::string& name = candidates[i].variable;
    auto item = k.Find(name);
    k.kernel()->EnsureDescribed(item);
    for (const auto& read : k.shared()->dependencies.ReadsOf(item.get())) {
      if (auto it = index.find(read); it != index.end() && it->second != i)
        before[i].insert(it->second);
    }
    if (auto unit = k.relations().UnitVariableOf(name)) {
      if (auto it = index.find(*unit); it != index.end() && it->second != i)
        before[i].insert(it->second);
    }
  }
  std::vector<std::size_t> order;
  std::vector<bool> done(candidates.size(), false);
  while (order.size() < candidates.size()) {
    std::size_t pick = candidates.size();
    for (std::size_t i = 0; i < candidates.size() && pick == candidates.size(); ++i) {
      if (done[i]) continue;
      const bool ready =
          std::all_of(before[i].begin(), before[i].end(), [&](std::size_t j) { return done[j]; });
      if (ready) pick = i;
    }
    if (pick == candidates.size()) {  // a cycle: the first left
      pick = static_cast<std::size_t>(std::find(done.begin(), done.end(), false) - done.begin());
    }
    done[pick] = true;
    order.push_back(pick);
  }
  return order;
}

// Writes that share a command go together, where the last of them stands in
// the order (everything any of them needs is written before).
std::vector<std::vector<std::size_t>> Grouped(const std::vector<PlannedWrite>& writes) {
  std::vector<std::vector<std::size_t>> groups;
  std::map<std::string, std::size_t> last;
  for (std::size_t i = 0; i < writes.size(); ++i) {
    if (writes[i].command != kernel::HartMaster::kWriteMemberCommand) last[writes[i].command] = i;
  }
  std::map<std::string, std::vector<std::size_t>> pending;
  for (std::size_t i = 0; i < writes.size(); ++i) {
    const std::string& command = writes[i].command;
    if (command == kernel::HartMaster::kWriteMemberCommand) {
      groups.push_back({i});
      continue;
    }
    pending[command].push_back(i);
    if (last[command] == i) groups.push_back(std::move(pending[command]));
  }
  return groups;
}

std::vector<std::pair<std::string, host::Variant>> AllValues(kernel::ReferenceKernel& k) {
  std::vector<std::pair<std::string, host::Variant>> values;
  for (const auto& item : k.Items()) {
    if (item.kind == host::ItemKind::Variable) values.emplace_back(item.name, k.Value(item.name));
  }
  return values;
}

}  // namespace

const std::vector<std::string>& IdentityVariables() {
  static const std::vector<std::string> names = {"tag",
                                                 "long_tag",
                                                 "descriptor",
                                                 "message",
                                                 "date",
                                                 "polling_address",
                                                 "final_assembly_number",
                                                 "flow_sensor_serial_number"};
  return names;
}

bool Plan::Checked() const {
  return std::all_of(writes.begin(), writes.end(),
                     [](const PlannedWrite& w) { return w.problem.empty(); });
}

Plan MakePlan(kernel::HartMaster& master, kernel::ReferenceKernel& k, const Document& file,
              const DownloadOptions& options) {
  const kernel::Identity& id = *master.identity();
  const bool same_device = file.device.manufacturer == id.manufacturer &&
                           file.device.device_type == id.device_type &&
                           file.device.device_revision == id.device_revision;
  if (!same_device && !options.force) {
    throw DocumentError(fmt::format(
        "the file is of manufacturer {}, device type {}, device revision {}; the device is of "
        "manufacturer {}, device type {}, device revision {} (--force writes the variables both "
        "descriptions hold)",
        file.device.manufacturer, file.device.device_type, file.device.device_revision,
        id.manufacturer, id.device_type, id.device_revision));
  }
  for (const std::string& name : options.only) {
    if (file.values.count(name) == 0)
      throw DocumentError(fmt::format("--only names '{}', which the file does not hold", name));
  }
  const auto& identity = IdentityVariables();
  auto named = [&](const std::string& name) {
    return std::find(options.only.begin(), options.only.end(), name) != options.only.end();
  };
  Plan plan;
  std::vector<PlannedWrite> candidates;
  for (const auto& [name, v] : file.values) {
    if (v.role != ValueRole::kConfiguration) continue;
    if (!options.only.empty() && !named(name)) continue;
    auto variable = std::dynamic_pointer_cast<kernel::KVariable>(k.Find(name));
    if (!variable) {
      plan.left_out.emplace_back(name, "not a variable of this device's description");
      continue;
    }
    if (options.clone && !named(name) &&
        std::find(identity.begin(), identity.end(), name) != identity.end()) {
      plan.left_out.emplace_back(name, "identifies one physical device (--clone)");
      continue;
    }
    const auto command = master.WriteCommandFor(name);
    if (!command || k.Value(name) == v.value) continue;
    if (!v.valid) {
      // Its validity rule was False where the file was read: the device did
      // not use the value, and it may not be written in that state either.
      plan.left_out.emplace_back(name, "not valid in the file");
      continue;
    }
    k.kernel()->Describe(variable);
    if (variable->handling_set() && !variable->handling()[0]) {
      plan.left_out.emplace_back(name, "read only now");
      continue;
    }
    PlannedWrite w;
    w.variable = name;
    w.command = *command;
    w.from = k.Value(name);
    w.to = v.value;
    w.from_text = kernel::ValueText(k, name, "en");
    w.to_text = v.text;
    candidates.push_back(std::move(w));
  }
  // Catalogue order first, then the order the rules need.
  std::map<std::string, std::size_t> rank;
  for (const auto& item : k.Items()) rank.emplace(item.name, rank.size());
  std::stable_sort(candidates.begin(), candidates.end(), [&](const auto& a, const auto& b) {
    return rank[a.variable] < rank[b.variable];
  });
  for (std::size_t i : Ordered(k, candidates)) plan.writes.push_back(candidates[i]);
  std::vector<PlannedWrite> grouped;
  for (const auto& group : Grouped(plan.writes)) {
    for (std::size_t i : group) grouped.push_back(plan.writes[i]);
  }
  plan.writes = std::move(grouped);

  // Each value checked as the device will hold the values written before it;
  // the kernel's values are put back afterwards.
  const auto saved = AllValues(k);
  for (PlannedWrite& w : plan.writes) {
    try {
      kernel::CheckWrite(k, w.variable, w.to);
      k.SetValue(w.variable, w.to);
      w.to_text = kernel::ValueText(k, w.variable, "en");
    } catch (const kernel::MasterError& e) {
      w.problem = e.what();
    }
  }
  k.SetValues(saved);
  return plan;
}

std::string_view WriteStatusName(WriteStatus status) {
  switch (status) {
    case WriteStatus::kAccepted:
      return "accepted";
    case WriteStatus::kWarning:
      return "accepted with a warning";
    case WriteStatus::kRefused:
      return "refused";
    case WriteStatus::kNoAnswer:
      return "no answer";
    case WriteStatus::kRefusedByChecks:
      return "refused by the checks";
    case WriteStatus::kNotSent:
      return "not sent";
    case WriteStatus::kAlreadyThere:
      return "already on the device";
  }
  return "?";
}

DownloadReport Execute(kernel::HartMaster& master, kernel::ReferenceKernel& k, const Plan& plan,
                       const Document& file, const DownloadOptions& options,
                       const std::function<void(const WriteOutcome&)>& on_write,
                       const std::function<Document()>& read_back) {
  DownloadReport report;
  bool stopped = false;
  for (const auto& group : Grouped(plan.writes)) {
    std::vector<WriteOutcome> outcomes;
    for (std::size_t i : group) {
      WriteOutcome o;
      o.write = plan.writes[i];
      o.write.from = k.Value(o.write.variable);
      o.write.from_text = kernel::ValueText(k, o.write.variable, "en");
      o.device_value = o.write.from;  // until a write changes it
      o.device_text = o.write.from_text;
      outcomes.push_back(std::move(o));
    }
    // A value an earlier write already changed (converted into a new unit,
    // say) is not sent again.
    const bool there = std::all_of(outcomes.begin(), outcomes.end(), [&](const WriteOutcome& o) {
      return k.Value(o.write.variable) == o.write.to && !k.ValueStale(o.write.variable);
    });
    if (there && !stopped) {
      for (WriteOutcome& o : outcomes) o.status = WriteStatus::kAlreadyThere;
    } else if (!stopped) {
      // The others of the group ride along in the first one's command.
      for (std::size_t j = 1; j < outcomes.size(); ++j)
        k.SetValue(outcomes[j].write.variable, outcomes[j].write.to);
      WriteStatus status = WriteStatus::kNotSent;
      kernel::CommandResult r;
      std::string problem;
      try {
        for (std::size_t j = 1; j < outcomes.size(); ++j)
          kernel::CheckWrite(k, outcomes[j].write.variable, outcomes[j].write.to);
        r = master.Write(outcomes[0].write.variable, outcomes[0].write.to);
        status = r.Ok()                                     ? WriteStatus::kAccepted
                 : !r.answered                              ? WriteStatus::kNoAnswer
                 : IsWarning(k, r.command, r.response_code) ? WriteStatus::kWarning
                                                            : WriteStatus::kRefused;
      } catch (const kernel::MasterError& e) {
        status = WriteStatus::kRefusedByChecks;
        problem = e.what();
      }
      if (status != WriteStatus::kAccepted) {
        // What the device holds, not what was asked for.
        for (const WriteOutcome& o : outcomes) {
          try {
            master.Read(o.write.variable);
          } catch (const kernel::MasterError&) {
          }
        }
      }
      for (WriteOutcome& o : outcomes) {
        o.status = status;
        o.command_number = r.number;
        o.response_code = r.response_code;
        o.response_text = problem.empty() ? r.response_text : problem;
        o.device_value = k.Value(o.write.variable);
        o.device_text = kernel::ValueText(k, o.write.variable, "en");
      }
      if (!outcomes[0].Acknowledged() && options.stop_on_error) stopped = true;
    }
    for (WriteOutcome& o : outcomes) {
      if (on_write) on_write(o);
      report.writes.push_back(std::move(o));
    }
  }
  // Only what a download may change is compared.
  Document device = read_back();
  Document wanted = file;
  std::set<std::string> left;
  for (const auto& [name, why] : plan.left_out) left.insert(name);
  for (auto it = wanted.values.begin(); it != wanted.values.end();) {
    const bool in_scope =
        left.count(it->first) == 0 && master.WriteCommandFor(it->first) &&
        (options.only.empty() ||
         std::find(options.only.begin(), options.only.end(), it->first) != options.only.end());
    it = in_scope ? std::next(it) : wanted.values.erase(it);
  }
  for (auto it = device.values.begin(); it != device.values.end();) {
    it = wanted.values.count(it->first) != 0 ? std::next(it) : device.values.erase(it);
  }
  report.remaining = Compare(wanted, device);
  return report;
}

json PlanJson(const Plan& plan) {
  json writes = json::array();
  for (const PlannedWrite& w : plan.writes) {
    json entry = {{"variable", w.variable},
                  {"command", w.command},
                  {"from", kernel::VariantToJson(w.from)},
                  {"to", kernel::VariantToJson(w.to)},
                  {"from_text", w.from_text},
                  {"to_text", w.to_text}};
    if (!w.problem.empty()) entry["problem"] = w.problem;
    writes.push_back(std::move(entry));
  }
  json left = json::array();
  for (const auto& [name, why] : plan.left_out) left.push_back({{"variable", name}, {"why", why}});
  return {{"writes", writes}, {"left_out", left}};
}

json OutcomeJson(const WriteOutcome& o) {
  return {{"variable", o.write.variable},
          {"command", o.command_number},
          {"status", WriteStatusName(o.status)},
          {"response_code", o.response_code},
          {"response_text", o.response_text},
          {"from", kernel::VariantToJson(o.write.from)},
          {"to", kernel::VariantToJson(o.write.to)},
          {"device_value", kernel::VariantToJson(o.device_value)},
          {"device_text", o.device_text}};
}

}  // namespace config
