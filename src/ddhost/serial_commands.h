// ddhost serve --serial (a simulated multidrop loop on a pseudo-terminal) and
// ddhost listen (the frames on a serial loop, decoded).
#pragma once

#include <CLI/CLI.hpp>
#include <string>

namespace ddhost {

struct SerialServeOptions {
  bool serial = false;         // serve a loop on a pty instead of HART-IP
  int meter_address = 0;       // the simulated meter's polling address
  int transmitter_address = 5;  // the HART 7 transmitter's; -1: none on the loop
  int burst = 0;               // the meter bursts this command (1, 2 or 3); 0: no burst
  int burst_ms = 250;
  bool fast = false;           // characters at once, not at 1200-baud time
  int noise_every = 0;
  int lose_every = 0;
  int parity_every = 0;
  int late_every = 0;
  int late_ms = 600;
  int second_master_ms = 0;    // a primary master reading command 1 this often
  double seconds = 0;          // 0: until SIGINT or SIGTERM
  std::string device = "sim";  // --device: the loop has its own devices, this must stay sim
};
// Adds --serial and the loop's options to `serve`.
void AddSerialServeOptions(CLI::App& serve, SerialServeOptions& options);
int RunSerialServe(const SerialServeOptions& options);

struct ListenOptions {
  std::string device;  // serial:PATH[?...]
  int count = 0;       // stop after this many frames (0: no bound)
  double seconds = 0;  // stop after this long (0: no bound)
};
CLI::App* AddListenCommand(CLI::App& app, ListenOptions& options);
int RunListen(const ListenOptions& options);

}  // namespace ddhost
