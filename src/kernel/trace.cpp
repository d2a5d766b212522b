/*
 * Turns recorded trace entries into text and gives the value forms the trace lines use. The
 * TraceEntry factories fill the fields each kind needs. Text turns one entry into its line.
 * Recorder::Lines caches those lines so that each entry is rendered only once. Quote,
 * DescribeVariant and DescribeObject give the printed forms of values, and escaping and clipping
 * are handed to the hart echo helpers.
 */
#include "kernel/trace.h"

#include "kernel/json_text.h"

#include <fmt/format.h>

#include "kernel/objects_base.h"
#include "protocol/echo.h"

namespace kernel {

using hart::ControlEscape;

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
  // SetAt and Get reuse Set for the shared fields. Get then overwrites only the kind, so a read
  // value sits in the same slot as a set value.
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
  // The Set and Get factories always store a value; value_or only matters for an entry built
  // directly without one.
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
  // A call recorded with the default nullopt result prints no arrow, as in
  // DataItemList#9.Add(DataItem#10, 1, 0).
  if (value) out.append(" -> ").append(*value);
  return out;
}

const std::vector<std::string>& Recorder::Lines() const {
  // Only entries added since the last call are rendered, starting at the cached count; lines_ is
  // mutable so this const reader can extend it. Clear empties both vectors, which keeps the two
  // counts in step.
  for (std::size_t i = lines_.size(); i < entries_.size(); ++i) lines_.push_back(entries_[i].Text());
  return lines_;
}

std::string Escaped(std::string_view text) { return hart::Escaped(text); }

std::string Clipped(std::string_view text, std::size_t limit) { return hart::Clipped(text, limit); }

// Double quote and backslash get a leading backslash. Any character for which ControlEscape
// returns a non-empty view is replaced by that view, and every other byte is copied. scratch lives
// outside the loop and is passed by reference for ControlEscape to use.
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
      // Object values go through DescribeObject, so a variant holding a null object prints as
      // Object Nothing.
      return "Object " + DescribeObject(value.AsObject().get());
  }
  // Reached only for a type value that none of the cases above names.
  return "?";
}

std::string DescribeObject(const host::Object* object) {
  if (object == nullptr) return "Nothing";
  // Kernel objects print their own Label; any other host object prints only as Object.
  if (const auto* k = dynamic_cast<const KObject*>(object)) return k->Label();
  return "Object";
}

}  // namespace kernel
