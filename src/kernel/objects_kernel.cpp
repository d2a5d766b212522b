/*
 * Implements the kernel's lookups and the description cycle behind them. A Get call finds the
 * registered item from the reference's name and kind. When Dependencies reports the item as
 * neither current nor computing, it has the attached data model describe it, and then traces the
 * answer. Describe runs Compute with recording paused inside a Dependencies scope, so what the
 * computation reads is charged to that item. For commands, it first tries to put back a kept
 * version whose read values equal the current ones, and afterwards keeps the new version if no
 * diagnostic was added. Element and member lookups describe the container first, then resolve the
 * entry's reference name through the item store.
 */
#include "kernel/objects_kernel.h"

namespace kernel {

// As<T> compares the stored kind, so an item of another class gives a null pointer, which is still
// passed through TraceGet.
Ptr<host::Variable> KItem::AsVariable() {
  return TraceGet("AsVariable", Ptr<host::Variable>(As<KVariable>()));
}
Ptr<host::ReferenceArray> KItem::AsReferenceArray() {
  return TraceGet("AsReferenceArray", Ptr<host::ReferenceArray>(As<KReferenceArray>()));
}
Ptr<host::ItemCollection> KItem::AsCollection() {
  return TraceGet("AsCollection", Ptr<host::ItemCollection>(As<KItemCollection>()));
}

// The item store, diagnostic list and factory are built on the same shared state as the model.
KComponentModel::KComponentModel(const Ptr<Shared>& s)
    : KObject(s, "ComponentModel"),
      items_(std::make_shared<KItemStore>(s)),
      diagnostics_(std::make_shared<KDiagnosticList>(s)),
      factory_(s) {}

Ptr<host::MethodContext> KComponentModel::CreateMethodContext(const Ptr<host::Method>& obj,
                                                              const std::string& name) {
  TraceCall("CreateMethodContext", obj, name);
  // Without a maker set through SetContextMaker, the call throws an invalid-call error rather than
  // returning null.
  if (!context_maker_) {
    throw host::KernelError(host::kErrInvalidCall, "ComponentModel.CreateMethodContext",
                            "no method services are attached to this kernel");
  }
  return context_maker_(obj, name);
}

KKernel::KKernel(const Ptr<Shared>& s, Ptr<KComponentModel> model)
    : KObject(s, "Kernel"), model_(std::move(model)) {}

void KKernel::AttachDataModel(Ptr<host::IDDDataModel> data_model) {
  data_model_ = std::move(data_model);
  // The items keep the shared state, not the kernel: a kernel gone describes nothing.
  std::weak_ptr<KObject> self = weak_from_this();
  shared().dependencies.SetDescriber([self](KItem& item) {
    if (auto kernel = std::static_pointer_cast<KKernel>(self.lock())) kernel->EnsureDescribed(item);
  });
}

const Ptr<KItem>& KKernel::FindItem(std::string_view name) const {
  return model_->items()->Find(name);
}

template <class T>
Ptr<T> KKernel::Registered(const Ptr<host::ItemRef>& ref) const {
  const KItemRef* k = Mine<KItemRef>(ref);
  // Both checks must pass: a Variable-kind reference that names a registered menu finds the menu,
  // but As<KVariable> then gives null.
  if (k == nullptr || k->kind() != static_cast<Long>(T::kItemKind)) return nullptr;
  const Ptr<KItem>& item = model_->items()->Find(k->name());
  return item ? item->As<T>() : nullptr;
}

Ptr<host::Variable> KKernel::GetVariable(const Ptr<host::ItemRef>& ref) {
  Ptr<host::Variable> variable;
  if (auto k = Registered<KVariable>(ref)) {
    EnsureDescribed(*k);
    variable = std::move(k);
  }
  // Records the call with its result, which is null when the reference names no registered
  // variable.
  return TraceCallResult("GetVariable", variable, ref);
}

Ptr<host::ReferenceArray> KKernel::GetReferenceArray(const Ptr<host::ItemRef>& ref) {
  Ptr<host::ReferenceArray> array;
  if (auto k = Registered<KReferenceArray>(ref)) {
    EnsureDescribed(*k);
    // Records that a computation in progress read this array's description.
    shared().dependencies.ItemUsed(k.get());
    array = std::move(k);
  }
  return TraceCallResult("GetReferenceArray", array, ref);
}

Ptr<host::ItemCollection> KKernel::GetCollection(const Ptr<host::ItemRef>& ref) {
  Ptr<host::ItemCollection> collection;
  if (auto k = Registered<KItemCollection>(ref)) {
    EnsureDescribed(*k);
    shared().dependencies.ItemUsed(k.get());
    collection = std::move(k);
  }
  return TraceCallResult("GetCollection", collection, ref);
}

void KKernel::EnsureDescribed(const Ptr<KItem>& item) {
  if (item) EnsureDescribed(*item);
}

void KKernel::EnsureDescribed(KItem& item) {
  // Without a data model, items are handed out as they stand.
  if (!data_model_) return;
  const Dependencies::State state = shared().dependencies.StateOf(&item);
  // kComputing stops recursion: a nested lookup of an item in mid-description gets it as it
  // stands.
  if (state == Dependencies::State::kCurrent || state == Dependencies::State::kComputing) return;
  Describe(std::static_pointer_cast<KItem>(item.shared_from_this()));
}

void KKernel::Describe(const Ptr<KItem>& item) {
  if (!item || !data_model_) return;
  KCommand* command = Mine<KCommand>(item.get());
  // A restored version replaces the whole computation, so nothing below runs for it.
  if (command != nullptr && RestoreVersion(*command)) return;
  if (auto kv = item->As<KVariable>()) kv->FreshType();
  if (command != nullptr) command->FreshTransactions();
  // The diagnostic count before computing, compared afterwards to tell whether this computation
  // reported anything.
  const std::size_t diagnostics = model_->diagnostics()->lines().size();
  {
    // The pause and the scope end at the closing brace, so recording resumes and the item's reads
    // are settled before KeepVersion inspects them.
    Recorder::Pause pause(shared().recorder);
    Dependencies::Scope scope(shared().dependencies, item.get());
    Compute(item, item->name());
  }
  // A computation that reported a problem is not kept: computing it again
  // reports it again.
  if (command != nullptr && model_->diagnostics()->lines().size() == diagnostics) {
    KeepVersion(*command);
  }
}

bool KKernel::RestoreVersion(KCommand& command) {
  if (hook_) return false;  // a test's lookup answers are not values
  auto it = versions_.find(&command);
  if (it == versions_.end()) return false;
  CommandVersions& kept = it->second;
  const Dependencies& dependencies = shared().dependencies;
  // Versions of one command mostly read the same values: the current ones
  // are looked up once for all versions that read them.
  const std::vector<Dependencies::NameId>* fetched = nullptr;
  // The values of the reads list that fetched points at; consecutive versions with equal reads
  // lists reuse them without fetching again.
  std::vector<Variant> current;
  const std::size_t count = kept.versions.size();
  for (std::size_t k = 0; k < count; ++k) {
    // Starts at next and wraps: with 3 versions and next 2 the order is 2, 0, 1; with next equal
    // to the count it is 0, 1, 2.
    const std::size_t at = (kept.next + k) % count;
    const CommandVersion& version = kept.versions[at];
    if (fetched == nullptr || *fetched != version.reads) {
      current.clear();
      for (Dependencies::NameId id : version.reads) {
        current.push_back(shared().values.Get(dependencies.NameOf(id)));
      }
      fetched = &version.reads;
    }
    // Every read value must match exactly; any difference moves on to the next version.
    if (!(current == version.values)) continue;
    kept.next = at + 1;
    command.Restore(version.description);
    // Marks the command current again with those reads, so it turns stale when one of them
    // changes.
    shared().dependencies.Restored(&command, version.reads);
    return true;
  }
  return false;
}

void KKernel::KeepVersion(KCommand& command) {
  const Dependencies& dependencies = shared().dependencies;
  // Nothing is kept while a hook is set or unless the computation left the command current.
  if (hook_ || dependencies.StateOf(&command) != Dependencies::State::kCurrent) return;
  const std::vector<Dependencies::NameId>& reads = dependencies.ReadIdsOf(&command);
  if (reads.empty()) return;  // current until the kernel is gone
  CommandVersions& kept = versions_[&command];
  // From the 256th version on, new versions are computed each time and not stored.
  if (kept.versions.size() >= kMaxVersions) return;
  if (!kept.command) kept.command = std::static_pointer_cast<KItem>(command.shared_from_this());
  CommandVersion version;
  version.reads = reads;
  version.values.reserve(reads.size());
  for (Dependencies::NameId id : reads) {
    version.values.push_back(shared().values.Get(dependencies.NameOf(id)));
  }
  version.description = command.description();
  kept.versions.push_back(std::move(version));
  // One past the new version; the loop's modulo turns this into index 0 for the next search.
  kept.next = kept.versions.size();
}

void KKernel::Compute(const Ptr<KItem>& item, std::string name) {
  if (!item || !data_model_) return;
  // Every data model operation receives this kernel and the component model along with the item.
  const Ptr<host::Kernel> self = std::static_pointer_cast<KKernel>(shared_from_this());
  host::IDDDataModel& dm = *data_model_;
  // The stored kind picks the data model operation; name is the one Describe took from the item's
  // reference.
  switch (item->item_kind()) {
    case host::ItemKind::Variable: {
      Ptr<host::Variable> v = item->As<KVariable>();
      dm.ComputeVarAttrs(self, model_, name, v);
      break;
    }
    case host::ItemKind::ReferenceArray: {
      Ptr<host::ReferenceArray> a = item->As<KReferenceArray>();
      dm.ComputeArrayAttrs(self, model_, name, a);
      break;
    }
    case host::ItemKind::Collection: {
      Ptr<host::ItemCollection> c = item->As<KItemCollection>();
      dm.ComputeCollectionAttrs(self, model_, name, c);
      break;
    }
    case host::ItemKind::Command: {
      Ptr<host::Command> c = item->As<KCommand>();
      dm.ComputeCmdAttrs(self, model_, name, c);
      break;
    }
    case host::ItemKind::Menu: {
      Ptr<host::Menu> m = item->As<KMenu>();
      dm.ComputeMenuAttrs(self, model_, name, m);
      break;
    }
    case host::ItemKind::Method: {
      Ptr<host::Method> m = item->As<KMethod>();
      dm.ComputeMethodAttrs(self, model_, name, m);
      break;
    }
    case host::ItemKind::RefreshRelation: {
      Ptr<host::RefreshRelation> r = item->As<KRefreshRelation>();
      dm.ComputeRefreshSpecifier(self, model_, name, r);
      break;
    }
    case host::ItemKind::UnitRelation: {
      Ptr<host::UnitRelation> u = item->As<KUnitRelation>();
      dm.ComputeUnitSpecifier(self, model_, name, u);
      break;
    }
  }
}

Ptr<host::DDItem> KKernel::GetArrayElement(const Ptr<host::ReferenceArray>& array,
                                           const Variant& index) {
  // ElementOf does the work untraced; only this outer call is traced, with the element or null.
  Ptr<host::DDItem> element = ElementOf(array, index);
  return TraceCallResult("GetArrayElement", element, array, index);
}

Ptr<host::DDItem> KKernel::GetCollectionMember(const Ptr<host::ItemCollection>& collection,
                                               const Variant& name) {
  Ptr<host::DDItem> member = MemberOf(collection, name);
  return TraceCallResult("GetCollectionMember", member, collection, name);
}

Ptr<host::DDItem> KKernel::ElementOf(const Ptr<host::ReferenceArray>& array, const Variant& index) {
  KReferenceArray* k = Mine<KReferenceArray>(array);
  if (k == nullptr) return nullptr;
  // Any hook answer, including a null pointer, is returned before the array is described; only
  // nullopt falls through.
  if (hook_) {
    if (auto answer = hook_(k->name(), index)) return *answer;
  }
  EnsureDescribed(*k);
  shared().dependencies.ItemUsed(k);
  std::optional<double> wanted;
  try {
    // ToNumber may also give an empty optional, which the check below treats as selecting no
    // element.
    wanted = index.ToNumber();
  } catch (const host::KernelError&) {
    return nullptr;  // an index that is no number selects no element
  }
  const auto* list = Mine<KArrayElementList>(k->elements());
  if (!wanted || list == nullptr) return nullptr;
  for (const auto& e : list->elements()) {
    const auto* element = Mine<KArrayElement>(e);
    // Elements without an index are skipped; the comparison is on doubles, so index 2 matches a
    // Variant of 2.0 but not 2.5.
    if (element != nullptr && element->index() &&
        static_cast<double>(*element->index()) == *wanted) {
      // The first match wins and resolves by name in the store, so an unregistered name gives
      // null.
      return model_->items()->Find(RefNameView(element->ref()));
    }
  }
  return nullptr;
}

Ptr<host::DDItem> KKernel::MemberOf(const Ptr<host::ItemCollection>& collection,
                                    const Variant& name) {
  KItemCollection* k = Mine<KItemCollection>(collection);
  if (k == nullptr) return nullptr;
  if (hook_) {
    if (auto answer = hook_(k->name(), name)) return *answer;
  }
  EnsureDescribed(*k);
  shared().dependencies.ItemUsed(k);
  const auto* list = Mine<KCollectionMemberList>(k->members());
  // Only a string key selects a member; a numeric key gives null without searching.
  if (list == nullptr || name.GetType() != Variant::Type::String) return nullptr;
  for (const auto& m : list->members()) {
    const auto* member = Mine<KCollectionMember>(m);
    // Names compare exactly, case included, and the first match is used.
    if (member != nullptr && member->name() == name.AsString()) {
      return model_->items()->Find(RefNameView(member->ref()));
    }
  }
  return nullptr;
}

}  // namespace kernel
