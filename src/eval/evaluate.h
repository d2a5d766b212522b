// Evaluates conditions against the values the kernel holds at this moment.
#pragma once

#include <optional>
#include <string_view>

#include "eval/condition.h"
#include "host/factory.h"
#include "host/kernel.h"

namespace tvx::eval {

// The kernel and component model of the current call.
struct Context {
  const host::Ptr<host::Kernel>& kernel;
  const host::Ptr<host::ComponentModel>& model;
};

// The factory through which builders create kernel objects.
host::ObjectFactory& Factory(const Context& context);

// The current value of a variable: a new ItemRef (name, 0), Kernel.GetVariable
// and Variable.Value, each time it is called.
host::Variant ReadCurrentValue(const Context& context, std::string_view name);

// A value of a condition: a number, or null (no value). Comparison results
// are -1 (true) or 0 (false).
using Value = std::optional<double>;

// Evaluates the expression of `condition`, reading every operand left to
// right at the moment it is reached (no short circuit, no shared reads).
Value EvaluateExpression(const Context& context, const Condition& condition);

// Whether the rule holds: the plain form when the expression is true (non-zero
// and not null), the Not form when it is not.
bool Holds(const Context& context, const Condition& condition);

}  // namespace tvx::eval
