/*
 * Builds, stores, reads and checks configuration documents: snapshots of a device's variable
 * values read through a reference kernel. FromKernel collects each variable with a non-empty
 * value, together with its text, unit, label, validity and role. ToJson and WriteFile write the
 * document out; ReadFile and FromJson read it back. Reading refuses, with a DocumentError that
 * names the source, a duplicate key, a missing or mistyped field, an out-of-range number and an
 * unknown format version. MismatchOf says whether two documents may be compared at all.
 */
#include "config/document.h"

#include "kernel/json_text.h"

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <ctime>
#include <limits>
#include <set>
#include <vector>

#include "kernel/language.h"
#include "kernel/master.h"
#include "kernel/presentation.h"
#include "kernel/reference_kernel.h"
#include "kernel/regular_file.h"
#include "kernel/trace.h"

namespace config {
using nlohmann::json;

namespace {

// Class flags of the description that mark a value outside the
// configuration: host-side unit variables (3), values that change without
// user action (9), status reporting (10) and housekeeping (12).
constexpr int kNotConfigurationClasses[] = {3, 9, 10, 12};

// A variable without a class set counts as configuration; any one of the listed flags makes it
// dynamic.
ValueRole RoleOf(const kernel::KVariable& variable) {
  const auto* classes = dynamic_cast<const kernel::KVariableClassSet*>(variable.classes().get());
  if (classes == nullptr) return ValueRole::kConfiguration;
  for (int flag : kNotConfigurationClasses) {
    if (classes->flags()[static_cast<std::size_t>(flag)]) return ValueRole::kDynamic;
  }
  return ValueRole::kConfiguration;
}

// Any other type becomes JSON null; ToJson still stores the type name, so ValueFrom rebuilds Empty
// and Null from "type" alone.
json ValueJson(const host::Variant& v) {
  using T = host::Variant::Type;
  switch (v.GetType()) {
    case T::Byte:
      return v.AsByte();
    case T::Integer:
      return v.AsInteger();
    case T::Long:
      return v.AsLong();
    case T::Single:
      return static_cast<double>(v.AsSingle());  // exact: every float is a double
    case T::Double:
      return v.AsDouble();
    case T::Boolean:
      return v.AsBoolean();
    case T::String:
      return v.AsString();
    default:
      return nullptr;
  }
}

// Each message starts with the source, such as the path, followed by the nested part, for example
// "<path>: value 'x': ...".
[[noreturn]] void Refuse(const std::string& source, const std::string& what) {
  throw DocumentError(fmt::format("{}: {}", source, what));
}

// The value `type` names, from `value`; refuses what the type cannot hold.
host::Variant ValueFrom(const json& value, const std::string& type, const std::string& where) {
  // Accepts only a JSON integer within [low, high]: 256 as a Byte is refused, and so is 3.0, which
  // JSON keeps as a float.
  auto integer = [&](double low, double high) {
    if (!value.is_number_integer() || value.get<double>() < low || value.get<double>() > high) {
      Refuse(where, fmt::format("a {} holds a whole number from {} to {}", type, low, high));
    }
    return value.get<std::int64_t>();
  };
  // Empty and Null ignore the "value" field.
  if (type == "Empty") return host::Variant();
  if (type == "Null") return host::Variant::Null();
  if (type == "Byte") return host::Variant::FromByte(static_cast<host::Byte>(integer(0, 255)));
  if (type == "Integer") {
    return host::Variant::FromInteger(static_cast<host::Integer>(integer(-32768, 32767)));
  }
  if (type == "Long") {
    return host::Variant::FromLong(static_cast<host::Long>(integer(INT32_MIN, INT32_MAX)));
  }
  if (type == "Boolean") {
    if (!value.is_boolean()) Refuse(where, "a Boolean holds true or false");
    return host::Variant::FromBoolean(value.get<bool>());
  }
  if (type == "String") {
    if (!value.is_string()) Refuse(where, "a String holds a text");
    return host::Variant::FromString(value.get<std::string>());
  }
  // A Double takes any JSON number; a Single takes only a number that survives the round trip
  // through float: 0.5 passes, 0.1 is refused. Values that ValueJson wrote from a Single always
  // pass.
  if (type == "Single" || type == "Double") {
    if (!value.is_number()) Refuse(where, fmt::format("a {} holds a number", type));
    const double d = value.get<double>();
    if (type == "Double") return host::Variant::FromDouble(d);
    const auto f = static_cast<float>(d);
    if (!std::isfinite(f) || static_cast<double>(f) != d) {
      Refuse(where, fmt::format("{} is not a value a 4-byte float holds", value.dump()));
    }
    return host::Variant::FromSingle(f);
  }
  // The type name is clipped before it goes into the message.
  Refuse(where, fmt::format("unknown value type '{}'", kernel::Clipped(type)));
}

template <class T>
T Field(const json& object, const char* key, const std::string& where) {
  // A missing key and a get<T> failure are both reported with the key's name.
  const auto it = object.find(key);
  if (it == object.end()) Refuse(where, fmt::format("'{}' is missing", key));
  try {
    return it->get<T>();
  } catch (const json::exception&) {
    Refuse(where, fmt::format("'{}' has the wrong type", key));
  }
}

// The field `key` when there is one, else `fallback`; one of another type is
// refused (nlohmann's value() would throw its own exception).
template <class T>
T Optional(const json& object, const char* key, T fallback, const std::string& where) {
  // A present key of the wrong type is refused, not replaced by the fallback.
  if (!object.contains(key)) return fallback;
  return Field<T>(object, key, where);
}

// The whole number `key` names, from `low` to `high`: a number with a
// fraction or an exponent (1.9, 1e300) is none, and one out of range is
// refused before it is converted.
std::int64_t Whole(const json& object, const char* key, const std::string& where,
                   std::int64_t low, std::int64_t high) {
  // An unsigned value is compared against high before the signed cast, so one above INT64_MAX is
  // refused instead of wrapping; for example, a device_id of 16777216 against 0xFFFFFF is refused.
  const auto it = object.find(key);
  if (it == object.end()) Refuse(where, fmt::format("'{}' is missing", key));
  const bool in_range =
      it->is_number_unsigned()  ? it->get<std::uint64_t>() <= static_cast<std::uint64_t>(high) &&
                                      static_cast<std::int64_t>(it->get<std::uint64_t>()) >= low
      : it->is_number_integer() ? it->get<std::int64_t>() >= low && it->get<std::int64_t>() <= high
                                : false;
  if (!in_range) {
    Refuse(where, fmt::format("'{}' is {}, not a whole number from {} to {}", key,
                              kernel::Clipped(it->dump()), low, high));
  }
  return it->get<std::int64_t>();
}

// The document of `text`. JSON lets an object name a key twice and the
// parser keeps the last; in a file a person edited that hides one of two
// values, so a key given twice refuses the file, naming the key and where.
json ParseOnceEach(const std::string& text, const std::string& path) {
  // One entry per open object or array; keys holds the keys already read in that object, and stays
  // empty for an array.
  struct Open {
    std::string name;  // the key that names it ("" the document, an array element)
    std::set<std::string> keys;
  };
  std::vector<Open> open;
  std::string key;  // the last key read
  const json::parser_callback_t once = [&](int, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
      case json::parse_event_t::array_start:
        // A container takes the last key as its name only when its parent has read a key; the
        // document and array elements stay unnamed.
        open.push_back({open.empty() || open.back().keys.empty() ? std::string() : key, {}});
        break;
      case json::parse_event_t::object_end:
      case json::parse_event_t::array_end:
        if (!open.empty()) open.pop_back();
        break;
      case json::parse_event_t::key:
        key = parsed.get<std::string>();
        // A failed insert means this object already had the key. With
        // {"values":{"a":{"x":1,"x":2}}} the message says 'x' is given twice in 'values.a'.
        if (!open.empty() && !open.back().keys.insert(key).second) {
          std::string where;
          for (const Open& o : open) {
            if (o.name.empty()) continue;
            if (!where.empty()) where += '.';
            where += kernel::Clipped(o.name);
          }
          throw DocumentError(fmt::format(
              "{}: '{}' is given twice in {}: a file says each thing once (which one was meant?)",
              path, kernel::Clipped(key), where.empty() ? std::string("the document") : fmt::format("'{}'", where)));
        }
        break;
      case json::parse_event_t::value:
        break;
    }
    // Returning true keeps every element in the parsed result.
    return true;
  };
  return json::parse(text, once);
}

}  // namespace

