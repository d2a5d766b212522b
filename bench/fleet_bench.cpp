// A plant on loopback: gateways of up to 100 simulated sub-devices (1,000
// for the plant of 10,000; each gateway behind its own HART-IP server
// thread), polled at 1 Hz for a fixed number of cycles by one poller, at 10,
// 100, 1,000 and 10,000 devices, the largest also with its readings stored
// (a history store in a temporary folder, and one in a real PostgreSQL
// server started here) and published to a real broker (Debian's mosquitto,
// started here). Reported: the share of readings
// delivered, readings per second, p50 and p99 exchange latency (from queueing
// to the reply) and delay from each reading's scheduled time to its arrival,
// the poller thread's CPU per reading, and the heap the poller holds per
// device. Then full uploads of sub-devices through their gateway,
// reporting the host thread's CPU per upload, and single exchanges with a
// gateway, reporting what the HART-IP client costs the host thread each.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <malloc.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <vector>

#include "component/dd_data_model.h"
#include "device/gateway.h"
#include "fleet/poller.h"
#include "fleet/store_sink.h"
#include "fleet/targets.h"
#include "mqtt/publisher.h"
#include "mqtt_broker.h"
#include "postgres_server.h"
#include "hartip/client.h"
#include "hartip/server.h"
#include "kernel/master.h"
#include "kernel/reference_kernel.h"
#include "protocol/hart.h"

namespace {

int PerGateway(int devices) { return devices >= 10000 ? 1000 : 100; }

double ThreadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// User and system CPU of the calling thread, apart: the system part is what
// the sockets cost.
struct ThreadTimes {
  double user = 0;
  double system = 0;
};
ThreadTimes ThreadRusage() {
  rusage r{};
  getrusage(RUSAGE_THREAD, &r);
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
  };
  return {seconds(r.ru_utime), seconds(r.ru_stime)};
}

std::size_t HeapInUse() { return mallinfo2().uordblks; }

struct Plant {
  std::vector<std::unique_ptr<device::Gateway>> gateways;
  std::vector<std::unique_ptr<hartip::Server>> servers;
  std::vector<fleet::ServerEntry> entries;

  explicit Plant(int devices) {
    const int per_gateway = PerGateway(devices);
    for (int first = 0, g = 0; first < devices; first += per_gateway, ++g) {
      device::GatewayOptions o;
      o.sub_devices = std::min(per_gateway, devices - first);
      o.device_id = static_cast<std::uint32_t>(0x100000 + g * 0x1000);
      o.first_sub_device_id = o.device_id + 1;
      o.now = std::chrono::steady_clock::now;
      gateways.push_back(std::make_unique<device::Gateway>(o));
      hartip::ServerOptions s;
      s.port = 0;
      s.udp = false;
      servers.push_back(std::make_unique<hartip::Server>(*gateways.back(), s));
      servers.back()->Start();
      entries.push_back({"gw" + std::to_string(g),
                         "hartip://127.0.0.1:" + std::to_string(servers.back()->Port())});
    }
  }
};

// Counts readings and how late each arrived against its cycle's schedule.
class Count final : public fleet::ReadingSink {
 public:
  void OnReading(const fleet::Reading& r) override {
    ++readings;
    const auto delay = static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                              r.due)
            .count());
    delay_us.push_back(delay);
    // The first cycle opens the sessions; the steady state is the rest.
    if (r.cycle > 0) steady_delay_us.push_back(delay);
  }
  std::uint64_t readings = 0;
  std::vector<std::uint32_t> delay_us;
  std::vector<std::uint32_t> steady_delay_us;
};

enum class Output { kNone = 0, kStore = 1, kMqtt = 2, kPostgres = 3 };

