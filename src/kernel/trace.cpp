#include "kernel/trace.h"

#include <fmt/format.h>

#include "kernel/objects.h"

namespace kernel {

std::string Quote(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      default:
        out += c;
    }
  }
  out += '"';
  return out;
}

std::string DescribeVariant(const host::Variant& value) {
  using T = host::Variant::Type;
  switch (value.GetType()) {
    case T::Empty:
      return "Empty";
    case T::Null:
      return "Null";
    case T::Byte:
      return fmt::format("Byte {}", value.AsByte());
    case T::Integer:
      return fmt::format("Integer {}", value.AsInteger());
    case T::Long:
      return fmt::format("Long {}", value.AsLong());
    case T::Single:
      return fmt::format("Single {}", value.AsSingle());
    case T::Double:
      return fmt::format("Double {}", value.AsDouble());
    case T::Boolean:
      return value.AsBoolean() ? "Boolean True" : "Boolean False";
    case T::String:
      return "String " + Quote(value.AsString());
    case T::Object:
      return "Object " + DescribeObject(value.AsObject().get());
  }
  return "?";
}

std::string DescribeObject(const host::Object* object) {
  if (object == nullptr) return "Nothing";
  if (const auto* k = dynamic_cast<const KObject*>(object)) return k->Label();
  return "Object";
}

}  // namespace kernel