// A name the kernel does not find, or that is not a variable, counts as configuration; a found
// variable is described first, because its classes decide the role.
ValueRole RoleOf(kernel::ReferenceKernel& k, const std::string& name) {
  auto variable = std::dynamic_pointer_cast<kernel::KVariable>(k.Find(name));
  if (!variable) return ValueRole::kConfiguration;
  k.kernel()->EnsureDescribed(variable);
  return RoleOf(*variable);
}

// Whole seconds come through gmtime_r; the millisecond remainder is added with three digits and a
// Z suffix.
std::string NowUtc() {
  const auto now = std::chrono::system_clock::now();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch());
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  return fmt::format("{}.{:03}Z", text, ms.count() % 1000);
}

// The device tag stays "" unless the kernel's "tag" value is a String; an empty language falls
// back to "en".
Document FromKernel(kernel::ReferenceKernel& k, const kernel::Identity& identity,
                    const ComponentIdentity& component, const std::string& link,
                    const std::string& language) {
  Document d;
  d.device = {identity.manufacturer,       identity.device_type,     identity.device_id,
              identity.universal_revision, identity.device_revision, ""};
  d.component = component;
  d.read_at = NowUtc();
  d.link = link;
  const host::Variant tag = k.Value("tag");
  if (tag.GetType() == host::Variant::Type::String) d.device.tag = tag.AsString();
  const std::string lang = language.empty() ? "en" : language;
  for (const auto& item : k.Items()) {
    // Items that are not variables, and variables whose value is Empty, are left out of the
    // document.
    if (item.kind != host::ItemKind::Variable || k.Value(item.name).IsEmpty()) continue;
    auto variable = std::dynamic_pointer_cast<kernel::KVariable>(item.item);
    // Description is ensured before the label, validity and classes are read.
    k.kernel()->EnsureDescribed(variable);
    VariableValue v;
    v.value = k.Value(item.name);
    v.text = kernel::ValueText(k, item.name, lang);
    v.unit = kernel::DisplayedUnit(k, k.relations(), item.name, lang);
    v.label = kernel::LanguageText(variable->label().value_or(""), lang);
    v.valid = variable->validity();
    v.role = RoleOf(*variable);
    d.values.emplace(item.name, std::move(v));
  }
  return d;
}

