// Finding the devices behind one link: command 0 at polling address 0, and,
// when that device is an I/O system (it answers command 74), every
// sub-device it lists with command 84.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/frame_exchange.h"
#include "protocol/hart.h"
#include "protocol/io_system.h"

namespace universal {

// Who a device is, from command 0 or from a command-84 summary.
struct DeviceIdentity {
  std::uint16_t manufacturer = 0;
  std::uint16_t device_type = 0;  // the 8-bit type before HART 7, the expanded type from 7 on
  std::uint8_t device_revision = 0;
  std::uint8_t universal_revision = 0;
  std::uint32_t device_id = 0;
  std::string tag;  // the long tag of a sub-device; empty for a device found by command 0
  hart::Address address;  // its unique address
};

// Decodes a command-0 reply's data by the universal revision it names (the
// universal commands' own records). Throws hart::FrameError for a reply too
// short for its revision, kernel::MasterError for a revision other than 5-7.
DeviceIdentity IdentityFromCommand0(std::span<const std::uint8_t> data);
DeviceIdentity IdentityFromSummary(const hart::SubDeviceSummary& summary);

struct SubDevice {
  hart::SubDeviceSummary summary;
  DeviceIdentity identity;
};

struct Discovery {
  DeviceIdentity device;                     // the device at polling address 0
  std::optional<hart::IoCapabilities> io;    // set when it is an I/O system
  std::vector<SubDevice> sub_devices;        // in index order
  std::vector<std::string> problems;         // sub-devices that could not be read, and why
};

// Throws std::runtime_error when nothing answers at polling address 0 or its
// command-0 reply is refused.
// Sub-devices read of one gateway unless told otherwise: a gateway's claim
// (up to 65,535) is not trusted to drive as many exchanges.
constexpr int kDefaultSubDeviceLimit = 4096;
// Problems listed one by one; beyond, they are counted.
constexpr int kListedProblems = 10;
// Sub-devices in a row that fail before discovery gives up on the rest.
constexpr int kFailuresInARow = 32;

Discovery Discover(hart::FrameExchange& link, int limit = kDefaultSubDeviceLimit);
// When the device `found` names (its identity set) is an I/O system: its
// capabilities and the first `limit` sub-devices it lists, into `found`.
void DiscoverSubDevices(hart::FrameExchange& link, Discovery& found,
                        int limit = kDefaultSubDeviceLimit);

}  // namespace universal
