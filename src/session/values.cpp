/*
 * Parses typed values for a named variable and shapes values and write results as JSON.
 * ParseWriteValue finds the variable in the kernel and hands its type kind to ParseValue, naming
 * an unknown variable through NotAVariable; WriteJson reads the variable's value back through
 * ValueJson and wraps it with the command result in WriteEntry.
 */
#include "session/values.h"

#include <fmt/format.h>

#include "kernel/describe.h"
#include "kernel/master.h"
#include "kernel/presentation.h"
#include "kernel/suggest.h"
#include "kernel/trace.h"
#include "session/session.h"

namespace ddhost {
using nlohmann::json;

std::string NotAVariable(const kernel::ReferenceKernel& k, const std::string& name) {
  std::vector<std::string> variables;
  for (const kernel::RegisteredItem& item : k.Items()) {
    // Only variables are offered as suggestions, so a close command or menu name is never
    // proposed.
    if (item.kind == host::ItemKind::Variable) variables.push_back(item.name);
  }
  return fmt::format("'{}' is not a variable of the description{}", kernel::Clipped(name),
                     kernel::DidYouMean(name, variables));
}

host::Variant ParseWriteValue(kernel::ReferenceKernel& k, const std::string& name,
                              const std::string& text) {
  auto v = std::dynamic_pointer_cast<kernel::KVariable>(k.Find(name));
  if (!v) {
    throw std::invalid_argument(NotAVariable(k, name));
  }
  auto type = std::dynamic_pointer_cast<kernel::KVariableType>(v->type());
  const long kind = type && type->kind() ? *type->kind() : -1;
  // Kind 0 is passed on as -1, so "2.5" stays a Double 2.5 rather than becoming a Single, and no
  // 4-byte range check is made here; whole text such as "3" still gives a Long.
  return ParseValue(text, kind == 0 ? -1 : kind);
}

json ValueJson(kernel::ReferenceKernel& k, const std::string& name, const std::string& language) {
  // Starts from the value's own JSON; `unit` is added only when not empty and `stale` only when
  // true.
  json doc = kernel::VariantToJson(k.Value(name));
  doc["text"] = kernel::ValueText(k, name, language);
  const std::string unit = kernel::DisplayedUnit(k, k.relations(), name, language);
  if (!unit.empty()) doc["unit"] = unit;
  if (k.ValueStale(name)) doc["stale"] = true;
  return doc;
}

json WriteEntry(const std::string& variable, const kernel::CommandResult& r, json value) {
  json j = {{"variable", variable},
            {"command", r.number},
            {"answered", r.answered},
            {"response_code", r.answered ? json(r.response_code) : json(nullptr)},
            {"response_text", r.answered ? r.response_text : "no answer"},
            {"ok", r.Executed()},
            {"value", std::move(value)}};
  // An answer that is not Ok yet counts as executed keeps `ok` true and puts its response text in
  // `warning`.
  if (r.answered && !r.Ok() && r.Executed()) j["warning"] = r.response_text;
  return j;
}

json WriteJson(kernel::ReferenceKernel& k, const std::string& name,
               const kernel::CommandResult& r, const std::string& language) {
  return WriteEntry(name, r, ValueJson(k, name, language));
}

}  // namespace ddhost
