/*
 * Provides two serial commands. One serves a simulated multidrop HART loop on a pseudo-terminal.
 * The other listens on a serial line and prints each decoded frame or link fault with its time
 * since start. Both install handlers that only set g_stop, and both loops check that flag and an
 * optional deadline from Until. A signal or the time bound therefore ends the loop normally, and
 * serve still prints its counters. Serve builds the loop's devices and sets up the meter's burst
 * before the meter joins the loop, then hands the pty master to a LoopServer.
 */
#include "ddhost/serial_commands.h"
#include "ddhost/usage.h"

#include <fmt/format.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <iostream>
#include <stdexcept>

#include "device/loop.h"
#include "device/simulated_meter.h"
#include "device/simulated_transmitter.h"
#include "serial/frame_reader.h"
#include "serial/loop_server.h"
#include "serial/options.h"
#include "serial/port.h"

namespace ddhost {
namespace {

// Atomic because the signal handler writes it while the serve or listen loop reads it.
std::atomic<bool> g_stop{false};

void OnSignal(int) { g_stop.store(true); }

// SIGINT and SIGTERM end the loop at its next check, not the process.
void CatchStopSignals() {
  // Value-initialised, so sa_flags and every other field start at zero.
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

// Zero or negative seconds mean no bound. For example, 2.5 gives Now() plus 2,500,000,000 ns.
std::optional<serial::TimePoint> Until(serial::Clock& clock, double seconds) {
  if (seconds <= 0) return std::nullopt;
  return clock.Now() + std::chrono::duration_cast<std::chrono::nanoseconds>(
                           std::chrono::duration<double>(seconds));
}

// Sends a short-address request to a device. A missing reply or any nonzero response code throws,
// so serving never starts with a half-done setup.
void SendTo(device::Device& device, std::uint8_t polling, std::uint8_t command, hart::Bytes data) {
  hart::Frame request;
  request.address = hart::Address::Short(polling);
  request.command = command;
  request.data = std::move(data);
  const auto reply = device.Transact(hart::Encode(request));
  if (!reply || hart::Decode(*reply).response_code != 0)
    throw std::runtime_error(fmt::format("the simulated meter refused command {}", command));
}

}  // namespace

void AddSerialServeOptions(CLI::App& serve, SerialServeOptions& o) {
  serve.add_flag("--serial", o.serial,
                 "serve a simulated multidrop loop on a pseudo-terminal (prints serial:PATH)");
  serve.add_option("--meter-address", o.meter_address, "--serial: the meter's polling address")
      ->capture_default_str()->check(ddhost::InRange(0, 15));
  // -1 leaves the transmitter out; RunSerialServe adds it only for values of 0 or more.
  serve.add_option("--transmitter-address", o.transmitter_address,
                   "--serial: the HART 7 transmitter's polling address (-1: none)")
      ->capture_default_str()->check(ddhost::InRange(-1, 63));
  // Only 1 to 3 pass when given; RunSerialServe takes 0 as no burst.
  serve.add_option("--burst", o.burst, "--serial: the meter bursts command 1, 2 or 3")
      ->check(ddhost::InRange(1, 3));
  serve.add_option("--burst-ms", o.burst_ms, "--serial: time between burst frames")
      ->capture_default_str()->check(ddhost::InRange(100, 60000));
  serve.add_flag("--fast", o.fast, "--serial: characters at once, not at 1200-baud time");
  serve.add_option("--noise-every", o.noise_every, "--serial: noise inside every Nth reply")
      ->check(ddhost::InRange(1, 1000000));
  serve.add_option("--lose-every", o.lose_every, "--serial: a byte lost from every Nth reply")
      ->check(ddhost::InRange(1, 1000000));
  serve.add_option("--parity-every", o.parity_every,
                   "--serial: a parity error in every Nth reply")
      ->check(ddhost::InRange(1, 1000000));
  serve.add_option("--late-every", o.late_every, "--serial: every Nth reply comes late")
      ->check(ddhost::InRange(1, 1000000));
  serve.add_option("--late-ms", o.late_ms, "--serial: how late")
      ->capture_default_str()->check(ddhost::InRange(1, 60000));
  serve.add_option("--second-master-ms", o.second_master_ms,
                   "--serial: a primary master reads command 1 from the meter this often")
      ->check(ddhost::InRange(100, 3600000));
}

int RunSerialServe(const SerialServeOptions& o) {
  if (o.device != "sim") {
    throw std::invalid_argument(fmt::format(
        "--device '{}' with --serial: the loop serves its own devices (the meter at "
        "--meter-address, the HART 7 transmitter at --transmitter-address)",
        o.device));
  }
  // This triggers only when both options name the same address. A transmitter address of -1 never
  // equals a meter address of 0 to 15.
  if (o.meter_address == o.transmitter_address)
    throw std::invalid_argument(fmt::format(
        "--meter-address and --transmitter-address are both {}: one device per address",
        o.meter_address));
  device::Loop loop;
  device::MeterIdentity identity;
  identity.polling_address = static_cast<std::uint8_t>(o.meter_address);
  auto meter = std::make_unique<device::SimulatedMeter>(identity);
  if (o.burst != 0) {
    const auto polling = static_cast<std::uint8_t>(o.meter_address);
    // Both commands go to the meter at its own polling address before it is moved into the loop:
    // the --burst value with command 108, then command 109 with data 1.
    SendTo(*meter, polling, 108, {static_cast<std::uint8_t>(o.burst)});
    SendTo(*meter, polling, 109, {1});
  }
  loop.Add(std::move(meter));
  if (o.transmitter_address >= 0) {
    device::SimulatedTransmitter::State state;
    state.polling_address = static_cast<std::uint8_t>(o.transmitter_address);
    loop.Add(std::make_unique<device::SimulatedTransmitter>(state));
  }

  serial::SteadyClock clock;
  serial::PtyPair pty = serial::OpenPty();
  // Held open so the pty lives between the hosts that open and close it.
  const int keep = ::open(pty.slave_path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  serial::LoopServerOptions options;
  options.paced = !o.fast;
  options.burst_ms = o.burst_ms;
  options.faults = {o.noise_every, o.lose_every, o.parity_every, o.late_every, o.late_ms};
  options.second_master_ms = o.second_master_ms;
  // The second master reads from the meter's address, so its traffic shares the loop with the
  // served host's.
  options.second_master_polling = static_cast<std::uint8_t>(o.meter_address);
  // The lambdas capture `loop` by reference. The loop is declared before the server, so it
  // outlives it.
  serial::LoopServer server(
      serial::FdPort(pty.master_fd, clock), loop, [&loop] { return loop.BurstFrame(); },
      [&loop](double seconds) { loop.Advance(seconds); }, clock, options);
  CatchStopSignals();
  std::cout << fmt::format("serving a simulated loop on serial:{}", pty.slave_path) << '\n';
  std::cout << fmt::format("  polling address {}: the simulated meter{}", o.meter_address,
                           o.burst != 0 ? fmt::format(", bursting command {}", o.burst) : "")
            << '\n';
  if (o.transmitter_address >= 0) {
    std::cout << fmt::format("  polling address {}: the simulated HART 7 transmitter",
                             o.transmitter_address)
              << '\n';
  }
  // std::endl flushes here, so a reader of stdout sees the serial path before serving begins.
  std::cout << fmt::format("  {}{}", o.fast ? "characters at full speed" : "1200 baud, paced",
                           o.second_master_ms > 0 ? ", a primary master on the loop" : "")
            << std::endl;
  // Returns when a signal sets g_stop or when the optional --seconds deadline passes.
  server.Run(g_stop, Until(clock, o.seconds));
  // keep is -1 when open failed. Serving went ahead regardless, and only the close is skipped.
  if (keep >= 0) ::close(keep);
  const serial::LoopCounters& c = server.Counters();
  std::cout << fmt::format("stopped: {} requests, {} replies, {} burst frames, {} faults",
                           c.requests, c.replies, c.bursts, c.faults)
            << std::endl;
  return 0;
}

CLI::App* AddListenCommand(CLI::App& app, ListenOptions& o) {
  auto* listen = app.add_subcommand("listen", "show the frames on a serial loop, decoded");
  listen->add_option("DEVICE", o.device, "serial:PATH[?baud=N]")->required();
  listen->add_option("--count", o.count, "stop after this many frames")->check(ddhost::InRange(1, 1000000));
  listen->add_option("--seconds", o.seconds, "stop after this many seconds")
      ->check(ddhost::AtLeast(0));
  return listen;
}

int RunListen(const ListenOptions& o) {
  const serial::SerialOptions options = serial::ParseSerialUrl(o.device);
  serial::SteadyClock clock;
  const auto port = serial::OpenTty(options.path, options.baud, clock);
  CatchStopSignals();
  serial::FrameReader reader;
  const auto start = clock.Now();
  const auto until = Until(clock, o.seconds);
  // Silence of gap_chars character times inside a frame ends it.
  const auto gap = options.Chars(options.gap_chars);
  auto last = start;
  int frames = 0;
  const auto stamp = [&] {
    return fmt::format("{:>9.1f} ms  ",
                       std::chrono::duration<double, std::milli>(clock.Now() - start).count());
  };
  // A count of 0 means no frame limit.
  while (!g_stop.load() && (o.count == 0 || frames < o.count)) {
    // Each read waits at most 100 ms, so g_stop is checked that often. It waits less when the
    // --seconds end or the inter-character gap comes sooner.
    auto deadline = clock.Now() + std::chrono::milliseconds(100);
    if (until) deadline = std::min(deadline, *until);
    if (reader.InFrame()) deadline = std::min(deadline, last + gap);
    const auto chars = port->Read(deadline);
    if (chars.empty()) {
      // The gap is judged only once the timeout has truly passed. A Gap result that is not empty
      // is a partial frame, printed as a fault.
      if (reader.InFrame() && clock.Now() >= last + gap) {
        if (auto r = reader.Gap()) std::cout << stamp() << "!    " << r->detail << std::endl;
      }
      if (until && clock.Now() >= *until) break;
      continue;
    }
    // The time of the last characters received, which starts the next gap measurement.
    last = clock.Now();
    for (const serial::Character c : chars) {
      const auto r = reader.Push(c);
      if (!r) continue;
      // Link faults count toward --count just as decoded frames do.
      ++frames;
      if (r->frame) std::cout << stamp() << serial::Describe(*r->frame) << std::endl;
      else std::cout << stamp() << "!    " << serial::LinkFaultName(*r->fault) << ": " << r->detail << std::endl;
      // Leaves only the loop over characters. The while condition then stops the listen, and any
      // characters still unread in this batch are dropped.
      if (o.count != 0 && frames >= o.count) break;
    }
  }
  return 0;
}

}  // namespace ddhost
