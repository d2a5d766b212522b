// Code names from the common tables a loaded description carries (its
// units_code, company_identification_code, ... variables), so that a generic
// device's units and manufacturer are named as the component names them.
#pragma once

#include <string>

#include "kernel/reference_kernel.h"
#include "universal/generic_master.h"

namespace universal {

class KernelCodeNames final : public CodeNames {
 public:
  // `kernel` holds a registered description; texts in `language`.
  KernelCodeNames(kernel::ReferenceKernel& kernel, std::string language = "en")
      : kernel_(kernel), language_(std::move(language)) {}
  std::string Name(Table table, std::uint32_t code) const override;

 private:
  kernel::ReferenceKernel& kernel_;
  std::string language_;
};

}  // namespace universal
