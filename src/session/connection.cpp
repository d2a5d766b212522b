/*
 * Opens the link a --device text names and hands it to the master as a DeviceLink. Connect parses
 * the text, Open picks the kind of link by the form of its LINK part (a simulated device built
 * here, a HART-IP client or a serial port), direct links are wrapped for capture, and the selector
 * is then resolved on the finished link. Two function-local statics, the capture file set by
 * CaptureTo and the key set by UsePsk, are read each time a link is opened, so they only affect
 * links Connect makes after they are set.
 */
#include "session/connection.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <stdexcept>

#include "device/meter_link.h"
#include "device/simulated_meter.h"
#include "device/simulated_transmitter.h"
#include "hartip/capture_file.h"
#include "hartip/client.h"
#include "kernel/trace.h"
#include "protocol/addressing.h"
#include "serial/link.h"
#include "serial/options.h"
#include "session/sim_url.h"

namespace ddhost {
namespace {

// A simulated device of its own, reached through a MeterLink: time passes on
// it with every exchange.
class OwnedDeviceLink final : public hart::FrameExchange {
 public:
  // The link keeps a reference to *device_, so device_ must be declared before link_: members are
  // built in declaration order, and swapping them would hand the MeterLink a null device.
  explicit OwnedDeviceLink(std::unique_ptr<device::Device> device)
      : device_(std::move(device)), link_(*device_, kMeterStep) {}
  std::optional<hart::Bytes> Transact(std::span<const std::uint8_t> request) override {
    return link_.Transact(request);
  }
  int Preambles() const override { return link_.Preambles(); }

 private:
  std::unique_ptr<device::Device> device_;
  device::MeterLink link_;
};

// Matched by both Open and MakeSimulatedDevice, so the two agree on which name makes the
// in-process transmitter.
constexpr const char* kTransmitterName = "sim:hart7";

// Null until CaptureTo runs; when set, it is shared by every link opened afterwards.
std::shared_ptr<hartip::CaptureFile>& Capture() {
  static std::shared_ptr<hartip::CaptureFile> file;
  return file;
}

struct KeyInUse {
  std::optional<hartip::Psk> psk;
  bool allow_version1 = false;
};

// Holds no key until UsePsk; Open and KeyedClientOptions copy from it.
KeyInUse& Key() {
  static KeyInUse key;
  return key;
}

std::unique_ptr<hart::FrameExchange> Open(const std::string& device,
                                          hartip::ClientOptions options) {
  // Simulated names, the empty text included, are checked before the HART-IP and serial forms, so
  // they never reach a network or a port; an empty device gets the meter.
  if (device.empty() || IsSimUrl(device) || device == kTransmitterName || IsGatewayUrl(device))
    return std::make_unique<OwnedDeviceLink>(MakeSimulatedDevice(device).device);
  if (hartip::IsHartIpUrl(device)) {
    const hartip::Url url = hartip::ParseUrl(device);
    // What the client does on its own (a new session, a reconnect) is logged.
    if (!options.log) options.log = [](const std::string& line) { spdlog::info("{}", line); };
    // A key already in the caller's options wins; allow_version1 is copied only together with the
    // stored key, never on its own.
    if (Key().psk && !options.psk) {
      options.psk = Key().psk;
      options.allow_version1 = Key().allow_version1;
    }
    if (auto file = Capture()) {
      // HART-IP as it goes over the wire, session messages included.
      const auto transport =
          url.udp ? hartip::CaptureTransport::kUdp : hartip::CaptureTransport::kTcp;
      // The lambda holds its own copy of the shared_ptr, so the file stays open for this client
      // even if a later CaptureTo replaces the static.
      options.observe = [file, transport](bool to_server, std::span<const std::uint8_t> message) {
        file->Message(
            to_server ? hartip::CaptureDirection::kToDevice : hartip::CaptureDirection::kFromDevice,
            transport, message);
      };
    }
    return std::make_unique<hartip::Client>(url, std::move(options));
  }
  if (serial::IsSerialUrl(device)) return serial::OpenSerialLink(device);
  // Reached only when none of the known forms matched; the message lists the accepted device
  // forms.
  throw std::invalid_argument(fmt::format("unknown device '{}'; a device is one of:\n{}",
                                          kernel::Clipped(device), hart::DeviceForms()));
}

}  // namespace

SimulatedDevice MakeSimulatedDevice(const std::string& name) {
  // An empty name is parsed as "sim", so it gives the default meter.
  if (name.empty() || IsSimUrl(name)) {
    return {
        MakeMeter(ParseSimUrl(name.empty() ? "sim" : name)),
        fmt::format("the simulated meter (manufacturer {}, device type {}, HART {})",
                    device::SimulatedMeter::kManufacturerId, device::SimulatedMeter::kDeviceType,
                    device::SimulatedMeter::kUniversalRevision)};
  }
  if (name == kTransmitterName) {
    using T = device::SimulatedTransmitter;
    return {std::make_unique<T>(),
            fmt::format("the simulated HART {} transmitter (manufacturer {}, expanded device type "
                        "0x{:04X})",
                        T::kUniversalRevision, T::kManufacturerCode, T::kExpandedDeviceType)};
  }
  if (IsGatewayUrl(name)) {
    GatewaySim gateway = ParseGatewayUrl(name);
    auto simulated = std::make_unique<device::Gateway>(std::move(gateway.options));
    // Each index listed in the URL is made silent before the gateway is handed out.
    for (const int index : gateway.silent) simulated->SetSilent(index, true);
    return {std::move(simulated), std::move(gateway.description)};
  }
  throw std::invalid_argument(fmt::format(
      "unknown simulated device '{}': use sim (the meter), sim:hart7 (a HART 7 transmitter) or "
      "sim:gateway?meters=N (a gateway)",
      kernel::Clipped(name)));
}

void UsePsk(const hartip::Psk& psk, bool allow_version1) {
  Key().psk = psk;
  Key().allow_version1 = allow_version1;
}

hartip::ClientOptions KeyedClientOptions() {
  hartip::ClientOptions options;
  options.psk = Key().psk;
  options.allow_version1 = Key().allow_version1;
  return options;
}

// Replaces any earlier file for links opened from now on.
void CaptureTo(const std::string& path) { Capture() = std::make_shared<hartip::CaptureFile>(path); }

std::unique_ptr<DeviceLink> Connect(const std::string& device,
                                    hartip::ClientOptions hartip_options) {
  const hart::DeviceText text = hart::ParseDeviceText(device);
  auto link = Open(text.link, std::move(hartip_options));
  // A HART-IP link captures its own messages; a direct link's frames are
  // captured here.
  if (Capture() && !hartip::IsHartIpUrl(text.link))
    link = std::make_unique<hartip::CapturingLink>(std::move(link), Capture());
  // Resolving exchanges frames now, so a selector no device answers fails here, before any
  // DeviceLink exists.
  const hart::Address target = hart::Resolve(*link, text.selector);
  return std::make_unique<DeviceLink>(std::move(link), target);
}

}  // namespace ddhost
