// What the kernel does with the relations the component describes: which
// variables to read again and describe again after a value changed, and which
// unit a variable is shown in.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kernel {

class ReferenceKernel;

class RelationMap {
 public:
  // Describes every relation of the registered catalogue and indexes them.
  static RelationMap From(ReferenceKernel& kernel);

  // Left items of every refresh relation that has `changed` on its right, in
  // relation and list order, each once.
  std::vector<std::string> Affected(const std::string& changed) const;
  // The variable holding the unit of `variable`, if a unit relation names it.
  std::optional<std::string> UnitVariableOf(const std::string& variable) const;
  // The variables shown in the unit that `unit_variable` holds.
  std::vector<std::string> DependentsOf(const std::string& unit_variable) const;

 private:
  std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>>
      refresh_;  // left, right
  std::map<std::string, std::string> unit_of_;
  std::map<std::string, std::vector<std::string>> dependents_;
};

}  // namespace kernel
