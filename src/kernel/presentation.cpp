/*
 * Turns kernel values into display text. FormatNumber applies a whitelisted printf format; TextOf
 * makes the variable's description current, then picks entry text, bit texts or a number format by
 * the type's kind; ValueText and DisplayedUnit build on it, the latter preferring a unit
 * relation's unit variable over the constant unit.
 */
#include "kernel/presentation.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <regex>

#include "kernel/language.h"
#include "kernel/reference_kernel.h"

namespace kernel {

std::string FormatNumber(const Variant& value, const std::string& format) {
  // Only a sign or space flag, up to two width digits, up to two precision digits and one
  // conversion letter pass, e.g. ".5g" or "6.2f", so the format string handed to snprintf holds
  // exactly one conversion for the one number.
  static const std::regex kFloating("^[+ ]?[0-9]{0,2}(\\.[0-9]{1,2})?[gGfeE]$");
  static const std::regex kInteger("^[+ ]?[0-9]{0,2}[ud]$");
  // A leading % is optional: "%6.2f" and "6.2f" both become "6.2f".
  const std::string f = !format.empty() && format[0] == '%' ? format.substr(1) : format;
  const std::optional<double> number = value.IsNull() ? std::nullopt : value.ToNumber();
  if (!number) return "null";
  char buffer[64];
  if (std::regex_match(f, kFloating)) {
    std::snprintf(buffer, sizeof buffer, ("%" + f).c_str(), *number);
  } else if (std::regex_match(f, kInteger) && std::isfinite(*number) &&
             std::fabs(*number) < 9.0e18) {  // within long long: no undefined conversion
    // The integer letter is replaced by lld, so "4u" becomes "%4lld" and -3 prints as "  -3".
    std::snprintf(buffer, sizeof buffer, ("%" + f.substr(0, f.size() - 1) + "lld").c_str(),
                  static_cast<long long>(*number));
  } else {
    std::snprintf(buffer, sizeof buffer, "%G", *number);
  }
  return buffer;
}

namespace {

// `value` as `name`'s description shows it.
std::string TextOf(ReferenceKernel& k, const std::string& name, const Variant& value,
                   const std::string& language) {
  auto variable = std::dynamic_pointer_cast<KVariable>(k.Find(name));
  if (!variable) return "";
  k.kernel()->EnsureDescribed(variable);
  if (value.IsEmpty()) return "";
  if (value.IsNull()) return "null";
  auto type = std::dynamic_pointer_cast<KVariableType>(variable->type());
  using host::TypeKind;
  const host::Long kind = type && type->kind() ? *type->kind() : -1;
  auto is = [kind](TypeKind k) { return kind == host::Code(k); };
  if (value.GetType() == Variant::Type::String) return value.AsString();
  const std::optional<double> number = value.ToNumber();
  if (is(TypeKind::Enumerated) && number) {
    for (const auto& [v, e] : type->enum_values()) {
      // The number is truncated before matching, so 2.7 finds entry 2; the first matching entry in
      // insertion order wins.
      if (static_cast<double>(v) == std::trunc(*number)) {
        return LanguageText(std::dynamic_pointer_cast<KEnumValue>(e)->description(), language);
      }
    }
    return FormatNumber(value, "u") + " (no entry)";
  }
  if (is(TypeKind::BitEnumerated) && number && *number >= INT32_MIN && *number <= INT32_MAX) {
    const auto bits = static_cast<host::Long>(*number);
    std::string text;
    for (const auto& [bit, e] : type->bit_enum_values()) {
      // Each entry's bit is used as a mask: with value 5, entries keyed 1 and 4 show, joined by ";
      // " in insertion order; 0 yields "none".
      if ((bits & bit) == 0) continue;
      if (!text.empty()) text += "; ";
      text += LanguageText(std::dynamic_pointer_cast<KBitEnumValue>(e)->description(), language);
    }
    return text.empty() ? "none" : text;
  }
  const std::string format = type && type->display_format() ? *type->display_format() : "%G";
  if (is(TypeKind::SignedInteger) || is(TypeKind::UnsignedInteger) || is(TypeKind::Index)) {
    // Integer kinds without their own format print as integers: 1e7 shows as 10000000 rather than
    // %G's 1E+07.
    return FormatNumber(value, format == "%G" ? "d" : format);
  }
  return FormatNumber(value, format);
}

}  // namespace

std::string ValueText(ReferenceKernel& k, const std::string& name, const std::string& language) {
  return TextOf(k, name, k.Value(name), language);
}

std::string DisplayedUnit(ReferenceKernel& k, const RelationMap& relations,
                          const std::string& variable, const std::string& language) {
  if (auto unit = relations.UnitVariableOf(variable)) {
    if (auto read_in = k.StaleUnit(variable)) {
      return TextOf(k, *unit, *read_in, language) + " (stale)";
    }
    const std::string text = ValueText(k, *unit, language);
    // An empty or "null" unit text falls back to the constant unit.
    if (!text.empty() && text != "null") return text;
  }
  auto v = std::dynamic_pointer_cast<KVariable>(k.Find(variable));
  k.kernel()->EnsureDescribed(v);
  if (v && v->constant_unit()) return LanguageText(*v->constant_unit(), language);
  return "";
}

}  // namespace kernel
