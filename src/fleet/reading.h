// What the poller produces: readings (one value of one device) and device
// events (a device went silent, answers again, refused a command), and the
// interface the outputs implement (JSON lines, the MQTT publisher, a store).
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "protocol/hart.h"

namespace fleet {

struct Reading {
  std::string device;    // the device's name
  std::string variable;  // "pv", "loop_current", "dv246", ...
  double value = 0;
  std::uint8_t unit_code = 0;
  std::string unit;  // the unit's symbol; empty when unknown
  std::uint8_t device_status = 0;    // the reply's second status byte
  std::uint8_t variable_status = 0;  // command 9's per-variable status (0 otherwise)
  std::uint8_t response_code = 0;    // 0, or a warning
  std::uint64_t cycle = 0;           // the device's poll cycle, from 0
  std::chrono::system_clock::time_point time;
  std::chrono::steady_clock::time_point due;  // when its cycle was scheduled
};

enum class EventKind {
  kSilent,     // stopped answering: every attempt of a cycle unanswered
  kAnswering,  // answers again after being silent
  kRefused,    // answered a poll command with an error response code
};
std::string_view EventName(EventKind kind);

struct DeviceEvent {
  std::string device;
  EventKind kind = EventKind::kSilent;
  std::string detail;
  std::chrono::system_clock::time_point time;
};

// Where readings go. Called on the poller's thread, one call at a time; an
// implementation that hands the reading to another thread copies it.
class ReadingSink {
 public:
  virtual ~ReadingSink() = default;
  virtual void OnReading(const Reading& reading) = 0;
  virtual void OnEvent(const DeviceEvent& event) { (void)event; }
};

// Sends every reading and event to each sink in turn (the JSON lines, the
// MQTT publisher and, when one is configured, a store).
class FanOut final : public ReadingSink {
 public:
  void Add(ReadingSink& sink) { sinks_.push_back(&sink); }
  void OnReading(const Reading& reading) override;
  void OnEvent(const DeviceEvent& event) override;

 private:
  std::vector<ReadingSink*> sinks_;
};

// The readings a poll command's reply carries. Commands 1, 2, 3 and 9;
// throws hart::FrameError(kReplyTooShort, kBadValue) for a reply that does
// not fit the command, std::invalid_argument for another command.
std::vector<Reading> DecodeReadings(std::uint8_t command, const hart::Frame& reply);
// The commands DecodeReadings reads.
bool IsPollCommand(int command);
// "3", "1|9", "1,2,3": poll commands in order. Throws std::invalid_argument
// naming an entry that is not a poll command.
std::vector<std::uint8_t> ParseCommands(std::string_view text);

// One JSON object per line: device, variable, value, unit, unit_code, status
// bits, cycle and time (UTC, ISO 8601 with milliseconds); an event has
// device, event, detail and time.
std::string ToJson(const Reading& reading);
std::string ToJson(const DeviceEvent& event);
std::string IsoTime(std::chrono::system_clock::time_point time);

}  // namespace fleet