std::string DescribedByText(const Document& d) {
  if (d.described_by == DescribedBy::kUniversal) {
    return fmt::format("the HART {} universal commands (generic mode)", d.device.universal_revision);
  }
  return fmt::format("the component '{}'", d.component.device_name);
}

// The description kinds must always match; manufacturer and device type are compared only when
// same_type_only is set. Returns the reason text, or nullopt when the documents are comparable.
std::optional<std::string> MismatchOf(const Document& a, const Document& b, bool same_type_only,
                                      std::string_view a_name, std::string_view b_name) {
  if (a.described_by != b.described_by) {
    return fmt::format(
        "{} was read through {}, {} through {}: the values of one description are not those "
        "of the other",
        a_name, DescribedByText(a), b_name, DescribedByText(b));
  }
  if (same_type_only && (a.device.manufacturer != b.device.manufacturer ||
                         a.device.device_type != b.device.device_type)) {
    return fmt::format(
        "{} is of manufacturer {}, device type {}; {} of manufacturer {}, device type {}: "
        "configurations of different devices are not compared",
        a_name, a.device.manufacturer, a.device.device_type, b_name, b.device.manufacturer,
        b.device.device_type);
  }
  return std::nullopt;
}

json ToJson(const Document& d) {
  json values = json::object();
  for (const auto& [name, v] : d.values) {
    json entry = {{"type", v.value.TypeName()},
                  {"value", ValueJson(v.value)},
                  {"text", v.text},
                  {"label", v.label},
                  {"valid", v.valid}};
    // An empty unit and a false "dynamic" are omitted, matching the defaults FromJson's Optional
    // reads back.
    if (!v.unit.empty()) entry["unit"] = v.unit;
    if (v.role == ValueRole::kDynamic) entry["dynamic"] = true;
    values[name] = std::move(entry);
  }
  json doc = {{"format", kFormat},
          {"format_version", kComponentFormatVersion},
          {"device",
           {{"manufacturer_id", d.device.manufacturer},
            {"device_type", d.device.device_type},
            {"device_id", d.device.device_id},
            {"universal_revision", d.device.universal_revision},
            {"device_revision", d.device.device_revision},
            {"tag", d.device.tag}}},
          {"component",
           {{"device_name", d.component.device_name},
            {"manufacturer_id", d.component.manufacturer},
            {"device_type", d.component.device_type},
            {"device_revision", d.component.device_revision},
            {"dd_revision", d.component.dd_revision},
            {"library_version", d.component.library_version},
            {"library", d.component.library}}},
          {"read_at", d.read_at},
          {"link", d.link},
          {"values", values}};
  // A universal document drops the component block and is written at kFormatVersion with a
  // description block; a component document stays at kComponentFormatVersion.
  if (d.described_by == DescribedBy::kUniversal) {
    doc.erase("component");
    doc["format_version"] = kFormatVersion;
    doc["description"] = {
        {"kind", "universal"},
        {"universal_revision", d.device.universal_revision},
        {"name", fmt::format("HART {} universal commands", d.device.universal_revision)}};
  }
  return doc;
}

