/*
 * Gives the value store its lookup and name listing, the range check the flag setters call, and
 * each kernel object's identity: an id drawn from the shared recorder when the object is built and
 * a Class#id label made from it.
 */
#include "kernel/objects_base.h"

namespace kernel {

// A name never set yields a default Variant, which reads as Empty.
Variant ValueStore::Get(const std::string& name) const {
  auto it = values_.find(name);
  return it == values_.end() ? Variant() : it->second;
}

std::vector<std::string> ValueStore::Names() const {
  std::vector<std::string> out;
  out.reserve(values_.size());
  for (const auto& [name, value] : values_) out.push_back(name);
  return out;
}

void CheckFlagIndex(Long index, int size, std::string_view class_name, std::string_view property) {
  if (index < 0 || index >= size) {
    throw host::KernelError(
        host::kErrInvalidArg, std::string(class_name) + "." + std::string(property),
        "flag index " + std::to_string(index) + " out of range 0.." + std::to_string(size - 1));
  }
}

KObject::KObject(const Ptr<Shared>& shared, std::string_view class_name)
    : shared_(shared), class_name_(class_name), id_(shared->recorder.NextId()) {}

// The label is built on the first call and cached in the mutable field, so a const object can
// still fill it and every later call returns the same string.
const std::string& KObject::Label() const {
  if (label_.empty()) label_ = std::string(class_name_) + "#" + std::to_string(id_);
  return label_;
}

}  // namespace kernel
