// Menus as data: label and entries in display order.
#pragma once

#include <span>
#include <string_view>

#include "host/kinds.h"

namespace tvx::menus {

struct MenuEntry {
  std::string_view target;      // item name; for a member entry the member name
  host::ItemKind kind = host::ItemKind::Variable;  // Variable, Menu or Method
  std::string_view collection;  // member entries: the collection, else empty
  bool display_value = false;   // qualifier 0
  bool read_only = false;       // qualifier 1
};

constexpr MenuEntry Variable(std::string_view name, bool display = false, bool read_only = false) {
  return {name, host::ItemKind::Variable, {}, display, read_only};
}
constexpr MenuEntry Submenu(std::string_view name, bool read_only = false) {
  return {name, host::ItemKind::Menu, {}, false, read_only};
}
constexpr MenuEntry MethodEntry(std::string_view name) {
  return {name, host::ItemKind::Method, {}, false, false};
}
constexpr MenuEntry Member(std::string_view collection, std::string_view member,
                           bool read_only = false) {
  return {member, host::ItemKind::Variable, collection, false, read_only};
}

struct MenuRecord {
  std::string_view name;
  bool has_label = false;
  std::string_view label;
  std::span<const MenuEntry> entries;
};

}  // namespace tvx::menus
