// ddhost poll: discovers the devices of a list (a gateway stands for its
// sub-devices), keeps this poller's shard, polls them concurrently and
// writes each reading as a JSON line on stdout, to MQTT when asked, and into
// the history store when one is named (--store or DDHOST_STORE).
#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <thread>

#include "ddhost/commands.h"
#include "fleet/poller.h"
#include "fleet/store_sink.h"
#include "fleet/targets.h"
#include "hartip/client.h"
#include "mqtt/publisher.h"

namespace ddhost {
namespace {

volatile std::sig_atomic_t poll_interrupted = 0;

extern "C" void OnPollSignal(int) { poll_interrupted = 1; }

class JsonLines final : public fleet::ReadingSink {
 public:
  void OnReading(const fleet::Reading& reading) override {
    std::cout << fleet::ToJson(reading) << '\n' << std::flush;
  }
  void OnEvent(const fleet::DeviceEvent& event) override {
    std::cout << fleet::ToJson(event) << '\n' << std::flush;
    std::cerr << fmt::format("ddhost: {}: {}: {}\n", event.device, fleet::EventName(event.kind),
                             event.detail);
  }
};

// The store readings go to: one named with --store or DDHOST_STORE. Polling
// runs unattended and its readings grow without end, so unlike the other
// commands it does not fall back to a store in the home folder.
std::unique_ptr<store::Store> ReadingStore(const Options& options) {
  std::string path = options.store;
  if (path.empty()) {
    if (const char* p = std::getenv("DDHOST_STORE"); p != nullptr) path = p;
  }
  if (path.empty()) return nullptr;
  return std::make_unique<store::Store>(path);
}

}  // namespace

int RunPoll(const Options& global, const PollCommandOptions& poll) {
  fleet::PollOptions options;
  options.period = std::chrono::milliseconds(static_cast<std::int64_t>(poll.every * 1000));
  options.commands = fleet::ParseCommands(poll.commands);
  options.cycles = poll.cycles;
  options.timeout = std::chrono::milliseconds(poll.timeout_ms);
  options.retries = poll.retries;
  options.max_in_flight_per_server = poll.in_flight;
  options.max_in_flight = poll.max_in_flight;
  fleet::Check(options);
  const fleet::Shard shard = fleet::ParseShard(poll.shard);
  std::unique_ptr<mqtt::Publisher> publisher;
  if (!poll.mqtt.empty()) {
    mqtt::PublisherOptions mqtt_options = mqtt::ParseMqttUrl(poll.mqtt);
    const mqtt::BufferBound bound = mqtt::ParseBufferBound(poll.buffer);
    mqtt_options.buffer = bound.count;
    mqtt_options.max_age = bound.age;
    mqtt_options.client_id = mqtt::ParseClientId(poll.client_id);
    publisher = std::make_unique<mqtt::Publisher>(mqtt_options);
  }
  const std::unique_ptr<store::Store> history = ReadingStore(global);
  std::unique_ptr<fleet::StoreSink> stored;
  if (history) stored = std::make_unique<fleet::StoreSink>(*history);

  const auto servers = fleet::ReadServers(poll.devices);
  const fleet::Expansion expansion =
      fleet::Expand(servers, shard, options.timeout, poll.max_sub_devices);
  for (const auto& problem : expansion.problems) std::cerr << "ddhost: " << problem << '\n';
  if (expansion.targets.empty()) {
    std::cerr << fmt::format("ddhost: no devices to poll{}\n",
                             shard.n > 1 ? fmt::format(" in shard {}/{}", shard.k, shard.n) : "");
    return expansion.problems.empty() ? 0 : 1;
  }
  std::cerr << fmt::format("ddhost: polling {} device{}\n", expansion.targets.size(),
                           expansion.targets.size() == 1 ? "" : "s");

  JsonLines json;
  fleet::FanOut out;
  out.Add(json);
  if (publisher) {
    for (const auto& target : expansion.targets) publisher->AnnounceDevice(target);
    out.Add(*publisher);
  }
  if (stored) out.Add(*stored);
  fleet::Poller poller(expansion.targets, options, out);
  for (const auto& [server, limit] : expansion.limits) {
    const hartip::Url url = hartip::ParseUrl(server.url);
    poller.LimitServer(url.host, url.port, limit);
  }

  poll_interrupted = 0;
  std::signal(SIGINT, OnPollSignal);
  std::signal(SIGTERM, OnPollSignal);
  std::atomic<bool> finished{false};
  std::thread watcher([&] {
    while (!finished && poll_interrupted == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!finished) poller.Stop();
  });
  poller.Run();
  finished = true;
  watcher.join();
  // Readings the broker never acknowledged (none there, or gone at the end)
  // are lost to it: said, and the exit status tells.
  std::size_t unacknowledged = 0;
  std::uint64_t dropped = 0;
  if (publisher && !publisher->Finish()) unacknowledged = publisher->Unacknowledged();
  if (publisher) dropped = publisher->Dropped();
  if (stored) stored->Flush();
  const auto& stats = poller.Stats();
  std::cerr << fmt::format("ddhost: {} readings, {} exchanges, {} unanswered\n", stats.readings,
                           stats.exchanges, stats.timeouts);
  if (stored) {
    std::cerr << fmt::format("ddhost: {} readings stored in {}\n", stored->Written(),
                             history->path());
  }
  if (unacknowledged > 0 || dropped > 0) {
    std::cerr << fmt::format(
        "ddhost: error: the MQTT broker at {} did not acknowledge {} message{}{}\n", poll.mqtt,
        unacknowledged, unacknowledged == 1 ? "" : "s",
        dropped > 0 ? fmt::format(" ({} more dropped when the buffer of {} was full)", dropped,
                                  poll.buffer)
                    : "");
    return 1;
  }
  return 0;
}

}  // namespace ddhost
