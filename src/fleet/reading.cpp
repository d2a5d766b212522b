/*
 * Turns poll-command reply bytes into Reading values, checks and parses the list of poll commands,
 * names event kinds, and formats readings and events as one-line JSON with millisecond UTC times.
 * DecodeReadings checks each reply's length through Need before slicing it, and builds every value
 * with Make, which copies the reply's status bytes onto it. The caller fills in device, cycle and
 * times afterwards. FanOut hands each reading and event to its sinks in the order they were added.
 */
#include "fleet/reading.h"

#include "kernel/json_text.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <charconv>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "fleet/units.h"
#include "kernel/trace.h"

namespace fleet {
namespace {

constexpr std::uint8_t kUnitMilliAmpere = 39;
constexpr std::uint8_t kUnitPercent = 57;

// The float is widened to double, and the symbol comes from UnitSymbol for the same code, so unit
// and unit_code always agree.
Reading Make(std::string variable, std::uint8_t unit, float value, const hart::Frame& reply) {
  Reading r;
  r.variable = std::move(variable);
  r.value = static_cast<double>(value);
  r.unit_code = unit;
  r.unit = std::string(UnitSymbol(unit));
  r.device_status = reply.device_status;
  r.response_code = reply.response_code;
  return r;
}

// Throws kReplyTooShort with both the actual and the needed byte count, before any subspan could
// run past the data.
void Need(const hart::Frame& reply, std::size_t size) {
  if (reply.data.size() < size) {
    throw hart::FrameError(hart::Error::kReplyTooShort,
                           fmt::format("command {} reply has {} data bytes, needs {}",
                                       reply.command, reply.data.size(), size));
  }
}

}  // namespace

std::string_view EventName(EventKind kind) {
  switch (kind) {
    case EventKind::kSilent: return "silent";
    case EventKind::kAnswering: return "answering";
    case EventKind::kRefused: return "refused";
    case EventKind::kUnreachable: return "unreachable";
    case EventKind::kDiscovered: return "discovered";
  }
  return "unknown";
}

void FanOut::OnReading(const Reading& reading) {
  // Sinks run in the order Add was called; a sink that throws stops the later ones from seeing
  // this reading.
  for (auto* sink : sinks_) sink->OnReading(reading);
}

void FanOut::OnEvent(const DeviceEvent& event) {
  for (auto* sink : sinks_) sink->OnEvent(event);
}

bool IsPollCommand(int command) {
  return command == 1 || command == 2 || command == 3 || command == 9;
}

// Example: "1|9" yields entry "1", then start=2, no separator left so end=3 and entry "9", then
// start=4 ends the loop with {1, 9}.
std::vector<std::uint8_t> ParseCommands(std::string_view text) {
  std::vector<std::uint8_t> out;
  std::size_t start = 0;
  // Using <= parses the entry after the last separator, so empty text or a trailing separator such
  // as "1," gives an empty entry, which from_chars rejects and which throws.
  while (start <= text.size()) {
    const auto end = std::min(text.find_first_of("|,", start), text.size());
    const std::string_view entry = text.substr(start, end - start);
    int value = 0;
    const auto [ptr, ec] = std::from_chars(entry.data(), entry.data() + entry.size(), value);
    // The ptr check rejects trailing characters such as "3x", which from_chars alone would accept
    // as 3.
    if (ec != std::errc() || ptr != entry.data() + entry.size() || !IsPollCommand(value)) {
      throw std::invalid_argument(fmt::format("--commands: '{}' is not 1, 2, 3 or 9",
                                              kernel::Clipped(entry)));
    }
    out.push_back(static_cast<std::uint8_t>(value));
    start = end + 1;
  }
  return out;
}

std::vector<Reading> DecodeReadings(std::uint8_t command, const hart::Frame& reply) {
  const std::span<const std::uint8_t> d(reply.data);
  std::vector<Reading> out;
  switch (command) {
    case 1:
      Need(reply, 5);
      // Command 1 data: a unit byte, then the 4-byte value.
      out.push_back(Make("pv", d[0], hart::GetFloat(d.subspan(1, 4)), reply));
      return out;
    case 2:
      Need(reply, 8);
      out.push_back(Make("loop_current", kUnitMilliAmpere, hart::GetFloat(d.subspan(0, 4)), reply));
      out.push_back(Make("percent_range", kUnitPercent, hart::GetFloat(d.subspan(4, 4)), reply));
      return out;
    case 3: {
      Need(reply, 9);
      // Example: 24 data bytes give (24-4)%5 == 0 and four slots; 23 bytes throw kBadValue.
      if ((d.size() - 4) % 5 != 0) {
        throw hart::FrameError(hart::Error::kBadValue,
                               fmt::format("command 3 reply of {} data bytes is not 4 + 5n",
                                           d.size()));
      }
      out.push_back(Make("loop_current", kUnitMilliAmpere, hart::GetFloat(d.subspan(0, 4)), reply));
      static constexpr const char* kNames[] = {"pv", "sv", "tv", "qv"};
      // Slots past the fourth have no name in kNames and are ignored.
      const std::size_t n = std::min<std::size_t>((d.size() - 4) / 5, 4);
      for (std::size_t i = 0; i < n; ++i) {
        const auto slot = d.subspan(4 + 5 * i, 5);
        out.push_back(Make(kNames[i], slot[0], hart::GetFloat(slot.subspan(1, 4)), reply));
      }
      return out;
    }
    case 9: {
      Need(reply, 9);
      // One leading byte, then 8-byte slots: code at 0 (naming the variable dvN), unit at 2, value
      // at 3..6, status at 7. Example: 17 bytes give two slots; leftover bytes short of a full
      // slot are dropped.
      const std::size_t n = (d.size() - 1) / 8;
      for (std::size_t i = 0; i < n; ++i) {
        const auto slot = d.subspan(1 + 8 * i, 8);
        Reading r = Make(fmt::format("dv{}", slot[0]), slot[2], hart::GetFloat(slot.subspan(3, 4)),
                         reply);
        r.variable_status = slot[7];
        out.push_back(std::move(r));
      }
      return out;
    }
    default:
      throw std::invalid_argument(fmt::format("command {} is not a poll command (1, 2, 3 or 9)",
                                              command));
  }
}

std::string IsoTime(std::chrono::system_clock::time_point time) {
  // Truncated to whole milliseconds: 12.3456 s past a minute prints as 12.345.
  const auto ms = std::chrono::time_point_cast<std::chrono::milliseconds>(time);
  return fmt::format("{:%Y-%m-%dT%H:%M:%S}.{:03}Z",
                     std::chrono::time_point_cast<std::chrono::seconds>(ms),
                     ms.time_since_epoch().count() % 1000);
}

std::string ToJson(const Reading& r) {
  nlohmann::json j;
  j["device"] = r.device;
  j["variable"] = r.variable;
  j["value"] = r.value;
  j["unit"] = r.unit;
  j["unit_code"] = r.unit_code;
  j["status"] = r.device_status;
  // Zero variable_status and response_code are left out of the object; due is never written.
  if (r.variable_status != 0) j["variable_status"] = r.variable_status;
  if (r.response_code != 0) j["response_code"] = r.response_code;
  j["cycle"] = r.cycle;
  j["time"] = IsoTime(r.time);
  return kernel::JsonText(j);
}

std::string ToJson(const DeviceEvent& e) {
  nlohmann::json j;
  j["device"] = e.device;
  j["event"] = EventName(e.kind);
  j["detail"] = e.detail;
  j["time"] = IsoTime(e.time);
  return kernel::JsonText(j);
}

}  // namespace fleet
