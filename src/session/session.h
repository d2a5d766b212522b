// A ddhost session: the component loaded, its catalogue registered in a
// reference kernel, and current values given on the command line.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "kernel/component_library.h"
#include "kernel/reference_kernel.h"

namespace ddhost {

class Session {
 public:
  explicit Session(const std::string& component);
  // A session on a library already loaded (a registry selection).
  explicit Session(std::shared_ptr<kernel::ComponentLibrary> library);

  kernel::ReferenceKernel& kernel() { return kernel_; }
  // The loaded component library's identity and location.
  const TvxComponentInfo& info() const { return library_->info(); }
  const std::string& library_path() const { return library_->path(); }
  const kernel::ComponentLibrary& library() const { return *library_; }
  const std::shared_ptr<host::IDDDataModel>& data_model() const { return data_model_; }

  // Applies "VAR=VALUE" settings. VALUE is a number, a quoted string, `empty`
  // or `null`; numbers take the Variant type the variable's kind is held in
  // (Single for floating point, Long for integers and codes). Throws
  // std::invalid_argument naming what is wrong.
  void ApplySettings(const std::vector<std::string>& settings);

  // The registered item of that name; throws std::invalid_argument when the
  // catalogue has none (naming the nearest names).
  std::shared_ptr<kernel::KItem> Item(const std::string& name);
  // Every item name of the catalogue, in registration order.
  std::vector<std::string> ItemNames() const;

  // A fresh kernel object of the item's class, filled by the item's Compute
  // operation with the calls recorded.
  std::shared_ptr<kernel::KItem> Compute(const std::string& name);

  // Runs the validity operation of a variable or method on a fresh object.
  bool ComputeValidity(const std::string& name);

 private:
  std::shared_ptr<kernel::ComponentLibrary> library_;
  kernel::ReferenceKernel kernel_;
  std::shared_ptr<host::IDDDataModel> data_model_;
};

// A value a variable cannot take (malformed, not finite, out of the range
// of its kind): the operation is refused, which is no usage error of the
// command line (--set turns it into one).
class ValueRefused : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// The value of one setting for a variable of type kind `kind` (-1 unknown);
// throws ValueRefused.
host::Variant ParseValue(const std::string& text, long kind);

}  // namespace ddhost
