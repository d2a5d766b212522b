// ddhost poll: discovers the devices of a list (a gateway stands for its
// sub-devices), keeps this poller's shard, polls them concurrently and
// writes each reading as a JSON line on stdout, to MQTT when asked, and into
// the history store when one is named (--store or DDHOST_STORE).
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "ddhost/commands.h"
#include "ddhost/poll_shards.h"
#include "fleet/poller.h"
#include "fleet/store_sink.h"
#include "fleet/targets.h"
#include "hartip/client.h"
#include "mqtt/publisher.h"
#include "session/connection.h"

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
std::string ReadingStorePath(const Options& options) {
  if (!options.store.empty()) return options.store;
  if (const char* p = std::getenv("DDHOST_STORE"); p != nullptr) return p;
  return "";
}

// Servers that could not be discovered at the start, tried again on a thread
// of their own after 1 s, 2 s, 4 s ... up to 30 s; the devices of each one
// found join the poll, with a "discovered" event.
class Rediscovery {
 public:
  using Unreachable = std::vector<std::pair<fleet::ServerEntry, std::string>>;
  // `shards`: the count of shards the pollers share through the store (0: none).
  Rediscovery(const Unreachable& missing, fleet::Poller& poller, fleet::Shard shard, int shards,
              std::chrono::milliseconds timeout, int max_sub_devices)
      : poller_(poller),
        shard_(shard),
        shards_(shards),
        timeout_(timeout),
        max_sub_devices_(max_sub_devices) {
    for (const auto& [server, why] : missing) missing_.push_back(server);
    if (missing_.empty()) return;
    poller_.ExpectMoreTargets();
    thread_ = std::thread([this] { Run(); });
  }
  ~Rediscovery() { Finish(); }
  Rediscovery(const Rediscovery&) = delete;
  Rediscovery& operator=(const Rediscovery&) = delete;

  // Stops trying; the servers never reached.
  std::vector<fleet::ServerEntry> Finish() {
    {
      std::lock_guard lock(mutex_);
      over_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
    return missing_;
  }

 private:
  void Run() {
    auto delay = std::chrono::milliseconds(1000);
    while (!missing_.empty()) {
      {
        std::unique_lock lock(mutex_);
        if (wake_.wait_for(lock, delay, [this] { return over_; })) break;
      }
      delay = std::min(delay * 2, std::chrono::milliseconds(30000));
      std::vector<fleet::ServerEntry> still;
      for (const auto& server : missing_) {
        bool over = false;
        {
          std::lock_guard lock(mutex_);
          over = over_;
        }
        if (over) {
          still.push_back(server);
          continue;
        }
        fleet::Expansion one = fleet::Expand({server}, shard_, timeout_, max_sub_devices_,
                                             KeyedClientOptions().psk);
        if (!one.unreachable.empty()) {
          still.push_back(server);
          continue;
        }
        if (shards_ > 0) LabelShards(one.targets, shards_);
        std::string detail = fmt::format("{}: {} device{} polled from now on", server.url,
                                         one.targets.size(), one.targets.size() == 1 ? "" : "s");
        for (const auto& problem : one.problems) detail += "; " + problem;
        std::vector<fleet::DeviceEvent> events{fleet::DeviceEvent{
            server.name, fleet::EventKind::kDiscovered, detail, std::chrono::system_clock::now()}};
        const int limit = one.limits.empty() ? 0 : one.limits.front().second;
        poller_.AddTargets(std::move(one.targets), limit, std::move(events));
      }
      missing_ = std::move(still);
    }
    poller_.NoMoreTargets();
  }

  fleet::Poller& poller_;
  fleet::Shard shard_;
  int shards_;
  std::chrono::milliseconds timeout_;
  int max_sub_devices_;
  std::vector<fleet::ServerEntry> missing_;  // the thread's until Finish joined it
  std::mutex mutex_;
  std::condition_variable wake_;
  bool over_ = false;
  std::thread thread_;
};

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
  options.psk = KeyedClientOptions().psk;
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
  const std::string store_path = ReadingStorePath(global);
  if (poll.shards > 0 && !store::Store::Shared(store_path)) {
    throw std::invalid_argument(
        "--shards needs a store the pollers share: --store postgresql://... (with a store file "
        "or none, give each poller its --shard K/N)");
  }
  std::unique_ptr<store::Store> history;
  if (!store_path.empty()) history = std::make_unique<store::Store>(store_path);
  std::unique_ptr<fleet::StoreSink> stored;
  if (history) stored = std::make_unique<fleet::StoreSink>(*history);

  const auto servers = fleet::ReadServers(poll.devices);
  std::unique_ptr<ShardKeeper> keeper;
  if (poll.shards > 0) {
    std::vector<std::string> urls;
    for (const auto& server : servers) urls.push_back(server.url);
    keeper = std::make_unique<ShardKeeper>(store_path, poll.shards, urls);
    options.held = keeper->Held();
  }
  fleet::Expansion expansion =
      fleet::Expand(servers, shard, options.timeout, poll.max_sub_devices, options.psk);
  if (poll.shards > 0) LabelShards(expansion.targets, poll.shards);
  // A problem with one of a gateway's sub-devices is a line on stderr; a
  // server that could not be discovered is an event (below).
  for (const auto& problem : expansion.problems) std::cerr << "ddhost: " << problem << '\n';
  // A poll that runs until stopped waits for servers that are down at the
  // start; one of a fixed number of cycles needs a device to begin with.
  const bool wait_for_servers = options.cycles == 0 && !expansion.unreachable.empty();
  if (expansion.targets.empty() && !wait_for_servers) {
    for (const auto& [server, why] : expansion.unreachable) {
      std::cerr << fmt::format("ddhost: {} ({}): {}\n", server.name, server.url, why);
    }
    std::cerr << fmt::format("ddhost: no devices to poll{}\n",
                             shard.n > 1 ? fmt::format(" in shard {}/{}", shard.k, shard.n) : "");
    return expansion.problems.empty() && expansion.unreachable.empty() ? 0 : 1;
  }
  std::cerr << fmt::format("ddhost: polling {} device{}{}\n", expansion.targets.size(),
                           expansion.targets.size() == 1 ? "" : "s",
                           expansion.unreachable.empty()
                               ? ""
                               : fmt::format(", and those of {} server{} not reached yet",
                                             expansion.unreachable.size(),
                                             expansion.unreachable.size() == 1 ? "" : "s"));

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

  for (const auto& [server, why] : expansion.unreachable) {
    out.OnEvent(fleet::DeviceEvent{server.name, fleet::EventKind::kUnreachable,
                                   fmt::format("{}: {}; tried again", server.url, why),
                                   std::chrono::system_clock::now()});
  }
  Rediscovery rediscovery(expansion.unreachable, poller, shard, poll.shards, options.timeout,
                          poll.max_sub_devices);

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
  const auto missing = rediscovery.Finish();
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
  if (!missing.empty()) {
    std::string names;
    for (const auto& server : missing) names += (names.empty() ? "" : ", ") + server.name;
    std::cerr << fmt::format("ddhost: error: {} server{} never reached: {}\n", missing.size(),
                             missing.size() == 1 ? "" : "s", names);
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
  return missing.empty() ? 0 : 1;
}

}  // namespace ddhost
