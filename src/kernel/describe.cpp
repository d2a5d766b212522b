/*
 * Builds JSON documents describing kernel items. ItemToJson picks a builder by the item's class,
 * and each builder writes the fields its item has. Optional values are written only when present,
 * so an absent key means unset, while some fields use null for a value set to nothing. References
 * become Name and Kind objects, flag arrays become lists of the indices that are set, and Variants
 * become value and type pairs. InLanguage then rewrites every string of a finished document for
 * one language.
 */
#include "kernel/describe.h"

#include "kernel/language.h"

namespace kernel {
namespace {

using nlohmann::json;

template <class T, class U>
const T* As(const Ptr<U>& p) {
  // Gives null both for an empty pointer and for one of another class, so callers need only one
  // test.
  return dynamic_cast<const T*>(p.get());
}

json RefJson(const Ptr<host::ItemRef>& ref) {
  // A missing reference becomes JSON null, so a list still keeps its place.
  if (!ref) return nullptr;
  return {{"Name", RefName(ref)}, {"Kind", RefKind(ref)}};
}

json RefListJson(const std::vector<Ptr<host::ItemRef>>& refs) {
  json out = json::array();
  for (const auto& r : refs) out.push_back(RefJson(r));
  return out;
}

template <std::size_t N>
json FlagsJson(const std::array<bool, N>& flags) {
  json out = json::array();
  for (std::size_t i = 0; i < N; ++i) {
    // Only the indices of set flags are listed: flags {false, true, true} give [1, 2].
    if (flags[i]) out.push_back(i);
  }
  return out;
}

template <class T>
void Put(json& doc, const char* key, const std::optional<T>& value) {
  // The key is left out when the optional is empty, rather than written as null.
  if (value) doc[key] = *value;
}

json TypeJson(const KVariableType& t) {
  json doc = json::object();
  Put(doc, "Kind", t.kind());
  Put(doc, "Size", t.size());
  Put(doc, "DisplayFormat", t.display_format());
  Put(doc, "EditFormat", t.edit_format());
  if (t.scaling_factor()) doc["ScalingFactor"] = VariantToJson(*t.scaling_factor());
  Put(doc, "ArithmeticFlag", t.arithmetic_flag());
  // Only the minimum and maximum stored under key 0 are described; any others are left out.
  if (auto it = t.min_values().find(0); it != t.min_values().end()) {
    doc["MinValue"] = VariantToJson(it->second);
  }
  if (auto it = t.max_values().find(0); it != t.max_values().end()) {
    doc["MaxValue"] = VariantToJson(it->second);
  }
  Put(doc, "HighestValue", t.highest_value());
  Put(doc, "HighestBit", t.highest_bit());
  if (!t.enum_values().empty()) {
    json entries = json::array();
    // Entries keep their stored order, with the key as Value; an entry that is not a KEnumValue
    // gives Value alone.
    for (const auto& [value, e] : t.enum_values()) {
      const auto* entry = As<KEnumValue>(e);
      json j = {{"Value", value}};
      if (entry != nullptr) {
        j["Description"] = entry->description();
        Put(j, "Help", entry->help());
      }
      entries.push_back(j);
    }
    doc["EnumValues"] = entries;
  }
  if (!t.bit_enum_values().empty()) {
    json bits = json::array();
    for (const auto& [bit, e] : t.bit_enum_values()) {
      const auto* entry = As<KBitEnumValue>(e);
      json j = {{"Value", bit}};
      if (entry != nullptr) {
        j["Description"] = entry->description();
        Put(j, "Help", entry->help());
        if (entry->action_set()) j["Action"] = RefJson(entry->action());
        // The _set flags decide whether a key appears at all. FunctionalClass is the string "set"
        // when true and null when false.
        if (entry->functional_class_set()) {
          j["FunctionalClass"] = entry->functional_class() ? json("set") : json(nullptr);
        }
        if (entry->status_classes_set()) {
          const auto* status = As<KStatusClassSet>(entry->status_classes());
          // StatusClasses is null when the entry's status classes are not a KStatusClassSet.
          if (status == nullptr) {
            j["StatusClasses"] = nullptr;
          } else {
            json outputs = json::array();
            // OutputClasses ends up null when there are no output classes, and an empty list when
            // they exist but are not a KOutputClassList.
            if (const auto* list = As<KOutputClassList>(status->output_classes())) {
              for (const auto& o : list->classes()) {
                const auto* oc = As<KOutputClass>(o);
                json out = json::object();
                Put(out, "Target", oc->target());
                out["Flags"] = {oc->flags()[0], oc->flags()[1]};
                outputs.push_back(out);
              }
            }
            j["StatusClasses"] = {
                {"Flags", FlagsJson(status->flags())},
                {"OutputClasses", status->output_classes() ? outputs : json(nullptr)}};
          }
        }
      }
      bits.push_back(j);
    }
    doc["BitEnumValues"] = bits;
  }
  if (const auto* array = As<KReferenceArray>(t.indexed_array())) {
    doc["IndexedArray"] = array->name();
  }
  if (const auto* values = As<KIndexValueList>(t.index_values())) {
    json list = json::array();
    for (const auto& v : values->values()) list.push_back(VariantToJson(v));
    doc["IndexValues"] = list;
  }
  return doc;
}

json VariableJson(const KVariable& v) {
  json doc = json::object();
  Put(doc, "Label", v.label());
  Put(doc, "Help", v.help());
  Put(doc, "ConstantUnit", v.constant_unit());
  if (v.validity_set()) doc["Validity"] = v.validity();
  // Classes appear only once the set was touched, while Handling always appears, as null when
  // unset.
  if (const auto* classes = As<KVariableClassSet>(v.classes()); classes && classes->touched()) {
    doc["Classes"] = FlagsJson(classes->flags());
  }
  doc["Handling"] = v.handling_set() ? FlagsJson(v.handling()) : json(nullptr);
  if (const auto* type = As<KVariableType>(v.type())) doc["Type"] = TypeJson(*type);
  if (const auto* list = As<KRegistrationList>(v.post_edit_actions())) {
    doc["PostEditActions"] = RefListJson(list->refs());
  }
  if (const auto* list = As<KRegistrationList>(v.post_read_actions())) {
    doc["PostReadActions"] = RefListJson(list->refs());
  }
  return doc;
}

json DataItemsJson(const Ptr<host::DataItemList>& list) {
  const auto* items = As<KDataItemList>(list);
  // A request or reply that is not a KDataItemList becomes null rather than an empty list.
  if (items == nullptr) return nullptr;
  json out = json::array();
  for (const auto& i : items->items()) {
    const auto* item = As<KDataItem>(i);
    json j = json::object();
    Put(j, "Kind", item->kind());
    if (item->ref_set()) j["Ref"] = RefJson(item->ref());
    Put(j, "Mask", item->mask());
    Put(j, "IsInfo", item->is_info());
    Put(j, "IsIndex", item->is_index());
    if (item->constant()) j["Constant"] = VariantToJson(*item->constant());
    out.push_back(j);
  }
  return out;
}

json CommandJson(const KCommand& c) {
  json doc = json::object();
  Put(doc, "Number", c.number());
  Put(doc, "Operation", c.operation());
  // Transactions is always written, as an empty list when the command has no KTransactionList,
  // whereas ResponseCodes appears only with a list.
  json transactions = json::array();
  if (const auto* list = As<KTransactionList>(c.transactions())) {
    for (const auto& t : list->transactions()) {
      const auto* tr = As<KTransaction>(t);
      json j = json::object();
      Put(j, "Number", tr->number());
      j["Request"] = DataItemsJson(tr->request());
      j["Reply"] = DataItemsJson(tr->reply());
      transactions.push_back(j);
    }
  }
  doc["Transactions"] = transactions;
  if (const auto* codes = As<KResponseCodeList>(c.response_codes())) {
    json list = json::array();
    for (const auto& r : codes->codes()) {
      const auto* code = As<KResponseCode>(r);
      json j = json::object();
      Put(j, "Value", code->value());
      Put(j, "Type", code->type());
      j["Description"] = code->description();
      Put(j, "Help", code->help());
      list.push_back(j);
    }
    doc["ResponseCodes"] = list;
  }
  return doc;
}

json ArrayJson(const KReferenceArray& a) {
  json doc = json::object();
  Put(doc, "Help", a.help());
  if (const auto* list = As<KArrayElementList>(a.elements())) {
    json elements = json::array();
    for (const auto& e : list->elements()) {
      const auto* element = As<KArrayElement>(e);
      json j = json::object();
      Put(j, "Index", element->index());
      Put(j, "Description", element->description());
      Put(j, "Help", element->help());
      if (element->ref_set()) j["Ref"] = RefJson(element->ref());
      elements.push_back(j);
    }
    doc["Elements"] = elements;
  }
  return doc;
}

json CollectionJson(const KItemCollection& c) {
  json doc = json::object();
  Put(doc, "Label", c.label());
  Put(doc, "Help", c.help());
  if (const auto* list = As<KCollectionMemberList>(c.members())) {
    json members = json::array();
    for (const auto& m : list->members()) {
      const auto* member = As<KCollectionMember>(m);
      json j = {{"Name", member->name()}};
      Put(j, "Description", member->description());
      Put(j, "Help", member->help());
      j["Ref"] = RefJson(member->ref());
      members.push_back(j);
    }
    doc["Members"] = members;
  }
  return doc;
}

json MenuJson(const KMenu& m) {
  json doc = json::object();
  Put(doc, "Label", m.label());
  if (const auto* list = As<KMenuItemList>(m.items())) {
    json items = json::array();
    for (const auto& i : list->items()) {
      const auto* item = As<KMenuItem>(i);
      items.push_back(
          {{"Ref", RefJson(item->ref())}, {"Qualifiers", FlagsJson(item->qualifiers())}});
    }
    doc["Items"] = items;
  }
  return doc;
}

json MethodJson(const KMethod& m) {
  json doc = json::object();
  Put(doc, "Label", m.label());
  Put(doc, "Help", m.help());
  if (m.validity_set()) doc["Validity"] = m.validity();
  if (const auto* classes = As<KMethodClassSet>(m.classes()); classes && classes->touched()) {
    doc["Classes"] = FlagsJson(classes->flags());
  }
  return doc;
}

}  // namespace

json VariantToJson(const Variant& value) {
  using T = Variant::Type;
  json v;
  switch (value.GetType()) {
    // Empty, Null and Object values all give a null value; their type name still tells them apart.
    case T::Empty:
    case T::Null:
    case T::Object:
      v = nullptr;
      break;
    case T::Byte:
      v = value.AsByte();
      break;
    case T::Integer:
      v = value.AsInteger();
      break;
    case T::Long:
      v = value.AsLong();
      break;
    case T::Single:
      v = value.AsSingle();
      break;
    case T::Double:
      v = value.AsDouble();
      break;
    case T::Boolean:
      v = value.AsBoolean();
      break;
    case T::String:
      v = value.AsString();
      break;
  }
  return {{"value", v}, {"type", value.TypeName()}};
}

json ItemToJson(const KItem& item) {
  // The first class that matches chooses the builder, so the order decides for a class derived
  // from several; an item of no listed class gives an empty object.
  if (const auto* v = dynamic_cast<const KVariable*>(&item)) return VariableJson(*v);
  if (const auto* c = dynamic_cast<const KCommand*>(&item)) return CommandJson(*c);
  if (const auto* a = dynamic_cast<const KReferenceArray*>(&item)) return ArrayJson(*a);
  if (const auto* c = dynamic_cast<const KItemCollection*>(&item)) return CollectionJson(*c);
  if (const auto* m = dynamic_cast<const KMenu*>(&item)) return MenuJson(*m);
  if (const auto* m = dynamic_cast<const KMethod*>(&item)) return MethodJson(*m);
  if (const auto* r = dynamic_cast<const KRefreshRelation*>(&item)) {
    json doc = json::object();
    // Each side is written only when it is a KItemRefList.
    if (const auto* l = As<KItemRefList>(r->left_items()))
      doc["LeftItems"] = RefListJson(l->refs());
    if (const auto* l = As<KItemRefList>(r->right_items()))
      doc["RightItems"] = RefListJson(l->refs());
    return doc;
  }
  if (const auto* u = dynamic_cast<const KUnitRelation*>(&item)) {
    json doc = json::object();
    if (u->unit_variable()) doc["UnitVariable"] = RefJson(u->unit_variable());
    if (const auto* l = As<KItemRefList>(u->dependent_items())) {
      doc["DependentItems"] = RefListJson(l->refs());
    }
    return doc;
  }
  return json::object();
}

json InLanguage(const json& document, std::string_view language) {
  // Every string value goes through LanguageText, reference names and kinds included.
  if (document.is_string()) return LanguageText(document.get<std::string>(), language);
  if (document.is_array() || document.is_object()) {
    json out = document;
    // Arrays and objects are copied with each value rewritten recursively while keys stay as they
    // are; numbers, booleans and null come back unchanged.
    for (auto& [key, value] : out.items()) value = InLanguage(value, language);
    return out;
  }
  return document;
}

}  // namespace kernel
