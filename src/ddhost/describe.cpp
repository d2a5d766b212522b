// ddhost describe and ddhost validity.
#include <fmt/format.h>

#include <iostream>
#include <nlohmann/json.hpp>

#include "component/catalogue.h"
#include "ddhost/commands.h"
#include "ddhost/json_output.h"
#include "session/session.h"
#include "kernel/describe.h"
#include "kernel/frame_layout.h"
#include "kernel/trace.h"

namespace ddhost {
using nlohmann::json;

namespace {

// A variable's handling flags (0 write, 1 read) as a person says them; null
// when the component sets none, which leaves the kernel's read and write.
std::string HandlingText(const json& flags) {
  // A null flag list means the component set none, which the text reports as the kernel's
  // read-and-write default.
  if (flags.is_null()) return "read and write (the kernel's default: the component sets none)";
  bool write = false;
  bool read = false;
  // Only the values 0 (write) and 1 (read) count; any other flag is ignored. An empty array
  // therefore gives "neither read nor write".
  for (const auto& f : flags) {
    write = write || f == 0;
    read = read || f == 1;
  }
  if (read && write) return "read and write";
  if (read) return "read only";
  if (write) return "write only";
  return "neither read nor write";
}

// Prints a JSON document as indented "key: value" lines.
void PrintText(const json& doc, int indent) {
  // Two spaces of indent per nesting level.
  const std::string pad(static_cast<std::size_t>(indent) * 2, ' ');
  auto scalar = [](const json& v) -> std::string {
    // Strings are quoted through kernel::Quote; numbers, booleans and null print as their JSON
    // dump.
    if (v.is_string()) return kernel::Quote(v.get<std::string>());
    return v.dump();
  };
  auto is_value = [](const json& v) {
    // A typed value is an object with exactly the two keys "value" and "type", and it prints on
    // one line as "type value".
    return v.is_object() && v.size() == 2 && v.contains("value") && v.contains("type");
  };
  for (const auto& [key, value] : doc.items()) {
    // The Handling key prints as words only when it is null or an array; any other form falls
    // through to the general cases.
    if (key == "Handling" && (value.is_null() || value.is_array())) {
      std::cout << pad << key << ": " << HandlingText(value) << '\n';
    } else if (is_value(value)) {
      std::cout << pad << key << ": " << value["type"].get<std::string>() << ' '
                << scalar(value["value"]) << '\n';
    } else if (value.is_object()) {
      std::cout << pad << key << ":\n";
      PrintText(value, indent + 1);
    } else if (value.is_array() && !value.empty() && value[0].is_object()) {
      std::cout << pad << key << ": (" << value.size() << ")\n";
      for (const auto& element : value) {
        if (is_value(element)) {
          std::cout << pad << "  - " << element["type"].get<std::string>() << ' '
                    << scalar(element["value"]) << '\n';
          continue;
        }
        std::string line;
        for (const auto& [k, v] : element.items()) {
          if (!line.empty()) line += "  ";
          line += k + "=" + (v.is_object() || v.is_array() ? v.dump() : scalar(v));
        }
        std::cout << pad << "  - " << line << '\n';
      }
    } else if (value.is_array()) {
      std::string line;
      for (const auto& v : value) line += (line.empty() ? "" : ", ") + scalar(v);
      std::cout << pad << key << ": [" << line << "]\n";
    } else {
      std::cout << pad << key << ": " << scalar(value) << '\n';
    }
  }
}

json DescribeOne(Session& session, const std::string& name, bool trace) {
  auto& k = session.kernel();
  // The diagnostic count is taken before Compute, so only the lines that computing this item adds
  // are reported. This relies on the diagnostic list only growing.
  const std::size_t diagnostics_before = k.model()->diagnostics()->lines().size();
  auto item = session.Compute(name);
  json doc = {{"name", name},
              {"kind", host::NameOf(kernel::KindOf(session.Item(name)->ref()))},
              {"object", kernel::ItemToJson(*item)}};
  // Only commands get a frame layout, derived from the declared types of the variables they
  // reference.
  if (const auto* command = dynamic_cast<const kernel::KCommand*>(item.get())) {
    // The frame as the referenced variables' declared types make it.
    auto [request, reply] = kernel::CommandLayout(*k.kernel(), *command);
    auto layout = [](const kernel::Layout& l) {
      json items = json::array();
      for (const auto& i : l.items) {
        json j = {{"offset", i.offset}, {"width", i.width}};
        if (i.constant) {
          j["constant"] = true;
        } else {
          // A field whose variable did not resolve is given as null rather than omitted, so the
          // gap stays visible.
          j["variable"] = i.resolved ? json(i.name) : json(nullptr);
        }
        // A mask is written only when nonzero.
        if (i.mask != 0) j["mask"] = i.mask;
        items.push_back(j);
      }
      return json{{"bytes", l.width}, {"complete", l.complete}, {"items", items}};
    };
    doc["frame"] = {{"request", layout(request)}, {"reply", layout(reply)}};
  }
  const auto& lines = k.model()->diagnostics()->lines();
  doc["diagnostics"] = std::vector<std::string>(
      lines.begin() + static_cast<std::ptrdiff_t>(diagnostics_before), lines.end());
  if (trace) doc["trace"] = k.recorder().Lines();
  return doc;
}

}  // namespace

int RunDescribe(const Options& options, const DescribeOptions& d) {
  Session session(options.component);
  session.ApplySettings(d.settings);
  json out;
  // With --all, every variable is described in one session, so the settings apply to all of them
  // and each item's diagnostics are sliced from the shared list.
  if (d.all) {
    out = json::array();
    for (std::string_view name : tvx::component::kVariableNames) {
      out.push_back(DescribeOne(session, std::string(name), d.trace));
    }
  } else {
    if (d.name.empty()) throw std::invalid_argument("describe needs an item NAME or --all");
    out = DescribeOne(session, d.name, d.trace);
  }
  if (options.json) {
    // The --all array goes under "items", because the document printed is an object.
    PrintJson(d.all ? json{{"items", out}} : out, d.all ? "describe_all" : "describe");
    return 0;
  }
  // Translation applies only to text output; JSON output keeps the untranslated document.
  const json shown = d.language.empty() ? out : kernel::InLanguage(out, d.language);
  // A single document is wrapped into a one-element array so that both cases share the printing
  // loop.
  for (const json& doc : shown.is_array() ? shown : json::array({shown})) {
    std::cout << doc["name"].get<std::string>() << " (" << doc["kind"].get<std::string>() << ")\n";
    PrintText(doc["object"], 1);
    if (doc.contains("frame")) {
      std::cout << "  frame: request " << doc["frame"]["request"]["bytes"].get<int>()
                << " bytes, reply " << doc["frame"]["reply"]["bytes"].get<int>()
                << " bytes (with the two status bytes)\n";
    }
    if (!doc["diagnostics"].empty()) {
      std::cout << "  diagnostics:\n";
      for (const auto& line : doc["diagnostics"])
        std::cout << "    " << kernel::Escaped(line.get<std::string>()) << '\n';
    }
    if (doc.contains("trace")) {
      std::cout << "  trace:\n";
      for (const auto& line : doc["trace"])
        std::cout << "    " << kernel::Escaped(line.get<std::string>()) << '\n';
    }
  }
  return 0;
}

int RunValidity(const Options& options, const DescribeOptions& d) {
  Session session(options.component);
  session.ApplySettings(d.settings);
  // The exit code is 0 whether or not the item is valid; the answer is carried only in the output.
  const bool valid = session.ComputeValidity(d.name);
  if (options.json) {
    PrintJson({{"name", d.name}, {"validity", valid}}, "validity");
  } else {
    std::cout << d.name << ": " << (valid ? "valid" : "not valid") << '\n';
  }
  return 0;
}

}  // namespace ddhost