Document FromJson(const json& doc, const std::string& source) {
  // The checks run in this order: object, format, version, device, description, component,
  // read_at, link, values; the first failure throws.
  if (!doc.is_object()) Refuse(source, "not a configuration document (a JSON object)");
  const auto format = doc.find("format");
  if (format == doc.end() || !format->is_string() || format->get<std::string>() != kFormat) {
    Refuse(source, fmt::format("not a configuration document ('format' is not \"{}\")", kFormat));
  }
  // The bound of INT32_MAX keeps the cast to int lossless.
  const auto version = static_cast<int>(Whole(doc, "format_version", source, 0, INT32_MAX));
  if (version < kComponentFormatVersion || version > kFormatVersion) {
    Refuse(source, fmt::format("format version {} is not one this ddhost reads (it reads {} to {})",
                               version, kComponentFormatVersion, kFormatVersion));
  }
  Document d;
  const std::string dev = source + ": device";
  const json device = Field<json>(doc, "device", source);
  // Identity fields are bounded to their widths: 16-bit ids, a 24-bit device id and 8-bit
  // revisions.
  d.device.manufacturer = static_cast<int>(Whole(device, "manufacturer_id", dev, 0, 0xFFFF));
  d.device.device_type = static_cast<int>(Whole(device, "device_type", dev, 0, 0xFFFF));
  d.device.device_id = static_cast<std::uint32_t>(Whole(device, "device_id", dev, 0, 0xFFFFFF));
  d.device.universal_revision = static_cast<int>(Whole(device, "universal_revision", dev, 0, 255));
  d.device.device_revision = static_cast<int>(Whole(device, "device_revision", dev, 0, 255));
  d.device.tag = Field<std::string>(device, "tag", dev);
  // Version 1 is a component's document; version 2 says what described it.
  std::string kind = "component";
  // Only versions above kComponentFormatVersion carry a description block.
  if (version > kComponentFormatVersion) {
    const std::string des = source + ": description";
    const json description = Field<json>(doc, "description", source);
    kind = Field<std::string>(description, "kind", des);
    if (kind == "universal") {
      d.described_by = DescribedBy::kUniversal;
      const int revision = static_cast<int>(Whole(description, "universal_revision", des, 0, 255));
      // The description's HART revision must equal the one in the device identity.
      if (revision != d.device.universal_revision) {
        Refuse(des, fmt::format("names HART {}, the device's identity HART {}", revision,
                                d.device.universal_revision));
      }
    } else if (kind != "component") {
      Refuse(des, fmt::format("unknown kind '{}' (a document is described by a \"component\" "
                              "or the \"universal\" commands)",
                              kernel::Clipped(kind)));
    }
  }
  // A universal document leaves d.component at its defaults.
  if (kind == "component") {
    const std::string com = source + ": component";
    const json component = Field<json>(doc, "component", source);
    d.component.device_name = Field<std::string>(component, "device_name", com);
    d.component.manufacturer = static_cast<int>(Whole(component, "manufacturer_id", com, 0, 0xFFFF));
    d.component.device_type = static_cast<int>(Whole(component, "device_type", com, 0, 0xFFFF));
    d.component.device_revision = static_cast<int>(Whole(component, "device_revision", com, 0, 255));
    d.component.dd_revision = static_cast<int>(Whole(component, "dd_revision", com, 0, 255));
    d.component.library_version = Field<std::string>(component, "library_version", com);
    d.component.library = Field<std::string>(component, "library", com);
  }
  d.read_at = Field<std::string>(doc, "read_at", source);
  d.link = Field<std::string>(doc, "link", source);
  const json values = Field<json>(doc, "values", source);
  if (!values.is_object()) Refuse(source, "'values' is not an object");
  // Each error names the value, clipped, after the source.
  for (const auto& [name, entry] : values.items()) {
    const std::string where = fmt::format("{}: value '{}'", source, kernel::Clipped(name));
    if (!entry.is_object()) Refuse(where, "not an object");
    VariableValue v;
    v.value = ValueFrom(Field<json>(entry, "value", where),
                        Field<std::string>(entry, "type", where), where);
    v.text = Field<std::string>(entry, "text", where);
    v.label = Optional<std::string>(entry, "label", "", where);
    v.unit = Optional<std::string>(entry, "unit", "", where);
    v.valid = Field<bool>(entry, "valid", where);
    // A missing "dynamic" means a configuration value.
    v.role = Optional<bool>(entry, "dynamic", false, where) ? ValueRole::kDynamic
                                                            : ValueRole::kConfiguration;
    d.values.emplace(name, std::move(v));
  }
  return d;
}

