// The reference kernel's factory, component model and kernel object: what
// creates every other object, holds the registered items, and answers the
// component's lookups.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "host/component.h"
#include "host/factory.h"
#include "kernel/objects_arrays.h"
#include "kernel/objects_commands.h"
#include "kernel/objects_items.h"
#include "kernel/objects_menus.h"
#include "kernel/objects_relations.h"
#include "kernel/objects_variables.h"

namespace kernel {

class KFactory final : public host::ObjectFactory {
 public:
  explicit KFactory(Ptr<Shared> shared) : shared_(std::move(shared)) {}
  Ptr<host::Variable> NewVariable() override { return Make<KVariable>(); }
  Ptr<host::Command> NewCommand() override { return Make<KCommand>(); }
  Ptr<host::Menu> NewMenu() override { return Make<KMenu>(); }
  Ptr<host::Method> NewMethod() override { return Make<KMethod>(); }
  Ptr<host::RefreshRelation> NewRefreshRelation() override { return Make<KRefreshRelation>(); }
  Ptr<host::UnitRelation> NewUnitRelation() override { return Make<KUnitRelation>(); }
  Ptr<host::ReferenceArray> NewReferenceArray() override { return Make<KReferenceArray>(); }
  Ptr<host::ItemCollection> NewItemCollection() override { return Make<KItemCollection>(); }
  Ptr<host::ItemRef> NewItemRef() override { return Make<KItemRef>(); }
  Ptr<host::ItemRefList> NewItemRefList() override { return Make<KItemRefList>(); }
  Ptr<host::RegistrationList> NewRegistrationList() override { return Make<KRegistrationList>(); }
  Ptr<host::VariableType> NewVariableType() override { return Make<KVariableType>(); }
  Ptr<host::EnumValue> NewEnumValue() override { return Make<KEnumValue>(); }
  Ptr<host::BitEnumValue> NewBitEnumValue() override { return Make<KBitEnumValue>(); }
  Ptr<host::StatusClassSet> NewStatusClassSet() override { return Make<KStatusClassSet>(); }
  Ptr<host::OutputClassList> NewOutputClassList() override { return Make<KOutputClassList>(); }
  Ptr<host::OutputClass> NewOutputClass() override { return Make<KOutputClass>(); }
  Ptr<host::IndexValueList> NewIndexValueList() override { return Make<KIndexValueList>(); }
  Ptr<host::Transaction> NewTransaction() override { return Make<KTransaction>(); }
  Ptr<host::DataItemList> NewDataItemList() override { return Make<KDataItemList>(); }
  Ptr<host::DataItem> NewDataItem() override { return Make<KDataItem>(); }
  Ptr<host::ResponseCodeList> NewResponseCodeList() override { return Make<KResponseCodeList>(); }
  Ptr<host::ResponseCode> NewResponseCode() override { return Make<KResponseCode>(); }
  Ptr<host::ArrayElementList> NewArrayElementList() override { return Make<KArrayElementList>(); }
  Ptr<host::ArrayElement> NewArrayElement() override { return Make<KArrayElement>(); }
  Ptr<host::CollectionMemberList> NewCollectionMemberList() override {
    return Make<KCollectionMemberList>();
  }
  Ptr<host::CollectionMember> NewCollectionMember() override { return Make<KCollectionMember>(); }
  Ptr<host::MenuItemList> NewMenuItemList() override { return Make<KMenuItemList>(); }
  Ptr<host::MenuItem> NewMenuItem() override { return Make<KMenuItem>(); }
  Ptr<host::CharArray> NewCharArray() override { return Make<KCharArray>(); }

  // Objects made through the factory since the last reset (the component's
  // own creations; objects the kernel makes for itself are not counted).
  std::uint64_t Created() const { return created_; }
  void ResetCreated() { created_ = 0; }

 private:
  template <class T>
  Ptr<T> Make() {
    auto object = std::make_shared<T>(shared_);
    ++created_;
    if (shared_->recorder.Recording()) shared_->recorder.Record(TraceEntry::New(object->Label()));
    return object;
  }

  Ptr<Shared> shared_;
  std::uint64_t created_ = 0;
};

class KComponentModel final : public host::ComponentModel, public KObject {
 public:
  using ContextMaker =
      std::function<Ptr<host::MethodContext>(const Ptr<host::Method>&, const std::string&)>;

