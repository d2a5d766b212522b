// The kernel, the component model and the generic item view: what every
// Compute and Init call receives, and how one item points to another.
//
// Threading: the kernel calls the component from one thread at a time and the
// component calls these objects on that thread only; implementations need no
// locks. Every object returned is shared: the caller may keep or drop it.
#pragma once

#include <string>

#include "host/fwd.h"
#include "host/kinds.h"
#include "host/variant.h"

namespace host {

// Name and kind of an item: the only way one item points to another.
class ItemRef : public virtual Object {
 public:
  // Sets both on a fresh reference.
  virtual void Init(const std::string& name, Long kind) = 0;
  void Init(const std::string& name, ItemKind kind) { Init(name, Code(kind)); }
  virtual std::string Name() = 0;
  virtual Long Kind() = 0;
};

// An ordered list of ItemRefs (relation members).
class ItemRefList : public virtual Object {
 public:
  // Appends at the end.
  virtual void Add(const Ptr<ItemRef>& ref) = 0;
};

// Announces commands and relations to the kernel, and carries action lists.
class RegistrationList : public virtual Object {
 public:
  virtual void Add(const Ptr<ItemRef>& ref) = 0;
};

// The kernel's generic view of a registered item.
class DDItem : public virtual Object {
 public:
  virtual Ptr<ItemRef> Ref() = 0;
  // Typed views; Nothing when the item is not of that kind.
  virtual Ptr<Variable> AsVariable() = 0;
  virtual Ptr<ReferenceArray> AsReferenceArray() = 0;
  virtual Ptr<ItemCollection> AsCollection() = 0;
};

// The component model's item store: every registered item's generic view.
class ItemStore : public virtual Object {
 public:
  virtual void Add(const Ptr<DDItem>& item) = 0;
};

// Diagnostic lines for references that do not resolve.
class DiagnosticList : public virtual Object {
 public:
  // Appends one line.
  virtual void Add(const std::string& text) = 0;
};

// Lookups of registered items and of array elements and collection members.
// Lookups that find nothing return Nothing (a null pointer).
class Kernel : public virtual Object {
 public:
  virtual Ptr<Variable> GetVariable(const Ptr<ItemRef>& ref) = 0;
  virtual Ptr<ReferenceArray> GetReferenceArray(const Ptr<ItemRef>& ref) = 0;
  virtual Ptr<ItemCollection> GetCollection(const Ptr<ItemRef>& ref) = 0;
  // The element with that index (an integer Variant, compared numerically).
  virtual Ptr<DDItem> GetArrayElement(const Ptr<ReferenceArray>& array, const Variant& index) = 0;
  // The member with that name (a String Variant).
  virtual Ptr<DDItem> GetCollectionMember(const Ptr<ItemCollection>& collection,
                                          const Variant& name) = 0;
};

// What the component model offers the component: its item store, its
// diagnostics, method contexts, and the factory through which the component
// creates every kernel object it hands over.
class ComponentModel : public virtual Object {
 public:
  virtual Ptr<ItemStore> Items() = 0;
  virtual Ptr<DiagnosticList> Diagnostics() = 0;
  // The context of one method run; the same object also offers MethodContextEx.
  virtual Ptr<MethodContext> CreateMethodContext(const Ptr<Method>& obj,
                                                 const std::string& name) = 0;
  // The factory stays valid as long as the component model does.
  virtual ObjectFactory& Factory() = 0;
};

}  // namespace host
