/*
 * Compares two configuration documents value by value and renders the result as JSON. Compare
 * joins both sides' configuration-role values by name, records the first difference it finds for
 * each name and drops names that match. It then ranks the differences by menu group through a
 * stable sort, so names within one rank keep their sorted order. DifferencesJson writes each
 * difference as one object.
 */
#include "config/compare.h"

#include <algorithm>
#include <map>

namespace config {
using nlohmann::json;

std::string_view DifferenceKindName(DifferenceKind kind) {
  switch (kind) {
    case DifferenceKind::kValue:
      return "value";
    case DifferenceKind::kUnit:
      return "unit";
    case DifferenceKind::kValidity:
      return "validity";
    case DifferenceKind::kOnlyInA:
      return "only_in_a";
    case DifferenceKind::kOnlyInB:
      return "only_in_b";
  }
  // Reached only for a value outside the enumerators.
  return "?";
}

std::vector<Difference> Compare(
    const Document& a, const Document& b,
    const std::function<std::optional<Group>(const std::string&)>& group_of) {
  // The ordered map sorts names, which gives the by-name order within each rank; dynamic values
  // take no part.
  std::map<std::string, std::pair<const VariableValue*, const VariableValue*>> names;
  for (const auto& [name, v] : a.values) {
    if (v.role == ValueRole::kConfiguration) names[name].first = &v;
  }
  for (const auto& [name, v] : b.values) {
    if (v.role == ValueRole::kConfiguration) names[name].second = &v;
  }
  std::vector<std::pair<int, Difference>> ranked;
  for (const auto& [name, pair] : names) {
    const auto [va, vb] = pair;
    Difference d;
    d.name = name;
    // The label comes from document a whenever a has the value.
    d.label = (va != nullptr ? va : vb)->label;
    if (va != nullptr) d.a = *va;
    if (vb != nullptr) d.b = *vb;
    // The order of checks decides the kind: a unit difference hides any value or validity
    // difference, and a value difference hides validity.
    if (vb == nullptr) {
      d.kind = DifferenceKind::kOnlyInA;
    } else if (va == nullptr) {
      d.kind = DifferenceKind::kOnlyInB;
    } else if (va->unit != vb->unit) {
      d.kind = DifferenceKind::kUnit;
    } else if (!(va->value == vb->value)) {
      d.kind = DifferenceKind::kValue;
    } else if (va->valid != vb->valid) {
      d.kind = DifferenceKind::kValidity;
    } else {
      continue;
    }
    // A name with no group, or any name when group_of is null, ranks after every grouped one.
    int rank = 1 << 30;
    if (group_of) {
      if (auto g = group_of(name)) {
        d.group = g->label;
        rank = g->rank;
      }
    }
    ranked.emplace_back(rank, std::move(d));
  }
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const auto& x, const auto& y) { return x.first < y.first; });
  std::vector<Difference> out;
  for (auto& [rank, d] : ranked) out.push_back(std::move(d));
  return out;
}

json DifferencesJson(const std::vector<Difference>& differences) {
  json list = json::array();
  auto side = [](const std::optional<VariableValue>& v) -> json {
    // The side a value is missing from becomes JSON null; a unit appears only when it is
    // non-empty.
    if (!v) return nullptr;
    json j = {{"text", v->text}, {"valid", v->valid}};
    if (!v->unit.empty()) j["unit"] = v->unit;
    return j;
  };
  for (const Difference& d : differences) {
    list.push_back({{"name", d.name},
                    {"label", d.label},
                    {"group", d.group},
                    {"kind", DifferenceKindName(d.kind)},
                    {"a", side(d.a)},
                    {"b", side(d.b)}});
  }
  return list;
}

}  // namespace config
