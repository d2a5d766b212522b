// Packs the variable rows of the tables into the form the component keeps:
// every variable's steps one after another in one array, and a record per
// variable naming its run of that array. Runs while the component is
// compiled; the rows themselves are not kept.
#pragma once

#include <array>
#include <cstddef>
#include <span>

#include "variables/record.h"

namespace tvx::variables {

using RowGroups = std::span<const std::span<const VariableRow>>;

constexpr std::size_t CountRows(RowGroups groups) {
  std::size_t n = 0;
  for (std::span<const VariableRow> group : groups) n += group.size();
  return n;
}

constexpr std::size_t CountSteps(RowGroups groups) {
  std::size_t n = 0;
  for (std::span<const VariableRow> group : groups) {
    for (const VariableRow& row : group) n += row.step_count;
  }
  return n;
}

// Every row's steps, in row order.
template <std::size_t Steps>
constexpr std::array<Step, Steps> PackSteps(RowGroups groups) {
  std::array<Step, Steps> steps{};
  std::size_t at = 0;
  for (std::span<const VariableRow> group : groups) {
    for (const VariableRow& row : group) {
      for (std::size_t i = 0; i < row.step_count; ++i) steps[at++] = row.steps[i];
    }
  }
  return steps;
}

// One record per row, its steps a run of `steps` (as PackSteps laid them out).
template <std::size_t Rows, std::size_t Steps>
constexpr std::array<VariableRecord, Rows> PackRecords(RowGroups groups,
                                                       const std::array<Step, Steps>& steps) {
  std::array<VariableRecord, Rows> records{};
  std::size_t row_at = 0;
  std::size_t step_at = 0;
  for (std::span<const VariableRow> group : groups) {
    for (const VariableRow& row : group) {
      records[row_at++] = {row.name, std::span<const Step>(steps).subspan(step_at, row.step_count)};
      step_at += row.step_count;
    }
  }
  return records;
}

}  // namespace tvx::variables
