// An upload of the meter over the simulated loop at the real 1200-baud pace,
// against the wire time of the same frames: their characters at 11 bits per
// character, the device's turnaround before each reply, and the RT2 window
// the protocol leaves the other master after each reply. The ratio counter
// is the upload's wall time over that wire time; the host's own gaps are
// what it adds above 1.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "component/dd_data_model.h"
#include "device/loop.h"
#include "device/simulated_meter.h"
#include "kernel/master.h"
#include "kernel/reference_kernel.h"
#include "serial/link.h"
#include "serial/loop_server.h"

namespace {

constexpr int kTurnaroundChars = 2;  // the simulated devices' reply delay
constexpr int kRt2Chars = 8;

// Counts the characters of every request and reply going through.
class CountingLink final : public hart::FrameExchange {
 public:
  explicit CountingLink(serial::SerialLink& link) : link_(link) {}
  std::optional<hart::Bytes> Transact(std::span<const std::uint8_t> request) override {
    chars += static_cast<double>(link_.Preambles() + hart::WithoutPreambles(request).size());
    auto reply = link_.Transact(request);
    if (reply) chars += static_cast<double>(5 + reply->size());  // the loop's 5 preambles
    ++transactions;
    return reply;
  }
  int Preambles() const override { return link_.Preambles(); }
  double chars = 0;
  int transactions = 0;

 private:
  serial::SerialLink& link_;
};

void BM_SerialUpload(benchmark::State& state) {
  serial::SteadyClock clock;
  device::Loop loop;
  loop.Add(std::make_unique<device::SimulatedMeter>());
  const serial::PtyPair pty = serial::OpenPty();
  const int keep = ::open(pty.slave_path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  serial::LoopServerOptions options;
  options.turnaround_chars = kTurnaroundChars;
  serial::LoopServer server(serial::FdPort(pty.master_fd, clock), loop, nullptr,
                            [&loop](double s) { loop.Advance(s); }, clock, options);
  std::atomic<bool> stop{false};
  std::thread serving([&] { server.Run(stop); });
  const auto link_options = serial::ParseSerialUrl("serial:" + pty.slave_path + "?listen-first=off");
  serial::SerialLink link(link_options, serial::OpenTty(pty.slave_path, 1200, clock), clock);
  double wall = 0;
  double wire = 0;
  int transactions = 0;
  for (auto _ : state) {
    kernel::ReferenceKernel k;
    k.Register(std::make_shared<tvx::component::DDDataModel>());
    CountingLink counting(link);
    kernel::HartMaster master(k, counting);
    const auto start = std::chrono::steady_clock::now();
    master.Upload();
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double ct = 11.0 / 1200.0;
    wire += ct * (counting.chars + counting.transactions * kTurnaroundChars +
                  (counting.transactions - 1) * kRt2Chars);
    transactions += counting.transactions;
  }
  stop = true;
  serving.join();
  ::close(keep);
  state.counters["transactions"] = transactions / static_cast<double>(state.iterations());
  state.counters["wire_s"] = wire / static_cast<double>(state.iterations());
  state.counters["wall_s"] = wall / static_cast<double>(state.iterations());
  state.counters["ratio"] = wall / wire;
}
BENCHMARK(BM_SerialUpload)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
