#include "kernel/trace.h"

#include "kernel/json_text.h"

#include <fmt/format.h>

#include "kernel/objects_base.h"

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

TraceEntry TraceEntry::New(std::string object) {
  TraceEntry e;
  e.kind = Kind::kNew;
  e.object = std::move(object);
  return e;
}

TraceEntry TraceEntry::Set(std::string object, std::string_view property, std::string value) {
  TraceEntry e;
  e.kind = Kind::kSet;
  e.object = std::move(object);
  e.member = property;
  e.value = std::move(value);
  return e;
}

TraceEntry TraceEntry::SetAt(std::string object, std::string_view property, host::Long index,
                             std::string value) {
  TraceEntry e = Set(std::move(object), property, std::move(value));
  e.index = index;
  return e;
}

TraceEntry TraceEntry::Get(std::string object, std::string_view property, std::string value) {
  TraceEntry e = Set(std::move(object), property, std::move(value));
  e.kind = Kind::kGet;
  return e;
}

TraceEntry TraceEntry::Call(std::string object, std::string_view method,
                            std::vector<std::string> args, std::optional<std::string> result) {
  TraceEntry e;
  e.kind = Kind::kCall;
  e.object = std::move(object);
  e.member = method;
  e.args = std::move(args);
  e.value = std::move(result);
  return e;
}

std::string TraceEntry::Text() const {
  // Built by appending: GCC's release build warns on "literal" + string.
  if (kind == Kind::kNew) return std::string("new ").append(object);
  std::string out = object;
  out.append(".").append(member);
  if (kind == Kind::kSet) {
    if (index) out.append("(").append(std::to_string(*index)).append(")");
    return out.append(" := ").append(value.value_or(""));
  }
  if (kind == Kind::kGet) return out.append(" -> ").append(value.value_or(""));
  out += "(";
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) out += ", ";
    out += args[i];
  }
  out += ")";
  if (value) out.append(" -> ").append(*value);
  return out;
}

const std::vector<std::string>& Recorder::Lines() const {
  for (std::size_t i = lines_.size(); i < entries_.size(); ++i) lines_.push_back(entries_[i].Text());
  return lines_;
}

std::string Escaped(std::string_view raw) {
  // Bytes that are no UTF-8 become U+FFFD first, so what reaches a terminal
  // is text, and a C1 control (U+0080 to U+009F, which a terminal may take
  // for the start of a sequence) is escaped like the others.
  const std::string text = ValidUtf8(raw);
  std::string out;
  std::string scratch;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
    if (static_cast<unsigned char>(text[i]) == 0xC2 && next >= 0x80 && next <= 0x9F) {
      out += fmt::format("\\u{:04x}", next);
      ++i;
      continue;
    }
    const std::string_view escape = ControlEscape(text[i], scratch);
    if (escape.empty()) {
      out += text[i];
    } else {
      out += escape;
    }
  }
  return out;
}

std::string Clipped(std::string_view text, std::size_t limit) {
  std::string out;
  std::string scratch;
  for (std::size_t i = 0; i < text.size();) {
    // One unit: an escape, or a whole UTF-8 sequence.
    std::string_view unit = ControlEscape(text[i], scratch);
    std::size_t taken = 1;
    if (unit.empty()) {
      while (i + taken < text.size() &&
             (static_cast<unsigned char>(text[i + taken]) & 0xC0) == 0x80) {
        ++taken;
      }
      unit = text.substr(i, taken);
    }
    if (out.size() + unit.size() > limit) return out + "...";
    out += unit;
    i += taken;
  }
  return out;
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
