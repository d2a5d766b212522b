// Dispatch of variable requests to the generic builder with the variable's record.
#include <array>
#include <span>

#include "component/builders.h"
#include "component/catalogue.h"
#include "component/record_index.h"
#include "variables/builder.h"
#include "variables/packed_records.h"
#include "variables/records.h"
#include "variables/records_flow.h"
#include "variables/records_housekeeping.h"
#include "variables/records_outputs.h"
#include "variables/records_service.h"
#include "variables/records_tables.h"
#include "variables/records_universal.h"

namespace tvx::variables {
namespace {

// The same six groups, here as rows for the packing steps below.
constexpr std::span<const VariableRow> kRowGroups[] = {
    kTableRecords,  kUniversalRecords, kFlowRecords,
    kOutputRecords, kServiceRecords,   kHousekeepingRecords,
};
constexpr RowGroups kRows = kRowGroups;

// Each variable's steps and type block, packed, and its record naming them.
constexpr auto kTypes = PackTypes<CountTypes(kRows)>(kRows);
// The packing order is forced by the arguments. Steps take the packed types, and records take the
// packed steps. Each Count call fixes its array's size as a template argument, all at compile
// time.
constexpr auto kSteps = PackSteps<CountSteps(kRows)>(kRows, kTypes);
constexpr auto kRecords = PackRecords<CountRows(kRows)>(kRows, kSteps);

// Catalogue position -> record, resolved when the component is compiled.
constexpr auto kByIndex = component::IndexRecords<VariableRecord>(component::kVariableNames, {kRecords});

}  // namespace

// An index past the table gives nullptr, so the callers below leave their object untouched.
const VariableRecord* RecordAt(std::size_t index) {
  return index < kByIndex.size() ? kByIndex[index] : nullptr;
}

// With no record, `obj` is returned as given. Otherwise the generic Build receives the record and
// a context made from the kernel and the model.
Ptr<host::Variable> BuildVariable(std::size_t index, const Ptr<Kernel>& kernel,
                                  const Ptr<ComponentModel>& model, Ptr<host::Variable> obj) {
  const VariableRecord* record = RecordAt(index);
  if (record == nullptr) return obj;
  return Build(*record, eval::Context{kernel, model}, std::move(obj));
}

// Works like BuildVariable, but goes to BuildValidity.
Ptr<host::Variable> BuildVariableValidity(std::size_t index, const Ptr<Kernel>& kernel,
                                          const Ptr<ComponentModel>& model,
                                          Ptr<host::Variable> obj) {
  const VariableRecord* record = RecordAt(index);
  if (record == nullptr) return obj;
  return BuildValidity(*record, eval::Context{kernel, model}, std::move(obj));
}

}  // namespace tvx::variables
