// Packs the variable rows of the tables into the form the component keeps:
// every variable's steps one after another in one array, the type blocks in
// another, and a record per variable naming its run of steps. Runs while the component is
// compiled; the rows themselves are not kept.
#pragma once

#include <array>
#include <cstddef>
#include <span>

#include "variables/record.h"

namespace tvx::variables {

using RowGroups = std::span<const std::span<const VariableRow>>;

// Calls `visit` with every row, in order.
template <class Visit>
constexpr void ForEachRow(RowGroups groups, Visit visit) {
  for (std::span<const VariableRow> group : groups) {
    for (const VariableRow& row : group) visit(row);
  }
}

// Calls `visit` with every step of every row, in order.
template <class Visit>
constexpr void ForEachStep(RowGroups groups, Visit visit) {
  ForEachRow(groups, [&](const VariableRow& row) {
    for (std::size_t i = 0; i < row.step_count; ++i) visit(row.steps[i]);
  });
}

constexpr std::size_t CountRows(RowGroups groups) {
  std::size_t n = 0;
  ForEachRow(groups, [&](const VariableRow&) { ++n; });
  return n;
}

constexpr std::size_t CountSteps(RowGroups groups) {
  std::size_t n = 0;
  ForEachStep(groups, [&](const Step&) { ++n; });
  return n;
}

constexpr std::size_t CountTypes(RowGroups groups) {
  std::size_t n = 0;
  ForEachStep(groups, [&](const Step& step) { n += step.kind == StepKind::Type; });
  return n;
}

// Every Type step's type block, in row order.
template <std::size_t Types>
constexpr std::array<TypeSpec, Types> PackTypes(RowGroups groups) {
  std::array<TypeSpec, Types> types{};
  std::size_t at = 0;
  ForEachStep(groups, [&](const Step& step) {
    if (step.kind == StepKind::Type) types[at++] = step.type;
  });
  return types;
}

// Every row's steps, in row order, each Type step pointing at its block in
// `types` (as PackTypes laid them out).
template <std::size_t Steps, std::size_t Types>
constexpr std::array<PackedStep, Steps> PackSteps(RowGroups groups,
                                                  const std::array<TypeSpec, Types>& types) {
  std::array<PackedStep, Steps> steps{};
  std::size_t at = 0;
  std::size_t type_at = 0;
  ForEachStep(groups, [&](const Step& step) {
    PackedStep& packed = steps[at++];
    static_cast<StepFields&>(packed) = step;
    if (step.kind == StepKind::Type) packed.type = &types[type_at++];
  });
  return steps;
}

// One record per row, its steps a run of `steps` (as PackSteps laid them out).
template <std::size_t Rows, std::size_t Steps>
constexpr std::array<VariableRecord, Rows> PackRecords(RowGroups groups,
                                                       const std::array<PackedStep, Steps>& steps) {
  std::array<VariableRecord, Rows> records{};
  std::size_t row_at = 0;
  std::size_t step_at = 0;
  ForEachRow(groups, [&](const VariableRow& row) {
    records[row_at++] = {row.name,
                         std::span<const PackedStep>(steps).subspan(step_at, row.step_count)};
    step_at += row.step_count;
  });
  return records;
}

}  // namespace tvx::variables
