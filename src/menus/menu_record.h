// Menus as data: label and entries in display order.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "host/kinds.h"

namespace tvx::menus {

// The qualifiers of a menu entry, named as the menu tables write them.
struct Qualifiers {
  bool display_value = false;  // qualifier 0
  bool read_only = false;      // qualifier 1
};
inline constexpr Qualifiers D{.display_value = true};
inline constexpr Qualifiers R{.read_only = true};
inline constexpr Qualifiers DR{.display_value = true, .read_only = true};

struct MenuEntry {
  std::string_view target;                         // item name; for a member entry the member name
  host::ItemKind kind = host::ItemKind::Variable;  // Variable, Menu or Method
  std::string_view collection;                     // member entries: the collection, else empty
  Qualifiers qualifiers;
};

constexpr MenuEntry Variable(std::string_view name, Qualifiers qualifiers = {}) {
  return {name, host::ItemKind::Variable, {}, qualifiers};
}
constexpr MenuEntry Submenu(std::string_view name, Qualifiers qualifiers = {}) {
  return {name, host::ItemKind::Menu, {}, qualifiers};
}
constexpr MenuEntry MethodEntry(std::string_view name) {
  return {name, host::ItemKind::Method, {}, {}};
}
constexpr MenuEntry Member(std::string_view collection, std::string_view member,
                           Qualifiers qualifiers = {}) {
  return {member, host::ItemKind::Variable, collection, qualifiers};
}

struct MenuRecord {
  std::string_view name;
  std::optional<std::string_view> label;  // nullopt: the label is not set
  std::span<const MenuEntry> entries;
};

}  // namespace tvx::menus
