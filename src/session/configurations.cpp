/*
 * Loads, compares and downloads device configurations. A configuration comes from a file or, when
 * the source starts with '@', from an upload entry in the history store. Comparisons group
 * variables by the menu that first lists them, walking from root_menu. DownloadAndRecord wraps
 * config::Execute so that each write is committed to the audit trail before it is sent and
 * completed when the device answers. One parent entry covers the whole download and ends with the
 * read-back verdict and the counts.
 */
#include "session/configurations.h"

#include <fmt/format.h>

#include <charconv>
#include <set>

#include "kernel/describe.h"
#include "kernel/language.h"
#include "kernel/master.h"
#include "kernel/trace.h"
#include "protocol/hart.h"
#include "session/audit.h"
#include "session/session.h"

namespace ddhost {
using nlohmann::json;

config::ComponentIdentity ComponentOf(Session& session) {
  const TvxComponentInfo& info = session.info();
  config::ComponentIdentity component;
  // The component reports C strings that may be null, and each null one becomes an empty string.
  component.device_name = info.product_name != nullptr ? info.product_name : "";
  component.manufacturer = info.manufacturer_id;
  component.device_type = info.device_type;
  component.device_revision = info.device_revision;
  component.dd_revision = info.dd_revision;
  component.library_version = info.file_version != nullptr ? info.file_version : "";
  component.library = session.library_path();
  return component;
}

config::Document DocumentOf(Session& session, const kernel::Identity& identity,
                            const std::string& link, const std::string& language) {
  return config::FromKernel(session.kernel(), identity, ComponentOf(session), link, language);
}

// An empty source is not a snapshot and goes to config::ReadFile.
bool IsSnapshot(const std::string& source) { return !source.empty() && source[0] == '@'; }

namespace {

config::Document Snapshot(store::Store& s, const std::string& source) {
  const std::string what = source.substr(1);
  store::Filter filter;
  filter.kind = store::EntryKind::kUpload;
  std::optional<store::Entry> found;
  std::int64_t number = 0;
  // The number is parsed up front but used only when the whole text is digits. So "@42" names
  // entry 42, while "@latest" and a date fall to their own branches.
  auto [p, ec] = std::from_chars(what.data(), what.data() + what.size(), number);
  if (what == "latest") {
    auto all = s.List(filter);
    // The last upload that List returns is taken. The date branch below likewise keeps the last
    // match in that same order.
    if (!all.empty()) found = all.back();
  } else if (ec == std::errc() && p == what.data() + what.size()) {
    found = s.Get(number);
    if (found && found->kind != store::EntryKind::kUpload) {
      throw config::DocumentError(fmt::format("{}: entry {} is a {}, not a snapshot", source,
                                              number, store::EntryKindName(found->kind)));
    }
  } else if (what.size() >= 10 && !hart::DateProblem(what.substr(0, 10))) {
    // by the end of that day when only a date is given
    const std::string until = what.size() == 10 ? what + "T99" : what;
    for (auto& e : s.List(filter)) {
      if (e.time <= until) found = std::move(e);
    }
  } else {
    throw config::DocumentError(fmt::format(
        "'{}' names no snapshot: use @latest, @N (an entry of ddhost history) or @YYYY-MM-DD",
        kernel::Clipped(source)));
  }
  if (!found) {
    throw config::DocumentError(fmt::format("{}: the history store '{}' has no such snapshot",
                                            kernel::Clipped(source), s.path()));
  }
  // The snapshot's document is the entry's detail, labelled with the entry id.
  return config::FromJson(found->detail, fmt::format("snapshot {}", found->id));
}

}  // namespace

config::Document LoadConfiguration(store::Store& s, const std::string& source) {
  return IsSnapshot(source) ? Snapshot(s, source) : config::ReadFile(source);
}

std::map<std::string, config::Group> MenuGroups(Session& session, const std::string& language) {
  std::map<std::string, config::Group> groups;
  auto& k = session.kernel();
  int rank = 0;
  std::set<std::string> seen;
  std::function<void(const std::string&, const std::string&)> walk = [&](const std::string& name,
                                                                         const std::string& label) {
    // seen stops a menu from being walked again when it is reached twice, whether through a cycle
    // or through two parents.
    if (!seen.insert(name).second) return;
    auto menu = std::dynamic_pointer_cast<kernel::KMenu>(k.Find(name));
    if (!menu) return;
    k.kernel()->Describe(menu);
    const std::string here =
        label.empty() ? kernel::LanguageText(menu->label().value_or(name), language) : label;
    const auto* list = dynamic_cast<const kernel::KMenuItemList*>(menu->items().get());
    if (list == nullptr) return;
    for (const auto& i : list->items()) {
      const auto* item = dynamic_cast<const kernel::KMenuItem*>(i.get());
      if (item == nullptr || !item->ref()) continue;
      const std::string target = kernel::RefName(item->ref());
      const auto kind = kernel::RefKind(item->ref());
      // Items of reference kind 2 are walked in turn, and walk returns at once when the name is no
      // KMenu. Items of kind 0 take the first menu that lists them, and rank numbers them in the
      // order first met, depth first.
      if (kind == 2) {
        walk(target, "");
      } else if (kind == 0 && groups.count(target) == 0) {
        groups[target] = {here, rank++};
      }
    }
  };
  if (k.Find("root_menu")) walk("root_menu", "");
  return groups;
}

std::vector<config::Difference> CompareConfigurations(Session& session, const config::Document& a,
                                                      const config::Document& b,
                                                      const std::string& language) {
  // An empty language falls back to "en", and a variable that no menu lists gets no group.
  const auto groups = MenuGroups(session, language.empty() ? "en" : language);
  return config::Compare(a, b, [&](const std::string& name) -> std::optional<config::Group> {
    auto it = groups.find(name);
    if (it == groups.end()) return std::nullopt;
    return it->second;
  });
}

json CompareJson(const std::string& a, const std::string& b,
                 const std::vector<config::Difference>& differences) {
  return {{"a", a},
          {"b", b},
          {"equal", differences.empty()},
          {"differences", config::DifferencesJson(differences)}};
}

std::string RecordedDownload::Counts() const {
  // For example, 10 wanted, 8 acknowledged, 1 refused, 1 not sent and 2 already there read "8 of
  // 10 writes acknowledged, 1 refused, 1 not sent (2 already on the device)". Zero counts are left
  // out.
  std::string text = fmt::format("{} of {} writes acknowledged", acknowledged, wanted);
  if (refused > 0) text += fmt::format(", {} refused", refused);
  if (no_answer > 0) text += fmt::format(", {} without answer (may have been applied)", no_answer);
  if (not_sent > 0) text += fmt::format(", {} not sent", not_sent);
  if (already > 0) text += fmt::format(" ({} already on the device)", already);
  return text;
}

namespace {

store::Completion WriteCompletion(const config::WriteOutcome& w) {
  using config::WriteStatus;
  // The store completes entries from a CommandResult, so one is built from the write's outcome.
  // Statuses not named in the chain, such as kRefusedByChecks and kAlreadyThere, become kNotSent.
  kernel::CommandResult r;
  r.number = w.command_number;
  r.answered = w.Answered();
  r.response_code = static_cast<std::uint8_t>(w.response_code);
  r.response_text = w.response_text;
  const ChangeOutcome outcome = w.status == WriteStatus::kAccepted  ? ChangeOutcome::kAcknowledged
                                : w.status == WriteStatus::kWarning ? ChangeOutcome::kWarning
                                : w.status == WriteStatus::kRefused ? ChangeOutcome::kRefused
                                : w.status == WriteStatus::kNoAnswer
                                    ? ChangeOutcome::kNoAnswer
                                    : ChangeOutcome::kNotSent;
  store::Completion c =
      CompletionOf(r, outcome, r.answered ? std::string() : w.response_text);
  if (w.command_number != 0) c.detail["command"] = w.command_number;
  c.detail["device_value"] = kernel::VariantToJson(w.device_value);
  return c;
}

}  // namespace

RecordedDownload DownloadAndRecord(
    config::Target& target, const store::DeviceKey& device, AuditTrail& trail,
    const config::Plan& plan, const config::Document& file, const config::DownloadOptions& options,
    const std::string& source, const std::function<void(const config::WriteOutcome&)>& on_write,
    const std::function<config::Document()>& read_back) {
  store::Entry entry;
  entry.kind = store::EntryKind::kDownload;
  entry.device = device;
  entry.name = source;
  entry.summary = fmt::format("download of {} writes from {}", plan.writes.size(), source);
  entry.outcome = "started";
  entry.detail = {{"plan", config::PlanJson(plan)}};
  // Begin throws when the parent entry cannot be committed, before Execute runs. Its id becomes
  // the parent of every write entry below.
  const std::int64_t id = trail.Begin(entry);
  // The entries of the writes sent and not yet answered, by variable.
  std::map<std::string, std::int64_t> open;
  RecordedDownload d;
  // Execute calls this before it sends a group. Each write's entry is committed first and kept in
  // open by variable, and Begin throws when an entry cannot be committed.
  const auto before_send = [&](const std::vector<config::WriteOutcome>& group) {
    for (const config::WriteOutcome& o : group) {
      const auto in_file = file.values.find(o.write.variable);
      store::Entry e = ChangeEntry(device, o.write.variable, o.write.from, o.write.to,
                                  in_file == file.values.end() ? "" : in_file->second.unit,
                                  std::nullopt, id);
      e.detail["command"] = o.write.command;
      open[o.write.variable] = trail.Begin(std::move(e));
    }
  };
  // Execute calls this with each write's outcome. A write with an open entry is completed and
  // removed from open. A write never sent gets an entry of its own, and a failure to commit that
  // entry is only noted, since nothing is about to go out.
  const auto heard = [&](const config::WriteOutcome& w) {
    if (auto it = open.find(w.write.variable); it != open.end()) {
      trail.Finish(it->second, WriteCompletion(w));
      open.erase(it);
    } else if (w.status == config::WriteStatus::kNotSent ||
               w.status == config::WriteStatus::kRefusedByChecks) {
      // Planned and never sent: listed with the download all the same.
      store::Entry e = ChangeEntry(device, w.write.variable, w.write.from, w.write.to, "",
                                   std::nullopt, id);
      e.outcome = std::string(config::WriteStatusName(w.status));
      e.detail["command"] = w.write.command;
      if (!w.response_text.empty()) e.detail["why"] = w.response_text;
      try {
        trail.Add(std::move(e));
      } catch (const store::StoreError& error) {
        trail.Note(error.what());
      }
    }
    // These counts feed Counts(). Acknowledged includes warnings, and kRefusedByChecks falls into
    // refused through the default case.
    switch (w.status) {
      case config::WriteStatus::kAlreadyThere:
        ++d.already;
        break;
      case config::WriteStatus::kAccepted:
      case config::WriteStatus::kWarning:
        ++d.acknowledged;
        break;
      case config::WriteStatus::kNoAnswer:
        ++d.no_answer;
        break;
      case config::WriteStatus::kNotSent:
        ++d.not_sent;
        break;
      default:
        ++d.refused;
    }
    if (on_write) on_write(w);
  };
  try {
    d.report = config::Execute(target, plan, file, options, before_send, heard, read_back);
  } catch (const std::exception& e) {
    // The store could not record a write: it was not sent, nor anything after it.
    for (const auto& [variable, write] : open) {
      kernel::CommandResult none;
      trail.Finish(write, CompletionOf(none, ChangeOutcome::kNotSent, e.what()));
    }
    store::Completion stopped;
    stopped.outcome = "stopped before sending";
    stopped.summary = fmt::format("stopped: {}", e.what());
    trail.Finish(id, std::move(stopped));
    throw;
  }
  json writes = json::array();
  for (const auto& w : d.report.writes) writes.push_back(config::OutcomeJson(w));
  d.result = {{"plan", config::PlanJson(plan)},
              {"writes", writes},
              {"equal", d.report.Equal()},
              {"remaining", config::DifferencesJson(d.report.remaining)}};
  if (d.report.device_silent) d.result["device_silent"] = true;
  if (!d.report.read_back_error.empty()) d.result["read_back_error"] = d.report.read_back_error;
  // wanted leaves out writes the device already held: 12 outcomes with 2 already there give 10.
  d.wanted = static_cast<int>(d.report.writes.size()) - d.already;
  store::Completion done;
  // The first matching verdict wins. A silent device outranks a failed read-back, which outranks
  // the equal-or-differs comparison.
  done.outcome = d.report.device_silent          ? "device stopped answering"
                 : !d.report.read_back_error.empty() ? "device not read back"
                 : d.report.Equal()               ? "device equals file"
                                                  : "device differs";
  done.summary = fmt::format("{}: {}", done.outcome, d.Counts());
  done.detail = d.result;
  trail.Finish(id, std::move(done));
  return d;
}

}  // namespace ddhost
