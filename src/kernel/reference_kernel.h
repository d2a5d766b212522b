// The reference kernel: one in-memory kernel with its component model, value
// store and call recorder, and the registration of a component's catalogue.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kernel/objects.h"
#include "kernel/relations.h"

namespace kernel {

// One catalogue entry as registration produced it.
struct RegisteredItem {
  std::string name;
  host::ItemKind kind;  // as the component gave it, which may be a code no kind has
  Ptr<KItem> item;
};

class ReferenceKernel {
 public:
  ReferenceKernel();

  const Ptr<KKernel>& kernel() const { return kernel_; }
  const Ptr<KComponentModel>& model() const { return model_; }
  Recorder& recorder() { return shared_->recorder; }
  const Ptr<Shared>& shared() const { return shared_; }
  KFactory& factory() { return model_->factory(); }

  // Current values, by variable name. Setting values leaves every item whose
  // last description read one that changed stale: it is described again when
  // something next reads it (KKernel::EnsureDescribed, or the attribute
  // accessors of variables and methods). A unit variable
  // whose value changes leaves the values of its unit relation stale (they
  // were read in the old unit), except those set together with it; setting
  // a value makes it fresh.
  void SetValue(const std::string& name, Variant value);
  void SetValues(const std::vector<std::pair<std::string, Variant>>& values);
  Variant Value(const std::string& name) const { return shared_->values.Get(name); }
  // Forgets every current value and stale mark, as when the kernel turns to
  // another device of the same identity. The registration stands; a
  // description that read a value is stale (computed again when next read),
  // one that read none stays as computed, so a kernel kept for the devices
  // of one identity describes only what depends on each device's values.
  void ForgetValues();
  // The value of a stale variable was read in the unit `StaleUnit` holds,
  // not in the one its unit variable holds now.
  bool ValueStale(const std::string& name) const { return stale_.count(name) != 0; }
  std::optional<Variant> StaleUnit(const std::string& name) const;

  // Runs the eight Init operations of `data_model` in catalogue order with
  // fresh command and relation lists, and attaches the data model so that
  // array elements and collection members are answered from its attributes.
  void Register(const Ptr<host::IDDDataModel>& data_model);
  const Ptr<KRegistrationList>& command_list() const { return command_list_; }
  const Ptr<KRegistrationList>& relation_list() const { return relation_list_; }
  const Ptr<host::IDDDataModel>& data_model() const { return data_model_; }

  // Has the data model fill every registered item that was never described
  // or is stale (as a kernel does after loading a description); the others
  // are current already. Calls are not recorded.
  void DescribeAll();

  // The relations as the data model describes them (described once).
  const RelationMap& relations();

  // After `name`'s value changed: describes again every variable the refresh
  // relations tie to it (validity, entries, limits may follow the new value;
  // the items that read it are stale already) and returns them,
  // the variables to read again from the device, followed by the stale
  // values of its unit relation when `name` is a unit variable.
  std::vector<std::string> ValueChanged(const std::string& name);

  // The registered items in registration order.
  std::vector<RegisteredItem> Items() const;
  // The registered item of that name, or null.
  Ptr<KItem> Find(const std::string& name) const { return kernel_->FindItem(name); }

 private:
  // The relation map is made again when a relation went stale.
  void DropStaleRelations();

  Ptr<Shared> shared_;
  Ptr<KComponentModel> model_;
  Ptr<KKernel> kernel_;
  Ptr<KRegistrationList> command_list_;
  Ptr<KRegistrationList> relation_list_;
  Ptr<host::IDDDataModel> data_model_;
  std::optional<RelationMap> relations_;
  std::map<std::string, Variant> stale_;  // stale value -> the unit it was read in
};

// The kind an ItemRef carries (host::kItemKinds names the kinds).
host::ItemKind KindOf(const Ptr<host::ItemRef>& ref);

}  // namespace kernel