void BM_PollAt1Hz(benchmark::State& state) {
  const int devices = static_cast<int>(state.range(0));
  const auto output = static_cast<Output>(state.range(1));
  // Debian's mosquitto on a free loopback port, as the tests start it.
  std::unique_ptr<testing_mqtt::Broker> broker;
  if (output == Output::kMqtt) {
    try {
      broker = std::make_unique<testing_mqtt::Broker>();
    } catch (const std::exception& e) {
      state.SkipWithError(e.what());
      return;
    }
  }
  std::unique_ptr<testing_pg::Server> postgres;
  if (output == Output::kPostgres) {
    try {
      postgres = std::make_unique<testing_pg::Server>();
    } catch (const std::exception& e) {
      state.SkipWithError(e.what());
      return;
    }
  }
  int databases = 0;
  Plant plant(devices);
  const auto expansion = fleet::Expand(plant.entries, {}, std::chrono::milliseconds(5000));
  if (static_cast<int>(expansion.targets.size()) != devices) {
    state.SkipWithError("discovery did not find every device");
    return;
  }
  fleet::PollOptions options;
  options.period = std::chrono::seconds(1);
  options.cycles = 5;
  options.commands = {3};
  options.max_in_flight = 1024;
  const auto folder = std::filesystem::temp_directory_path() / fmt::format("fleet-store-{}", getpid());
  for (auto _ : state) {
    Count count;
    fleet::FanOut sink;
    sink.Add(count);
    std::unique_ptr<store::Store> history;
    std::unique_ptr<fleet::StoreSink> stored;
    std::unique_ptr<mqtt::Publisher> publisher;
    if (output == Output::kStore) {
      std::filesystem::create_directories(folder);
      history = std::make_unique<store::Store>((folder / "history.db").string());
      stored = std::make_unique<fleet::StoreSink>(*history);
      sink.Add(*stored);
    }
    if (output == Output::kPostgres) {
      history = std::make_unique<store::Store>(
          postgres->NewDatabase(fmt::format("bench{}", ++databases)));
      stored = std::make_unique<fleet::StoreSink>(*history);
      sink.Add(*stored);
    }
    if (output == Output::kMqtt) {
      mqtt::PublisherOptions o;
      o.port = broker->Port();
      o.prefix = "bench";
      o.client_id = "fleet-bench";
      o.buffer = 1'000'000;
      publisher = std::make_unique<mqtt::Publisher>(o);
      for (int i = 0; i < 500 && !publisher->Connected(); ++i) usleep(10000);
      sink.Add(*publisher);
    }
    const std::size_t heap_before = HeapInUse();
    auto poller = std::make_unique<fleet::Poller>(expansion.targets, options, sink);
    for (const auto& [server, limit] : expansion.limits) {
      const auto url = hartip::ParseUrl(server.url);
      poller->LimitServer(url.host, url.port, limit);
    }
    const double cpu_before = ThreadCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    poller->Run();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = ThreadCpuSeconds() - cpu_before;
    const std::size_t heap_after = HeapInUse();
    std::uint64_t delivered = count.readings;
    if (stored) {
      stored->Flush();
      delivered = stored->Written();
    }
    if (publisher) {
      publisher->Finish(std::chrono::seconds(60));
      delivered = publisher->Acknowledged();
    }
    auto latency = poller->Stats().latency_us;
    const auto at = [](std::vector<std::uint32_t>& v, double q) {
      if (v.empty()) return 0.0;
      std::sort(v.begin(), v.end());
      return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1))] / 1000.0;
    };
    const double wanted = static_cast<double>(devices) * 4 * static_cast<double>(options.cycles);
    state.counters["delivered_pct"] = 100.0 * static_cast<double>(delivered) / wanted;
    state.counters["readings_per_s"] = static_cast<double>(count.readings) / wall;
    state.counters["p50_ms"] = at(latency, 0.50);
    state.counters["p99_ms"] = at(latency, 0.99);
    state.counters["p99_delay_ms"] = at(count.delay_us, 0.99);
    state.counters["p99_delay_later_cycles_ms"] = at(count.steady_delay_us, 0.99);
    state.counters["cpu_us_per_reading"] = cpu * 1e6 / static_cast<double>(count.readings);
    state.counters["heap_bytes_per_device"] =
        static_cast<double>(heap_after > heap_before ? heap_after - heap_before : 0) / devices;
    state.counters["unanswered"] = static_cast<double>(poller->Stats().timeouts);
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}
BENCHMARK(BM_PollAt1Hz)
    ->ArgNames({"devices", "output"})
    ->Args({10, 0})->Args({100, 0})->Args({1000, 0})->Args({10000, 0})
    ->Args({10000, 1})->Args({10000, 2})->Args({10000, 3})
    ->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// One request to a gateway on loopback (command 0 at polling address 0, the
