// The loop side of a serial link: devices on a simulated multidrop loop
// answering the requests a host writes to a port (the controlling side of a
// pseudo-terminal), with burst frames, another master's traffic, characters
// paced at the loop's baud rate, and chosen faults.
//
// The loop writes the marked stream a UART's line discipline gives a host
// (PARMRK: FF doubled, a bad character as FF 00 X), which the host's port
// decodes.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "protocol/frame_exchange.h"
#include "serial/clock.h"
#include "serial/port.h"

namespace serial {

// Faults put on the replies: each on every Nth reply (0: never), counted
// over all replies.
struct LoopFaults {
  int noise_every = 0;   // two noise bytes inside the reply (a checksum error)
  int lose_every = 0;    // one byte of the reply lost (the reply stops short)
  int parity_every = 0;  // one character received with a parity error
  int late_every = 0;    // the reply starts after late_ms
  int late_ms = 600;     // later than a host waits (RT1 is 302 or 376 ms at 1200 baud)
};

struct LoopServerOptions {
  int baud = 1200;
  bool paced = true;          // characters at the baud rate's time; false: at once
  int turnaround_chars = 2;   // a device's reply starts this long after the request (paced)
  int preambles = 5;          // before replies and burst frames
  int burst_ms = 250;         // between burst frames while a device bursts
  LoopFaults faults;
  bool echo = false;          // the host's requests come back to it, as from an echoing modem
  // Another (primary) master reading command 1 from this polling address
  // every `second_master_ms` (0: no second master).
  int second_master_ms = 0;
  std::uint8_t second_master_polling = 0;
};

struct LoopCounters {
  int requests = 0;  // requests heard from any master
  int replies = 0;
  int bursts = 0;
  int faults = 0;
};

class LoopServer {
 public:
  // The loop's devices: a request goes to `bus`; `burst` gives the burst
  // frame of a bursting device (no preambles), or nothing; `advance` moves
  // the devices' time on by seconds.
  using BurstSource = std::function<std::optional<hart::Bytes>()>;
  using Advance = std::function<void(double seconds)>;

  LoopServer(std::unique_ptr<Port> port, hart::FrameExchange& bus, BurstSource burst,
             Advance advance, Clock& clock, LoopServerOptions options);

  // Serves until `stop` is set (checked every 100 ms) or `until` passes.
  void Run(const std::atomic<bool>& stop, std::optional<TimePoint> until = std::nullopt);
  const LoopCounters& Counters() const { return counters_; }

 private:
  void Answer(std::span<const std::uint8_t> request);
  void SendBurst();
  void SendOtherMaster();
  // Writes characters (with their error marks), paced when asked.
  void Send(const std::vector<Character>& chars);
  void Tick();
  bool Faulted(int every) const { return every > 0 && counters_.replies % every == 0; }

  std::unique_ptr<Port> port_;
  hart::FrameExchange& bus_;
  BurstSource burst_;
  Advance advance_;
  Clock& clock_;
  LoopServerOptions options_;
  LoopCounters counters_;
  bool burst_to_primary_ = true;
  TimePoint last_activity_;
  TimePoint last_tick_;
  TimePoint next_burst_;
  TimePoint next_other_;
};

}  // namespace serial
