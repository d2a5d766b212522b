// Response codes every command shares, the bits of the status bytes and the
// two small code tables the common tables of a description do not carry.
#include <array>

#include "universal/records.h"

namespace universal {
namespace {

// Searched linearly by CommonResponseCode. A code not listed here is classed as a command-specific
// warning or error.
constexpr ResponseCode kCommonCodes[] = {
    {0, CodeClass::kSuccess, "success"},
    {1, CodeClass::kError, "undefined"},
    {2, CodeClass::kError, "invalid selection"},
    {3, CodeClass::kError, "passed parameter too large"},
    {4, CodeClass::kError, "passed parameter too small"},
    {5, CodeClass::kError, "too few data bytes received"},
    {6, CodeClass::kError, "device-specific command error"},
    {7, CodeClass::kError, "in write-protect mode"},
    {16, CodeClass::kError, "access restricted"},
    {17, CodeClass::kError, "invalid device variable index"},
    {18, CodeClass::kError, "invalid units code"},
    {19, CodeClass::kError, "device variable index not allowed"},
    {20, CodeClass::kError, "invalid extended command number"},
    {30, CodeClass::kWarning, "response truncated"},
    {32, CodeClass::kError, "busy"},
    {33, CodeClass::kError, "delayed response initiated"},
    {34, CodeClass::kError, "delayed response running"},
    {35, CodeClass::kError, "delayed response dead"},
    {36, CodeClass::kError, "delayed response conflict"},
    {64, CodeClass::kError, "command not implemented"},
};

// Device status names for every revision except 5. The 0x80, 0x08 and 0x04 bits are worded
// differently in the revision 5 table below. BitsText walks bits from high to low, so table order
// does not set display order.
constexpr BitName kDeviceStatus[] = {
    {0x80, "device malfunction"},     {0x40, "configuration changed"},
    {0x20, "cold start"},             {0x10, "more status available"},
    {0x08, "loop current fixed"},     {0x04, "loop current saturated"},
    {0x02, "non-primary variable out of limits"}, {0x01, "primary variable out of limits"},
};
constexpr BitName kDeviceStatus5[] = {
    {0x80, "field device malfunction"}, {0x40, "configuration changed"},
    {0x20, "cold start"},               {0x10, "more status available"},
    {0x08, "PV analog output fixed"},   {0x04, "PV analog output saturated"},
    {0x02, "non-primary variable out of limits"}, {0x01, "primary variable out of limits"},
};
// Bits 0x40 and 0x80 are unnamed and show as "bit 6" and "bit 7".
constexpr BitName kExtended[] = {
    {0x01, "maintenance required"}, {0x02, "device variable alert"},
    {0x04, "critical power failure"}, {0x08, "failure"},
    {0x10, "out of specification"},   {0x20, "function check"},
};
constexpr BitName kStandardized0[] = {
    {0x80, "configuration lock"},       {0x40, "electronic defect"},
    {0x20, "environment out of range"}, {0x10, "supply out of range"},
    {0x08, "watchdog reset"},           {0x04, "volatile memory defect"},
    {0x02, "non-volatile memory defect"}, {0x01, "device variable simulation active"},
};
// Only the low four bits are named.
constexpr BitName kStandardized1[] = {
    {0x08, "battery or supply needs maintenance"}, {0x04, "event notification overflow"},
    {0x02, "discrete variable simulation active"}, {0x01, "status simulation active"},
};
constexpr BitName kStandardized2[] = {
    {0x10, "stale data notice"},        {0x08, "sub-device with duplicate identifier"},
    {0x04, "sub-device mismatch"},      {0x02, "duplicate master detected"},
    {0x01, "sub-device list changed"},
};
constexpr BitName kStandardized3[] = {
    {0x10, "radio failure"}, {0x08, "block transfer pending"},
    {0x04, "bandwidth allocation pending"}, {0x01, "capacity denied"},
};
// Bits 0x10 and 0x20 are unnamed.
constexpr BitName kFlags[] = {
    {0x01, "multi-sensor device"}, {0x02, "EEPROM control"},
    {0x04, "protocol bridge device"}, {0x08, "IEEE 802.15.4 DSSS O-QPSK"},
    {0x40, "C8PSK capable"}, {0x80, "C8PSK in multidrop only"},
};

// Used only for codes missing from kCommonCodes: 8 is a command-specific warning, while 9 falls to
// command-specific error.
constexpr bool IsWarning(std::uint8_t code) {
  return code == 8 || code == 14 || (code >= 24 && code <= 27) || code == 30 || code == 31 ||
         (code >= 96 && code <= 127);
}

}  // namespace

// The first listed entry wins. Code 16 gives "access restricted", 100 a command-specific warning,
// and 65 a command-specific error.
ResponseCode CommonResponseCode(std::uint8_t code) {
  for (const ResponseCode& c : kCommonCodes) {
    if (c.code == code) return c;
  }
  if (IsWarning(code)) return {code, CodeClass::kWarning, "command-specific warning"};
  return {code, CodeClass::kError, "command-specific error"};
}

// Only the device status table depends on the revision: 5 selects the revision 5 names and any
// other value the newer ones. Code tables give an empty span.
std::span<const BitName> BitsOf(Table table, int revision) {
  switch (table) {
    case Table::kDeviceStatus:
      // The explicit span gives both branches of the conditional the same type.
      return revision == 5 ? std::span<const BitName>(kDeviceStatus5) : kDeviceStatus;
    case Table::kExtendedStatus:
      return kExtended;
    case Table::kStandardized0:
      return kStandardized0;
    case Table::kStandardized1:
      return kStandardized1;
    case Table::kStandardized2:
      return kStandardized2;
    case Table::kStandardized3:
      return kStandardized3;
    case Table::kDeviceFlags:
      return kFlags;
    default:
      return {};
  }
}

// Returns views of string literals, so they stay valid. Empty for an unnamed code or another
// table, and Check refuses loop current mode codes on that empty result.
std::string_view LocalCodeName(Table table, std::uint32_t code) {
  if (table == Table::kLoopCurrentMode) {
    if (code == 0) return "disabled";
    if (code == 1) return "enabled";
  }
  if (table == Table::kDeviceProfile) {
    // Only codes 1 to 4 and 14 are named here.
    switch (code) {
      case 1:
        return "process automation device";
      case 2:
        return "discrete device";
      case 3:
        return "hybrid device";
      case 4:
        return "I/O system";
      case 14:
        return "discrete adapter";
      default:
        break;
    }
  }
  return {};
}

}  // namespace universal
