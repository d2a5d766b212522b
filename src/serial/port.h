// A serial port as the HART link uses it: whole frames written, received
// characters read with a deadline, each flagged when the UART reported a
// parity or framing error, and the RTS line for modems keyed by it.
//
// Errors arrive in the byte stream the way the Linux line discipline marks
// them with PARMRK: a bad character X as FF 00 X, a real FF as FF FF. A
// pseudo-terminal cannot check parity (the kernel clears PARENB on it), so
// on one the port leaves PARMRK off and the peer (the simulated loop) writes
// this same marked stream itself; both cases are decoded by MarkDecoder.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "protocol/hart.h"
#include "serial/clock.h"

namespace serial {

struct Character {
  std::uint8_t value = 0;
  bool error = false;  // parity or framing error (or a break) reported by the UART
  bool operator==(const Character&) const = default;
};

// Undoes PARMRK marking; an escape split between two reads is kept.
class MarkDecoder {
 public:
  void Feed(std::span<const std::uint8_t> bytes, std::vector<Character>& out);

 private:
  int pending_ = 0;  // FF bytes of an escape seen: 0, 1 (FF) or 2 (FF 00)
};

// The marked stream of `bytes`: each FF doubled.
hart::Bytes MarkEscape(std::span<const std::uint8_t> bytes);
// A character received with a parity or framing error, as marked.
hart::Bytes MarkedError(std::uint8_t value);

// A fault of the port itself (it cannot be opened, configured, read or written).
class PortError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Port {
 public:
  virtual ~Port() = default;
  // Writes every byte (the whole frame in one go, without gaps).
  virtual void Write(std::span<const std::uint8_t> bytes) = 0;
  // The characters that arrived, waiting until at least one did or
  // `deadline` passed (then nothing).
  virtual std::vector<Character> Read(TimePoint deadline) = 0;
  // Sets RTS; false when the port has no modem lines (a pseudo-terminal,
  // many USB adapters).
  virtual bool SetRts(bool on) = 0;
};

// A tty at `baud`, 8 data bits, odd parity, one stop bit, raw, opened
// exclusively (TIOCEXCL, and an flock that also holds against root) and
// released when destroyed. The clock turns deadlines into poll time-outs.
// Throws PortError naming the path and the system's reason.
std::unique_ptr<Port> OpenTty(const std::string& path, int baud, Clock& clock);

// A pseudo-terminal pair's controlling side, for the simulated loop and tests.
struct PtyPair {
  int master_fd = -1;
  std::string slave_path;  // what a host opens: serial:<slave_path>
};
PtyPair OpenPty();  // throws PortError
// The controlling side of a pty (or any fd) as a port that writes raw bytes
// and reads raw bytes (as characters without errors). It closes the fd.
std::unique_ptr<Port> FdPort(int fd, Clock& clock);

}  // namespace serial
