// The 16 standard HART code tables as variables: enumerations of size 1, the table's
// HighestValue and entries, then class 12. Unlike every other variable, the
// type block comes before the classes. No label, help or handling.
#pragma once

#include <array>

#include "variables/record.h"
#include "variables/standard_tables.h"

namespace tvx::variables {

inline constexpr auto kTableRecords = [] {
  std::array<VariableRow, std::size(kStandardTables)> records{};
  for (std::size_t i = 0; i < records.size(); ++i) {
    const StandardTable& table = kStandardTables[i];
    records[i] = Var(table.name, {Type(Enum(table.highest, table.entries)), Classes({12})});
  }
  return records;
}();

}  // namespace tvx::variables
