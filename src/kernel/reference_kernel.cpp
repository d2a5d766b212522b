/*
 * Holds one in-memory kernel and drives it: registration runs the data model's Init calls, value
 * setting records which dependents of a changed unit were read in the old unit, and the relation
 * map is built lazily and dropped when a relation description goes stale. Value changes are stored
 * first and announced to the dependency tracker afterwards.
 */
#include "kernel/reference_kernel.h"

#include <algorithm>

namespace kernel {

// shared_ must be built first, since model_ and kernel_ take it; the header declares them in that
// order.
ReferenceKernel::ReferenceKernel()
    : shared_(std::make_shared<Shared>()),
      model_(std::make_shared<KComponentModel>(shared_)),
      kernel_(std::make_shared<KKernel>(shared_, model_)) {}

void ReferenceKernel::Register(const Ptr<host::IDDDataModel>& data_model) {
  data_model_ = data_model;
  command_list_ = std::make_shared<KRegistrationList>(shared_);
  relation_list_ = std::make_shared<KRegistrationList>(shared_);
  // Upcast once so every Init call receives the host interface types.
  const Ptr<host::ComponentModel> model = model_;
  const Ptr<host::RegistrationList> commands = command_list_;
  const Ptr<host::RegistrationList> relations = relation_list_;
  data_model->InitVariables(model, commands, relations);
  data_model->InitCommands(model, commands, relations);
  data_model->InitMenus(model, commands, relations);
  data_model->InitMethods(model, commands, relations);
  data_model->InitRelations(model, commands, relations);
  data_model->InitArrays(model, commands, relations);
  data_model->InitCollections(model, commands, relations);
  data_model->InitEditDisplays(model, commands, relations);
  kernel_->AttachDataModel(data_model);
}

void ReferenceKernel::SetValue(const std::string& name, Variant value) {
  SetValues({{name, std::move(value)}});
}

void ReferenceKernel::SetValues(const std::vector<std::pair<std::string, Variant>>& values) {
  auto in_batch = [&](const std::string& name) {
    return std::any_of(values.begin(), values.end(),
                       [&](const auto& v) { return v.first == name; });
  };
  std::vector<std::string> changed;
  for (const auto& [name, value] : values) {
    const Variant old = Value(name);
    if (!(old == value)) {
      // A first value (old Empty) marks nothing stale, nor does any change before a data model is
      // attached.
      if (!old.IsEmpty() && kernel_->data_model_attached()) {
        for (const std::string& dependent : relations().DependentsOf(name)) {
          // Dependents set in the same batch, holding no value, or already stale are skipped: if
          // unit U goes from m to mm and then cm, a dependent keeps m as the unit it was read in.
          if (!in_batch(dependent) && !Value(dependent).IsEmpty() && stale_.count(dependent) == 0) {
            stale_.emplace(dependent, old);
          }
        }
      }
      shared_->values.Set(name, value);
      changed.push_back(name);
    }
    // Runs even when the value did not change: setting a value makes it fresh.
    stale_.erase(name);
  }
  // Notified only after every value of the batch is stored.
  for (const std::string& name : changed) shared_->dependencies.ValueChanged(name);
  DropStaleRelations();
}

void ReferenceKernel::ForgetValues() {
  // Names are taken before Clear, since afterwards the store has none to report.
  const std::vector<std::string> names = shared_->values.Names();
  shared_->values.Clear();
  stale_.clear();
  for (const std::string& name : names) shared_->dependencies.ValueChanged(name);
  DropStaleRelations();
}

void ReferenceKernel::DropStaleRelations() {
  // One stale refresh or unit relation is enough to drop the whole map.
  for (KItem* stale : shared_->dependencies.Stale()) {
    const host::ItemKind kind = stale->item_kind();
    if (kind == host::ItemKind::RefreshRelation || kind == host::ItemKind::UnitRelation) {
      relations_.reset();  // described again with the map
      return;
    }
  }
}

std::optional<Variant> ReferenceKernel::StaleUnit(const std::string& name) const {
  auto it = stale_.find(name);
  if (it == stale_.end()) return std::nullopt;
  return it->second;
}

void ReferenceKernel::DescribeAll() {
  for (const Ptr<KItem>& item : model_->items()->kernel_items()) kernel_->EnsureDescribed(*item);
}

const RelationMap& ReferenceKernel::relations() {
  // Built on first use after construction or after DropStaleRelations reset it.
  if (!relations_) relations_ = RelationMap::From(*this);
  return *relations_;
}

std::vector<std::string> ReferenceKernel::ValueChanged(const std::string& name) {
  std::vector<std::string> affected = relations().Affected(name);
  for (const std::string& left : affected) kernel_->Describe(Find(left));
  for (const std::string& dependent : relations().DependentsOf(name)) {
    // Stale dependents of a unit variable follow the re-described variables, each listed once.
    if (ValueStale(dependent) &&
        std::find(affected.begin(), affected.end(), dependent) == affected.end()) {
      affected.push_back(dependent);
    }
  }
  return affected;
}

std::vector<RegisteredItem> ReferenceKernel::Items() const {
  std::vector<RegisteredItem> out;
  const auto& items = model_->items()->kernel_items();
  out.reserve(items.size());
  for (const Ptr<KItem>& k : items) out.push_back({k->name(), KindOf(k->ref()), k});
  return out;
}

host::ItemKind KindOf(const Ptr<host::ItemRef>& ref) {
  return static_cast<host::ItemKind>(RefKind(ref));
}

}  // namespace kernel
