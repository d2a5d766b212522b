/*
 * Applies a packed VariableRecord to a host Variable. Build walks the record's steps in order,
 * setting validity, label, help, constant unit, class flags, handling, post-edit and post-read
 * method lists, and the type, with each condition evaluated against the context when its step is
 * reached. BuildType fills the type descriptor by kind: formats and limits for numbers, entries
 * for enumerations, bits with status and output classes, or the index values of a referenced
 * array. BuildValidity recomputes validity alone. CopiedDescription takes an entry's text from
 * another variable's enumerated type.
 */
#include "variables/builder.h"

#include <string>

#include "host/array.h"
#include "host/factory.h"

namespace tvx::variables {
namespace {

using host::ItemKind;
using host::Ptr;
using host::Use;
using host::Variant;

// With no condition the main value is taken; otherwise the condition picks `value` or `otherwise`.
template <class T>
T Choose(const eval::Context& cx, const Pick<T>& pick) {
  if (pick.when == nullptr) return pick.value;
  return eval::Holds(cx, *pick.when) ? pick.value : pick.otherwise;
}

// NegatedInteger negates the stored number, so 40 gives -40. CopyOf reads another variable's
// current value at build time. None gives an empty Variant.
Variant LimitValue(const eval::Context& cx, const Limit& limit) {
  switch (limit.kind) {
    case LimitKind::Integer:
      return Variant::FromInteger(static_cast<host::Integer>(limit.number));
    case LimitKind::Long:
      return Variant::FromLong(static_cast<Long>(limit.number));
    case LimitKind::Double:
      return Variant::FromDouble(limit.number);
    case LimitKind::NegatedInteger:
      return Variant::FromInteger(
          static_cast<host::Integer>(-static_cast<host::Integer>(limit.number)));
    case LimitKind::CopyOf:
      return eval::ReadCurrentValue(cx, limit.variable);
    case LimitKind::None:
      break;
  }
  return Variant();
}

// Clears flags 0 to 12, so no class from an earlier build survives the step's own flags.
void ClearClassFlags(host::VariableClassSet& classes) {
  for (Long i = 0; i <= 12; ++i) classes.SetFlag(i, false);
}

// SetAccess then sets flag 0 alone for Write, both flags for ReadWrite, and flag 1 alone for any
// other access.
void ClearHandlingFlags(host::Variable& variable) {
  variable.SetHandling(0, false);
  variable.SetHandling(1, false);
}

// A condition that holds may lead on to a nested choice. A condition that fails takes `otherwise`
// with no further nesting.
Access Resolve(const eval::Context& cx, const HandlingSpec& spec) {
  if (spec.when == nullptr) return spec.then;
  if (!eval::Holds(cx, *spec.when)) return spec.otherwise;
  return spec.then_choice != nullptr ? Resolve(cx, *spec.then_choice) : spec.then;
}

void SetAccess(host::Variable& variable, Access access) {
  if (access == Access::Write) {
    variable.SetHandling(0, true);
    return;
  }
  variable.SetHandling(1, true);
  if (access == Access::ReadWrite) variable.SetHandling(0, true);
}

// One method reference per name, in step order. A count of 0 gives an empty list.
Ptr<host::RegistrationList> MethodList(const eval::Context& cx, const PackedStep& step) {
  Ptr<host::RegistrationList> list = eval::Factory(cx).NewRegistrationList();
  for (std::size_t i = 0; i < step.method_count; ++i) {
    Ptr<host::ItemRef> ref = eval::Factory(cx).NewItemRef();
    Use(ref, "ItemRef").Init(std::string(step.methods[i]), ItemKind::Method);
    Use(list, "RegistrationList").Add(ref);
  }
  return list;
}

// An entry that copies its text from a table takes that table's description for the same value and
// an empty help. The block rule re-evaluates a condition only when it differs from the previous
// entry's, so a condition repeated after a gap is evaluated again.
void AddEntries(const eval::Context& cx, host::VariableType& type, std::span<const Entry> entries) {
  const Condition* group = nullptr;
  bool group_holds = true;
  for (const Entry& entry : entries) {
    // Consecutive entries under the same condition form one block: the
    // condition is read once when the block is reached.
    if (entry.when != group) {
      group = entry.when;
      group_holds = group == nullptr || eval::Holds(cx, *group);
    }
    if (!group_holds) continue;
    Ptr<host::EnumValue> e = eval::Factory(cx).NewEnumValue();
    Use(e, "EnumValue").SetValue(entry.value);
    if (!entry.copy_from.empty()) {
      e->SetDescription(CopiedDescription(cx, entry.copy_from, entry.value));
      e->SetHelp("");
    } else {
      e->SetDescription(std::string(entry.description));
      e->SetHelp(std::string(entry.help));
    }
    type.SetEnumValue(entry.value, e);
  }
}

// Status classes are attached only to classified bits, each with its output classes. Flag 0 of an
// output class holds `fixed` and flag 1 holds `not_good`. Unclassified bits get none.
void AddBits(const eval::Context& cx, host::VariableType& type, std::span<const BitEntry> bits) {
  for (const BitEntry& bit : bits) {
    Ptr<host::BitEnumValue> e = eval::Factory(cx).NewBitEnumValue();
    Use(e, "BitEnumValue").SetValue(bit.bit);
    e->SetDescription(bit.copy_from.empty() ? std::string(bit.description)
                                            : CopiedDescription(cx, bit.copy_from, bit.bit));
    e->SetHelp("");
    e->SetAction(nullptr);
    e->SetFunctionalClass(nullptr);
    if (bit.classified) {
      Ptr<host::StatusClassSet> status = eval::Factory(cx).NewStatusClassSet();
      e->SetStatusClasses(status);
      Use(status, "StatusClassSet").SetOutputClasses(eval::Factory(cx).NewOutputClassList());
      for (std::size_t i = 0; i < bit.status_count; ++i) status->SetFlag(bit.status[i], true);
      for (std::size_t i = 0; i < bit.output_count; ++i) {
        const OutputClassSpec& spec = bit.outputs[i];
        Ptr<host::OutputClass> output = eval::Factory(cx).NewOutputClass();
        Use(output, "OutputClass").SetTarget(spec.target);
        output->SetFlag(0, spec.fixed);
        output->SetFlag(1, spec.not_good);
        Use(status->OutputClasses(), "StatusClassSet.OutputClasses").Add(output);
      }
    } else {
      e->SetStatusClasses(nullptr);
    }
    type.SetBitEnumValue(bit.bit, e);
  }
}

// The array is resolved through the kernel, and a fresh index list is then filled from its
// elements in element order: elements indexed 1, 2 and 5 give index values 1, 2 and 5.
void SetIndexedArray(const eval::Context& cx, host::VariableType& type, std::string_view name) {
  Ptr<host::ItemRef> ref = eval::Factory(cx).NewItemRef();
  Use(ref, "ItemRef").Init(std::string(name), ItemKind::ReferenceArray);
  Ptr<host::ReferenceArray> array = Use(cx.kernel, "Kernel").GetReferenceArray(ref);
  Ptr<host::DDItem> item = Use(array, "Kernel.GetReferenceArray").AsItem();
  type.SetIndexedArray(Use(item, "ReferenceArray.AsItem").AsReferenceArray());
  type.SetIndexValues(eval::Factory(cx).NewIndexValueList());
  // The valid index values are the indexes of the array's elements, in order.
  Ptr<host::ReferenceArray> indexed = type.IndexedArray();
  Ptr<host::ArrayElementList> elements = Use(indexed, "VariableType.IndexedArray").Elements();
  const Long count = Use(elements, "ReferenceArray.Elements").Count();
  for (Long i = 0; i < count; ++i) {
    const host::Integer index = Use(elements->Item(i), "ArrayElementList.Item").Index();
    Use(type.IndexValues(), "VariableType.IndexValues").Add(Variant::FromInteger(index));
  }
}

void BuildType(const eval::Context& cx, host::Variable& variable, const TypeSpec& spec) {
  Ptr<host::VariableType> type;
  if (spec.kind == TypeKind::Float || spec.kind == TypeKind::SignedInteger) {
    // A new descriptor, so that no limit of an earlier call survives.
    type = eval::Factory(cx).NewVariableType();
    variable.SetType(type);
  } else {
    type = variable.Type();
  }
  host::VariableType& t = Use(type, "Variable.Type");
  t.SetKind(spec.kind);
  // A float's size is left as the descriptor has it.
  if (spec.kind != TypeKind::Float) t.SetSize(spec.size);
  switch (spec.kind) {
    case TypeKind::Float:
    case TypeKind::SignedInteger:
    case TypeKind::UnsignedInteger: {
      // The defaults are reset on every call, so a format or scaling from an earlier build does
      // not remain unless the spec sets it again.
      t.SetScalingFactor(Variant::FromInteger(1));
      t.SetDisplayFormat("%G");
      t.SetEditFormat("%G");
      t.SetArithmeticFlag(0);
      // A conditional pick applies even when its main value is empty, so the chosen text may be an
      // empty format.
      if (!spec.display.value.empty() || spec.display.when != nullptr) {
        t.SetDisplayFormat(std::string(Choose(cx, spec.display)));
      }
      if (!spec.edit.value.empty() || spec.edit.when != nullptr) {
        t.SetEditFormat(std::string(Choose(cx, spec.edit)));
      }
      // A limit is set only when the primary pick's kind is not None. If the condition then
      // selects an `otherwise` of kind None, an empty Variant is stored.
      if (spec.min.value.kind != LimitKind::None)
        t.SetMinValue(0, LimitValue(cx, Choose(cx, spec.min)));
      if (spec.max.value.kind != LimitKind::None)
        t.SetMaxValue(0, LimitValue(cx, Choose(cx, spec.max)));
      break;
    }
    case TypeKind::Enumerated:
      t.SetHighestValue(spec.highest);
      AddEntries(cx, t, spec.entries);
      break;
    case TypeKind::BitEnumerated:
      t.SetHighestBit(spec.highest);
      AddBits(cx, t, spec.bits);
      break;
    case TypeKind::Index:
      SetIndexedArray(cx, t, spec.indexed_array);
      break;
    case TypeKind::PackedAscii:  // kind and size only
    case TypeKind::Date:
      break;
  }
}

}  // namespace

std::string CopiedDescription(const eval::Context& cx, std::string_view table, Long value) {
  Ptr<host::ItemRef> ref = eval::Factory(cx).NewItemRef();
  Use(ref, "ItemRef").Init(std::string(table), ItemKind::Variable);
  Ptr<host::Variable> variable = Use(cx.kernel, "Kernel").GetVariable(ref);
  Ptr<host::DDItem> item = Use(variable, "Kernel.GetVariable").AsItem();
  Ptr<host::Variable> view = Use(item, "Variable.AsItem").AsVariable();
  Ptr<host::VariableType> type = Use(view, "DDItem.AsVariable").Type();
  Ptr<host::EnumValue> entry = Use(type, "Variable.Type").EnumValue(value);
  return Use(entry, "VariableType.EnumValue").Description();
}

// Steps apply in record order, so a later step of the same kind overrides an earlier one.
Ptr<host::Variable> Build(const VariableRecord& record, const eval::Context& cx,
                          Ptr<host::Variable> obj) {
  host::Variable& v = Use(obj, "ComputeVarAttrs");
  for (const PackedStep& step : record.steps) {
    switch (step.kind) {
      case StepKind::Validity:
        v.SetValidity(true);
        v.SetValidity(eval::Holds(cx, *step.when));
        break;
      case StepKind::Label:
        v.SetLabel(std::string(step.text));
        break;
      case StepKind::LabelChoice:
        v.SetLabel("");
        v.SetLabel(std::string(eval::Holds(cx, *step.when) ? step.text : step.alternative));
        break;
      case StepKind::Help:
        v.SetHelp(std::string(step.text));
        break;
      case StepKind::Unit:
        v.SetConstantUnit(std::string(step.text));
        break;
      case StepKind::Classes: {
        Ptr<host::VariableClassSet> classes = v.Classes();
        ClearClassFlags(Use(classes, "Variable.Classes"));
        for (std::size_t i = 0; i < step.class_count; ++i) classes->SetFlag(step.classes[i], true);
        break;
      }
      case StepKind::Handling:
        ClearHandlingFlags(v);
        SetAccess(v, Resolve(cx, step.handling));
        break;
      case StepKind::PostEdit:
        v.SetPostEditActions(MethodList(cx, step), 1, 0);
        break;
      case StepKind::PostRead:
        v.SetPostReadActions(MethodList(cx, step), 1, 0);
        break;
      case StepKind::Type:
        BuildType(cx, v, *step.type);
        break;
    }
  }
  return obj;
}

// A record with no validity rule leaves the object and its validity untouched.
Ptr<host::Variable> BuildValidity(const VariableRecord& record, const eval::Context& cx,
                                  Ptr<host::Variable> obj) {
  const Condition* rule = record.ValidityRule();
  if (rule == nullptr) return obj;
  host::Variable& v = Use(obj, "ComputeVarValidity");
  v.SetValidity(true);
  v.SetValidity(eval::Holds(cx, *rule));
  return obj;
}

}  // namespace tvx::variables
