// Polls many HART devices at once over HART-IP, on one asio thread: one
// session per server (a gateway's sub-devices share their gateway's
// session), several exchanges in flight per session up to a bound per
// session and one overall, a timeout per exchange, retries with a doubling
// backoff, and a device that stops answering marked silent and tried again
// later at a growing interval, each device on its own schedule so a silent
// one slows no other.
#pragma once

#include <asio.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fleet/reading.h"
#include "fleet/session.h"
#include "protocol/hart.h"

namespace fleet {

// One device to poll.
struct PollTarget {
  std::string name;  // "gw1/3": the gateway's name and the sub-device index
  std::string host;
  std::uint16_t port = 0;
  hart::Address address;    // its unique address
  std::uint32_t device_id = 0;
  int shard = 0;  // with PollOptions::held: the shard it belongs to (1 to n)
};

// The shards a poller holds right now (1 to n), changed from another thread
// while it polls: a device of a shard not held lets its cycles pass.
class HeldShards {
 public:
  explicit HeldShards(int n) : held_(static_cast<std::size_t>(n) + 1) {}
  void Set(int shard, bool held) { held_.at(static_cast<std::size_t>(shard)).store(held); }
  bool Holds(int shard) const {
    return shard >= 1 && static_cast<std::size_t>(shard) < held_.size() &&
           held_[static_cast<std::size_t>(shard)].load();
  }

 private:
  std::vector<std::atomic<bool>> held_;
};

struct PollOptions {
  std::chrono::milliseconds period{1000};  // one cycle per device per period
  std::vector<std::uint8_t> commands{3};   // sent in order each cycle
  std::chrono::milliseconds timeout{1000};  // each exchange
  int retries = 2;                          // after the first attempt of an exchange
  std::chrono::milliseconds backoff{100};   // before the first retry; doubles each time
  std::chrono::milliseconds max_backoff{30000};  // also the longest wait of a silent device
  std::uint64_t cycles = 0;          // cycles per device before Run returns (0: until Stop)
  int max_in_flight_per_server = 8;  // cut further to what a gateway's command 74 allows
  int max_in_flight = 256;           // over every session
  std::chrono::milliseconds inactivity{60000};  // the sessions' inactivity timer
  // A server that answers nothing this long while requests await replies has
  // every device it serves reported silent at once (0: three timeouts).
  std::chrono::milliseconds session_silence{0};
  // The shards held, when pollers share the devices through the store;
  // nothing: every device is this poller's.
  std::shared_ptr<const HeldShards> held;
  // Sessions of version 2 in TLS with this key; none: version 1 in the clear.
  std::optional<hartip::Psk> psk;
};

// Throws std::invalid_argument naming the bad option.
void Check(const PollOptions& options);

struct PollStats {
  std::uint64_t readings = 0;
  std::uint64_t exchanges = 0;  // answered
  std::uint64_t timeouts = 0;   // unanswered attempts (timeouts and lost connections)
  std::uint64_t late_cycles = 0;  // a cycle that began after its time (the last one still ran)
  std::vector<std::uint32_t> latency_us;  // per answered exchange, from queueing to the reply
};

class Poller {
 public:
  Poller(std::vector<PollTarget> targets, PollOptions options, ReadingSink& sink);
  ~Poller();
  Poller(const Poller&) = delete;
  Poller& operator=(const Poller&) = delete;

  // Sets a server's in-flight bound (what its command 74 allows) before Run.
  void LimitServer(const std::string& host, std::uint16_t port, int max_in_flight);
  // Before Run: devices may still come (servers not yet discovered), so Run
  // does not end for want of devices until NoMoreTargets.
  void ExpectMoreTargets();
  // From any thread: devices of a server discovered later, its in-flight
  // bound (0: none announced) and the events to report with them; they are
  // polled from now on, each for the poll's cycles.
  void AddTargets(std::vector<PollTarget> targets, int max_in_flight,
                  std::vector<DeviceEvent> events);
  // From any thread: no more devices will come.
  void NoMoreTargets();
  // Polls until every device did its cycles, or Stop. On the calling thread.
  void Run();
  // From any thread (or a sink): ends Run soon.
  void Stop();
  // After Run.
  const PollStats& Stats() const { return stats_; }
  // Devices marked silent right now (after Run: at its end).
  std::vector<std::string> SilentDevices() const;

 private:
  struct Device;
  void StartCycle(Device& device);
  void SendCommand(Device& device);
  void OnReply(Device& device, std::optional<hart::Frame> reply, const std::string& error,
               std::chrono::steady_clock::time_point sent);
  void EndCycle(Device& device, bool answered);
  void Schedule(Device& device, std::chrono::steady_clock::time_point at);
  void PumpAll();
  void CheckDone();
  void AddDevice(PollTarget target, std::chrono::steady_clock::time_point first);

  PollOptions options_;
  ReadingSink& sink_;
  asio::io_context io_;
  std::vector<std::unique_ptr<Device>> devices_;
  InFlightBudget budget_;
  std::vector<std::shared_ptr<AsyncSession>> sessions_;
  std::size_t pump_from_ = 0;  // the session PumpAll served first
  PollStats stats_;
  std::atomic<bool> stopping_{false};
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> more_;
};

}  // namespace fleet
