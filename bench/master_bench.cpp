// The HART master against the in-process simulated meter: encode and decode
// of one command, and a full upload with the share of its time spent in the
// component, in the simulated meter, and in the host (kernel and codec).
#include <benchmark/benchmark.h>

#include <chrono>

#include "component/dd_data_model.h"
#include "device/simulated_meter.h"
#include "kernel/codec.h"
#include "kernel/master.h"
#include "kernel/reference_kernel.h"

namespace {

using Clock = std::chrono::steady_clock;

// Keeps the time spent in the device it passes frames to.
class TimedLink final : public hart::FrameExchange {
 public:
  // Holds only a reference, so the device must outlive the link; TimedUpload builds a new link for
  // each upload, so `spent` starts at zero each time.
  explicit TimedLink(hart::FrameExchange& device) : device_(device) {}
  std::optional<hart::Bytes> Transact(std::span<const std::uint8_t> request) override {
    const auto start = Clock::now();
    auto reply = device_.Transact(request);
    // Added whether or not a reply came back, so a failed exchange still counts toward the
    // simulator's share.
    spent += Clock::now() - start;
    return reply;
  }
  // Running total over every Transact of this link.
  Clock::duration spent{};

 private:
  hart::FrameExchange& device_;
};

// Forwards every call to the component and keeps the time spent inside it.
class TimedDataModel final : public host::IDDDataModel {
 public:
  using M = host::Ptr<host::ComponentModel>;
  using L = host::Ptr<host::RegistrationList>;
  using K = host::Ptr<host::Kernel>;
  // Times the outermost call only: the kernel answers some lookups by asking
  // the component again, inside a call already timed.
  template <class F>
  auto Timed(F f) {
    // The start time is taken on entry, before `f` runs, and the destructor adds it only when the
    // depth returns to zero. Nested calls therefore count once, inside the outermost span, and the
    // depth is restored even if `f` throws.
    struct Scope {
      TimedDataModel& self;
      Clock::time_point start = Clock::now();
      explicit Scope(TimedDataModel& s) : self(s) { ++self.depth; }
      ~Scope() {
        if (--self.depth == 0) self.spent += Clock::now() - start;
      }
    } scope(*this);
    return f();
  }
  // Number of Timed calls now open on this object; zero between calls from the kernel.
  int depth = 0;
  // The Init calls pass through untimed, so `spent` covers only the Compute and Execute calls
  // wrapped in Timed.
  void InitVariables(const M& m, const L& c, const L& r) override { inner.InitVariables(m, c, r); }
  void InitCommands(const M& m, const L& c, const L& r) override { inner.InitCommands(m, c, r); }
  void InitMenus(const M& m, const L& c, const L& r) override { inner.InitMenus(m, c, r); }
  void InitMethods(const M& m, const L& c, const L& r) override { inner.InitMethods(m, c, r); }
  void InitRelations(const M& m, const L& c, const L& r) override { inner.InitRelations(m, c, r); }
  void InitArrays(const M& m, const L& c, const L& r) override { inner.InitArrays(m, c, r); }
  void InitCollections(const M& m, const L& c, const L& r) override {
    inner.InitCollections(m, c, r);
  }
  void InitEditDisplays(const M& m, const L& c, const L& r) override {
    inner.InitEditDisplays(m, c, r);
  }
  host::Ptr<host::Variable> ComputeVarAttrs(const K& k, const M& m, std::string& n,
                                            host::Ptr<host::Variable>& o) override {
    return Timed([&] { return inner.ComputeVarAttrs(k, m, n, o); });
  }
  host::Ptr<host::Variable> ComputeVarType(const K& k, const M& m, std::string& n,
                                           host::Ptr<host::Variable>& o) override {
    return Timed([&] { return inner.ComputeVarType(k, m, n, o); });
  }
  host::Ptr<host::Command> ComputeCmdAttrs(const K& k, const M& m, std::string& n,
                                           host::Ptr<host::Command>& o) override {
    return Timed([&] { return inner.ComputeCmdAttrs(k, m, n, o); });
  }
  host::Ptr<host::Menu> ComputeMenuAttrs(const K& k, const M& m, std::string& n,
                                         host::Ptr<host::Menu>& o) override {
    return Timed([&] { return inner.ComputeMenuAttrs(k, m, n, o); });
  }
  host::Ptr<host::Method> ComputeMethodAttrs(const K& k, const M& m, std::string& n,
                                             host::Ptr<host::Method>& o) override {
    return Timed([&] { return inner.ComputeMethodAttrs(k, m, n, o); });
  }
  host::Ptr<host::ReferenceArray> ComputeArrayAttrs(const K& k, const M& m, std::string& n,
                                                    host::Ptr<host::ReferenceArray>& o) override {
    return Timed([&] { return inner.ComputeArrayAttrs(k, m, n, o); });
  }
  host::Ptr<host::ItemCollection> ComputeCollectionAttrs(
      const K& k, const M& m, std::string& n, host::Ptr<host::ItemCollection>& o) override {
    return Timed([&] { return inner.ComputeCollectionAttrs(k, m, n, o); });
  }
  host::Ptr<host::RefreshRelation> ComputeRefreshSpecifier(
      const K& k, const M& m, std::string& n, host::Ptr<host::RefreshRelation>& o) override {
    return Timed([&] { return inner.ComputeRefreshSpecifier(k, m, n, o); });
  }
  host::Ptr<host::UnitRelation> ComputeUnitSpecifier(const K& k, const M& m, std::string& n,
                                                     host::Ptr<host::UnitRelation>& o) override {
    return Timed([&] { return inner.ComputeUnitSpecifier(k, m, n, o); });
  }
  // Forwarded without Timed, so time spent here and in ComputeWriteAsOneSpecifier falls into the
  // host share, not the component's.
  host::Ptr<host::Object> ComputeEditDisplayAttrs(const K& k, const M& m, std::string& n,
                                                  host::Ptr<host::Object>& o) override {
    return inner.ComputeEditDisplayAttrs(k, m, n, o);
  }
  host::Ptr<host::Object> ComputeWriteAsOneSpecifier(const K& k, const M& m, std::string& n,
                                                     host::Ptr<host::Object>& o) override {
    return inner.ComputeWriteAsOneSpecifier(k, m, n, o);
  }
  bool ComputeVarValidity(const K& k, const M& m, std::string& n,
                          host::Ptr<host::Variable>& o) override {
    return Timed([&] { return inner.ComputeVarValidity(k, m, n, o); });
  }
  bool ComputeMethodValidity(const K& k, const M& m, std::string& n,
                             host::Ptr<host::Method>& o) override {
    return Timed([&] { return inner.ComputeMethodValidity(k, m, n, o); });
  }
  void ExecuteMethodBody(const K& k, const M& m, std::string& n, host::Ptr<host::Method>& o,
                         host::Integer& a) override {
    Timed([&] {
      inner.ExecuteMethodBody(k, m, n, o, a);
      return 0;
    });
  }
  // Untimed, like the Init calls.
  host::Ptr<host::Collection> GetCompilerAttrs() override { return inner.GetCompilerAttrs(); }

