/*
 * Runs upload, read, write and menu against a device through universal and common-practice
 * commands only, with a GenericMaster that GenericDevice builds over a frame link and a session's
 * name tables. Each Run function builds its own GenericDevice, so it starts with no identity or
 * values: read identifies first, while write and menu upload first. Upload and write go through an
 * AuditTrail on a store, and write records each change before sending it. MenuGroups is one fixed
 * list that drives both the printed menu and the ranks GenericMenuGroup hands out.
 */
#include "ddhost/generic.h"

#include <fmt/format.h>

#include <iostream>
#include <nlohmann/json.hpp>

#include "config/universal_target.h"
#include "session/command_values.h"
#include "session/audit.h"
#include "session/values.h"
#include "ddhost/json_output.h"
#include "session/session.h"
#include "kernel/describe.h"
#include "kernel/trace.h"
#include "kernel/master.h"
#include "universal/kernel_code_names.h"

namespace ddhost {
using nlohmann::json;

namespace {

// The generic menu's groups and the values each shows, in menu order.
struct MenuGroup {
  const char* label;
  // Variable names, in display order within the group.
  std::vector<const char*> entries;
};
const std::vector<MenuGroup>& MenuGroups() {
  // Built once on first use; the function-local static makes that initialisation thread-safe.
  static const std::vector<MenuGroup> groups = {
      {"Identity",
       {"tag", "long_tag", "descriptor", "message", "date", "manufacturer_id", "manufacturer_code",
        "device_type", "expanded_device_type", "device_id", "device_revision", "software_revision",
        "hardware_revision", "final_assembly_number", "polling_address", "loop_current_mode"}},
      {"Process values", {"pv", "sv", "tv", "qv", "loop_current", "percent_of_range"}},
      {"Ranges",
       {"pv_units", "upper_range_value", "lower_range_value", "range_units", "pv_damping",
        "transfer_function", "alarm_selection", "upper_transducer_limit",
        "lower_transducer_limit", "minimum_span", "write_protect"}},
      {"Status",
       {"device_status", "extended_status", "config_change_counter", "device_specific_status_0",
        "device_specific_status_1", "device_specific_status_2", "device_specific_status_3",
        "device_specific_status_4", "device_specific_status_5", "standardized_status_0",
        "standardized_status_1", "standardized_status_2", "standardized_status_3"}},
  };
  return groups;
}

json IdentityJson(const universal::GenericIdentity& id) {
  return {{"universal_revision", id.universal_revision},
          {"manufacturer_id", id.manufacturer},
          {"device_type", id.device_type},
          {"device_id", id.device_id},
          {"device_revision", id.device_revision}};
}

json ValueJson(const universal::GenericMaster& m, const std::string& name) {
  // The variant's JSON gets the display text added, and a unit only when the master knows one.
  json doc = kernel::VariantToJson(m.Value(name));
  doc["text"] = m.Text(name);
  if (const std::string unit = m.UnitOf(name); !unit.empty()) doc["unit"] = unit;
  return doc;
}

// Same layout as the component path's value line: 34-column name, escaped text, or "(no value)"
// when the text is empty.
std::string ValueLine(const universal::GenericMaster& m, const std::string& name) {
  const std::string unit = m.UnitOf(name);
  std::string text = kernel::Escaped(m.Text(name));
  if (text.empty()) text = "(no value)";
  return fmt::format("{:<34} {}{}", name, text, unit.empty() ? "" : " " + unit);
}

void PrintIdentity(const universal::GenericMaster& m) {
  const universal::GenericIdentity& id = *m.identity();
  // An empty name from the table drops the parenthesised maker.
  const std::string maker = m.names()->Name(universal::Table::kManufacturer, id.manufacturer);
  std::cout << fmt::format(
      "device: HART {}, manufacturer {}{}, {} 0x{:04X}, device id 0x{:06X}, device revision {}\n",
      id.universal_revision, id.manufacturer, maker.empty() ? "" : " (" + maker + ")",
      id.universal_revision >= 7 ? "expanded device type" : "device type", id.device_type,
      id.device_id, id.device_revision);
  std::cout << "generic mode: universal and common-practice commands only\n";
}

// The type kind a setting's text is parsed for.
long KindFor(const universal::Field& f) {
  // Maps a field's kind to the type kind ParseValue expects. Packed ASCII and Latin-1 share one
  // kind, and every kind not listed falls to the default.
  switch (f.kind) {
    case universal::FieldKind::kPackedAscii:
    case universal::FieldKind::kLatin1:
      return 8;  // a text, quoted or not
    case universal::FieldKind::kDate:
      return 11;
    case universal::FieldKind::kFloat:
      return -1;  // kept as typed until checked
    default:
      return 3;
  }
}

}  // namespace

GenericDevice::GenericDevice(hart::FrameExchange& link, Session& tables,
                             const std::string& language)
    : names(tables.kernel(), language.empty() ? "en" : language), master(link, &names) {}

config::Document RecordGenericUpload(const universal::GenericMaster& master, store::Store& store,
                                     const Options& options, const std::string& name) {
  // The document is built from the master's current state, so it must be called after an upload.
  config::Document d = config::FromUniversal(master, options.device);
  AuditTrail trail(store, CommandLineActor(options));
  RecordSnapshot(trail, DeviceOf(d.device), config::ToJson(d), name);
  return d;
}

std::optional<config::Group> GenericMenuGroup(const std::string& variable) {
  // Ranks run on across all groups rather than restarting per group. Identity has 16 entries, so
  // "pv" gets rank 16 and "sv" 17. Names not in any group give nullopt, and a repeated name would
  // take its first rank.
  int rank = 0;
  for (const MenuGroup& group : MenuGroups()) {
    for (const char* entry : group.entries) {
      if (variable == entry) return config::Group{group.label, rank};
      ++rank;
    }
  }
  return std::nullopt;
}

int RunGenericUpload(const Options& options, hart::FrameExchange& link, Session& tables,
                     const std::string& language, store::Store& history) {
  GenericDevice g(link, tables, language);
  const auto report = g.master.Upload();
  const config::Document saved = RecordGenericUpload(
      g.master, history, options, options.save.empty() ? "upload" : options.save);
  if (!options.save.empty()) config::WriteFile(saved, options.save);
  const auto& values = g.master.values();
  if (options.json) {
    json out = json::object();
    // Every value the master holds after the upload is listed, not only those in the menu groups.
    for (const auto& [name, value] : values) out[name] = ValueJson(g.master, name);
    PrintJson({{"identity", IdentityJson(*g.master.identity())},
               {"component", nullptr},
               {"generic", true},
               {"commands", report.commands},
               {"failed", report.failed},
               {"problems", report.problems},
               {"notes", report.notes},
               {"values", out}},
              "upload");
  } else {
    PrintIdentity(g.master);
    std::cout << fmt::format("uploaded with {} commands ({} failed)\n", report.commands,
                             report.failed);
    for (const auto& [name, value] : values) std::cout << "  " << ValueLine(g.master, name) << '\n';
  }
  for (const auto& p : report.problems) std::cerr << "ddhost: " << p << '\n';
  for (const auto& n : report.notes) std::cerr << "ddhost: note: " << n << '\n';
  return report.failed == 0 ? 0 : 1;
}

int RunGenericRead(const Options& options, hart::FrameExchange& link, Session& tables,
                   const std::vector<std::string>& variables, const std::string& language) {
  GenericDevice g(link, tables, language);
  g.master.Identify();
  json out = json::object();
  for (const std::string& name : variables) {
    // An unknown name throws before anything is sent for it; values already printed in text mode
    // stay printed.
    if (g.master.FieldOf(name) == nullptr) {
      throw std::invalid_argument(fmt::format(
          "'{}' is not a value the universal commands of HART {} carry (generic mode)", name,
          g.master.revision()));
    }
    const universal::GenericResult r = g.master.Read(name);
    if (!r.answered) throw kernel::MasterError(kernel::MasterErrorCode::kNoDevice, fmt::format("{}: the device did not answer", r.command));
    // Unlike the component path, any reply that is not Ok counts as refused here.
    if (!r.Ok()) {
      throw kernel::MasterError(
          kernel::MasterErrorCode::kDeviceRefused,
          fmt::format("{}: response code {}: {}", r.command, r.response_code, r.response_text));
    }
    if (options.json) {
      out[name] = ValueJson(g.master, name);
    } else {
      std::cout << ValueLine(g.master, name) << "   (command " << r.number << ")\n";
    }
  }
  if (options.json) PrintJson({{"values", out}, {"generic", true}}, "read");
  return 0;
}

int RunGenericWrite(const Options& options, hart::FrameExchange& link, Session& tables,
                    const std::vector<std::string>& settings, const std::string& language,
                    AuditTrail& trail) {
  GenericDevice g(link, tables, language);
  g.master.Upload();  // the other fields of each write command go with their current values
  int failures = 0;
  json writes = json::array();
  for (const std::string& setting : settings) {
    const Setting setting_parts = SplitSetting(setting, "");
    const std::string& name = setting_parts.name;
    const universal::Field* field = g.master.FieldOf(name);
    if (field == nullptr) {
      throw std::invalid_argument(fmt::format(
          "'{}' is not a value the universal commands of HART {} carry (generic mode)", name,
          g.master.revision()));
    }
    // The setting's text is parsed for the type kind of the field it targets.
    const host::Variant value = ParseValue(setting_parts.value, KindFor(*field));
    // Checked, then recorded, then sent.
    g.master.CheckWrite(name, value);
    const universal::CommandRecord* command = g.master.WriteCommandFor(name);
    // The change is opened with the old value, the new value, the unit and the write command's
    // number (when there is one). The returned id is what closes it below.
    const std::int64_t id = trail.Begin(ChangeEntry(
        DeviceOf(config::FromUniversal(g.master, options.device).device), name,
        g.master.Value(name), value, g.master.UnitOf(name),
        command != nullptr ? std::optional<int>(command->number) : std::nullopt));
    kernel::CommandResult r;
    // If the write throws, the entry is closed as unanswered with the exception's message before
    // rethrowing, so it is not left open. At that point r is still default-constructed.
    try {
      r = universal::ToCommandResult(g.master.Write(name, value));
    } catch (const std::exception& e) {
      trail.Finish(id, CompletionOf(r, ChangeOutcome::kNoAnswer, e.what()));
      throw;
    }
    trail.Finish(id, CompletionOf(r, OutcomeOf(r)));
    if (!r.Executed()) {
      ++failures;
      std::cerr << WriteFailure(name, r);
    } else if (!options.json) {
      std::cout << "wrote " << ValueLine(g.master, name) << "   (command " << r.number
                << (r.Ok() ? "" : fmt::format(": warning {}: {}", r.response_code, r.response_text))
                << ")\n";
    }
    if (r.Executed() && value.IsNumeric())
      std::cerr << NextAddressNote(options.device, name, value.ToNumber());
    // Every setting gets a JSON entry, failed ones included, with the master's value after the
    // write.
    writes.push_back(WriteEntry(name, r, ValueJson(g.master, name)));
  }
  for (const std::string& p : trail.problems()) std::cerr << "ddhost: " << p << '\n';
  if (options.json) PrintJson({{"writes", writes}, {"failed", failures}, {"generic", true}}, "write");
  return failures == 0 ? 0 : 1;
}

int RunGenericMenu(const Options& options, hart::FrameExchange& link, Session& tables,
                   const std::string& language) {
  GenericDevice g(link, tables, language);
  // Values come from a full upload, so only values it filled are shown.
  g.master.Upload();
  json tree = {{"name", "generic_menu"}, {"kind", "menu"}, {"label", "Generic device"},
               {"entries", json::array()}};
  if (!options.json) PrintIdentity(g.master);
  for (const MenuGroup& group : MenuGroups()) {
    json menu = {{"kind", "menu"}, {"label", group.label}, {"entries", json::array()}};
    if (!options.json) std::cout << group.label << '\n';
    for (const char* name : group.entries) {
      // Names the upload left empty are skipped in both JSON and text.
      if (g.master.Value(name).IsEmpty()) continue;
      json entry = ValueJson(g.master, name);
      entry["name"] = name;
      entry["kind"] = "variable";
      menu["entries"].push_back(std::move(entry));
      if (!options.json) std::cout << "  " << ValueLine(g.master, name) << '\n';
    }
    // A group is added to the tree even when all of its names were skipped, leaving its entries
    // empty.
    tree["entries"].push_back(std::move(menu));
  }
  if (options.json) PrintJson(tree, "menu");
  return 0;
}

}  // namespace ddhost
