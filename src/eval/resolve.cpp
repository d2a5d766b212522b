/*
 * Follows a named reference array to one element and, for the member forms, on into that element's
 * collection, returning the member's ItemRef or its name. Each public resolver looks the array up
 * afresh by name through a new ItemRef, asks the kernel for the element and checks the kind of
 * what it found. A failure writes one of the site's precomposed lines to the model's diagnostics
 * and yields Nothing, or the Nothing name for the method form.
 */
#include "eval/resolve.h"

#include "host/array.h"
#include "host/factory.h"

namespace tvx::eval {
namespace {

using host::Ptr;
using host::Use;
using host::Variant;

// Each call fetches the diagnostics list anew and appends the line's full text, so repeated
// failures add repeated lines.
void Diagnose(const Context& cx, const DiagnosticLine& line) {
  Ptr<host::DiagnosticList> list = Use(cx.model, "ComponentModel").Diagnostics();
  Use(list, "ComponentModel.Diagnostics").Add(std::string(line.text()));
}

Ptr<host::ReferenceArray> LookUpArray(const Context& cx, std::string_view array) {
  Ptr<host::ItemRef> ref = Use(cx.model, "ComponentModel").Factory().NewItemRef();
  Use(ref, "ItemRef").Init(std::string(array), host::ItemKind::ReferenceArray);
  return Use(cx.kernel, "Kernel").GetReferenceArray(ref);
}

// The element `index` of the array's item, or a line and Nothing.
Ptr<host::ItemRef> ElementRef(const Context& cx, const Ptr<host::DDItem>& array_item,
                              const Variant& index, const Site& site) {
  Ptr<host::ReferenceArray> view = Use(array_item, "ReferenceArray.AsItem").AsReferenceArray();
  Ptr<host::DDItem> element = cx.kernel->GetArrayElement(view, index);
  if (!element) {
    Diagnose(cx, site.nothing);
    return nullptr;
  }
  // The element's ItemRef is returned whatever its kind; only the member resolvers check the kind.
  return element->Ref();
}

}  // namespace

Ptr<host::ItemRef> ResolveElementMember(const Context& cx, std::string_view array,
                                        host::Integer index, std::string_view member,
                                        const Site& site) {
  Ptr<host::ReferenceArray> arr = LookUpArray(cx, array);
  // The array is turned into an item and back into a reference-array view before the element
  // lookup, the same path ResolveElement and ResolveElementAt take.
  Ptr<host::DDItem> item = Use(arr, "Kernel.GetReferenceArray").AsItem();
  Ptr<host::ReferenceArray> view = Use(item, "ReferenceArray.AsItem").AsReferenceArray();
  Ptr<host::DDItem> held = cx.kernel->GetArrayElement(view, Variant::FromInteger(index));
  if (!held) {
    Diagnose(cx, site.nothing);
  } else {
    // The element's kind is not tested before its collection view is taken.
    held = cx.kernel->GetCollectionMember(held->AsCollection(),
                                          Variant::FromString(std::string(member)));
  }
  if (!held) {
    Diagnose(cx, site.nothing);
    return nullptr;
  }
  Ptr<host::ItemRef> ref = held->Ref();
  // Any kind other than 0 is reported with the site's must-be-variable line instead of being
  // returned.
  if (Use(ref, "DDItem.Ref").Kind() != 0) {
    Diagnose(cx, site.not_variable);
    return nullptr;
  }
  return ref;
}

Ptr<host::ItemRef> ResolveElement(const Context& cx, std::string_view array, host::Integer index,
                                  const Site& site) {
  Ptr<host::ReferenceArray> arr = LookUpArray(cx, array);
  Ptr<host::DDItem> item = Use(arr, "Kernel.GetReferenceArray").AsItem();
  return ElementRef(cx, item, Variant::FromInteger(index), site);
}

Ptr<host::ItemRef> ResolveElementAt(const Context& cx, std::string_view array,
                                    std::string_view index_variable, const Site& site) {
  Ptr<host::ReferenceArray> arr = LookUpArray(cx, array);
  Ptr<host::DDItem> item = Use(arr, "Kernel.GetReferenceArray").AsItem();
  // The variable's current value is passed to the kernel unchanged as the index, with no
  // conversion to an integer.
  const Variant index = ReadCurrentValue(cx, index_variable);
  return ElementRef(cx, item, index, site);
}

std::string ResolveMethodVariable(const Context& cx, std::string_view array, host::Integer index,
                                  std::string_view member, const MethodSite& site) {
  Ptr<host::ReferenceArray> arr = LookUpArray(cx, array);
  Ptr<host::ItemCollection> collection;
  // A missing array or a missing element yields the Nothing name with no diagnostic. Only an
  // element whose ItemRef kind is not 9 writes the site's must-be-collections line.
  if (arr) {
    if (Ptr<host::DDItem> element = cx.kernel->GetArrayElement(arr, Variant::FromInteger(index))) {
      if (Use(element->Ref(), "DDItem.Ref").Kind() == 9) {
        collection = element->AsCollection();
      } else {
        Diagnose(cx, site.element_not_collection);
      }
    }
  }
  if (!collection) return std::string(kNothingName);
  Ptr<host::DDItem> found =
      cx.kernel->GetCollectionMember(collection, Variant::FromString(std::string(member)));
  if (!found) {
    Diagnose(cx, site.member_nothing);
    return std::string(kNothingName);
  }
  Ptr<host::ItemRef> ref = found->Ref();
  if (Use(ref, "DDItem.Ref").Kind() != 0) {
    Diagnose(cx, site.member_not_variable);
    return std::string(kNothingName);
  }
  // The name comes from the member's ItemRef, which was checked for kind 0 just above.
  return ref->Name();
}

}  // namespace tvx::eval
