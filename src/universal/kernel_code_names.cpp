/*
 * Looks up a code's name in one of the common tables. It finds the description variable that lists
 * that table, has the kernel describe it, and searches that variable's enumerated values,
 * returning the matching entry's description in the configured language. A table with no listing
 * variable, a missing or non-KVariable item, a type that is not a KVariableType, or an unmatched
 * code all give an empty string, which callers take as "no name".
 */
#include "universal/kernel_code_names.h"

#include "kernel/language.h"

namespace universal {
namespace {

// The table variable of the description that lists a table's codes.
const char* TableVariable(Table table) {
  switch (table) {
    case Table::kUnits:
      return "units_code";
    case Table::kManufacturer:
      return "company_identification_code";
    case Table::kWriteProtect:
      return "write_protect_code";
    case Table::kTransferFunction:
      return "transfer_function_code";
    case Table::kAlarmSelection:
      return "alarm_selection_code";
    case Table::kPhysicalSignaling:
      return "physical_signaling_codes";
    default:
      return nullptr;
  }
}

}  // namespace

std::string KernelCodeNames::Name(Table table, std::uint32_t code) const {
  const char* name = TableVariable(table);
  if (name == nullptr) return "";
  auto variable = std::dynamic_pointer_cast<kernel::KVariable>(kernel_.Find(name));
  if (!variable) return "";
  kernel_.kernel()->EnsureDescribed(variable);
  auto type = std::dynamic_pointer_cast<kernel::KVariableType>(variable->type());
  if (!type) return "";
  for (const auto& [value, entry] : type->enum_values()) {
    const auto* e = dynamic_cast<const kernel::KEnumValue*>(entry.get());
    // The code is compared as a host::Long. An entry whose object is not a KEnumValue is passed
    // over even when its value matches.
    if (value == static_cast<host::Long>(code) && e != nullptr)
      return kernel::LanguageText(e->description(), language_);
  }
  return "";
}

}  // namespace universal
