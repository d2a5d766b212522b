/*
 * Builds Variants and reads them back as numbers and type names. Each factory stores one
 * alternative of the std::variant, and GetType turns the variant's index straight into a Type, so
 * the Storage order must match the Type enum order. ToNumber converts the numeric kinds directly,
 * maps Empty to 0 and True to -1, parses space-padded strings, and raises a type mismatch for
 * anything else. Equality compares type and value together.
 */
#include "host/variant.h"

#include <charconv>
#include <cmath>

namespace host {

// in_place_type picks the alternative exactly, so a Byte 5 stays a Byte rather than landing in
// another integer alternative.
Variant Variant::Null() { return Variant(Storage(NullTag{})); }
Variant Variant::FromByte(Byte v) { return Variant(Storage(std::in_place_type<Byte>, v)); }
Variant Variant::FromInteger(Integer v) { return Variant(Storage(std::in_place_type<Integer>, v)); }
Variant Variant::FromLong(Long v) { return Variant(Storage(std::in_place_type<Long>, v)); }
Variant Variant::FromSingle(float v) { return Variant(Storage(std::in_place_type<float>, v)); }
Variant Variant::FromDouble(double v) { return Variant(Storage(std::in_place_type<double>, v)); }
Variant Variant::FromBoolean(bool v) { return Variant(Storage(std::in_place_type<bool>, v)); }
Variant Variant::FromString(std::string v) {
  return Variant(Storage(std::in_place_type<std::string>, std::move(v)));
}
Variant Variant::FromObject(Ptr<Object> v) {
  return Variant(Storage(std::in_place_type<Ptr<Object>>, std::move(v)));
}

bool Variant::IsInteger() const {
  const Type t = GetType();
  return t == Type::Byte || t == Type::Integer || t == Type::Long;
}

bool Variant::IsNumeric() const {
  const Type t = GetType();
  return IsInteger() || t == Type::Single || t == Type::Double || t == Type::Boolean;
}

std::optional<double> Variant::ToNumber() const {
  switch (GetType()) {
    case Type::Empty:
      return 0.0;
    case Type::Null:
      return std::nullopt;
    case Type::Byte:
      return AsByte();
    case Type::Integer:
      return AsInteger();
    case Type::Long:
      return AsLong();
    case Type::Single:
      return AsSingle();
    case Type::Double:
      return AsDouble();
    case Type::Boolean:
      return AsBoolean() ? -1.0 : 0.0;
    // Only spaces are trimmed, so "  42 " gives 42. An empty or all-space string, "4x", a leading
    // '+' or a value outside double range falls through to the type mismatch.
    case Type::String: {
      const std::string& s = AsString();
      std::size_t begin = s.find_first_not_of(' ');
      std::size_t end = s.find_last_not_of(' ');
      if (begin != std::string::npos) {
        double number = 0;
        const char* first = s.data() + begin;
        const char* last = s.data() + end + 1;
        auto [ptr, ec] = std::from_chars(first, last, number);
        if (ec == std::errc() && ptr == last && std::isfinite(number)) {
          return number;
        }
      }
      break;
    }
    // Object references never convert to a number.
    case Type::Object:
      break;
  }
  throw KernelError(kErrTypeMismatch, "Variant", "Type mismatch");
}

std::string_view Variant::TypeName(Type type) {
  switch (type) {
    case Type::Empty:
      return "Empty";
    case Type::Null:
      return "Null";
    case Type::Byte:
      return "Byte";
    case Type::Integer:
      return "Integer";
    case Type::Long:
      return "Long";
    case Type::Single:
      return "Single";
    case Type::Double:
      return "Double";
    case Type::Boolean:
      return "Boolean";
    case Type::String:
      return "String";
    case Type::Object:
      return "Object";
  }
  return "?";
}

std::string_view Variant::TypeName() const { return TypeName(GetType()); }

// Compares the stored alternatives, so FromInteger(1) and FromLong(1) differ, and object Variants
// are equal only when they hold the same pointer.
bool operator==(const Variant& a, const Variant& b) { return a.value_ == b.value_; }

}  // namespace host
