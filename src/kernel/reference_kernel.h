// The reference kernel: one in-memory kernel with its component model, value
// store and call recorder, and the registration of a component's catalogue.
#pragma once

#include <string>
#include <vector>

#include "kernel/objects.h"
#include "kernel/relations.h"

namespace kernel {

// One catalogue entry as registration produced it.
struct RegisteredItem {
  std::string name;
  Long kind;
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

  // Current values, by variable name.
  void SetValue(const std::string& name, Variant value) {
    shared_->values.Set(name, std::move(value));
  }
  Variant Value(const std::string& name) const { return shared_->values.Get(name); }

  // Runs the eight Init operations of `data_model` in catalogue order with
  // fresh command and relation lists, and attaches the data model so that
  // array elements and collection members are answered from its attributes.
  void Register(const Ptr<host::IDDDataModel>& data_model);
  const Ptr<KRegistrationList>& command_list() const { return command_list_; }
  const Ptr<KRegistrationList>& relation_list() const { return relation_list_; }
  const Ptr<host::IDDDataModel>& data_model() const { return data_model_; }

  // Has the data model fill every registered item once, variables first (as
  // a kernel does after loading a description). Calls are not recorded.
  void DescribeAll();

  // The relations as the data model describes them (described once).
  const RelationMap& relations();

  // After `name`'s value changed: describes again every variable the refresh
  // relations tie to it (validity, entries, limits may follow the new value)
  // and returns them, the variables to read again from the device.
  std::vector<std::string> ValueChanged(const std::string& name);

  // The registered items in registration order.
  std::vector<RegisteredItem> Items() const;
  // The registered item of that name, or null.
  Ptr<KItem> Find(const std::string& name) const { return kernel_->FindItem(name); }

 private:
  Ptr<Shared> shared_;
  Ptr<KComponentModel> model_;
  Ptr<KKernel> kernel_;
  Ptr<KRegistrationList> command_list_;
  Ptr<KRegistrationList> relation_list_;
  Ptr<host::IDDDataModel> data_model_;
  std::optional<RelationMap> relations_;
};

// Name of an item kind code ("variable", "command", ...).
std::string_view KindName(Long kind);
// The kind code of a name, or -1.
Long KindFromName(std::string_view name);

}  // namespace kernel
