// What the kernel learns about a method before it runs it: label, help, class
// flag and validity rule.
#pragma once

#include <string_view>

#include "eval/condition.h"

namespace tvx::methods {

struct MethodAttributes {
  std::string_view name;
  const eval::Condition* validity = nullptr;  // set True, then the rule's outcome
  std::string_view label;                     // every method sets a label ("" for some)
  bool has_help = false;
  std::string_view help;
  int class_flag = -1;  // the one class flag set after clearing all 11, or -1
};

}  // namespace tvx::methods