// Written with two-space indentation and a trailing newline; a FileError becomes a DocumentError
// that names the path.
void WriteFile(const Document& document, const std::string& path) {
  try {
    kernel::WriteAtomically(path, kernel::JsonText(ToJson(document), 2) + "\n");
  } catch (const kernel::FileError& e) {
    throw DocumentError(fmt::format("cannot write '{}': {}", path, e.what()));
  }
}

// A read failure, a parse error and any other JSON exception each become a DocumentError that
// names the path.
Document ReadFile(const std::string& path) {
  std::string text;
  try {
    text = kernel::ReadRegularFile(path);
  } catch (const kernel::FileError& e) {
    throw DocumentError(fmt::format("cannot read '{}': {}", path, e.what()));
  }
  json doc;
  try {
    doc = ParseOnceEach(text, path);
  } catch (const json::parse_error& e) {
    // A document cut short ends before its closing brace.
    const bool cut = e.byte >= text.size();
    // A parse error at or past the last byte means the input ended mid-document; any earlier one
    // means the text is malformed.
    throw DocumentError(fmt::format(
        "{}: {} (byte {})", path,
        cut ? "cut short: the document ends before it is complete" : "not valid JSON", e.byte));
  } catch (const json::exception& e) {
    // A number no double holds (1e330), and the like.
    throw DocumentError(fmt::format("{}: not a document this ddhost reads: {}", path, e.what()));
  }
  // Content checks use the path as the source prefix of every message.
  return FromJson(doc, path);
}

}  // namespace config
