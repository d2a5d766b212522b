/*
 * Computes the value of a compiled condition by walking its node tree from the root, reading each
 * variable through the kernel as it is reached. It then turns that value into the rule's truth for
 * the plain or the Not form. Comparisons yield -1 or 0 and missing values travel as null, so And
 * and Or can combine comparison results and plain integers alike.
 */
#include "eval/evaluate.h"

#include <cmath>
#include <cstdint>

#include "host/factory.h"
#include "host/variable.h"

namespace tvx::eval {
namespace {

using host::Use;

std::int64_t AsInteger(double v) { return static_cast<std::int64_t>(std::nearbyint(v)); }

Value Compare(NodeOp op, const Value& a, const Value& b) {
  if (!a || !b) return std::nullopt;
  bool result = false;
  switch (op) {
    case NodeOp::Eq:
      result = *a == *b;
      break;
    case NodeOp::Ne:
      result = *a != *b;
      break;
    case NodeOp::Ge:
      result = *a >= *b;
      break;
    case NodeOp::Le:
      result = *a <= *b;
      break;
    case NodeOp::Gt:
      result = *a > *b;
      break;
    case NodeOp::Lt:
      result = *a < *b;
      break;
    default:
      break;
  }
  // A null operand has already returned null above; an op that is not a comparison falls through
  // to false, which is 0.
  return result ? -1.0 : 0.0;
}

// And/Or on integers, with the three-valued rules for a missing value: false
// And anything is false, true Or anything is true, otherwise null.
Value Logical(NodeOp op, const Value& a, const Value& b) {
  if (a && b) {
    const std::int64_t x = AsInteger(*a);
    const std::int64_t y = AsInteger(*b);
    return static_cast<double>(op == NodeOp::And ? (x & y) : (x | y));
  }
  const Value& known = a ? a : b;
  if (!known) return std::nullopt;
  const std::int64_t k = AsInteger(*known);
  if (op == NodeOp::And && k == 0) return 0.0;
  // Only -1 counts as true here, so a known 1 Or a null gives null, not true.
  if (op == NodeOp::Or && k == -1) return -1.0;
  return std::nullopt;
}

Value Evaluate(const Context& context, const Condition& c, std::size_t index) {
  const Node& n = c.node(index);
  switch (n.op) {
    case NodeOp::Variable:
      return ReadCurrentValue(context, n.variable).ToNumber();
    case NodeOp::Constant:
      return static_cast<double>(n.constant);
    case NodeOp::And:
    case NodeOp::Or: {
      const Value lhs = Evaluate(context, c, n.lhs);
      const Value rhs = Evaluate(context, c, n.rhs);
      return Logical(n.op, lhs, rhs);
    }
    default: {
      const Value lhs = Evaluate(context, c, n.lhs);
      const Value rhs = Evaluate(context, c, n.rhs);
      return Compare(n.op, lhs, rhs);
    }
  }
}

}  // namespace

host::ObjectFactory& Factory(const Context& context) {
  return Use(context.model, "ComponentModel").Factory();
}

host::Variant ReadCurrentValue(const Context& context, std::string_view name) {
  host::Ptr<host::ItemRef> ref = Factory(context).NewItemRef();
  Use(ref, "ItemRef").Init(std::string(name), host::ItemKind::Variable);
  host::Ptr<host::Variable> variable = Use(context.kernel, "ReadCurrentValue").GetVariable(ref);
  return Use(variable, "Kernel.GetVariable").Value();
}

Value EvaluateExpression(const Context& context, const Condition& condition) {
  return Evaluate(context, condition, condition.root());
}

bool Holds(const Context& context, const Condition& condition) {
  const Value v = EvaluateExpression(context, condition);
  // A null value counts as not true, so the Not form holds when an operand is missing: "Not (x =
  // 0)" with no value for x yields true.
  const bool is_true = v && *v != 0.0;
  return condition.negated() ? !is_true : is_true;
}

}  // namespace tvx::eval
