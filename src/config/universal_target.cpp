#include "config/universal_target.h"

#include "universal/generic_master.h"

namespace config {
namespace {

// The request fields of a revision's write commands, in command order.
std::vector<std::string> WrittenFields(const universal::CommandRecord& c, int revision) {
  std::vector<std::string> names;
  for (const universal::Placed& p : universal::Place(c.request, revision, 0)) {
    if (!p.name.empty() && p.field->kind != universal::FieldKind::kConstant)
      names.push_back(p.name);
  }
  return names;
}

}  // namespace

Document FromUniversal(const universal::GenericMaster& m, const std::string& link) {
  const universal::GenericIdentity& id = *m.identity();
  Document d;
  d.device = {id.manufacturer, id.device_type, id.device_id, id.universal_revision,
              id.device_revision, ""};
  if (m.Value("tag").GetType() == host::Variant::Type::String)
    d.device.tag = m.Value("tag").AsString();
  d.described_by = DescribedBy::kUniversal;
  d.read_at = NowUtc();
  d.link = link;
  for (const auto& [name, value] : m.values()) {
    if (value.IsEmpty()) continue;
    VariableValue v;
    v.value = value;
    v.text = m.Text(name);
    v.unit = m.UnitOf(name);
    v.role = m.Dynamic(name) ? ValueRole::kDynamic : ValueRole::kConfiguration;
    d.values.emplace(name, std::move(v));
  }
  return d;
}

UniversalTarget::UniversalTarget(universal::GenericMaster& master) : master_(master) {}

Document UniversalTarget::Header() {
  Document d = FromUniversal(master_, "");
  d.values.clear();
  return d;
}

// A field of the revision's commands, or the device status every reply
// carries (a value the master holds without a field).
bool UniversalTarget::Knows(const std::string& variable) {
  return master_.FieldOf(variable) != nullptr || master_.values().count(variable) != 0;
}

ValueRole UniversalTarget::Role(const std::string& variable) {
  return master_.Dynamic(variable) ? ValueRole::kDynamic : ValueRole::kConfiguration;
}

std::optional<std::string> UniversalTarget::WriteCommandFor(const std::string& variable) {
  const universal::CommandRecord* c = master_.WriteCommandFor(variable);
  if (c == nullptr) return std::nullopt;
  return std::string(c->name);
}

// Each universal write command carries all its fields in one request.
bool UniversalTarget::CarriesSeveral(const std::string&) { return true; }

// Generic mode knows no handling rules: the device itself refuses what it
// does not take (write protection, say) with its response code.
std::optional<std::string> UniversalTarget::ReadOnlyNow(const std::string&) {
  return std::nullopt;
}

std::size_t UniversalTarget::Rank(const std::string& variable) {
  if (rank_.empty()) {
    for (const universal::CommandRecord* c : universal::CommandsOf(master_.revision())) {
      if (c->operation != universal::Operation::kWrite) continue;
      for (std::string& name : WrittenFields(*c, master_.revision()))
        rank_.emplace(std::move(name), rank_.size());
    }
  }
  const auto it = rank_.find(variable);
  return it == rank_.end() ? rank_.size() : it->second;
}

std::vector<std::string> UniversalTarget::Needs(const std::string& variable) {
  const universal::CommandRecord* writer = master_.WriteCommandFor(variable);
  std::vector<std::string> needs;
  if (writer == nullptr) return needs;
  for (const universal::WriteOrder& rule : universal::WriteOrderRules()) {
    if (rule.then != writer->number) continue;
    if (const auto* first = universal::FindCommand(master_.revision(), rule.first)) {
      for (std::string& name : WrittenFields(*first, master_.revision()))
        needs.push_back(std::move(name));
    }
  }
  return needs;
}

// A new unit may change every unit code and every value the device shows in
// a unit (a transmitter converts its range and limits, and keeps the units
// of its other variables in step).
std::vector<std::string> UniversalTarget::Changes(const std::string& variable) {
  std::vector<std::string> changes;
  const universal::Field* field = master_.FieldOf(variable);
  if (field == nullptr || field->table != universal::Table::kUnits) return changes;
  for (const auto& [name, value] : master_.values()) {
    const universal::Field* f = master_.FieldOf(name);
    if (name != variable && f != nullptr &&
        (f->table == universal::Table::kUnits || !master_.UnitOf(name).empty()))
      changes.push_back(name);
  }
  return changes;
}

host::Variant UniversalTarget::Value(const std::string& variable) {
  return master_.Value(variable);
}

std::string UniversalTarget::Text(const std::string& variable) { return master_.Text(variable); }

// Every write reads back what it changed (all values in a unit after a new unit).
bool UniversalTarget::Stale(const std::string&) { return false; }

void UniversalTarget::Check(const std::string& variable, const host::Variant& value) {
  master_.CheckWrite(variable, value);
}

void UniversalTarget::Assume(const std::string& variable, const host::Variant& value) {
  master_.SetValue(variable, value);
}

Target::Values UniversalTarget::AllValues() {
  return Values(master_.values().begin(), master_.values().end());
}

void UniversalTarget::Restore(const Values& values) {
  master_.SetValues(std::map<std::string, host::Variant>(values.begin(), values.end()));
}

kernel::CommandResult UniversalTarget::Write(const std::string& variable,
                                             const host::Variant& value) {
  return universal::ToCommandResult(master_.Write(variable, value));
}

void UniversalTarget::Read(const std::string& variable) { master_.Read(variable); }

bool UniversalTarget::IsWarning(const kernel::CommandResult& r) {
  return !r.communication_error &&
         universal::CommonResponseCode(r.response_code).kind == universal::CodeClass::kWarning;
}

}  // namespace config
