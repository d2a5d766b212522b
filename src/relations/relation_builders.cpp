// The refresh-relation and unit-relation builders and their dispatch. Each
// request sets new lists over whatever the object held.
#include "component/builders.h"
#include "component/catalogue.h"
#include "component/record_index.h"
#include "eval/evaluate.h"
#include "host/factory.h"
#include "relations/relations_data.h"

namespace tvx::relations {
namespace {

using host::Use;

// Lookup tables built at compile time by IndexRecords from the catalogue's relation names and the
// records. An entry may be null, and the builders treat that the same as an index past the end.
constexpr auto kRefresh =
    component::IndexRecords<RefreshRecord>(component::kRefreshRelationNames, {kRefreshRecords});
constexpr auto kUnit = component::IndexRecords<UnitRecord>(component::kUnitRelationNames, {kUnitRecords});

// Every call creates a fresh reference, so no two lists ever share an ItemRef object.
Ptr<host::ItemRef> VariableRef(host::ObjectFactory& factory, std::string_view name) {
  Ptr<host::ItemRef> ref = factory.NewItemRef();
  Use(ref, "ItemRef").Init(std::string(name), host::ItemKind::Variable);
  return ref;
}

}  // namespace

Ptr<host::RefreshRelation> BuildRefreshRelation(std::size_t index, const Ptr<Kernel>&,
                                                const Ptr<ComponentModel>& model,
                                                Ptr<host::RefreshRelation> obj) {
  // An out-of-range index or a null entry returns obj unchanged instead of failing.
  if (index >= kRefresh.size() || kRefresh[index] == nullptr) return obj;
  const RefreshRecord& record = *kRefresh[index];
  host::ObjectFactory& factory = Use(model, "RefreshRelationBuilder").Factory();
  host::RefreshRelation& relation = Use(obj, "ComputeRefreshSpecifier");
  // A new empty list is set first, so the loop fills it with the record's left names in record
  // order, and a second build does not append to the first one's items.
  relation.SetLeftItems(factory.NewItemRefList());
  for (std::string_view name : record.left) {
    Ptr<host::ItemRef> ref = VariableRef(factory, name);
    Use(relation.LeftItems(), "RefreshRelation.LeftItems").Add(ref);
  }
  // Same as the left side: a new list, then one reference per right name.
  relation.SetRightItems(factory.NewItemRefList());
  for (std::string_view name : record.right) {
    Ptr<host::ItemRef> ref = VariableRef(factory, name);
    Use(relation.RightItems(), "RefreshRelation.RightItems").Add(ref);
  }
  return obj;
}

Ptr<host::UnitRelation> BuildUnitRelation(std::size_t index, const Ptr<Kernel>&,
                                          const Ptr<ComponentModel>& model,
                                          Ptr<host::UnitRelation> obj) {
  if (index >= kUnit.size() || kUnit[index] == nullptr) return obj;
  const UnitRecord& record = *kUnit[index];
  host::ObjectFactory& factory = Use(model, "UnitRelationBuilder").Factory();
  host::UnitRelation& relation = Use(obj, "ComputeUnitSpecifier");
  // The unit variable is a single reference, set before the dependents list is replaced.
  relation.SetUnitVariable(VariableRef(factory, record.unit));
  relation.SetDependentItems(factory.NewItemRefList());
  for (std::string_view name : record.dependents) {
    Ptr<host::ItemRef> ref = VariableRef(factory, name);
    Use(relation.DependentItems(), "UnitRelation.DependentItems").Add(ref);
  }
  return obj;
}

}  // namespace tvx::relations
