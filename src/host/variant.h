// The Automation tagged value that crosses every kernel interface.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "host/object.h"

namespace host {

class Variant {
 public:
  enum class Type { Empty, Null, Byte, Integer, Long, Single, Double, Boolean, String, Object };

  Variant() = default;  // Empty

  static Variant Null();
  static Variant FromByte(Byte v);
  static Variant FromInteger(Integer v);
  static Variant FromLong(Long v);
  static Variant FromSingle(float v);
  static Variant FromDouble(double v);
  static Variant FromBoolean(bool v);
  static Variant FromString(std::string v);
  static Variant FromObject(Ptr<Object> v);

  Type GetType() const { return static_cast<Type>(value_.index()); }
  bool IsEmpty() const { return GetType() == Type::Empty; }
  bool IsNull() const { return GetType() == Type::Null; }
  bool IsInteger() const;  // Byte, Integer or Long
  bool IsNumeric() const;  // any integer or floating type, or Boolean

  Byte AsByte() const { return std::get<Byte>(value_); }
  Integer AsInteger() const { return std::get<Integer>(value_); }
  Long AsLong() const { return std::get<Long>(value_); }
  float AsSingle() const { return std::get<float>(value_); }
  double AsDouble() const { return std::get<double>(value_); }
  bool AsBoolean() const { return std::get<bool>(value_); }
  const std::string& AsString() const { return std::get<std::string>(value_); }
  const Ptr<Object>& AsObject() const { return std::get<Ptr<Object>>(value_); }

  // The value as a number, as a comparison with a numeric constant sees it:
  // Empty counts as 0, Boolean True as -1, a numeric string as its number.
  // Null gives no number. Any other value raises a type mismatch.
  std::optional<double> ToNumber() const;

  // Name of the value's type ("Empty", "Integer", ...).
  std::string_view TypeName() const;
  static std::string_view TypeName(Type type);

  // Same type and same value (objects by identity).
  friend bool operator==(const Variant& a, const Variant& b);

 private:
  struct EmptyTag {
    friend bool operator==(EmptyTag, EmptyTag) { return true; }
  };
  struct NullTag {
    friend bool operator==(NullTag, NullTag) { return true; }
  };
  using Storage = std::variant<EmptyTag, NullTag, Byte, Integer, Long, float, double, bool,
                               std::string, Ptr<Object>>;
  explicit Variant(Storage value) : value_(std::move(value)) {}

  Storage value_;
};

}  // namespace host
