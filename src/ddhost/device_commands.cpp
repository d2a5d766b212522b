// ddhost upload, read and write: the master against a device.
#include <fmt/format.h>
#include <unistd.h>

#include <iostream>
#include <nlohmann/json.hpp>

#include "ddhost/commands.h"
#include "session/command_values.h"
#include "session/component_source.h"
#include "config/document.h"
#include "session/audit.h"
#include "ddhost/connected.h"
#include "session/connection.h"
#include "ddhost/generic.h"
#include "ddhost/json_output.h"
#include "session/session.h"
#include "session/values.h"
#include "ddhost/terminal.h"
#include "kernel/describe.h"
#include "kernel/master.h"
#include "kernel/presentation.h"
#include "kernel/trace.h"
#include "universal/generic_master.h"

namespace ddhost {
using nlohmann::json;

namespace {

// Pads the name to 34 columns, escapes the value text and appends the displayed unit after a
// space. An empty text shows as "(no value)".
std::string ValueLine(kernel::ReferenceKernel& k, const std::string& name,
                      const std::string& language) {
  const std::string unit = kernel::DisplayedUnit(k, k.relations(), name, language);
  std::string text = kernel::Escaped(kernel::ValueText(k, name, language));
  if (text.empty()) text = "(no value)";
  return fmt::format("{:<34} {}{}", name, text, unit.empty() ? "" : " " + unit);
}

}  // namespace

int RunUpload(const Options& options, const std::string& language) {
  // The history store is opened before the connection, and the generic path is handed the same
  // store.
  auto history = OpenStore(options);
  Connected c(options);
  if (c.generic) return RunGenericUpload(options, *c.link, c.session, language, *history);
  Progress progress;
  auto report = c.master.Upload([&](int done, int total, const std::string& step) {
    progress.Update(done, total, step);
  });
  progress.Clear();
  // The snapshot is named after the save path, or "upload" when none is given. With --save the
  // same document is also written to that file.
  const config::Document saved =
      RecordUpload(c, *history, options, language, options.save.empty() ? "upload" : options.save);
  if (!options.save.empty()) config::WriteFile(saved, options.save);
  auto& k = c.session.kernel();
  // Dereferences the identity that the upload above is expected to have set.
  const auto& id = *c.master.identity();
  if (options.json) {
    json values = json::object();
    // Only variables that hold a value after the upload are shown. This filter is applied the same
    // way in JSON and in text output.
    for (const auto& item : k.Items()) {
      if (item.kind != host::ItemKind::Variable || k.Value(item.name).IsEmpty()) continue;
      // JSON values fall back to "en" when no language is given; the text lines pass the language
      // through as it is.
      values[item.name] = ValueJson(k, item.name, language.empty() ? "en" : language);
    }
    json doc = {{"identity",
                 {{"manufacturer_id", id.manufacturer},
                  {"device_type", id.device_type},
                  {"device_id", id.device_id},
                  {"universal_revision", id.universal_revision},
                  {"device_revision", id.device_revision}}},
                {"commands", report.commands},
                {"failed", report.failed},
                {"problems", report.problems},
                {"notes", report.notes},
                {"values", values}};
    doc["component"] = {{"library", c.session.library_path()},
                        {"dd_revision", c.session.info().dd_revision}};
    PrintJson(doc, "upload");
    return report.failed == 0 ? 0 : 1;
  }
  std::cout << fmt::format(
      "device: manufacturer {}, device type {}, device id 0x{:06X}, universal revision {}\n",
      id.manufacturer, id.device_type, id.device_id, id.universal_revision);
  std::cout << fmt::format("uploaded with {} commands ({} failed)\n", report.commands,
                           report.failed);
  for (const auto& item : k.Items()) {
    if (item.kind != host::ItemKind::Variable || k.Value(item.name).IsEmpty()) continue;
    std::cout << "  " << ValueLine(k, item.name, language) << '\n';
  }
  // Problems and notes go to standard error after the values, and the exit code reflects only
  // failed commands.
  for (const auto& p : report.problems) std::cerr << "ddhost: " << p << '\n';
  for (const auto& n : report.notes) std::cerr << "ddhost: note: " << n << '\n';
  return report.failed == 0 ? 0 : 1;
}

int RunRead(const Options& options, const std::vector<std::string>& variables,
            const std::string& language) {
  Connected c(options);
  if (c.generic) return RunGenericRead(options, *c.link, c.session, variables, language);
  // Reads need an identified device, so Identify runs once before the loop.
  c.master.Identify();
  auto& k = c.session.kernel();
  json out = json::object();
  for (const std::string& name : variables) {
    // A name that is not a variable stops the whole command before it is read, but values already
    // printed stay printed.
    if (!std::dynamic_pointer_cast<kernel::KVariable>(k.Find(name))) {
      throw std::invalid_argument(NotAVariable(k, name));
    }
    const kernel::CommandResult r = c.master.Read(name);
    if (!r.answered)
      throw kernel::MasterError(kernel::MasterErrorCode::kNoDevice,
                                fmt::format("{}: the device did not answer", r.command));
    // A reply that is not Ok but carries more than two values is still taken as read. Only a
    // non-Ok reply with two or fewer values is a refusal.
    if (!r.Ok() && r.values.size() <= 2) {
      throw kernel::MasterError(
          kernel::MasterErrorCode::kDeviceRefused,
          fmt::format("{}: response code {}: {}", r.command, r.response_code, r.response_text));
    }
    if (r.extra_bytes > 0) {
      std::cerr << fmt::format(
          "ddhost: note: {} carried {} data bytes more than its description holds\n", r.command,
          r.extra_bytes);
    }
    if (options.json) {
      out[name] = ValueJson(k, name, language.empty() ? "en" : language);
    } else {
      std::cout << ValueLine(k, name, language) << "   (command " << r.number << ")\n";
    }
  }
  if (options.json) PrintJson({{"values", out}}, "read");
  return 0;
}

int RunWrite(const Options& options, const std::vector<std::string>& settings,
             const std::string& language) {
  auto history = OpenStore(options);
  Connected c(options);
  // The trail is built before the generic branch, so both paths record their writes in the same
  // store.
  AuditTrail trail(*history, CommandLineActor(options));
  if (c.generic) return RunGenericWrite(options, *c.link, c.session, settings, language, trail);
  c.recorded_device.SetTrail(&trail);
  c.master.Upload();  // current values first: limits and validity depend on them
  auto& k = c.session.kernel();
  int failures = 0;
  json writes = json::array();
  for (const std::string& setting : settings) {
    const Setting setting_parts = SplitSetting(setting, "");
    const std::string& name = setting_parts.name;
    const host::Variant value = ParseWriteValue(k, name, setting_parts.value);
    // Recorded first: a store that cannot record it keeps it from being sent.
    const kernel::CommandResult r = RecordedWrite(trail, c.master, k, name, value);
    // A failed write is counted and reported, and the loop goes on to the next setting. A write
    // that executed but is not Ok is printed with its warning.
    if (!r.Executed()) {
      ++failures;
      std::cerr << WriteFailure(name, r);
    } else if (!options.json) {
      std::cout << "wrote " << ValueLine(k, name, language) << "   (command " << r.number
                << (r.Ok() ? "" : fmt::format(": warning {}: {}", r.response_code, r.response_text))
                << ")\n";
    }
    if (r.Executed() && value.IsNumeric())
      std::cerr << NextAddressNote(options.device, name, value.ToNumber());
    // Every setting gets a JSON entry, failed ones included.
    writes.push_back(WriteJson(k, name, r, language.empty() ? "en" : language));
  }
  for (const std::string& p : trail.problems()) std::cerr << "ddhost: " << p << '\n';
  if (options.json) PrintJson({{"writes", writes}, {"failed", failures}}, "write");
  return failures == 0 ? 0 : 1;
}

}  // namespace ddhost
