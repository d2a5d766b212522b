#include "config/download.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>

#include "kernel/master.h"
#include "kernel/describe.h"
#include "kernel/trace.h"

namespace config {
using nlohmann::json;

namespace {

// The order the writes go in: a variable after every other planned one it
// needs (what its rules read, its unit); otherwise in the description's order.
// A cycle is broken in that order.
std::vector<std::size_t> Ordered(Target& target, const std::vector<PlannedWrite>& candidates) {
  std::map<std::string, std::size_t> index;
  for (std::size_t i = 0; i < candidates.size(); ++i) index[candidates[i].variable] = i;
  std::vector<std::set<std::size_t>> before(candidates.size());
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    for (const std::string& needed : target.Needs(candidates[i].variable)) {
      if (auto it = index.find(needed); it != index.end() && it->second != i)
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
std::vector<std::vector<std::size_t>> Grouped(Target& target,
                                              const std::vector<PlannedWrite>& writes) {
  std::vector<std::vector<std::size_t>> groups;
  std::map<std::string, std::size_t> last;
  for (std::size_t i = 0; i < writes.size(); ++i) {
    if (target.CarriesSeveral(writes[i].command)) last[writes[i].command] = i;
  }
  std::map<std::string, std::vector<std::size_t>> pending;
  for (std::size_t i = 0; i < writes.size(); ++i) {
    const std::string& command = writes[i].command;
    if (!target.CarriesSeveral(command)) {
      groups.push_back({i});
      continue;
    }
    pending[command].push_back(i);
    if (last[command] == i) groups.push_back(std::move(pending[command]));
  }
  return groups;
}

// A display text without the blanks of its field width, for a message.
std::string Trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// How the target shows `value` of `variable`, whatever the variable holds now.
std::string TextFor(Target& target, const std::string& variable, const host::Variant& value) {
  const host::Variant now = target.Value(variable);
  target.Assume(variable, value);
  std::string text = target.Text(variable);
  target.Assume(variable, now);
  return Trimmed(text);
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
  return refused.empty() && std::all_of(writes.begin(), writes.end(), [](const PlannedWrite& w) {
           return w.problem.empty();
         });
}

Plan MakePlan(Target& target, const Document& file, const DownloadOptions& options) {
  const Document device = target.Header();
  if (auto mismatch = MismatchOf(file, device, false)) {
    throw DocumentError(*mismatch + ": nothing was written");
  }
  const DeviceIdentity& id = device.device;
  const bool same_description = file.device.manufacturer == id.manufacturer &&
                                file.device.device_type == id.device_type &&
                                file.device.device_revision == id.device_revision;
  if (!same_description && !options.force) {
    throw DocumentError(fmt::format(
        "the file is of manufacturer {}, device type {}, device revision {}; the device is of "
        "manufacturer {}, device type {}, device revision {} (--force writes the variables both "
        "descriptions hold)",
        file.device.manufacturer, file.device.device_type, file.device.device_revision,
        id.manufacturer, id.device_type, id.device_revision));
  }
  // Read from this very device: its own read-only values (identity, sensor
  // data) are the file's too.
  const bool same_device = same_description && file.device.device_id == id.device_id;
  for (const std::string& name : options.only) {
    if (file.values.count(name) == 0)
      throw DocumentError(fmt::format("--only names '{}', which the file does not hold", name));
  }
  const auto& identity = IdentityVariables();
  auto named = [&](const std::string& name) {
    return std::find(options.only.begin(), options.only.end(), name) != options.only.end();
  };
  const std::string described = DescribedByText(device);
  // The values the host holds, put back when the plan is made: texts and
  // checks take the file's values for a while.
  const auto saved = target.AllValues();
  Plan plan;
  // What a file read through this description cannot hold unless a person
  // edited it: the whole file is refused. A file of another description
  // (--force) may differ that way; there it is left out.
  auto not_as_read = [&](const std::string& name, std::string why) {
    (same_description ? plan.refused : plan.left_out).emplace_back(name, std::move(why));
  };
  std::vector<PlannedWrite> candidates;
  // Values that differ from the device and are not written: not valid in
  // the file, and values the download cannot write.
  std::vector<std::pair<std::string, std::string>> unwritten;
  std::vector<std::pair<std::string, std::string>> unwritable;
  for (const auto& [name, v] : file.values) {
    if (!options.only.empty() && !named(name)) continue;
    if (!target.Knows(name)) {
      not_as_read(name, fmt::format("not a variable of {}", described));
      continue;
    }
    const ValueRole role = target.Role(name);
    if (v.role != role) {
      not_as_read(name,
                  v.role == ValueRole::kDynamic
                      ? fmt::format("marked dynamic in the file, but a setting of {}: a download "
                                    "would leave it out",
                                    described)
                      : fmt::format("a value that changes by itself in {}, but not marked "
                                    "dynamic in the file",
                                    described));
      continue;
    }
    if (role != ValueRole::kConfiguration) continue;
    const host::Variant now = target.Value(name);
    if (!now.IsEmpty() && now.GetType() != v.value.GetType()) {
      not_as_read(name, fmt::format("the file holds a {}, the description a {}: the device "
                                    "would not hold the file's value as the file says it",
                                    v.value.TypeName(), now.TypeName()));
      continue;
    }
    if (options.clone && !named(name) &&
        std::find(identity.begin(), identity.end(), name) != identity.end()) {
      plan.left_out.emplace_back(name, "identifies one physical device (--clone)");
      continue;
    }
    if (now == v.value) continue;
    if (!v.valid) {
      // Its validity rule was False where the file was read: the device did
      // not use the value, and it may not be written in that state either.
      unwritten.emplace_back(name, "not valid in the file");
      continue;
    }
    const auto command = target.WriteCommandFor(name);
    std::optional<std::string> read_only =
        command ? target.ReadOnlyNow(name)
                : fmt::format("read only: no command of {} writes it", described);
    if (read_only) {
      unwritable.emplace_back(
          name, fmt::format("{}; the file says {}, the device holds {}", *read_only,
                            kernel::Clipped(TextFor(target, name, v.value)),
                            kernel::Clipped(Trimmed(target.Text(name)))));
      continue;
    }
    PlannedWrite w;
    w.variable = name;
    w.command = *command;
    w.from = now;
    w.to = v.value;
    w.from_text = target.Text(name);
    w.to_text = v.text;
    candidates.push_back(std::move(w));
  }
  // What the writes may change on the device (a new unit converts sensor
  // limits, say) differs now and is decided by the device's answer, compared
  // at the end. Any other value the download cannot write cannot differ on
  // the device the file was read from unless the file was edited; another
  // device has read-only values of its own.
  std::set<std::string> changed;
  for (const PlannedWrite& w : candidates) {
    for (std::string& name : target.Changes(w.variable)) changed.insert(std::move(name));
  }
  for (auto& [name, why] : unwritten) {
    if (changed.count(name) == 0) plan.left_out.emplace_back(name, std::move(why));
  }
  for (auto& [name, why] : unwritable) {
    if (changed.count(name) != 0) continue;  // the device's answer to the writes decides it
    (same_device ? plan.refused : plan.left_out).emplace_back(name, std::move(why));
  }

  // The description's order first, then the order the rules need.
  std::stable_sort(candidates.begin(), candidates.end(), [&](const auto& a, const auto& b) {
    return target.Rank(a.variable) < target.Rank(b.variable);
  });
  for (std::size_t i : Ordered(target, candidates)) plan.writes.push_back(candidates[i]);
  std::vector<PlannedWrite> grouped;
  for (const auto& group : Grouped(target, plan.writes)) {
    for (std::size_t i : group) grouped.push_back(plan.writes[i]);
  }
  plan.writes = std::move(grouped);

  // Each value checked as the device will hold the values written before it,
  // up to the request that would carry it. The text is the description's for
  // the file's value, which a person may have edited without its text.
  for (PlannedWrite& w : plan.writes) {
    const host::Variant before = target.Value(w.variable);
    try {
      target.Check(w.variable, w.to);
    } catch (const kernel::MasterError& e) {
      w.problem = e.what();
    }
    target.Assume(w.variable, w.to);
    w.to_text = target.Text(w.variable);
    if (!w.problem.empty()) target.Assume(w.variable, before);  // it will not be sent
  }
  target.Restore(saved);
  return plan;
}

std::string_view WriteStatusName(WriteStatus status) {
  switch (status) {
    case WriteStatus::kAccepted:
      return "acknowledged";
    case WriteStatus::kWarning:
      return "acknowledged with a warning";
    case WriteStatus::kRefused:
      return "refused";
    case WriteStatus::kNoAnswer:
      return "no answer (may have been applied)";
    case WriteStatus::kRefusedByChecks:
      return "refused by the checks";
    case WriteStatus::kNotSent:
      return "not sent";
    case WriteStatus::kAlreadyThere:
      return "already on the device";
  }
  return "?";
}

namespace {

// Sends the group's command (its first write; the others ride along) and
// says how the device answered.
WriteStatus Send(Target& target, std::vector<WriteOutcome>& outcomes,
                 const std::function<void(const std::vector<WriteOutcome>&)>& before_send,
                 kernel::CommandResult& r, std::string& problem) {
  // The others of the group ride along in the first one's command.
  for (std::size_t j = 1; j < outcomes.size(); ++j)
    target.Assume(outcomes[j].write.variable, outcomes[j].write.to);
  try {
    for (const WriteOutcome& o : outcomes) target.Check(o.write.variable, o.write.to);
  } catch (const kernel::MasterError& e) {
    problem = e.what();
    return WriteStatus::kRefusedByChecks;
  }
  if (before_send) before_send(outcomes);
  try {
    r = target.Write(outcomes[0].write.variable, outcomes[0].write.to);
  } catch (const kernel::MasterError& e) {
    problem = e.what();
    return kernel::BeforeSending(e.code()) ? WriteStatus::kRefusedByChecks : WriteStatus::kNoAnswer;
  } catch (const std::exception& e) {  // the link gave up
    problem = e.what();
    return WriteStatus::kNoAnswer;
  }
  if (r.Ok()) return WriteStatus::kAccepted;
  if (!r.answered) return WriteStatus::kNoAnswer;
  if (r.Executed() || target.IsWarning(r)) return WriteStatus::kWarning;
  return WriteStatus::kRefused;
}

}  // namespace

DownloadReport Execute(Target& target, const Plan& plan, const Document& file,
                       const DownloadOptions& options,
                       const std::function<void(const std::vector<WriteOutcome>&)>& before_send,
                       const std::function<void(const WriteOutcome&)>& on_write,
                       const std::function<Document()>& read_back) {
  DownloadReport report;
  bool stopped = false;
  for (const auto& group : Grouped(target, plan.writes)) {
    std::vector<WriteOutcome> outcomes;
    for (std::size_t i : group) {
      WriteOutcome o;
      o.write = plan.writes[i];
      o.write.from = target.Value(o.write.variable);
      o.write.from_text = target.Text(o.write.variable);
      o.device_value = o.write.from;  // until a write changes it
      o.device_text = o.write.from_text;
      outcomes.push_back(std::move(o));
    }
    // A value an earlier write already changed (converted into a new unit,
    // say) is not sent again.
    const bool there = std::all_of(outcomes.begin(), outcomes.end(), [&](const WriteOutcome& o) {
      return target.Value(o.write.variable) == o.write.to && !target.Stale(o.write.variable);
    });
    if (there && !stopped) {
      for (WriteOutcome& o : outcomes) o.status = WriteStatus::kAlreadyThere;
    } else if (!stopped) {
      kernel::CommandResult r;
      std::string problem;
      const WriteStatus status = Send(target, outcomes, before_send, r, problem);
      if (status != WriteStatus::kAccepted && status != WriteStatus::kNoAnswer) {
        // What the device holds, not what was asked for (a silent device is
        // not asked again).
        for (const WriteOutcome& o : outcomes) {
          try {
            target.Read(o.write.variable);
          } catch (const std::exception&) {
          }
        }
      }
      for (WriteOutcome& o : outcomes) {
        o.status = status;
        o.command_number = r.number;
        o.response_code = r.answered ? r.response_code : 0;
        o.response_text = problem.empty() ? r.response_text : problem;
        o.device_value = target.Value(o.write.variable);
        o.device_text = target.Text(o.write.variable);
      }
      if (status == WriteStatus::kNoAnswer) {
        report.device_silent = true;
        stopped = true;
      }
      if (!outcomes[0].Acknowledged() && options.stop_on_error) stopped = true;
    }
    for (WriteOutcome& o : outcomes) {
      if (on_write) on_write(o);
      report.writes.push_back(std::move(o));
    }
  }
  // Only what a download may change is compared.
  Document device;
  try {
    device = read_back();
  } catch (const std::exception& e) {
    report.read_back_error = e.what();
    return report;
  }
  Document wanted = file;
  for (const PlannedWrite& w : plan.writes) wanted.values[w.variable].text = w.to_text;
  std::set<std::string> left;
  for (const auto& [name, why] : plan.left_out) left.insert(name);
  for (auto it = wanted.values.begin(); it != wanted.values.end();) {
    const bool in_scope =
        left.count(it->first) == 0 && target.WriteCommandFor(it->first) &&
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
  auto listed = [](const std::vector<std::pair<std::string, std::string>>& list) {
    json out = json::array();
    for (const auto& [name, why] : list) out.push_back({{"variable", name}, {"why", why}});
    return out;
  };
  return {{"writes", writes}, {"left_out", listed(plan.left_out)}, {"refused", listed(plan.refused)}};
}

json OutcomeJson(const WriteOutcome& o) {
  json j = {{"variable", o.write.variable},
            {"status", WriteStatusName(o.status)},
            {"response_text", o.response_text},
            {"from", kernel::VariantToJson(o.write.from)},
            {"to", kernel::VariantToJson(o.write.to)},
            {"device_value", kernel::VariantToJson(o.device_value)},
            {"device_text", o.device_text}};
  // A command and response code only where one went out and came back.
  if (o.Sent() && o.command_number != 0) j["command"] = o.command_number;
  j["response_code"] = o.Answered() ? json(o.response_code) : json(nullptr);
  return j;
}

}  // namespace config
