// What the kernel learns about a method before it runs it: label, help, class
// flag and validity rule.
#pragma once

#include <optional>
#include <string_view>

#include "eval/condition.h"
#include "host/object.h"

namespace tvx::methods {

struct MethodAttributes {
  std::string_view name;
  const eval::Condition* validity = nullptr;  // set True, then the rule's outcome
  std::string_view label;                     // every method sets a label ("" for some)
  std::optional<std::string_view> help;       // nullopt: the help is not set
  std::optional<host::Long> class_flag;       // the one flag set after clearing all 11
};

}  // namespace tvx::methods
