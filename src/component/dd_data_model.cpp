/*
 * Gives the host the item description through one object. The Init calls create and register an
 * item object for every name in the catalogue. The Compute calls later map a requested item name
 * to that item's position in its kind's list and let the matching builder fill the host's object.
 * Registration makes a named reference per item, announces command and relation references on the
 * list the host passes, and puts each item in the component model's store. Lookups compare whole
 * names, and a name outside the catalogue leaves the object as the host passed it.
 */
#include "component/dd_data_model.h"

#include <span>

#include "component/builders.h"
#include "component/catalogue.h"
#include "component/dispatch.h"
#include "host/factory.h"

namespace tvx::component {
namespace {

using host::ItemKind;
using host::Ptr;
using host::Use;

// Registers one item: a new item object and a new ItemRef (name, kind); the
// ref goes to `announce` (commands, relations); the item is initialised with
// the ref and its generic view goes to the component model's item store.
template <class Item>
void RegisterItem(const Ptr<host::ComponentModel>& model, Ptr<Item> item, std::string_view name,
                  ItemKind kind, const Ptr<host::RegistrationList>* announce) {
  // A new reference is made for each item from the model's factory and is given the catalogue name
  // and kind before the item or any list sees it.
  Ptr<host::ItemRef> ref = Use(model, "DDDataModel").Factory().NewItemRef();
  Use(ref, "ItemRef").Init(std::string(name), kind);
  // Only InitCommands and InitRelations pass a list, so only command and relation references are
  // announced; every other kind passes nullptr and its items are stored without announcement.
  if (announce != nullptr) Use(*announce, "RegistrationList").Add(ref);
  // Chosen at compile time: item types whose Init accepts (ref, 0, 0) get that form and all others
  // get the single-argument form, so one template serves every kind.
  if constexpr (requires(Item & i) { i.Init(ref, 0, 0); }) {
    Use(item, "Item").Init(ref, 0, 0);
  } else {
    Use(item, "Item").Init(ref);
  }
  // The item enters the model's store only after its Init has run, and it is added in its generic
  // item form.
  Ptr<host::ItemStore> store = model->Items();
  Use(store, "ItemStore").Add(item->AsItem());
}

// Registers one item per name in catalogue order; new_item makes a fresh object from the model's
// factory on each pass, so no two names share an object.
template <class Item, std::size_t N, class NewItem>
void RegisterAll(const Ptr<host::ComponentModel>& model,
                 const std::array<std::string_view, N>& names, ItemKind kind, NewItem new_item,
                 const Ptr<host::RegistrationList>* announce) {
  for (std::string_view name : names) {
    Ptr<Item> item = new_item(Use(model, "DDDataModel").Factory());
    RegisterItem<Item>(model, std::move(item), name, kind, announce);
  }
}

// Selects the builder by exact name: on a match the builder's object is stored
// into `obj`; otherwise `obj` stays as it came.
template <class Obj, class Find, class Build>
Ptr<Obj> Dispatch(std::string& name, Ptr<Obj>& obj, Find find, Build build) {
  // The lookup works on a local copy, and `name` itself is never handed to the builder.
  const std::string copy = name;
  // index is the name's position in this kind's list. The builder takes obj, and its result
  // replaces obj, so the caller's pointer, passed by reference, holds the builder's object
  // afterwards.
  if (auto index = find(copy)) obj = build(*index, obj);
  return obj;
}

}  // namespace

void DDDataModel::InitVariables(const ModelPtr& model, const ListPtr&, const ListPtr&) {
  RegisterAll<host::Variable>(
      model, kVariableNames, ItemKind::Variable,
      [](host::ObjectFactory& f) { return f.NewVariable(); }, nullptr);
}

// This is the only Init that announces on the commands list: each of the 29 command references is
// added to it in catalogue order.
void DDDataModel::InitCommands(const ModelPtr& model, const ListPtr& commands, const ListPtr&) {
  RegisterAll<host::Command>(
      model, kCommandNames, ItemKind::Command,
      [](host::ObjectFactory& f) { return f.NewCommand(); }, &commands);
}

void DDDataModel::InitMenus(const ModelPtr& model, const ListPtr&, const ListPtr&) {
  RegisterAll<host::Menu>(
      model, kMenuNames, ItemKind::Menu, [](host::ObjectFactory& f) { return f.NewMenu(); },
      nullptr);
}

void DDDataModel::InitMethods(const ModelPtr& model, const ListPtr&, const ListPtr&) {
  RegisterAll<host::Method>(
      model, kMethodNames, ItemKind::Method, [](host::ObjectFactory& f) { return f.NewMethod(); },
      nullptr);
}

// Registers both relation kinds in one pass over kRelations in its interleaved order and announces
// all 17 references on the relations list. The entry's kind decides which factory call makes the
// object.
void DDDataModel::InitRelations(const ModelPtr& model, const ListPtr&, const ListPtr& relations) {
  for (const RelationName& relation : kRelations) {
    host::ObjectFactory& factory = Use(model, "DDDataModel").Factory();
    if (relation.kind == ItemKind::UnitRelation) {
      RegisterItem<host::UnitRelation>(model, factory.NewUnitRelation(), relation.name,
                                       relation.kind, &relations);
    } else {
      RegisterItem<host::RefreshRelation>(model, factory.NewRefreshRelation(), relation.name,
                                          relation.kind, &relations);
    }
  }
}

void DDDataModel::InitArrays(const ModelPtr& model, const ListPtr&, const ListPtr&) {
  RegisterAll<host::ReferenceArray>(
      model, kArrayNames, ItemKind::ReferenceArray,
      [](host::ObjectFactory& f) { return f.NewReferenceArray(); }, nullptr);
}

void DDDataModel::InitCollections(const ModelPtr& model, const ListPtr&, const ListPtr&) {
  RegisterAll<host::ItemCollection>(
      model, kCollectionNames, ItemKind::Collection,
      [](host::ObjectFactory& f) { return f.NewItemCollection(); }, nullptr);
}

void DDDataModel::InitEditDisplays(const ModelPtr&, const ListPtr&, const ListPtr&) {
  // The description has no edit displays.
}

// Maps a variable name to its index among the 141 variable names and lets the variable builder
// fill obj; an unknown name returns obj unchanged.
Ptr<host::Variable> DDDataModel::ComputeVarAttrs(const KernelPtr& kernel, const ModelPtr& model,
                                                 std::string& name, Ptr<host::Variable>& obj) {
  return Dispatch(name, obj, FindVariable, [&](std::size_t i, Ptr<host::Variable> o) {
    return variables::BuildVariable(i, kernel, model, std::move(o));
  });
}

Ptr<host::Variable> DDDataModel::ComputeVarType(const KernelPtr& kernel, const ModelPtr& model,
                                                std::string& name, Ptr<host::Variable>& obj) {
  // The variable builder sets the type together with every other attribute.
  return ComputeVarAttrs(kernel, model, name, obj);
}

Ptr<host::Command> DDDataModel::ComputeCmdAttrs(const KernelPtr& kernel, const ModelPtr& model,
                                                std::string& name, Ptr<host::Command>& obj) {
  return Dispatch(name, obj, FindCommand, [&](std::size_t i, Ptr<host::Command> o) {
    return commands::BuildCommand(i, kernel, model, std::move(o));
  });
}

Ptr<host::Menu> DDDataModel::ComputeMenuAttrs(const KernelPtr& kernel, const ModelPtr& model,
                                              std::string& name, Ptr<host::Menu>& obj) {
  return Dispatch(name, obj, FindMenu, [&](std::size_t i, Ptr<host::Menu> o) {
    return menus::BuildMenu(i, kernel, model, std::move(o));
  });
}

Ptr<host::Method> DDDataModel::ComputeMethodAttrs(const KernelPtr& kernel, const ModelPtr& model,
                                                  std::string& name, Ptr<host::Method>& obj) {
  return Dispatch(name, obj, FindMethod, [&](std::size_t i, Ptr<host::Method> o) {
    return methods::BuildMethod(i, kernel, model, std::move(o));
  });
}

// Arrays and collections are built by the commands group of builders, each indexed within its own
// short list.
Ptr<host::ReferenceArray> DDDataModel::ComputeArrayAttrs(const KernelPtr& kernel,
                                                         const ModelPtr& model, std::string& name,
                                                         Ptr<host::ReferenceArray>& obj) {
  return Dispatch(name, obj, FindArray, [&](std::size_t i, Ptr<host::ReferenceArray> o) {
    return commands::BuildArray(i, kernel, model, std::move(o));
  });
}

Ptr<host::ItemCollection> DDDataModel::ComputeCollectionAttrs(const KernelPtr& kernel,
                                                              const ModelPtr& model,
                                                              std::string& name,
                                                              Ptr<host::ItemCollection>& obj) {
  return Dispatch(name, obj, FindCollection, [&](std::size_t i, Ptr<host::ItemCollection> o) {
    return commands::BuildCollection(i, kernel, model, std::move(o));
  });
}

// The index passed here counts refresh relations only: epd_relation gets 8, not its position 11 in
// kRelations.
Ptr<host::RefreshRelation> DDDataModel::ComputeRefreshSpecifier(const KernelPtr& kernel,
                                                                const ModelPtr& model,
                                                                std::string& name,
                                                                Ptr<host::RefreshRelation>& obj) {
  return Dispatch(name, obj, FindRefreshRelation, [&](std::size_t i, Ptr<host::RefreshRelation> o) {
    return relations::BuildRefreshRelation(i, kernel, model, std::move(o));
  });
}

// Indexed among the three unit relations only, so length_unit_relation arrives as 2.
Ptr<host::UnitRelation> DDDataModel::ComputeUnitSpecifier(const KernelPtr& kernel,
                                                          const ModelPtr& model, std::string& name,
                                                          Ptr<host::UnitRelation>& obj) {
  return Dispatch(name, obj, FindUnitRelation, [&](std::size_t i, Ptr<host::UnitRelation> o) {
    return relations::BuildUnitRelation(i, kernel, model, std::move(o));
  });
}

Ptr<host::Object> DDDataModel::ComputeEditDisplayAttrs(const KernelPtr&, const ModelPtr&,
                                                       std::string&, Ptr<host::Object>& obj) {
  return obj;  // no edit displays
}

Ptr<host::Object> DDDataModel::ComputeWriteAsOneSpecifier(const KernelPtr&, const ModelPtr&,
                                                          std::string&, Ptr<host::Object>& obj) {
  return obj;  // no write-as-one relations
}

// Runs the validity builder first, then reads Validity from whatever obj now holds. For a name
// outside the variable list the builder is skipped, and the validity comes from the object as the
// host passed it.
bool DDDataModel::ComputeVarValidity(const KernelPtr& kernel, const ModelPtr& model,
                                     std::string& name, Ptr<host::Variable>& obj) {
  Dispatch(name, obj, FindVariable, [&](std::size_t i, Ptr<host::Variable> o) {
    return variables::BuildVariableValidity(i, kernel, model, std::move(o));
  });
  return Use(obj, "DDDataModel.ComputeVarValidity").Validity();
}

// Follows the same order as ComputeVarValidity: the method validity builder runs on a match, then
// Validity is read from obj either way.
bool DDDataModel::ComputeMethodValidity(const KernelPtr& kernel, const ModelPtr& model,
                                        std::string& name, Ptr<host::Method>& obj) {
  Dispatch(name, obj, FindMethod, [&](std::size_t i, Ptr<host::Method> o) {
    return methods::BuildMethodValidity(i, kernel, model, std::move(o));
  });
  return Use(obj, "DDDataModel.ComputeMethodValidity").Validity();
}

// Forwards to ExecuteMethod, which looks the name up in the method list and runs that method's
// body; an unknown name runs nothing.
void DDDataModel::ExecuteMethodBody(const KernelPtr& kernel, const ModelPtr& model,
                                    std::string& name, Ptr<host::Method>& obj,
                                    host::Integer& in_abort) {
  ExecuteMethod(kernel, model, name, obj, in_abort);
}

// Returns a new default-constructed Collection on each call, so no two callers share one.
Ptr<host::Collection> DDDataModel::GetCompilerAttrs() {
  return std::make_shared<host::Collection>();
}

}  // namespace tvx::component
