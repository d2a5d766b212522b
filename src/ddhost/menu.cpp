// ddhost menu: the menu tree as the kernel sees it.
#include <fmt/format.h>

#include <iostream>
#include <nlohmann/json.hpp>

#include "ddhost/commands.h"
#include "ddhost/generic.h"
#include "ddhost/json_output.h"
#include "kernel/trace.h"
#include "session/connection.h"
#include "session/menu_tree.h"
#include "session/session.h"

namespace ddhost {
using nlohmann::json;

namespace {

// Writes one menu entry and, for a menu, its entries below it, indented two spaces per level
// (level 2 gives four spaces); menus and unresolved entries return early, and every other kind
// prints as one line.
void Print(const json& entry, int level) {
  const std::string pad(static_cast<std::size_t>(level) * 2, ' ');
  const std::string kind = entry["kind"];
  std::string marks;
  if (entry.value("read_only", false)) marks += " [read-only]";
  // An entry without "valid" gets no mark; only an explicit false adds one, worded by kind.
  if (entry.contains("valid") && !entry["valid"].get<bool>()) {
    marks += kind == "method" ? " [not available]" : " [invalid]";
  }
  if (kind == "menu") {
    std::cout << pad << "> " << kernel::Escaped(entry["label"].get<std::string>()) << "  ("
              << entry["name"].get<std::string>() << ")" << marks
              << (entry.value("shown_above", false) ? "  (shown above)" : "")
              << (entry.value("collapsed", false) ? "  ..." : "") << '\n';
    // A menu without "entries" prints just its own line.
    if (entry.contains("entries")) {
      for (const auto& e : entry["entries"]) Print(e, level + 1);
    }
    return;
  }
  if (kind == "unresolved") {
    std::cout << pad << "? (entry the kernel could not resolve)" << marks << '\n';
    return;
  }
  std::string line =
      pad + (kind == "method" ? "* " : "- ") + kernel::Escaped(entry["label"].get<std::string>());
  // An empty value prints as "(no value)", and the unit follows after a space only when it is
  // non-empty: value "4.2" with unit "mA" gives ": 4.2 mA".
  if (entry.contains("value")) {
    std::string value = kernel::Escaped(entry["value"].get<std::string>());
    if (value.empty()) value = "(no value)";
    // The lookup expects "unit" whenever "value" is present.
    const std::string unit = entry["unit"].get<std::string>();
    line += ": " + value + (unit.empty() ? "" : " " + unit);
  }
  std::cout << line << "  (" << entry["name"].get<std::string>()
            << (kind == "method" ? ", method" : "") << ")" << marks << '\n';
}

}  // namespace

// Always prints as text, whatever the JSON option.
void PrintMenu(Session& session, const MenuOptions& m) { Print(MenuTree(session, m), 0); }

int RunMenu(const Options& options, const MenuOptions& m) {
  // A device named on the command line that no component describes gets
  // the generic menu.
  if (options.device != "sim") {
    const auto link = Connect(options.device);
    bool generic = false;
    // ChooseComponent reports through `generic` whether no component describes the device.
    auto chosen = ChooseComponent(options, *link, generic);
    if (generic) return RunGenericMenu(options, *link, *chosen, m.language);
  }
  Session session(options.component);
  // Settings go in before MenuTree so the tree reflects them.
  session.ApplySettings(m.settings);
  const json tree = MenuTree(session, m);
  if (options.json) {
    PrintJson(tree, "menu");
  } else {
    Print(tree, 0);
  }
  return 0;
}

}  // namespace ddhost
