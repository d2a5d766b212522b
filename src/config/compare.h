// What differs between two configurations: the configuration values only
// (measurements, totals and statuses change by themselves).
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "config/document.h"

namespace config {

enum class DifferenceKind {
  kValue,     // same unit (or none), other value
  kUnit,      // read in different units: not compared as numbers
  kValidity,  // valid in one, not in the other
  kOnlyInA,
  kOnlyInB,
};
std::string_view DifferenceKindName(DifferenceKind kind);

struct Difference {
  std::string name;
  std::string label;
  std::string group;  // the menu that shows it ("" none)
  DifferenceKind kind = DifferenceKind::kValue;
  std::optional<VariableValue> a;
  std::optional<VariableValue> b;
};

// Differences in the order of `group_of` (the menus' order) and then by name.
// `group_of` names the menu that shows a variable with its rank; null: no groups.
struct Group {
  std::string label;
  int rank = 0;
};
std::vector<Difference> Compare(
    const Document& a, const Document& b,
    const std::function<std::optional<Group>(const std::string&)>& group_of = nullptr);

nlohmann::json DifferencesJson(const std::vector<Difference>& differences);

}  // namespace config
