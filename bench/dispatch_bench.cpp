// Dispatch cost: our hashed lookup against a linear chain of comparisons over
// the same names (the shape a generated dispatcher often takes), for the first,
// a middle and the last variable name, in one run.
#include <benchmark/benchmark.h>

#include <string>

#include "component/catalogue.h"
#include "component/dispatch.h"

namespace {

using tvx::component::kVariableNames;

std::optional<std::size_t> LinearFind(std::string_view name) {
  for (std::size_t i = 0; i < kVariableNames.size(); ++i) {
    if (name == kVariableNames[i]) return i;
  }
  return std::nullopt;
}

std::string NameAt(std::int64_t which) {
  const std::size_t index = which == 0   ? 0
                            : which == 1 ? kVariableNames.size() / 2
                            : which == 2 ? kVariableNames.size() - 1
                                         : kVariableNames.size();
  return index < kVariableNames.size() ? std::string(kVariableNames[index]) : "no_such_variable";
}

void BM_HashedLookup(benchmark::State& state) {
  const std::string name = NameAt(state.range(0));
  for (auto _ : state) {
    std::string copy = name;  // the dispatcher copies the name it is given
    benchmark::DoNotOptimize(tvx::component::FindVariable(copy));
  }
}

void BM_LinearChain(benchmark::State& state) {
  const std::string name = NameAt(state.range(0));
  for (auto _ : state) {
    std::string copy = name;
    benchmark::DoNotOptimize(LinearFind(copy));
  }
}

// 0 first name, 1 middle, 2 last, 3 unknown.
BENCHMARK(BM_HashedLookup)->DenseRange(0, 3);
BENCHMARK(BM_LinearChain)->DenseRange(0, 3);

}  // namespace
