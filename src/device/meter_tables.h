// The simulated meter's tables, shared by its parts (the command handling in
// simulated_meter.cpp, the variable array in meter_members.cpp, the units and
// the process model in meter_process.cpp): response codes, unit codes and
// factors, current limits and the wire forms of the variable array.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>

#include "protocol/hart.h"

namespace device::meter_tables {

using Data = std::span<const std::uint8_t>;

// Response codes.
constexpr std::uint8_t kSuccess = 0;
constexpr std::uint8_t kInvalidSelection = 2;
constexpr std::uint8_t kTooHigh = 3;
constexpr std::uint8_t kTooLow = 4;
constexpr std::uint8_t kTooFewBytes = 5;
constexpr std::uint8_t kWriteProtected = 7;
constexpr std::uint8_t kSetToNearest = 8;       // command 34
constexpr std::uint8_t kNotInFixedCurrent = 9;  // commands 45, 46
constexpr std::uint8_t kLowerTooHigh = 9;       // command 35
constexpr std::uint8_t kLowerTooLow = 10;       // command 35
constexpr std::uint8_t kUpperTooHigh = 11;      // command 35
constexpr std::uint8_t kInMultidrop = 11;       // commands 40, 45, 46
constexpr std::uint8_t kUpperTooLow = 12;       // command 35
constexpr std::uint8_t kBothOutOfLimits = 13;   // command 35
constexpr std::uint8_t kSpanTooSmall = 14;      // command 35, a warning: values taken
constexpr std::uint8_t kAccessRestricted = 16;
constexpr std::uint8_t kNotImplemented = 64;

// Unit codes of the engineering unit table.
constexpr std::uint8_t kUnitHertz = 38;
constexpr std::uint8_t kUnitMilliAmpere = 39;
constexpr std::uint8_t kUnitSeconds = 51;
constexpr std::uint8_t kUnitPercent = 57;
constexpr std::uint8_t kUnitNone = 251;

constexpr std::uint8_t kFlowUnitCodes[] = {24,  17,  138, 241, 242, 28,  131, 19, 16,
                                           136, 235, 23,  133, 134, 135, 26,  243};

constexpr double kLitre = 1e-3;  // m3
constexpr double kUsGallon = 3.785411784e-3;
constexpr double kImperialGallon = 4.54609e-3;
constexpr double kCubicFoot = 0.028316846592;

// Loop current limits.
constexpr double kMinimumCurrent = 3.8;
constexpr double kMaximumCurrent = 20.5;      // current range 3, 4-20 mA
constexpr double kMaximumCurrentWide = 22.0;  // current range 1, 4-20 mA (25 mA)
constexpr double kFixedCurrentLow = 3.5;
constexpr double kFixedCurrentHigh = 23.0;
constexpr double kTrimWindow = 1.0;  // a reference reading further off is refused

// Values in the variable array are compared after the float round trip, with
// a margin for unit conversions.
inline bool Above(double value, double limit) {
  return value > limit + 1e-6 * std::max(1.0, std::fabs(limit));
}
inline bool Below(double value, double limit) {
  return value < limit - 1e-6 * std::max(1.0, std::fabs(limit));
}

inline double Gallon(double us_conversion) { return us_conversion >= 4 ? kImperialGallon : kUsGallon; }

inline double Barrel(double us_conversion) {
  static constexpr double kGallonsPerBarrel[] = {31.0, 31.5, 42.0, 55.0, 36.0, 42.0};
  const auto i = static_cast<std::size_t>(std::clamp(us_conversion, 0.0, 5.0));
  return kGallonsPerBarrel[i] * Gallon(us_conversion);
}

inline hart::Bytes FloatBytes(double value) {
  hart::Bytes out;
  hart::PutFloat(out, static_cast<float>(value));
  return out;
}

enum class Wire : std::uint8_t { kFloat, kEnum, kInt16, kUint24, kText8 };
enum class Unit : std::uint8_t {
  kNone,
  kFlow,
  kVolume,
  kLength,
  kSeconds,
  kMilliAmpere,
  kHertz,
  kPercent
};
enum class Access : std::uint8_t {
  kReadWrite,
  kReadOnly,
  kTrigger,  // write only: 1 performs the action, reads give 0
  kService,  // written only while code_entry holds the service code
};

}  // namespace device::meter_tables
