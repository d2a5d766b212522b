// Menus as data: label and entries in display order.
#pragma once

#include <span>
#include <string_view>

#include "host/object.h"

namespace tvx::menus {

struct MenuEntry {
  std::string_view target;      // item name; for a member entry the member name
  host::Long kind = 0;          // 0 variable, 2 menu, 4 method; 9 for a member entry
  std::string_view collection;  // member entries: the collection
  bool display_value = false;   // qualifier 0
  bool read_only = false;       // qualifier 1
};

constexpr MenuEntry Variable(std::string_view name, bool display = false, bool read_only = false) {
  return {name, 0, {}, display, read_only};
}
constexpr MenuEntry Submenu(std::string_view name, bool read_only = false) {
  return {name, 2, {}, false, read_only};
}
constexpr MenuEntry MethodEntry(std::string_view name) { return {name, 4, {}, false, false}; }
constexpr MenuEntry Member(std::string_view collection, std::string_view member,
                           bool read_only = false) {
  return {member, 9, collection, false, read_only};
}

struct MenuRecord {
  std::string_view name;
  bool has_label = false;
  std::string_view label;
  std::span<const MenuEntry> entries;
};

}  // namespace tvx::menus
