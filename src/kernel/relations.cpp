/*
 * Builds indexes over the relation items of the kernel's model. From describes each refresh or
 * unit relation, then stores refresh relations as pairs of left and right names, and unit
 * relations as two maps: variable to unit variable and unit variable to its dependents. The query
 * methods only read these containers.
 */
#include "kernel/relations.h"

#include <algorithm>

#include "kernel/reference_kernel.h"

namespace kernel {
namespace {

// The list is empty when Mine gives no KItemRefList for it.
std::vector<std::string> NamesOf(const Ptr<host::ItemRefList>& list) {
  std::vector<std::string> out;
  if (const auto* refs = Mine<const KItemRefList>(list.get())) {
    for (const auto& r : refs->refs()) out.push_back(RefName(r));
  }
  return out;
}

}  // namespace

RelationMap RelationMap::From(ReferenceKernel& k) {
  RelationMap map;
  // Only relations that were never described, or read a value that changed
  // since, are computed again.
  for (const Ptr<KItem>& item : k.model()->items()->kernel_items()) {
    const host::ItemKind kind = item->item_kind();
    if (kind != host::ItemKind::RefreshRelation && kind != host::ItemKind::UnitRelation) continue;
    // Run before the lists are read, so they reflect the relation as last described.
    k.kernel()->EnsureDescribed(*item);
    if (const auto* r = Mine<const KRefreshRelation>(item.get())) {
      map.refresh_.emplace_back(NamesOf(r->left_items()), NamesOf(r->right_items()));
    } else if (const auto* u = Mine<const KUnitRelation>(item.get())) {
      const std::string unit = RefName(u->unit_variable());
      for (const std::string& d : NamesOf(u->dependent_items())) {
        // If two unit relations name the same dependent, the later one wins here, while
        // dependents_ lists it under both units.
        map.unit_of_[d] = unit;
        map.dependents_[unit].push_back(d);
      }
    }
  }
  return map;
}

std::vector<std::string> RelationMap::Affected(const std::string& changed) const {
  std::vector<std::string> out;
  for (const auto& [left, right] : refresh_) {
    if (std::find(right.begin(), right.end(), changed) == right.end()) continue;
    for (const std::string& l : left) {
      // The linear search keeps the first occurrence in order: with relations [a,b]←[x] and
      // [b,c]←[x], Affected("x") gives a, b, c.
      if (std::find(out.begin(), out.end(), l) == out.end()) out.push_back(l);
    }
  }
  return out;
}

std::optional<std::string> RelationMap::UnitVariableOf(const std::string& variable) const {
  auto it = unit_of_.find(variable);
  if (it == unit_of_.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> RelationMap::DependentsOf(const std::string& unit_variable) const {
  auto it = dependents_.find(unit_variable);
  // An unknown unit variable gives an empty list; a known one gives a copy.
  return it == dependents_.end() ? std::vector<std::string>{} : it->second;
}

}  // namespace kernel
