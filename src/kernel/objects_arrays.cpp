#include "kernel/objects_arrays.h"

namespace kernel {

Integer KArrayElement::Index() {
  // The index is kept as set and read back as a 16-bit Integer.
  const auto index = static_cast<Integer>(index_.value_or(0));
  return TraceGet("Index", index);
}

Ptr<host::ArrayElement> KArrayElementList::Item(Long index) {
  if (index < 0 || static_cast<std::size_t>(index) >= elements_.size()) {
    throw host::KernelError(host::kErrInvalidArg, "ArrayElementList.Item",
                            "index " + std::to_string(index) + " outside the list");
  }
  return TraceCallResult("Item", elements_[static_cast<std::size_t>(index)], index);
}

}  // namespace kernel