// gateway itself answering), over and over through one session: the host
// thread's user and system time per exchange, the client's part of an
// upload's cost without the kernel's.
void BM_ExchangeWithGateway(benchmark::State& state) {
  Plant plant(1);
  hartip::Client client(plant.entries.front().url);
  hart::Frame frame;
  frame.address = hart::Address::Short(0);
  frame.command = 0;
  const hart::Bytes request = hart::Encode(frame, 0);
  std::int64_t unanswered = 0;
  const ThreadTimes before = ThreadRusage();
  for (auto _ : state) {
    if (!client.Transact(request)) ++unanswered;
  }
  const ThreadTimes after = ThreadRusage();
  const double per = 1e6 / static_cast<double>(state.iterations());
  state.counters["user_us_per_exchange"] = (after.user - before.user) * per;
  state.counters["system_us_per_exchange"] = (after.system - before.system) * per;
  state.counters["unanswered"] = static_cast<double>(unanswered);
}
BENCHMARK(BM_ExchangeWithGateway)->UseRealTime()->MinTime(3.0);

// A link to one sub-device through its gateway: frames to polling address 0
// go to the sub-device's unique address instead, and its replies come back
// as from address 0. Several requests go through the client together when
// it keeps several in flight.
class SubDeviceLink final : public hart::FrameExchange {
 public:
  SubDeviceLink(hartip::Client& client, hart::Address address)
      : client_(client), address_(address) {}
  std::optional<hart::Bytes> Transact(std::span<const std::uint8_t> request) override {
    if (Long(request)) return client_.Transact(request);
    std::optional<hart::Address> asked;
    const hart::Bytes frame = Readdressed(request, asked);
    return Answer(client_.Transact(frame), asked);
  }
  std::vector<std::optional<hart::Bytes>> TransactAll(
      std::span<const hart::Bytes> requests) override {
    if (std::all_of(requests.begin(), requests.end(), Long)) return client_.TransactAll(requests);
    std::vector<std::optional<hart::Address>> asked(requests.size());
    std::vector<hart::Bytes> frames;
    frames.reserve(requests.size());
    for (std::size_t i = 0; i < requests.size(); ++i)
      frames.push_back(Readdressed(requests[i], asked[i]));
    std::vector<std::optional<hart::Bytes>> answers = client_.TransactAll(frames);
    for (std::size_t i = 0; i < answers.size(); ++i)
      answers[i] = Answer(std::move(answers[i]), asked[i]);
    return answers;
  }
  int Preambles() const override { return 0; }
  int InFlight() const override { return client_.InFlight(); }

 private:
  // A frame with a unique address (the delimiter's top bit): it goes as it is.
  static bool Long(std::span<const std::uint8_t> request) {
    const auto frame = hart::WithoutPreambles(request);
    return !frame.empty() && (frame[0] & 0x80) != 0;
  }
  // The request for the sub-device; `asked` the polling address it named.
  hart::Bytes Readdressed(std::span<const std::uint8_t> request,
                          std::optional<hart::Address>& asked) const {
    hart::Frame frame = hart::Decode(request);
    if (frame.address.is_long) return hart::Bytes(request.begin(), request.end());
    asked = frame.address;
    frame.address = address_;
    return hart::Encode(frame, 0);
  }
  static std::optional<hart::Bytes> Answer(std::optional<hart::Bytes> answer,
                                           const std::optional<hart::Address>& asked) {
    if (!answer || !asked) return answer;
    hart::Frame reply = hart::Decode(*answer);  // as if from the address asked
    reply.address = *asked;
    return hart::Encode(reply, 0);
  }

