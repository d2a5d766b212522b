// Test doubles and fixtures of the serial tests: a clock moved by hand, a
// port whose characters arrive at chosen times on that clock, and a
// simulated loop served on an in-process pseudo-terminal pair.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "device/loop.h"
#include "device/simulated_meter.h"
#include "device/simulated_transmitter.h"
#include "serial/link.h"
#include "serial/loop_server.h"
#include "serial/port.h"

namespace tvx::testing {

// Time moves only when the code under test waits.
class FakeClock final : public serial::Clock {
 public:
  serial::TimePoint Now() override { return now_; }
  void SleepUntil(serial::TimePoint when) override { now_ = std::max(now_, when); }
  std::chrono::duration<double, std::milli> Elapsed() const { return now_ - serial::TimePoint{}; }
  double Ms(serial::TimePoint t) const {
    return std::chrono::duration<double, std::milli>(t - serial::TimePoint{}).count();
  }

 private:
  serial::TimePoint now_{};
};

// A port on a FakeClock: characters queued to arrive at given times (a
// character every `char_time` from a start); writes are kept with their
// time, and `on_write` may queue the answer.
class ScriptedPort final : public serial::Port {
 public:
  struct Written {
    serial::TimePoint at;
    hart::Bytes bytes;
  };
  ScriptedPort(FakeClock& clock, std::vector<Written>& writes) : clock_(clock), writes_(writes) {}

  // `bytes` arriving one character time apart, the first at `start`.
  void Arrive(serial::TimePoint start, const hart::Bytes& bytes, std::chrono::nanoseconds ct,
              std::size_t marked_error_at = SIZE_MAX) {
    for (std::size_t i = 0; i < bytes.size(); ++i)
      queue_.push_back({start + ct * static_cast<long long>(i), {bytes[i], i == marked_error_at}});
  }
  std::function<void(const hart::Bytes&, serial::TimePoint)> on_write;

  void Write(std::span<const std::uint8_t> bytes) override {
    writes_.push_back({clock_.Now(), hart::Bytes(bytes.begin(), bytes.end())});
    if (on_write) on_write(writes_.back().bytes, clock_.Now());
  }
  std::vector<serial::Character> Read(serial::TimePoint deadline) override {
    std::vector<serial::Character> out;
    if (queue_.empty() || queue_.front().first > deadline) {
      clock_.SleepUntil(deadline);
      return out;
    }
    clock_.SleepUntil(queue_.front().first);
    while (!queue_.empty() && queue_.front().first <= clock_.Now()) {
      out.push_back(queue_.front().second);
      queue_.pop_front();
    }
    return out;
  }
  bool SetRts(bool on) override {
    if (!modem_lines) return false;
    rts.emplace_back(clock_.Now(), on);
    return true;
  }
  bool modem_lines = false;
  std::vector<std::pair<serial::TimePoint, bool>> rts;  // each change of RTS

 private:
  FakeClock& clock_;
  std::vector<Written>& writes_;
  std::deque<std::pair<serial::TimePoint, serial::Character>> queue_;
};

// The simulated loop (the meter at `meter_address`, the HART 7 transmitter
// at `transmitter_address`) served on a pty pair in a thread of this test.
class PtyLoop {
 public:
  explicit PtyLoop(serial::LoopServerOptions options, int meter_address = 3,
                   int transmitter_address = 5, int burst_command = 0) {
    device::MeterIdentity identity;
    identity.polling_address = static_cast<std::uint8_t>(meter_address);
    auto meter = std::make_unique<device::SimulatedMeter>(identity);
    meter_ = meter.get();
    if (burst_command != 0) {
      Command(*meter, meter_address, 108, static_cast<std::uint8_t>(burst_command));
      Command(*meter, meter_address, 109, 1);
    }
    loop_.Add(std::move(meter));
    device::SimulatedTransmitter::State state;
    state.polling_address = static_cast<std::uint8_t>(transmitter_address);
    loop_.Add(std::make_unique<device::SimulatedTransmitter>(state));
    const serial::PtyPair pty = serial::OpenPty();
    path_ = pty.slave_path;
    keep_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    server_ = std::make_unique<serial::LoopServer>(
        serial::FdPort(pty.master_fd, clock_), loop_, [this] { return loop_.BurstFrame(); },
        nullptr, clock_, options);
    thread_ = std::thread([this] { server_->Run(stop_); });
  }
  ~PtyLoop() {
    stop_ = true;
    thread_.join();
    ::close(keep_);
  }
  PtyLoop(const PtyLoop&) = delete;
  PtyLoop& operator=(const PtyLoop&) = delete;

  const std::string& path() const { return path_; }
  device::SimulatedMeter& meter() { return *meter_; }
  // A link to this loop with the URL options `query` (after "?").
  std::unique_ptr<serial::SerialLink> Link(const std::string& query) {
    auto options = serial::ParseSerialUrl("serial:" + path_ + (query.empty() ? "" : "?" + query));
    return std::make_unique<serial::SerialLink>(options, serial::OpenTty(path_, 1200, clock_),
                                                clock_);
  }

 private:
  static void Command(device::Device& d, int polling, std::uint8_t command, std::uint8_t value) {
    hart::Frame f;
    f.address = hart::Address::Short(static_cast<std::uint8_t>(polling));
    f.command = command;
    f.data = {value};
    d.Transact(hart::Encode(f));
  }

  serial::SteadyClock clock_;
  device::Loop loop_;
  device::SimulatedMeter* meter_ = nullptr;
  std::string path_;
  int keep_ = -1;
  std::atomic<bool> stop_{false};
  std::unique_ptr<serial::LoopServer> server_;
  std::thread thread_;
};

// A request frame (5 preambles) for `command` at polling address `polling`.
inline hart::Bytes Request(int polling, std::uint8_t command, hart::Bytes data = {}) {
  hart::Frame f;
  f.address = hart::Address::Short(static_cast<std::uint8_t>(polling));
  f.command = command;
  f.data = std::move(data);
  return hart::Encode(f);
}

}  // namespace tvx::testing
