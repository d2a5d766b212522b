// Refresh and unit relations as data.
#pragma once

#include <span>
#include <string_view>

namespace tvx::relations {

// The left items are read again when a right item changes.
struct RefreshRecord {
  std::string_view name;
  std::span<const std::string_view> left;
  std::span<const std::string_view> right;
};

// The unit variable's value is the unit of the dependent items.
struct UnitRecord {
  std::string_view name;
  std::string_view unit;
  std::span<const std::string_view> dependents;
};

}  // namespace tvx::relations
