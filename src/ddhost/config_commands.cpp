// ddhost save, compare and download: configurations as files and snapshots.
#include <fmt/format.h>

#include <charconv>
#include <functional>
#include <iostream>
#include <map>
#include <set>

#include "config/compare.h"
#include "config/document.h"
#include "config/download.h"
#include "session/audit.h"
#include "ddhost/connected.h"
#include "ddhost/json_output.h"
#include "ddhost/terminal.h"
#include "kernel/describe.h"
#include "kernel/language.h"
#include "kernel/trace.h"
#include "protocol/hart.h"

namespace ddhost {
using nlohmann::json;

namespace {

// The live device's configuration: uploaded, recorded as a snapshot.
config::Document ReadDevice(Connected& c, store::Store& s, const Options& options,
                            const std::string& language, const std::string& name) {
  if (c.generic) throw GenericModeRefusal();
  Progress progress;
  const auto report = c.master.Upload(
      [&](int done, int total, const std::string& step) { progress.Update(done, total, step); });
  progress.Clear();
  for (const auto& p : report.problems) std::cerr << "ddhost: " << p << '\n';
  return RecordUpload(c, s, options, language, name);
}

}  // namespace

config::Document RecordUpload(Connected& c, store::Store& s, const Options& options,
                              const std::string& language, const std::string& name) {
  const TvxComponentInfo& info = c.session.info();
  config::ComponentIdentity component;
  component.device_name = info.product_name != nullptr ? info.product_name : "";
  component.manufacturer = info.manufacturer_id;
  component.device_type = info.device_type;
  component.device_revision = info.device_revision;
  component.dd_revision = info.dd_revision;
  component.library_version = info.file_version != nullptr ? info.file_version : "";
  component.library = c.session.library_path();
  config::Document d = config::FromKernel(c.session.kernel(), *c.master.identity(), component,
                                          options.device, language);
  RecordSnapshot(s, c.session.kernel(), config::ToJson(d), name);
  return d;
}

namespace {

bool IsSnapshot(const std::string& source) { return !source.empty() && source[0] == '@'; }

// @latest, @N (an entry of the history) or @DATE / @TIME (the last snapshot
// taken by then, UTC).
config::Document Snapshot(store::Store& s, const std::string& source) {
  const std::string what = source.substr(1);
  store::Filter filter;
  filter.kind = store::EntryKind::kUpload;
  std::optional<store::Entry> found;
  std::int64_t number = 0;
  auto [p, ec] = std::from_chars(what.data(), what.data() + what.size(), number);
  if (what == "latest") {
    auto all = s.List(filter);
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
  return config::FromJson(found->detail, fmt::format("snapshot {}", found->id));
}

config::Document Load(store::Store& s, const std::string& source) {
  return IsSnapshot(source) ? Snapshot(s, source) : config::ReadFile(source);
}

// The menu under root_menu that first shows each variable, in menu order.
std::map<std::string, config::Group> MenuGroups(Session& session, const std::string& language) {
  std::map<std::string, config::Group> groups;
  auto& k = session.kernel();
  int rank = 0;
  std::set<std::string> seen;
  std::function<void(const std::string&, const std::string&)> walk = [&](const std::string& name,
                                                                         const std::string& label) {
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

std::string Shown(const std::optional<config::VariableValue>& v) {
  if (!v) return "(absent)";
  std::string text = kernel::Escaped(v->text);
  if (text.empty()) text = "(no value)";
  if (!v->unit.empty()) text.append(" ").append(v->unit);
  if (!v->valid) text += " (invalid)";
  return text;
}

}  // namespace

int RunSave(const Options& options, const std::string& file, const std::string& language) {
  auto s = OpenStore(options);
  Connected c(options);
  const config::Document d = ReadDevice(c, *s, options, language, file);
  config::WriteFile(d, file);
  std::cout << fmt::format("saved {} values of device 0x{:06X} ({}) to {}\n", d.values.size(),
                           d.device.device_id, kernel::Escaped(d.device.tag), file);
  return 0;
}

int RunCompare(const Options& options, const std::string& a, const std::string& b,
               const std::string& language) {
  try {
    auto s = OpenStore(options);
    // Snapshots and files first: the live device's upload is a snapshot too.
    const bool live_a = a == "device";
    const bool live_b = b.empty() || b == "device";
    std::optional<config::Document> da;
    std::optional<config::Document> db;
    if (!live_a) da = Load(*s, a);
    if (!live_b) db = Load(*s, b);
    std::unique_ptr<Connected> c;
    std::unique_ptr<Session> own;
    Session* session = nullptr;
    if (live_a || live_b) {
      c = std::make_unique<Connected>(options);
      const config::Document live = ReadDevice(*c, *s, options, language, "compare");
      (live_a ? da : db) = live;
      if (live_a && live_b) db = live;
      session = &c->session;
    } else {
      own = std::make_unique<Session>(options.component);
      session = own.get();
    }
    const std::string lang = language.empty() ? "en" : language;
    const auto groups = MenuGroups(*session, lang);
    const auto differences =
        config::Compare(*da, *db, [&](const std::string& name) -> std::optional<config::Group> {
          auto it = groups.find(name);
          if (it == groups.end()) return std::nullopt;
          return it->second;
        });
    if (options.json) {
      PrintJson({{"a", live_a ? "device" : a},
                 {"b", live_b ? "device" : b},
                 {"equal", differences.empty()},
                 {"differences", config::DifferencesJson(differences)}},
                "compare");
    } else if (differences.empty()) {
      std::cout << "no differences\n";
    } else {
      std::string group = "\x01";
      for (const auto& d : differences) {
        if (d.group != group) {
          group = d.group;
          std::cout << (group.empty() ? "(in no menu)" : kernel::Escaped(group)) << "\n";
        }
        std::cout << fmt::format("  {:<28} {:<24} {:<24} {}{}\n",
                                 kernel::Escaped(d.label.empty() ? d.name : d.label), Shown(d.a),
                                 Shown(d.b), d.name,
                                 d.kind == config::DifferenceKind::kUnit ? "  (unit differs)" : "");
      }
    }
    return differences.empty() ? 0 : 1;
  } catch (const std::exception& e) {
    std::cerr << "ddhost: error: " << e.what() << '\n';
    return 2;
  }
}

int RunDownload(const Options& options, const DownloadCliOptions& cli,
                const std::string& language) {
  auto s = OpenStore(options);
  const config::Document file = Load(*s, cli.source);
  config::DownloadOptions o;
  o.clone = cli.clone;
  o.force = cli.force;
  o.stop_on_error = cli.stop_on_error;
  for (std::size_t at = 0; !cli.only.empty() && at <= cli.only.size();) {
    const std::size_t comma = std::min(cli.only.find(',', at), cli.only.size());
    if (comma > at) o.only.push_back(cli.only.substr(at, comma - at));
    at = comma + 1;
  }
  Connected c(options);
  ReadDevice(c, *s, options, language, "before download");
  auto& k = c.session.kernel();
  const config::Plan plan = config::MakePlan(c.master, k, file, o);
  const bool quiet = options.json;
  if (!quiet) {
    std::cout << fmt::format("plan: {} writes from {}\n", plan.writes.size(), cli.source);
    for (const auto& w : plan.writes) {
      std::cout << fmt::format("  {:<32} {} -> {}   ({}){}\n", w.variable,
                               kernel::Escaped(w.from_text), kernel::Escaped(w.to_text), w.command,
                               w.problem.empty() ? "" : fmt::format("  REFUSED: {}", w.problem));
    }
    for (const auto& [name, why] : plan.left_out)
      std::cout << fmt::format("  left out {}: {}\n", name, why);
  }
  if (cli.dry_run || !plan.Checked()) {
    if (quiet) PrintJson({{"plan", config::PlanJson(plan)}, {"dry_run", cli.dry_run}}, "download");
    if (!plan.Checked()) {
      std::cerr << "ddhost: error: the plan breaks the checks above: nothing was written\n";
      return 1;
    }
    return 0;
  }
  store::Entry entry;
  entry.kind = store::EntryKind::kDownload;
  entry.device = DeviceOf(k);
  entry.name = cli.source;
  entry.summary =
      fmt::format("download of {} writes from {} (in progress)", plan.writes.size(), cli.source);
  entry.outcome = "started";
  entry.detail = {{"plan", config::PlanJson(plan)}};
  const std::int64_t id = s->Add(entry);
  int refused = 0;
  int already = 0;
  const auto report = config::Execute(
      c.master, k, plan, file, o,
      [&](const config::WriteOutcome& w) {
        if (w.Sent()) {
          kernel::CommandResult r;
          r.number = w.command_number;
          r.answered = w.status != config::WriteStatus::kNoAnswer;
          r.response_code = static_cast<std::uint8_t>(w.response_code);
          r.response_text = w.response_text;
          RecordWrite(*s, k, w.write.variable, w.write.from, w.write.to, r, id,
                      std::string(config::WriteStatusName(w.status)));
        }
        if (w.status == config::WriteStatus::kAlreadyThere) {
          ++already;
        } else if (!w.Acknowledged()) {
          ++refused;
        }
        if (quiet) return;
        const std::string answer =
            w.Sent()
                ? fmt::format(" (command {}: {}{})", w.command_number, w.response_code,
                              w.response_text.empty() ? "" : fmt::format(" {}", w.response_text))
            : w.status == config::WriteStatus::kRefusedByChecks
                ? fmt::format(" ({})", w.response_text)
                : "";
        std::cout << fmt::format("{} {} = {}{}\n", config::WriteStatusName(w.status),
                                 w.write.variable, kernel::Escaped(w.device_text), answer);
        std::cout.flush();
      },
      [&] { return ReadDevice(c, *s, options, language, "after download"); });
  json writes = json::array();
  for (const auto& w : report.writes) writes.push_back(config::OutcomeJson(w));
  const json result = {{"plan", config::PlanJson(plan)},
                       {"writes", writes},
                       {"equal", report.Equal()},
                       {"remaining", config::DifferencesJson(report.remaining)}};
  const int writes_wanted = static_cast<int>(report.writes.size()) - already;
  const int acknowledged = writes_wanted - refused;
  s->Update(id,
            fmt::format("download from {}: {} of {} writes acknowledged, {}", cli.source,
                        acknowledged, writes_wanted,
                        report.Equal() ? "device equals file" : "device differs from file"),
            report.Equal() ? "device equals file" : "device differs", result);
  if (quiet) {
    PrintJson(result, "download");
  } else {
    std::cout << fmt::format(
        "{} of {} writes acknowledged{}\n", acknowledged, writes_wanted,
        already == 0 ? "" : fmt::format(" ({} already on the device)", already));
    if (report.Equal()) {
      std::cout << "device now equals file\n";
    } else {
      std::cout << "device differs from file:\n";
      for (const auto& d : report.remaining) {
        std::cout << fmt::format("  {:<32} device {}, file {}\n", d.name, Shown(d.b), Shown(d.a));
      }
    }
  }
  return refused == 0 && report.Equal() ? 0 : 1;
}

}  // namespace ddhost
