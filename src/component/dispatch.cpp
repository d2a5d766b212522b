/*
 * Answers name lookups for the dispatcher. One constant-built index per catalogue list turns an
 * exact item name into its position in that list, or into an empty result when the list lacks the
 * name. ExecuteMethod uses the method lookup to run a method body by name.
 */
#include "component/dispatch.h"

#include "component/builders.h"
#include "component/catalogue.h"
#include "component/name_index.h"

namespace tvx::component {
namespace {

constexpr NameIndex kVariables{kVariableNames};
constexpr NameIndex kCommands{kCommandNames};
constexpr NameIndex kMenus{kMenuNames};
constexpr NameIndex kMethods{kMethodNames};
// Relations are indexed in their per-kind lists, so positions here differ from kRelations order.
constexpr NameIndex kRefreshRelations{kRefreshRelationNames};
constexpr NameIndex kUnitRelations{kUnitRelationNames};
constexpr NameIndex kArrays{kArrayNames};
constexpr NameIndex kCollections{kCollectionNames};

}  // namespace

std::optional<std::size_t> FindVariable(std::string_view name) { return kVariables.Find(name); }
std::optional<std::size_t> FindCommand(std::string_view name) { return kCommands.Find(name); }
std::optional<std::size_t> FindMenu(std::string_view name) { return kMenus.Find(name); }
std::optional<std::size_t> FindMethod(std::string_view name) { return kMethods.Find(name); }
std::optional<std::size_t> FindRefreshRelation(std::string_view name) {
  return kRefreshRelations.Find(name);
}
std::optional<std::size_t> FindUnitRelation(std::string_view name) {
  return kUnitRelations.Find(name);
}
std::optional<std::size_t> FindArray(std::string_view name) { return kArrays.Find(name); }
std::optional<std::size_t> FindCollection(std::string_view name) { return kCollections.Find(name); }

void ExecuteMethod(const host::Ptr<host::Kernel>& kernel,
                   const host::Ptr<host::ComponentModel>& model, std::string& name,
                   host::Ptr<host::Method>& obj, host::Integer& in_abort) {
  // An unknown name runs no body and leaves obj and in_abort as passed.
  const std::string copy = name;
  if (auto index = FindMethod(copy)) {
    methods::RunMethodBody(*index, kernel, model, name, obj, in_abort);
  }
}

}  // namespace tvx::component