  hartip::Client& client_;
  hart::Address address_;
};

// Every sub-device of a 1,000-device plant uploaded once through its
// gateway, one HART-IP session per gateway. Second argument 0: a fresh
// kernel and component registration per device; 1: one kernel kept for all
// devices of the identity (the sub-devices are all this flowmeter), its
// values forgotten before each device, so that what a description computed
// for one device and read no value of serves the next. Third argument 0:
// one request at a time; 1: as many in flight as each gateway announces
// (command 74), an upload's reads sent in batches of that many. Reported per upload:
// the host thread's CPU, split into user and system time (the system part is
// what the sockets cost), and the part spent preparing the kernel (building
// it and registering the component, or forgetting the last device's values).
void BM_UploadThroughGateway(benchmark::State& state) {
  const int devices = static_cast<int>(state.range(0));
  const bool kept_kernel = state.range(1) != 0;
  const bool pipelined = state.range(2) != 0;
  state.SetLabel(fmt::format("{}, {}", kept_kernel ? "one kernel per identity" : "a kernel per device",
                             pipelined ? "requests in flight together" : "one request at a time"));
  Plant plant(devices);
  const auto expansion = fleet::Expand(plant.entries, {}, std::chrono::milliseconds(5000));
  if (static_cast<int>(expansion.targets.size()) != devices ||
      expansion.limits.size() != plant.entries.size()) {
    state.SkipWithError("discovery did not find every device and gateway");
    return;
  }
  std::map<std::uint16_t, std::unique_ptr<hartip::Client>> clients;  // by the gateway's port
  for (const auto& [entry, in_flight] : expansion.limits) {
    hartip::ClientOptions options;
    options.max_in_flight = pipelined ? in_flight : 1;
    clients.emplace(hartip::ParseUrl(entry.url).port,
                    std::make_unique<hartip::Client>(entry.url, options));
  }
  std::unique_ptr<kernel::ReferenceKernel> kept;
  if (kept_kernel) {
    kept = std::make_unique<kernel::ReferenceKernel>();
    kept->Register(std::make_shared<tvx::component::DDDataModel>());
  }
  double cpu = 0;
  double registering = 0;
  ThreadTimes times{};
  std::int64_t uploads = 0;
  for (auto _ : state) {
    const ThreadTimes times_before = ThreadRusage();
    for (const auto& target : expansion.targets) {
      const double before = ThreadCpuSeconds();
      std::unique_ptr<kernel::ReferenceKernel> fresh;
      if (kept) {
        kept->ForgetValues();
      } else {
        fresh = std::make_unique<kernel::ReferenceKernel>();
        fresh->Register(std::make_shared<tvx::component::DDDataModel>());
      }
      registering += ThreadCpuSeconds() - before;
      SubDeviceLink link(*clients.at(target.port), target.address);
      kernel::HartMaster master(kept ? *kept : *fresh, link);
      master.Upload();
      cpu += ThreadCpuSeconds() - before;
      ++uploads;
    }
    const ThreadTimes times_after = ThreadRusage();
    times.user += times_after.user - times_before.user;
    times.system += times_after.system - times_before.system;
  }
  const double per = 1e3 / static_cast<double>(uploads);
  state.counters["uploads"] = static_cast<double>(uploads);
  state.counters["cpu_ms_per_upload"] = cpu * per;
  state.counters["user_ms_per_upload"] = times.user * per;
  state.counters["system_ms_per_upload"] = times.system * per;
  state.counters["register_ms_per_upload"] = registering * per;
}
BENCHMARK(BM_UploadThroughGateway)
    ->Args({1000, 0, 1})
    ->Args({1000, 1, 0})
    ->Args({1000, 1, 1})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

}  // namespace
