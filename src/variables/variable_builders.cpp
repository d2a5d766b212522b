// Dispatch of variable requests to the generic builder with the variable's record.
#include <array>
#include <span>

#include "frame/builders.h"
#include "frame/catalogue.h"
#include "variables/builder.h"
#include "variables/records.h"
#include "variables/records_flow.h"
#include "variables/records_housekeeping.h"
#include "variables/records_outputs.h"
#include "variables/records_service.h"
#include "variables/records_tables.h"
#include "variables/records_universal.h"

namespace tvx::variables {
namespace {

// The six record groups that are searched. Their order does not change the table below, because a
// name found in two groups stops the build.
constexpr std::span<const VariableRecord> kGroups[] = {
    kTableRecords,  kUniversalRecords, kFlowRecords,
    kOutputRecords, kServiceRecords,   kHousekeepingRecords,
};

// Catalogue position -> record, resolved when the component is compiled.
constexpr auto kByIndex = [] {
  // Value-initialised, so each slot starts as nullptr. A catalogued variable that no record names
  // keeps nullptr, and RecordAt then reports it as having no record.
  std::array<const VariableRecord*, frame::kVariableNames.size()> table{};
  // Every catalogue position is compared against every record of every group. The cost is the
  // catalogue size times the record count, and it is paid while compiling because the lambda
  // initialises a constexpr variable.
  for (std::size_t i = 0; i < table.size(); ++i) {
    for (std::span<const VariableRecord> group : kGroups) {
      for (const VariableRecord& record : group) {
        if (record.name == frame::kVariableNames[i]) {
          // A throw reached during constant evaluation makes the initialiser non-constant, so two
          // records with one name fail the build instead of failing at run time.
          if (table[i] != nullptr) throw "two records for one variable";
          table[i] = &record;
        }
      }
    }
  }
  // The reverse check: a record whose name is in no catalogue also fails the build. Together with
  // the first pass, each record sits at exactly one index.
  for (std::span<const VariableRecord> group : kGroups) {
    for (const VariableRecord& record : group) {
      bool known = false;
      for (std::string_view name : frame::kVariableNames) known = known || name == record.name;
      if (!known) throw "a record names no catalogued variable";
    }
  }
  return table;
}();

}  // namespace

// Returns nullptr both for an index past the catalogue and for a catalogued variable without a
// record.
const VariableRecord* RecordAt(std::size_t index) {
  return index < kByIndex.size() ? kByIndex[index] : nullptr;
}

// With no record, `obj` comes back unchanged and unbuilt. Otherwise the record is built against a
// context made from the kernel and the model.
Ptr<host::Variable> BuildVariable(std::size_t index, const Ptr<Kernel>& kernel,
                                  const Ptr<ComponentModel>& model, Ptr<host::Variable> obj) {
  const VariableRecord* record = RecordAt(index);
  if (record == nullptr) return obj;
  return Build(*record, eval::Context{kernel, model}, std::move(obj));
}

Ptr<host::Variable> BuildVariableValidity(std::size_t index, const Ptr<Kernel>& kernel,
                                          const Ptr<ComponentModel>& model,
                                          Ptr<host::Variable> obj) {
  const VariableRecord* record = RecordAt(index);
  if (record == nullptr) return obj;
  return BuildValidity(*record, eval::Context{kernel, model}, std::move(obj));
}

}  // namespace tvx::variables
