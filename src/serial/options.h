// serial:PATH?OPTIONS: how a serial HART link is set up (the port, the modem,
// the master this host is, the data-link timers), and its text form.
//
// Timers are counted in character times: one character is 11 bits (start,
// 8 data, odd parity, stop), 9.167 ms at 1200 baud.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace serial {

// How the modem's carrier is keyed.
enum class Rts {
  kOff,        // the modem keys itself (most USB modems): RTS is left alone
  kOnToSend,   // RTS raised while sending, dropped to receive
  kOffToSend,  // RTS dropped while sending (an inverting modem)
};

enum class Master { kPrimary, kSecondary };

struct SerialOptions {
  std::string path;
  int baud = 1200;
  Rts rts = Rts::kOff;
  int rts_hold_ms = 4;       // carrier before the first and after the last character
  bool echo = false;         // the modem returns what the host sends
  int preambles = 5;         // 5 to 20; raised to what command 0 asks
  Master master = Master::kSecondary;  // a tool beside a control system is secondary
  std::optional<int> timeout_ms;       // wait for a reply to start; default RT1
  int retries = 2;                     // after the first try
  int sto_chars = 28;                  // slave time-out (the simulated loop answers within it)
  std::optional<int> rt1_chars;        // bus quiet time; default 33 primary, 41 secondary
  int rt2_chars = 8;                   // the other master's window after a transaction
  int gap_chars = 3;                   // silence inside a frame that ends it as a gap error
  bool listen_first = true;            // listen one RT1 before the first request

  // One character's time on the wire.
  std::chrono::nanoseconds CharTime() const;
  std::chrono::nanoseconds Chars(double n) const;
  int Rt1Chars() const { return rt1_chars.value_or(master == Master::kPrimary ? 33 : 41); }
  std::chrono::nanoseconds ReplyTimeout() const;
  std::string ToString() const;  // the serial: URL
};

bool IsSerialUrl(std::string_view text);
// Throws std::invalid_argument naming the bad part; an unknown option is
// refused with the list of the known ones.
SerialOptions ParseSerialUrl(std::string_view text);

std::string_view RtsName(Rts rts);
std::string_view MasterName(Master master);

}  // namespace serial
