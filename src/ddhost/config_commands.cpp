// ddhost save, compare and download: configurations as files and snapshots.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <iostream>
#include <map>

#include "config/compare.h"
#include "config/document.h"
#include "config/download.h"
#include "config/kernel_target.h"
#include "config/universal_target.h"
#include "ddhost/connected.h"
#include "ddhost/generic.h"
#include "ddhost/json_output.h"
#include "ddhost/terminal.h"
#include "kernel/describe.h"
#include "kernel/trace.h"
#include "session/audit.h"
#include "session/configurations.h"

namespace ddhost {
using nlohmann::json;

namespace {

// The device as configurations read it: through the component that
// describes it, or in generic mode through the universal commands.
struct ConfigDevice {
  // Connecting happens first, through c. In generic mode the target reads through a GenericDevice
  // built over c's link; otherwise it reads through c's master and the session's kernel.
  ConfigDevice(const Options& options, const std::string& language) : c(options) {
    if (c.generic) {
      generic = std::make_unique<GenericDevice>(*c.link, c.session, language);
      target = std::make_unique<config::UniversalTarget>(generic->master);
    } else {
      target = std::make_unique<config::KernelTarget>(c.master, c.session.kernel(),
                                                      ComponentOf(c.session));
    }
  }
  // Who the device is and what describes it, after identifying it.
  config::Document Header() {
    // The device is identified before the header is asked for, so the header carries its identity.
    if (generic) {
      generic->master.Identify();
    } else {
      c.master.Identify();
    }
    return target->Header();
  }
  // In generic mode the key comes from the header's device, without identifying again; otherwise
  // it comes from the session's kernel.
  store::DeviceKey Key() {
    return generic ? DeviceOf(target->Header().device) : DeviceOf(c.session.kernel());
  }
  // c is declared first, so it is built before the constructor body uses it and destroyed after
  // generic and target, which refer into it. target is destroyed before generic, whose master it
  // reads in generic mode.
  Connected c;
  std::unique_ptr<GenericDevice> generic;
  std::unique_ptr<config::Target> target;
};

// The live device's configuration: uploaded, recorded as a snapshot.
config::Document ReadDevice(ConfigDevice& d, store::Store& s, const Options& options,
                            const std::string& language, const std::string& name) {
  // Generic mode uploads without a progress line and records the snapshot through
  // RecordGenericUpload.
  if (d.generic) {
    const auto report = d.generic->master.Upload();
    for (const auto& p : report.problems) std::cerr << "ddhost: " << p << '\n';
    return RecordGenericUpload(d.generic->master, s, options, name);
  }
  Progress progress;
  const auto report = d.c.master.Upload(
      [&](int done, int total, const std::string& step) { progress.Update(done, total, step); });
  // The progress line is cleared before problems are printed so that they do not run into it.
  progress.Clear();
  for (const auto& p : report.problems) std::cerr << "ddhost: " << p << '\n';
  return RecordUpload(d.c, s, options, language, name);
}

// Refuses, before anything is uploaded or written, a configuration read
// through another description than the one that reads the device.
void CheckDescribedAlike(const config::Document& file, ConfigDevice& d, const std::string& what) {
  // Header identifies the device, so a mismatch is found before anything is uploaded.
  if (auto mismatch = config::MismatchOf(file, d.Header(), false, what)) {
    throw config::DocumentError(*mismatch);
  }
}

}  // namespace

config::Document RecordUpload(Connected& c, store::Store& s, const Options& options,
                              const std::string& language, const std::string& name) {
  // Dereferences the master's identity, so the device must already be identified and uploaded, as
  // ReadDevice ensures.
  config::Document d = DocumentOf(c.session, *c.master.identity(), options.device, language);
  AuditTrail trail(s, CommandLineActor(options));
  // The snapshot is stored as the document's JSON under the device key of the session's kernel.
  RecordSnapshot(trail, DeviceOf(c.session.kernel()), config::ToJson(d), name);
  return d;
}

namespace {

// Examples: a missing value gives (absent); text 4.2 with unit mA, not valid, gives 4.2 mA
// (invalid); empty text gives (no value).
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
  ConfigDevice device(options, language);
  // The upload is recorded as a snapshot named after the file before the file itself is written.
  const config::Document d = ReadDevice(device, *s, options, language, file);
  config::WriteFile(d, file);
  // The device id is printed in hex, zero-padded to at least six digits, so 0x1A2B prints as
  // 0x001A2B.
  std::cout << fmt::format("saved {} values of device 0x{:06X} ({}) to {}\n", d.values.size(),
                           d.device.device_id, kernel::Escaped(d.device.tag), file);
  return 0;
}

int RunCompare(const Options& options, const std::string& a, const std::string& b,
               const std::string& language) {
  // Any exception, including one for a bad source name, ends with exit code 2; 1 means differences
  // were found and 0 means none.
  try {
    auto s = OpenStore(options);
    // Snapshots and files first: the live device's upload is a snapshot too.
    const bool live_a = a == "device";
    // With no B the live device is compared against A; naming device for both compares the device
    // with itself.
    const bool live_b = b.empty() || b == "device";
    std::optional<config::Document> da;
    std::optional<config::Document> db;
    // Files and snapshots load before connecting, so a bad name fails before any upload.
    if (!live_a) da = LoadConfiguration(*s, a);
    if (!live_b) db = LoadConfiguration(*s, b);
    std::unique_ptr<ConfigDevice> device;
    std::unique_ptr<Session> own;
    Session* session = nullptr;
    if (live_a || live_b) {
      device = std::make_unique<ConfigDevice>(options, language);
      // When both sides are live, db is still empty here and no check is made; otherwise the
      // loaded side is checked before uploading.
      if (const auto& file = live_a ? db : da) CheckDescribedAlike(*file, *device, "the file");
      const config::Document live = ReadDevice(*device, *s, options, language, "compare");
      (live_a ? da : db) = live;
      // Both sides then hold the same upload.
      if (live_a && live_b) db = live;
      // The connected session labels and groups the differences.
      session = &device->c.session;
    } else {
      // With no live side, a session is opened on the component only to label and group the
      // differences.
      own = std::make_unique<Session>(options.component);
      session = own.get();
    }
    // By now da and db are both set, either loaded or taken from the upload.
    if (auto mismatch = config::MismatchOf(*da, *db, true, "A", "B")) {
      throw config::DocumentError(*mismatch);
    }
    // A generic-mode configuration is grouped as the generic menu shows it.
    const auto differences =
        da->described_by == config::DescribedBy::kUniversal
            ? config::Compare(*da, *db,
                              [](const std::string& name) { return GenericMenuGroup(name); })
            : CompareConfigurations(*session, *da, *db, language);
    if (options.json) {
      PrintJson(CompareJson(live_a ? "device" : a, live_b ? "device" : b, differences), "compare");
    } else if (differences.empty()) {
      std::cout << "no differences\n";
    } else {
      // Starts different from the empty group name, so differences in no menu still print their
      // heading before their first line.
      std::string group = "\x01";
      for (const auto& d : differences) {
        if (d.group != group) {
          group = d.group;
          std::cout << (group.empty() ? "(in no menu)" : kernel::Escaped(group)) << "\n";
        }
        // Shows the label, or the name when there is no label; the name also ends every line.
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
  // Load errors are rethrown with a note that nothing was written; other exceptions pass through
  // unchanged.
  const config::Document file = [&] {
    try {
      return LoadConfiguration(*s, cli.source);
    } catch (const config::DocumentError& e) {
      throw config::DocumentError(fmt::format("{}: nothing was written", e.what()));
    }
  }();
  config::DownloadOptions o;
  o.clone = cli.clone;
  o.force = cli.force;
  o.stop_on_error = cli.stop_on_error;
  // Splits --only at commas and drops empty pieces: x,,y gives x and y, x, gives only x, and an
  // empty --only leaves the list empty.
  for (std::size_t at = 0; !cli.only.empty() && at <= cli.only.size();) {
    const std::size_t comma = std::min(cli.only.find(',', at), cli.only.size());
    if (comma > at) o.only.push_back(cli.only.substr(at, comma - at));
    at = comma + 1;
  }
  ConfigDevice device(options, language);
  // The file's description is checked against the device before the before-download snapshot is
  // uploaded and recorded.
  CheckDescribedAlike(file, device, "the file");
  ReadDevice(device, *s, options, language, "before download");
  config::Target& target = *device.target;
  const config::Plan plan = config::MakePlan(target, file, o);
  // JSON mode prints only JSON; the plan lines and per-write lines are left out.
  const bool quiet = options.json;
  if (!quiet) {
    std::cout << fmt::format("plan: {} writes from {}\n", plan.writes.size(), cli.source);
    for (const auto& w : plan.writes) {
      std::cout << fmt::format("  {:<32} {} -> {}   ({}){}\n", w.variable,
                               kernel::Escaped(w.from_text), kernel::Escaped(w.to_text), w.command,
                               w.problem.empty() ? "" : fmt::format("  REFUSED: {}", w.problem));
    }
    for (const auto& [name, why] : plan.left_out)
      std::cout << fmt::format("  left out {}: {}\n", kernel::Clipped(name), why);
    for (const auto& [name, why] : plan.refused)
      std::cout << fmt::format("  refused {}: {}\n", kernel::Clipped(name), why);
  }
  // A dry run, or a plan with refused values or writes that break the checks, stops here and
  // writes nothing.
  if (cli.dry_run || !plan.Checked()) {
    if (quiet) PrintJson({{"plan", config::PlanJson(plan)}, {"dry_run", cli.dry_run}}, "download");
    // Only an unchecked plan exits 1; a checked dry run exits 0.
    if (!plan.Checked()) {
      // A file is applied whole or not at all when it says what it cannot:
      // each refusal is named above (or in the JSON plan).
      const auto broken = std::count_if(plan.writes.begin(), plan.writes.end(),
                                        [](const config::PlannedWrite& w) {
                                          return !w.problem.empty();
                                        });
      std::vector<std::string> what;
      if (!plan.refused.empty()) {
        what.push_back(fmt::format("{} value{} of the file refused", plan.refused.size(),
                                   plan.refused.size() == 1 ? "" : "s"));
      }
      if (broken > 0)
        what.push_back(fmt::format("{} write{} breaking the checks", broken, broken == 1 ? "" : "s"));
      std::cerr << fmt::format("ddhost: error: the plan has {}{}: nothing was written\n",
                               fmt::join(what, " and "), quiet ? "" : " (above)");
      return 1;
    }
    return 0;
  }
  AuditTrail trail(*s, CommandLineActor(options));
  // From here on, writes that actions send to the device are recorded in the same trail as the
  // download.
  device.c.recorded_device.SetTrail(&trail);
  const RecordedDownload d = DownloadAndRecord(
      target, device.Key(), trail, plan, file, o, cli.source,
      [&](const config::WriteOutcome& w) {
        if (quiet) return;
        std::string answer;
        // An answered write shows the command number, response code and any text, e.g. (command
        // 79: 0). An unanswered one shows the command number when it is nonzero, else only the
        // response text.
        if (w.Answered()) {
          answer = fmt::format(" (command {}: {}{})", w.command_number, w.response_code,
                               w.response_text.empty() ? "" : " " + w.response_text);
        } else if (w.status == config::WriteStatus::kNoAnswer) {
          answer = w.command_number != 0 ? fmt::format(" (command {}{})", w.command_number,
                                                       w.response_text.empty()
                                                           ? ""
                                                           : ": " + w.response_text)
                                         : fmt::format(" ({})", w.response_text);
        } else if (w.status == config::WriteStatus::kRefusedByChecks) {
          answer = fmt::format(" ({})", w.response_text);
        }
        std::cout << fmt::format("{} {} = {}{}\n", config::WriteStatusName(w.status),
                                 w.write.variable, kernel::Escaped(w.device_text), answer);
        std::cout.flush();
      },
      [&] { return ReadDevice(device, *s, options, language, "after download"); });
  // Problems in the trail go to stderr in both output modes.
  for (const std::string& p : trail.problems()) std::cerr << "ddhost: " << p << '\n';
  if (quiet) {
    PrintJson(d.result, "download");
  } else {
    std::cout << d.Counts() << "\n";
    if (d.report.device_silent) {
      std::cout << "the device stopped answering: the writes after the unanswered one were not "
                   "sent\n";
    }
    if (!d.report.read_back_error.empty()) {
      std::cout << "device not read back: " << d.report.read_back_error << "\n";
    } else if (d.report.Equal()) {
      std::cout << "device now equals file"
                << (plan.left_out.empty()
                        ? std::string()
                        : fmt::format(" (but for the {} left out above)", plan.left_out.size()))
                << "\n";
    } else {
      std::cout << "device differs from file:\n";
      for (const auto& r : d.report.remaining) {
        // r.a holds the file's value and r.b the device's.
        std::cout << fmt::format("  {:<32} device {}, file {}\n", r.name, Shown(r.b), Shown(r.a));
      }
    }
  }
  return d.Succeeded() ? 0 : 1;
}

}  // namespace ddhost
