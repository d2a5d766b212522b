/*
 * Turns an ArrayRecord or a CollectionRecord into a populated host object that the caller passes
 * in and gets back. Each Build takes a mutable reference to the object through Use and sets the
 * optional help (and label, for collections). It then installs a fresh list from the context's
 * factory and creates one child per spec, filling its index or name, reference, description and
 * help before appending it. References are new named ItemRefs from NewRef, or, for array elements
 * with resolve_from, whatever eval::ResolveElement finds when Build runs.
 */
#include "commands/array_builder.h"

#include "eval/resolve.h"
#include "host/factory.h"

namespace tvx::commands {
namespace {

using host::Ptr;
using host::Use;

// Makes a fresh, unresolved reference that names an item and its kind; the view is copied into a
// std::string because Init takes an owned name.
Ptr<host::ItemRef> NewRef(const eval::Context& cx, std::string_view name, host::ItemKind kind) {
  Ptr<host::ItemRef> ref = eval::Factory(cx).NewItemRef();
  Use(ref, "ItemRef").Init(std::string(name), kind);
  return ref;
}

}  // namespace

// Elements are appended in the order of record.elements. The stored index is spec.index, not the
// position, so the span must already be in the order wanted.
Ptr<host::ReferenceArray> Build(const ArrayRecord& record, const eval::Context& cx,
                                Ptr<host::ReferenceArray> obj) {
  host::ReferenceArray& array = Use(obj, "ComputeArrayAttrs");
  // A nullopt help leaves the array's help untouched, while an empty string would set an empty
  // help.
  if (record.help) array.SetHelp(std::string(*record.help));
  Ptr<host::ArrayElementList> list = eval::Factory(cx).NewArrayElementList();
  // The list is attached before the loop, and each element is added through array.Elements(), so
  // additions go to whatever list the array now holds.
  array.SetElements(list);
  for (const ElementSpec& spec : record.elements) {
    Ptr<host::ArrayElement> element = eval::Factory(cx).NewArrayElement();
    host::ArrayElement& e = Use(element, "ArrayElement");
    e.SetIndex(spec.index);
    // An empty resolve_from selects target instead. For dynamic_variables' PV element, target is
    // empty and the call is ResolveElement(cx, "transmitter_variables", 0, site). *spec.site is
    // dereferenced here, so every spec with resolve_from needs a non-null site.
    if (!spec.resolve_from.empty()) {
      // An element of another array, looked up now; a missing one leaves the
      // reference unset.
      if (Ptr<host::ItemRef> ref =
              eval::ResolveElement(cx, spec.resolve_from, spec.resolve_index, *spec.site)) {
        e.SetRef(ref);
      }
    } else {
      // For example, transmitter_variables element 0 gets a Collection reference named
      // flow_rate_0.
      e.SetRef(NewRef(cx, spec.target, spec.target_kind));
    }
    // Empty description and help are still set, as empty strings.
    e.SetDescription(std::string(spec.description));
    e.SetHelp(std::string(spec.help));
    Use(array.Elements(), "ReferenceArray.Elements").Add(element, 0, 0);
  }
  return obj;
}

// Label and help are independent: DTMData has neither, and pulse_output_0 has both. Members are
// added in listed order, each with its own Variable reference.
Ptr<host::ItemCollection> Build(const CollectionRecord& record, const eval::Context& cx,
                                Ptr<host::ItemCollection> obj) {
  host::ItemCollection& collection = Use(obj, "ComputeCollectionAttrs");
  if (record.label) collection.SetLabel(std::string(*record.label));
  if (record.help) collection.SetHelp(std::string(*record.help));
  collection.SetMembers(eval::Factory(cx).NewCollectionMemberList());
  for (const MemberSpec& spec : record.members) {
    Ptr<host::CollectionMember> member = eval::Factory(cx).NewCollectionMember();
    host::CollectionMember& m = Use(member, "CollectionMember");
    m.SetName(std::string(spec.name));
    // Every member is a Variable reference, and a variable named by several members gets a
    // separate ItemRef each time. For example, flow_units serves DIGITAL_UNITS, SENSOR_UNITS and
    // RANGE_UNITS.
    m.SetRef(NewRef(cx, spec.variable, host::ItemKind::Variable));
    m.SetDescription(std::string(spec.description));
    m.SetHelp(std::string(spec.help));
    // Adds through the list the collection holds, the one installed just before the loop.
    Use(collection.Members(), "ItemCollection.Members").Add(member);
  }
  return obj;
}

}  // namespace tvx::commands
