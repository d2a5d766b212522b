// The master's writes: the checks a value passes before it is sent, the
// command that writes a variable, and the write with its reads after.
#include "kernel/master.h"

#include <fmt/format.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>

#include "kernel/frame_layout.h"
#include "kernel/reference_kernel.h"

namespace kernel {

// Throws a MasterError at the first check the value fails, and returns normally when it passes
// them all. Describe is called first so that handling, validity, limits and enumeration entries
// are those of the current values.
void CheckWrite(ReferenceKernel& kernel, const std::string& variable, const Variant& value) {
  auto v = std::dynamic_pointer_cast<KVariable>(kernel.Find(variable));
  if (!v) throw MasterError(MasterErrorCode::kNotDescribed, fmt::format("unknown variable '{}'", variable));
  kernel.kernel()->Describe(v);  // its attributes as the current values make them
  auto type = std::dynamic_pointer_cast<KVariableType>(v->type());
  using host::TypeKind;
  const host::Long kind = type && type->kind() ? *type->kind() : -1;  // -1: no type declared
  auto is = [kind](TypeKind k) { return kind == host::Code(k); };
  // Only the first handling flag is checked, and only when handling is set at all.
  if (v->handling_set() && !v->handling()[0]) {
    throw MasterError(
        MasterErrorCode::kNotWritable,
        fmt::format("{} may not be written (its handling is read only now)", variable));
  }
  if (!v->validity())
    throw MasterError(MasterErrorCode::kNotWritable, fmt::format("{} is not valid now and cannot be written", variable));
  // Only the PackedAscii and Date kinds take text; every other kind, including no declared kind,
  // takes the numeric path below.
  if (!is(TypeKind::PackedAscii) && !is(TypeKind::Date)) {
    if (value.GetType() == Variant::Type::String) {
      throw MasterError(MasterErrorCode::kValueRefused, fmt::format("{} takes a number, not a text", variable));
    }
    std::optional<double> n;
    try {
      // A conversion that throws and one that yields no number are refused separately, so the
      // message tells which it was.
      n = value.ToNumber();
    } catch (const host::KernelError&) {
      throw MasterError(MasterErrorCode::kValueRefused, fmt::format("{} takes a number", variable));
    }
    if (!n) throw MasterError(MasterErrorCode::kValueRefused, fmt::format("{} takes a number, not null", variable));
    if (!std::isfinite(*n)) {
      throw MasterError(MasterErrorCode::kValueRefused, fmt::format("{} = {} is not a number a device can take", variable, *n));
    }
    // Checked before any conversion: a Single holds what a 4-byte float holds,
    // every other number kind at most a 4-byte integer.
    if (is(TypeKind::Float) && std::fabs(*n) > FLT_MAX) {
      throw MasterError(MasterErrorCode::kValueRefused, fmt::format("{} = {} does not fit a 4-byte float", variable, *n));
    }
    // With no declared kind (-1) the integer range is skipped. Example: 3e9 is refused for an
    // Enumerated variable but passes this check for an undeclared one.
    if (!is(TypeKind::Float) && kind != -1 && (*n < INT32_MIN || *n > INT32_MAX)) {
      throw MasterError(MasterErrorCode::kValueRefused, fmt::format("{} = {} is outside the range of a 4-byte integer ({} to {})",
                                    variable, *n, INT32_MIN, INT32_MAX));
    }
    // A Single is compared with the nearest Single of the limit, anything
    // else with the limit as given.
    const bool single = value.GetType() == Variant::Type::Single;
    // Example: a Single 0.1 holds 0.100000001490116; against an upper limit of 0.1 it would read
    // as above it, but the limit rounded to a Single is equal to it, so the value passes.
    auto as_compared = [&](double x) { return single ? static_cast<double>(static_cast<float>(x)) : x; };
    // Only the limit stored under key 0 is used; a null limit is skipped, and a limit that gives
    // no number compares with the value itself and never refuses.
    if (auto it = type->min_values().find(0); it != type->min_values().end() &&
                                              !it->second.IsNull() &&
                                              *n < as_compared(it->second.ToNumber().value_or(*n))) {
      throw MasterError(MasterErrorCode::kValueRefused,
          fmt::format("{} = {} is below its lower limit {}", variable, *n, *it->second.ToNumber()));
    }
    if (auto it = type->max_values().find(0); it != type->max_values().end() &&
                                              !it->second.IsNull() &&
                                              *n > as_compared(it->second.ToNumber().value_or(*n))) {
      throw MasterError(MasterErrorCode::kValueRefused,
          fmt::format("{} = {} is above its upper limit {}", variable, *n, *it->second.ToNumber()));
    }
    if (is(TypeKind::Enumerated)) {
      bool present = false;
      // The entry keys are compared with the value cast to host::Long.
      for (const auto& [entry, e] : type->enum_values())
        present = present || entry == static_cast<host::Long>(*n);
      if (!present) throw MasterError(MasterErrorCode::kValueRefused, fmt::format("{} offers no entry {} now", variable, *n));
    }
    // The whole-number check applies to the two integer kinds only; other number kinds accept
    // fractions here.
    if ((is(TypeKind::SignedInteger) || is(TypeKind::UnsignedInteger)) &&
        *n != std::nearbyint(*n)) {
      throw MasterError(MasterErrorCode::kValueRefused, fmt::format("{} takes whole numbers", variable));
    }
  } else if (value.GetType() != Variant::Type::String) {
    throw MasterError(MasterErrorCode::kValueRefused, fmt::format("{} takes a text", variable));
  } else if (is(TypeKind::Date)) {
    // DateProblem yields the reason when the text is not an acceptable date; its text becomes the
    // refusal.
    if (auto why = hart::DateProblem(value.AsString())) {
      throw MasterError(MasterErrorCode::kValueRefused, fmt::format("{}: {}", variable, *why));
    }
  }
}

// Prefers the first command in item order with operation 1, numbered below 144, whose request
// carries the variable as a non-info item; otherwise a member of "variable_array" is written with
// kWriteMemberCommand; otherwise nothing.
std::optional<std::string> HartMaster::WriteCommandFor(const std::string& variable) {
  for (const RegisteredItem& item : kernel_.Items()) {
    auto c = item.item->As<KCommand>();
    if (!c) continue;
    kernel_.kernel()->EnsureDescribed(c);
    if (c->operation() != 1 || c->number() >= 144) continue;
    const KTransaction* t = TransactionOf(*c);
    for (const KDataItem* d : ItemsOf(t->request())) {
      if (RefName(d->ref()) == variable && !d->is_info().value_or(false)) return item.name;
    }
  }
  if (MemberIndex(variable)) return std::string(kWriteMemberCommand);
  return std::nullopt;
}

// The returned source answers the written variable with the new value, "variable_array_index" with
// the member index when the member command is used, and every other name with the kernel's value,
// so the kernel holds its old value until a reply changes it. It captures this, so it must not be
// called after the master is gone.
std::pair<std::string, ValueSource> HartMaster::WriteRequest(const std::string& variable,
                                                             const Variant& value) {
  const std::optional<std::string> command = WriteCommandFor(variable);
  if (!command)
    throw MasterError(MasterErrorCode::kNotDescribed,
                      fmt::format("no write command of the description carries '{}'", variable));
  const std::optional<host::Long> index =
      *command == kWriteMemberCommand ? MemberIndex(variable) : std::nullopt;
  return {*command, [this, variable, value, index](const std::string& n) {
            if (index && n == "variable_array_index") return Variant::FromLong(*index);
            return n == variable ? value : kernel_.Value(n);
          }};
}

// Runs every check a write makes and builds its request without sending it; any refusal arrives as
// a thrown MasterError.
void HartMaster::CheckWriteRequest(const std::string& variable, const Variant& value) {
  CheckWrite(kernel_, variable, value);
  const auto request = WriteRequest(variable, value);
  Prepare(request.first, request.second, false);
}

// Order: check, send, then, only when the write was executed, re-read what changed and run the
// post-edit actions.
CommandResult HartMaster::Write(const std::string& variable, const Variant& value) {
  CheckWrite(kernel_, variable, value);
  // CheckWrite has already thrown for an unknown name, so v is set here.
  auto v = std::dynamic_pointer_cast<KVariable>(kernel_.Find(variable));
  const auto request = WriteRequest(variable, value);
  const CommandResult result = Execute(request.first, request.second);
  if (result.Executed()) {
    // One exchange per read command, however many changed variables it carries.
    std::vector<ReadStep> steps;
    // Each name ValueChanged reports for the written variable is mapped to its read step.
    for (const std::string& left : kernel_.ValueChanged(variable)) {
      // a variable no read command carries is only described again
      const std::optional<ReadStep> step = ReadStepFor(left);
      if (step && std::find(steps.begin(), steps.end(), *step) == steps.end())
        steps.push_back(*step);
    }
    for (const ReadStep& step : steps) {
      try {
        RunRead(step);
      } catch (const MasterError&) {
        // a refresh that fails leaves the value as described
      }
    }
    // Post-edit actions run only after an executed write, one runner_ call per reference in list
    // order; without runner_ none run.
    if (const auto* actions =
            Mine<const KRegistrationList>(v->post_edit_actions().get())) {
      if (runner_) {
        for (const auto& ref : actions->refs()) runner_(RefName(ref));
      }
    }
  }
  return result;
}

}  // namespace kernel