  explicit KComponentModel(const Ptr<Shared>& s);
  Ptr<host::ItemStore> Items() override { return TraceGet("Items", items_); }
  Ptr<host::DiagnosticList> Diagnostics() override { return TraceGet("Diagnostics", diagnostics_); }
  Ptr<host::MethodContext> CreateMethodContext(const Ptr<host::Method>& obj,
                                               const std::string& name) override;
  host::ObjectFactory& Factory() override { return factory_; }

  const Ptr<KItemStore>& items() const { return items_; }
  const Ptr<KDiagnosticList>& diagnostics() const { return diagnostics_; }
  KFactory& factory() { return factory_; }
  // Where method contexts come from; without one, CreateMethodContext fails.
  void SetContextMaker(ContextMaker maker) { context_maker_ = std::move(maker); }

 private:
  Ptr<KItemStore> items_;
  Ptr<KDiagnosticList> diagnostics_;
  KFactory factory_;
  ContextMaker context_maker_;
};

// Lookups of registered items. Array elements and collection members are
// answered from the array's or collection's attributes as the attached data
// model computes them at the moment of the lookup (or as they stand when no
// data model is attached). A lookup hook lets tests make the kernel miss an
// element or member, or answer with an item of the wrong kind.
class KKernel final : public host::Kernel, public KObject {
 public:
  // Returns a replacement answer, or nullopt to answer normally.
  using LookupHook = std::function<std::optional<Ptr<host::DDItem>>(const std::string& container,
                                                                    const Variant& key)>;

  KKernel(const Ptr<Shared>& s, Ptr<KComponentModel> model);
  Ptr<host::Variable> GetVariable(const Ptr<host::ItemRef>& ref) override;
  Ptr<host::ReferenceArray> GetReferenceArray(const Ptr<host::ItemRef>& ref) override;
  Ptr<host::ItemCollection> GetCollection(const Ptr<host::ItemRef>& ref) override;
  Ptr<host::DDItem> GetArrayElement(const Ptr<host::ReferenceArray>& array,
                                    const Variant& index) override;
  Ptr<host::DDItem> GetCollectionMember(const Ptr<host::ItemCollection>& collection,
                                        const Variant& name) override;

  // From then on the data model describes the items, and a stale variable or
  // method is described again when its attributes are next read.
  void AttachDataModel(Ptr<host::IDDDataModel> data_model);
  bool data_model_attached() const { return data_model_ != nullptr; }
  void SetLookupHook(LookupHook hook) { hook_ = std::move(hook); }

  // Untraced lookups for the kernel's own use.
  const Ptr<KItem>& FindItem(std::string_view name) const;
  // Has the attached data model fill `item` when it was never described or
  // a value its last description read has changed since, as a kernel
  // describes an item before handing it out. Nested lookups of an item being
  // described find it as it stands.
  void EnsureDescribed(const Ptr<KItem>& item);
  void EnsureDescribed(KItem& item);
  // Has the attached data model fill `item` now (calls not recorded), and
  // records what the computation read (Dependencies).
  void Describe(const Ptr<KItem>& item);
  // Runs the Compute operation of `item`'s class for `name` on `item`, with
  // the calls recorded as the recorder stands.
  void Compute(const Ptr<KItem>& item, std::string name);
  Ptr<host::DDItem> ElementOf(const Ptr<host::ReferenceArray>& array, const Variant& index);
  Ptr<host::DDItem> MemberOf(const Ptr<host::ItemCollection>& collection, const Variant& name);

 private:
  // A command's description as one computation left it, with the values it
  // read. A command whose description follows a value (an index that picks
  // array elements) is described once per value it meets: a stale command
  // whose kept computation read the values that are current now is put back
  // as that computation left it instead of computed again.
  struct CommandVersion {
    std::vector<Dependencies::NameId> reads;
    std::vector<Variant> values;  // of `reads`, as the computation read them
    KCommand::Description description;
  };
  static constexpr std::size_t kMaxVersions = 256;  // per command
  bool RestoreVersion(KCommand& command);
  void KeepVersion(KCommand& command);

  // The registered item `ref` names, when it has that class and kind.
  template <class T>
  Ptr<T> Registered(const Ptr<host::ItemRef>& ref) const;

  Ptr<KComponentModel> model_;
  Ptr<host::IDDDataModel> data_model_;
  LookupHook hook_;
  struct CommandVersions {
    Ptr<KItem> command;  // held, so that its address names no other command
    std::vector<CommandVersion> versions;
    // Where the search starts: after the version last put back or kept, so
    // that values met in the same order each time (the indexes of an
    // upload) find theirs at once.
    std::size_t next = 0;
  };
  std::unordered_map<const KCommand*, CommandVersions> versions_;
};

}  // namespace kernel
