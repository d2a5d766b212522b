// The device ddhost talks to, behind the master's link.
#pragma once

#include <memory>
#include <string>

#include "device/device.h"
#include "hartip/client.h"
#include "hartip/tls.h"
#include "protocol/frame_exchange.h"

namespace ddhost {

// Seconds that pass on the in-process simulated meter with every exchange.
constexpr double kMeterStep = 0.1;

// The built-in simulated device `name` names: "sim" (the meter) or
// "sim:hart7" (a HART 7 pressure transmitter of another maker), with a line
// saying what it is. Throws std::invalid_argument for any other name.
struct SimulatedDevice {
  std::unique_ptr<device::Device> device;
  std::string description;
};
SimulatedDevice MakeSimulatedDevice(const std::string& name);

// From now on every link Connect makes writes the frames it exchanges to the
// pcapng file `path` (--capture). Throws std::runtime_error when the file
// cannot be written.
void CaptureTo(const std::string& path);

// From now on every HART-IP link Connect makes opens a session of version 2
// in TLS with `psk` (--psk-file); `allow_version1`: a server that takes no
// such sessions is spoken to in version 1 in the clear (--allow-version1).
void UsePsk(const hartip::Psk& psk, bool allow_version1);
// The client options of a HART-IP session as UsePsk set them (no key: version 1).
hartip::ClientOptions KeyedClientOptions();

// A link and the device on it a master talks to: every exchange goes to the
// link; `target` is where command 0 first goes (a polling address, or the
// unique address the device text's selector resolved to).
class DeviceLink final : public hart::FrameExchange {
 public:
  DeviceLink(std::unique_ptr<hart::FrameExchange> link, hart::Address target)
      : link_(std::move(link)), target_(target) {}
  std::optional<hart::Bytes> Transact(std::span<const std::uint8_t> request) override {
    return link_->Transact(request);
  }
  int Preambles() const override { return link_->Preambles(); }
  int InFlight() const override { return link_->InFlight(); }
  std::vector<std::optional<hart::Bytes>> TransactAll(std::span<const hart::Bytes> requests) override {
    return link_->TransactAll(requests);
  }
  std::optional<hart::Address> Target() const override { return target_; }

 private:
  std::unique_ptr<hart::FrameExchange> link_;
  hart::Address target_;
};

// The device named by --device: "[SELECTOR@]LINK", LINK being "sim" or
// "sim:hart7" (a built-in simulated device, in process) or
// "hartip://HOST[:PORT][?udp]" (a HART-IP server), SELECTOR one of
// hart::DeviceForms(). The selector is resolved on the link before this
// returns.
// Throws std::invalid_argument for a text that names no device, and
// hart::FrameError when no device answers to the selector.
// `hartip_options` are the client's for a HART-IP device (the URL's own
// options override them).
std::unique_ptr<DeviceLink> Connect(const std::string& device,
                                    hartip::ClientOptions hartip_options = {});

}  // namespace ddhost
