// ComputeVarAttrs through the reference kernel: a table variable (152 entries,
// no reads), a copying enumeration, and conditional variables (validity rule,
// conditional entries). Reports the kernel objects each call creates.
#include <benchmark/benchmark.h>

#include "component/dd_data_model.h"
#include "kernel/reference_kernel.h"

namespace {

const char* const kNames[] = {"units_code", "flow_units", "us_conversion_code",
                              "relais1_fct_select", "flow_tube_diameter"};

void BM_ComputeVarAttrs(benchmark::State& state) {
  kernel::ReferenceKernel k;
  auto dd = std::make_shared<tvx::component::DDDataModel>();
  k.Register(dd);
  k.DescribeAll();
  k.SetValue("flow_units", host::Variant::FromLong(17));
  k.SetValue("empty_pipe_control", host::Variant::FromLong(1));
  const std::string name = kNames[state.range(0)];
  state.SetLabel(name);
  host::Ptr<host::Variable> obj = k.factory().NewVariable();
  k.factory().ResetCreated();
  for (auto _ : state) {
    std::string n = name;
    benchmark::DoNotOptimize(dd->ComputeVarAttrs(k.kernel(), k.model(), n, obj));
  }
  state.counters["objects_per_call"] =
      static_cast<double>(k.factory().Created()) / static_cast<double>(state.iterations());
}

BENCHMARK(BM_ComputeVarAttrs)->DenseRange(0, 4);

}  // namespace
