/*
 * Adapts the download `Target` interface to a component description held in a reference kernel,
 * with the device reached through a HART master. Questions about the description (roles, ranks,
 * dependencies, values, text) go to the kernel `k_`. Checks, writes and reads go through
 * `master_`, which works on the same values. Only `rank_` is kept here; it is filled on the first
 * `Rank` call from the kernel's item order.
 */
#include "config/kernel_target.h"

#include "kernel/describe.h"
#include "kernel/master.h"
#include "kernel/presentation.h"
#include "kernel/reference_kernel.h"

namespace config {
namespace {

// Response-code types of the description that mean the command was executed
// with a warning (misc warning, data entry warning).
constexpr host::Long kMiscWarning = 1;
constexpr host::Long kDataEntryWarning = 2;

}  // namespace

KernelTarget::KernelTarget(kernel::HartMaster& master, kernel::ReferenceKernel& kernel,
                           ComponentIdentity component)
    : master_(master), k_(kernel), component_(std::move(component)) {}

Document KernelTarget::Header() {
  Document d;
  // The identity is dereferenced without a check, so the master must already hold one when Header
  // is called.
  const kernel::Identity& id = *master_.identity();
  d.device = {id.manufacturer,       id.device_type,     id.device_id,
              id.universal_revision, id.device_revision, ""};
  d.described_by = DescribedBy::kComponent;
  d.component = component_;
  return d;
}

bool KernelTarget::Knows(const std::string& variable) {
  // A name the kernel does not find, or finds as a command or other non-variable item, yields
  // false.
  return std::dynamic_pointer_cast<kernel::KVariable>(k_.Find(variable)) != nullptr;
}

ValueRole KernelTarget::Role(const std::string& variable) { return RoleOf(k_, variable); }

std::optional<std::string> KernelTarget::WriteCommandFor(const std::string& variable) {
  return master_.WriteCommandFor(variable);
}

bool KernelTarget::CarriesSeveral(const std::string& command) {
  // Every command except the master's write-member command may carry several writes in one
  // request.
  return command != kernel::HartMaster::kWriteMemberCommand;
}

std::optional<std::string> KernelTarget::ReadOnlyNow(const std::string& variable) {
  // `v` is dereferenced below without a check, so callers pass only names that Knows accepts.
  auto v = std::dynamic_pointer_cast<kernel::KVariable>(k_.Find(variable));
  // Describing first evaluates the handling against the present values. The check below then sees
  // the current state, not an earlier one.
  k_.kernel()->Describe(v);
  // A handling that was never set reports nothing. A set handling whose first flag is false makes
  // the variable unwritable for now.
  if (v->handling_set() && !v->handling()[0]) {
    return "read only now (its handling in the device's present state)";
  }
  return std::nullopt;
}

std::size_t KernelTarget::Rank(const std::string& variable) {
  // The map is built once, numbering items in kernel order. With items a, b, c the ranks are 0, 1,
  // 2, and a duplicate name keeps its first rank because emplace does not overwrite.
  if (rank_.empty()) {
    for (const auto& item : k_.Items()) rank_.emplace(item.name, rank_.size());
  }
  const auto it = rank_.find(variable);
  // Unknown names rank after every known one. With three items, "z" gets 3.
  return it == rank_.end() ? rank_.size() : it->second;
}

std::vector<std::string> KernelTarget::Needs(const std::string& variable) {
  auto item = k_.Find(variable);
  // The item must be described before its recorded reads are queried; otherwise the dependency
  // list for it may be empty.
  k_.kernel()->EnsureDescribed(item);
  std::vector<std::string> needs;
  for (const auto& read : k_.shared()->dependencies.ReadsOf(item.get())) needs.push_back(read);
  // The unit variable, when there is one, comes last in the list.
  if (auto unit = k_.relations().UnitVariableOf(variable)) needs.push_back(*unit);
  return needs;
}

std::vector<std::string> KernelTarget::Changes(const std::string& variable) {
  // Dependents are appended after the affected variables without removing duplicates.
  std::vector<std::string> changes = k_.relations().Affected(variable);
  for (const std::string& dependent : k_.relations().DependentsOf(variable))
    changes.push_back(dependent);
  return changes;
}

host::Variant KernelTarget::Value(const std::string& variable) { return k_.Value(variable); }

std::string KernelTarget::Text(const std::string& variable) {
  return kernel::ValueText(k_, variable, "en");
}

bool KernelTarget::Stale(const std::string& variable) { return k_.ValueStale(variable); }

void KernelTarget::Check(const std::string& variable, const host::Variant& value) {
  master_.CheckWriteRequest(variable, value);
}

void KernelTarget::Assume(const std::string& variable, const host::Variant& value) {
  k_.SetValue(variable, value);
}

Target::Values KernelTarget::AllValues() {
  Values values;
  for (const auto& item : k_.Items()) {
    // Only variable items are collected, in kernel order; commands and other kinds are skipped.
    if (item.kind == host::ItemKind::Variable) values.emplace_back(item.name, k_.Value(item.name));
  }
  return values;
}

void KernelTarget::Restore(const Values& values) { k_.SetValues(values); }

kernel::CommandResult KernelTarget::Write(const std::string& variable,
                                          const host::Variant& value) {
  return master_.Write(variable, value);
}

void KernelTarget::Read(const std::string& variable) { master_.Read(variable); }

// The command is looked up by the name in the result. An unknown command, or one without a
// response-code list, is never a warning.
bool KernelTarget::IsWarning(const kernel::CommandResult& r) {
  auto c = std::dynamic_pointer_cast<kernel::KCommand>(k_.Find(r.command));
  if (!c) return false;
  const auto* codes = dynamic_cast<const kernel::KResponseCodeList*>(c->response_codes().get());
  if (codes == nullptr) return false;
  for (const auto& entry : codes->codes()) {
    const auto* rc = dynamic_cast<const kernel::KResponseCode*>(entry.get());
    // The first code whose value matches decides. For example, a matching code of type 1 or 2
    // returns true, and any other type returns false.
    if (rc->value() == r.response_code)
      return rc->type() == kMiscWarning || rc->type() == kDataEntryWarning;
  }
  return false;
}

}  // namespace config