  // The real component, owned by value; every call above reaches it through this member.
  tvx::component::DDDataModel inner;
  // Total over the object's whole life, never reset; callers take differences of it.
  Clock::duration spent{};
};

// `state.range(0)` picks one of the five command names. A full upload first gives the kernel the
// values the request encoder reads, so the loop times only encoding a request and decoding one
// fixed reply.
void BM_EncodeDecode(benchmark::State& state) {
  const char* const names[] = {"read_pv", "read_unique_identifier", "read_tag_descriptor_date",
                               "write_pv_range_values", "read_member_of_variable_array"};
  const std::string name = names[state.range(0)];
  state.SetLabel(name);
  kernel::ReferenceKernel k;
  k.Register(std::make_shared<tvx::component::DDDataModel>());
  device::SimulatedMeter meter;
  TimedLink link(meter);
  kernel::HartMaster master(k, link);
  master.Upload();
  auto command = std::dynamic_pointer_cast<kernel::KCommand>(k.Find(name));
  k.kernel()->Describe(command);
  // Reads the kernel's current value for a name; EncodeRequest calls it for the request's data.
  const auto value_of = [&](const std::string& n) { return k.Value(n); };
  hart::Frame request;
  request.address = hart::Address::Short(0);
  request.command = static_cast<std::uint8_t>(*command->number());
  request.data = kernel::EncodeRequest(*k.kernel(), *command, value_of);
  // The meter is asked once, outside the loop, so every iteration decodes the same reply frame and
  // none of the meter's time enters the measurement.
  const hart::Frame reply = hart::Decode(*meter.Transact(hart::Encode(request, 5)));
  for (auto _ : state) {
    hart::Bytes data = kernel::EncodeRequest(*k.kernel(), *command, value_of);
    benchmark::DoNotOptimize(data);
    benchmark::DoNotOptimize(kernel::DecodeReply(*k.kernel(), *command, reply));
  }
}
// One run per name, indexes 0 to 4.
BENCHMARK(BM_EncodeDecode)->DenseRange(0, 4);

// Where the time of uploads went, as shares of Upload() alone.
struct UploadTimes {
  // Sum of Upload() wall times over all iterations, in seconds.
  double total = 0;
  double component = 0;
  double simulator = 0;
  // Each share divides by the same total. For example, total 10 ms, component 4 ms and simulator 1
  // ms give 0.4, 0.1 and a host share of 0.5.
  void Report(benchmark::State& state) const {
    state.counters["component_share"] = component / total;
    state.counters["simulator_share"] = simulator / total;
    state.counters["host_share"] = (total - component - simulator) / total;
    // Wall time of Upload() alone, without building the kernel and
    // registering the component (which the time columns include).
    state.counters["upload_ms"] =
        benchmark::Counter(total * 1e3, benchmark::Counter::kAvgIterations);
  }
};

// Times one upload and adds its parts to `times`; the kernel, its registered TimedDataModel and
// the meter come from the caller.
void TimedUpload(kernel::ReferenceKernel& k, TimedDataModel& timed, device::SimulatedMeter& meter,
                 UploadTimes& times) {
  TimedLink link(meter);
  kernel::HartMaster master(k, link);
  // Needed because `timed` may live across uploads (BM_UploadSameIdentity keeps one), so only this
  // upload's increase is counted.
  const Clock::duration component_before = timed.spent;
  const auto start = Clock::now();
  master.Upload();
  const auto elapsed = Clock::now() - start;
  // Added, not assigned, so Report gives totals over every iteration.
  times.total += std::chrono::duration<double>(elapsed).count();
  times.component += std::chrono::duration<double>(timed.spent - component_before).count();
  times.simulator += std::chrono::duration<double>(link.spent).count();
}

// A fresh kernel for each upload: the component registered and every item
// described anew.
void BM_Upload(benchmark::State& state) {
  // Accumulates across iterations and is reported once after the loop.
  UploadTimes times;
  for (auto _ : state) {
    // Building the kernel and registering the component happen inside the iteration, so they count
    // in the benchmark's time columns but not in UploadTimes.
    kernel::ReferenceKernel k;
    // Kept as a shared pointer for Register, while `*timed` gives TimedUpload direct access to the
    // `spent` counter.
    auto timed = std::make_shared<TimedDataModel>();
    k.Register(timed);
    // A new meter each iteration, so every upload starts from the meter's initial state.
    device::SimulatedMeter meter;
    TimedUpload(k, *timed, meter, times);
  }
  times.Report(state);
}
BENCHMARK(BM_Upload)->Unit(benchmark::kMillisecond);

// One kernel kept for meters of one identity, as a host does that uploads
// many: its values forgotten before each meter, so only the descriptions
// that read a value are computed again. Each meter has its own device id.
void BM_UploadSameIdentity(benchmark::State& state) {
  // Built and registered once, outside the loop, so neither cost falls on any iteration.
  kernel::ReferenceKernel k;
  auto timed = std::make_shared<TimedDataModel>();
  k.Register(timed);
  UploadTimes times;
  // Pre-incremented below, so the first meter gets 0x000101, the second 0x000102, and so on.
  std::uint32_t device_id = 0x000100;
  for (auto _ : state) {
    // Must come before the upload, so the previous meter's values are not read for this one.
    k.ForgetValues();
    device::MeterIdentity identity;
    identity.device_id = ++device_id;
    device::SimulatedMeter meter(identity);
    TimedUpload(k, *timed, meter, times);
  }
  times.Report(state);
}
BENCHMARK(BM_UploadSameIdentity)->Unit(benchmark::kMillisecond);
}  // namespace
