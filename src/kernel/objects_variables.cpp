/*
 * Out-of-line members of the variable objects: enumeration lookup, construction, type reset, and
 * value reads from the shared store.
 */
#include "kernel/objects_variables.h"

namespace kernel {

Ptr<host::EnumValue> KVariableType::EnumValue(Long value) {
  Ptr<host::EnumValue> found;
  for (const auto& [v, entry] : enum_values_) {
    if (v == value) found = entry;
  }
  return TraceCallResult("EnumValue", found, value);
}

KVariable::KVariable(const Ptr<Shared>& s)
    : KItem(s, "Variable", kItemKind),
      classes_(std::make_shared<KVariableClassSet>(s)),
      type_(std::make_shared<KVariableType>(s)) {}

void KVariable::FreshType() { type_ = std::make_shared<KVariableType>(shared_ptr()); }

Variant KVariable::Value() {
  // The read is reported to the dependency tracker before it is traced, so a description that read
  // this value goes stale when it changes.
  shared().dependencies.ValueRead(RefNameView(ref()));
  return TraceGet("Value", value());
}

Variant KVariable::value() const {
  const std::string& n = RefNameView(ref());
  // An unnamed item reads as Empty.
  return n.empty() ? Variant() : shared().values.Get(n);
}

}  // namespace kernel
