#include "kernel/trace.h"

#include <fmt/format.h>

#include "kernel/objects.h"

namespace kernel {

namespace {

// A control character as JSON writes it; nothing for any other character.
std::string_view ControlEscape(char c, std::string& scratch) {
  switch (c) {
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    case '\b':
      return "\\b";
    case '\f':
      return "\\f";
    default:
      break;
  }
  const auto u = static_cast<unsigned char>(c);
  if (u >= 0x20 && u != 0x7F) return {};
  scratch = fmt::format("\\u{:04x}", u);
  return scratch;
}

}  // namespace

std::string Escaped(std::string_view text) {
  std::string out;
  std::string scratch;
  for (char c : text) {
    const std::string_view escape = ControlEscape(c, scratch);
    if (escape.empty()) {
      out += c;
    } else {
      out += escape;
    }
  }
  return out;
}

std::string Clipped(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return Escaped(text);
  std::size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return Escaped(text.substr(0, cut)) + "...";
}

std::string Quote(std::string_view text) {
  std::string out = "\"";
  std::string scratch;
  for (char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (const std::string_view escape = ControlEscape(c, scratch); !escape.empty()) {
      out += escape;
    } else {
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
